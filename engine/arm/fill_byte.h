// The byte that fills what the constant border and the affine warp write outside the
// source image.
#pragma once

#include <cstdint>

namespace vekliveness {

// The border value truncated toward zero, modulo 256: 255.9 gives 255, 300.7 gives
// 44; negative values, NaN and infinity give 0, and so does every float of 2^32 and
// above (all are multiples of 256).
uint8_t BorderFillByte(float value);

}  // namespace vekliveness
