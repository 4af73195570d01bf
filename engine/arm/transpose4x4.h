// The 4 x 4 float transpose that the packers of the matrix-product paths share.
#pragma once

#include <cstdint>

#include "vistrel_neon.h"

namespace vekliveness {

// Four 4-value vectors (vector t at src + t * srcStride) transposed: value k of the four
// lands at dst + k * dstStride, in vector order. dst may equal src (the loads come first).
inline void Transpose4x4(float* dst, int64_t dstStride, const float* src, int64_t srcStride) {
  float32x4_t v[4];
  for (int t = 0; t < 4; ++t) v[t] = vld1q_f32(src + t * srcStride);
  const float32x4x2_t a = vtrnq_f32(v[0], v[1]), b = vtrnq_f32(v[2], v[3]);
  vst1q_f32(dst, vcombine_f32(vget_low_f32(a.val[0]), vget_low_f32(b.val[0])));
  vst1q_f32(dst + dstStride, vcombine_f32(vget_low_f32(a.val[1]), vget_low_f32(b.val[1])));
  vst1q_f32(dst + 2 * dstStride, vcombine_f32(vget_high_f32(a.val[0]), vget_high_f32(b.val[0])));
  vst1q_f32(dst + 3 * dstStride, vcombine_f32(vget_high_f32(a.val[1]), vget_high_f32(b.val[1])));
}

}  // namespace vekliveness
