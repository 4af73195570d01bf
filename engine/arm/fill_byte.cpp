/*
 * Turns a float border value into its fill byte: truncated toward zero, reduced modulo 256.
 */
#include "engine/arm/fill_byte.h"

#include <cmath>

namespace vekliveness {

uint8_t BorderFillByte(float value) {
  if (!(value > 0.0f) || std::isinf(value)) return 0;
  const double truncated = std::fmod(std::trunc(static_cast<double>(value)), 256.0);
  return static_cast<uint8_t>(truncated);
}

}  // namespace vekliveness
