/*
 * Computes depthwise rows for one four-channel block in float for 3x3 and 5x5 kernels, plus an
 * 8-channel int8 3x3 form. The float forms take K row pointers, one per kernel row, and produce
 * one output row by sliding across the input columns, with partial sums carried in registers. The
 * int8 form starts from an int32 bias, accumulates widened products, scales by a per-channel float
 * and narrows back to int8 with saturation. On non-AArch64 builds the unsuffixed names forward to
 * these intrinsics forms.
 */
#include "engine/arm/depthwise_row_kernels.h"

#include "vistrel_neon.h"

namespace {

// Sliding window over the input columns: at column j, output j - kx receives its kx
// terms (ky = 0..K-1), so every output sums kx outer, ky inner, and each input pixel is
// loaded once. part[k] holds output j - k.
template <int K>
void DepthwiseRow(float* dst, const float* const* rows, const float* weights, int64_t width) {
  if (width <= 0) return;
  float32x4_t w[K][K];
  for (int ky = 0; ky < K; ++ky)
    for (int kx = 0; kx < K; ++kx) w[ky][kx] = vld1q_f32(weights + (ky * K + kx) * 4);
  float32x4_t part[K];
  for (int k = 0; k < K; ++k) part[k] = vdupq_n_f32(0.0f);
  // Width + K - 1 input columns are read from every row. With K = 3 and width 4, columns 0 to 5
  // are read, so each row needs that many pixels.
  for (int64_t j = 0; j < width + K - 1; ++j) {
    float32x4_t in[K];
    for (int ky = 0; ky < K; ++ky) in[ky] = vld1q_f32(rows[ky] + j * 4);
    // k runs downward so that part[k - 1] is read for output j - k before it is replaced for
    // output j - k + 1 at the next smaller k.
    for (int k = K - 1; k > 0; --k) {
      const int64_t x = j - k;
      if (x < 0 || x >= width) continue;
      // For K = 3, output x gets column 0 at j = x, column 1 here at j = x + 1, and column 2 at j
      // = x + 2, where it is stored.
      float32x4_t acc = part[k - 1];
      for (int ky = 0; ky < K; ++ky) acc = vfmaq_f32(acc, in[ky], w[ky][k]);
      if (k == K - 1) vst1q_f32(dst + x * 4, acc);
      else part[k] = acc;
    }
    if (j < width) {
      // The first term starts from a plain multiply, which rounds the same way as a fused add onto
      // zero.
      float32x4_t acc = vmulq_f32(in[0], w[0][0]);
      for (int ky = 1; ky < K; ++ky) acc = vfmaq_f32(acc, in[ky], w[ky][0]);
      part[0] = acc;
    }
  }
}

}  // namespace

extern "C" void DepthwiseRow3x3KernelIntrinsics(float* dst, const float* const* rows,
                                                const float* weights, int64_t width) {
  DepthwiseRow<3>(dst, rows, weights, width);
}

extern "C" void DepthwiseRow5x5KernelIntrinsics(float* dst, const float* const* rows,
                                                const float* weights, int64_t width) {
  DepthwiseRow<5>(dst, rows, weights, width);
}

extern "C" void DepthwiseRow3x3Int8KernelIntrinsics(int8_t* dst, const int8_t* src,
                                                    const int8_t* weights, const int32_t* bias,
                                                    const float* scale, int64_t srcRowStride,
                                                    int64_t pixelStep, int64_t width) {
  int16x8_t w[9];
  // Each tap's 8 channel weights sit pixelStep bytes apart and are widened to int16 so the
  // products can be accumulated in int32.
  for (int t = 0; t < 9; ++t) w[t] = vmovl_s8(vld1_s8(weights + t * pixelStep));
  const int32x4_t biasLo = vld1q_s32(bias), biasHi = vld1q_s32(bias + 4);
  const float32x4_t scaleLo = vld1q_f32(scale), scaleHi = vld1q_f32(scale + 4);
  // Only whole groups of four are written; for width 10, pixels 0 to 7 are written.
  for (int64_t x0 = 0; x0 + 4 <= width; x0 += 4) {
    for (int64_t x = x0; x < x0 + 4; ++x) {
      int32x4_t lo = biasLo, hi = biasHi;
      for (int ky = 0; ky < 3; ++ky)
        for (int kx = 0; kx < 3; ++kx) {
          const int16x8_t in = vmovl_s8(vld1_s8(src + ky * srcRowStride + (x + kx) * pixelStep));
          // A widening multiply-accumulate: int16 times int16 gives int32, with channels 0 to 3 in
          // lo and 4 to 7 in hi.
          lo = vmlal_s16(lo, vget_low_s16(in), vget_low_s16(w[ky * 3 + kx]));
          hi = vmlal_s16(hi, vget_high_s16(in), vget_high_s16(w[ky * 3 + kx]));
        }
      // Rounds to nearest with ties away from zero after scaling, so 2.5 becomes 3 and -2.5
      // becomes -3.
      const int32x4_t qLo = vcvtaq_s32_f32(vmulq_f32(vcvtq_f32_s32(lo), scaleLo));
      const int32x4_t qHi = vcvtaq_s32_f32(vmulq_f32(vcvtq_f32_s32(hi), scaleHi));
      // Two saturating narrows clamp to int8, so a scaled value of 300 is stored as 127.
      vst1_s8(dst + x * pixelStep, vqmovn_s16(vcombine_s16(vqmovn_s32(qLo), vqmovn_s32(qHi))));
    }
  }
}

#if !defined(__aarch64__)
extern "C" void DepthwiseRow3x3Kernel(float* dst, const float* const* rows, const float* weights,
                                      int64_t width) {
  DepthwiseRow3x3KernelIntrinsics(dst, rows, weights, width);
}
extern "C" void DepthwiseRow5x5Kernel(float* dst, const float* const* rows, const float* weights,
                                      int64_t width) {
  DepthwiseRow5x5KernelIntrinsics(dst, rows, weights, width);
}
extern "C" void DepthwiseRow3x3Int8Kernel(int8_t* dst, const int8_t* src, const int8_t* weights,
                                          const int32_t* bias, const float* scale,
                                          int64_t srcRowStride, int64_t pixelStep, int64_t width) {
  DepthwiseRow3x3Int8KernelIntrinsics(dst, src, weights, bias, scale, srcRowStride, pixelStep, width);
}
#endif
