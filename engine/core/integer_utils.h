// Small integer helpers used across the engine and its tools: rounding up to a
// multiple and dividing rounded up. Header-only, so that tools that do not link the
// engine can use them too.
#pragma once

#include <cstdint>

namespace vekliveness {

// `value` rounded up to the next multiple of `multiple` (> 0), in value's type.
template <typename T, typename U>
constexpr T RoundUp(T value, U multiple) {
  return (value + static_cast<T>(multiple) - 1) / static_cast<T>(multiple) * static_cast<T>(multiple);
}

// `value` / `divisor` (> 0) rounded up, in value's type.
template <typename T, typename U>
constexpr T CeilDiv(T value, U divisor) {
  return (value + static_cast<T>(divisor) - 1) / static_cast<T>(divisor);
}

// A channel count rounded up to whole groups of four (the blocked layouts).
constexpr int64_t RoundUp4(int64_t channels) { return RoundUp(channels, 4); }

}  // namespace vekliveness
