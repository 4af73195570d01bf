// Float to 8-bit conversions that round halves away from zero and saturate.
#pragma once

#include <cstdint>

namespace vekliveness {

// x + 0.5 (x - 0.5 below 0) in single precision, then 127 when that is not below
// 127, -128 when it is not above -128, else truncated. A NaN gives 127.
inline int8_t SaturateFloatToInt8(float x) {
  const float y = x >= 0.0f ? x + 0.5f : x - 0.5f;
  if (!(y < 127.0f)) return 127;
  if (!(y > -128.0f)) return -128;
  return static_cast<int8_t>(static_cast<int>(y));
}

// The same into 0 .. 255; a NaN gives 255.
inline uint8_t SaturateFloatToUint8(float x) {
  const float y = x >= 0.0f ? x + 0.5f : x - 0.5f;
  if (!(y < 255.0f)) return 255;
  if (!(y > 0.0f)) return 0;
  return static_cast<uint8_t>(static_cast<int>(y));
}

}  // namespace vekliveness
