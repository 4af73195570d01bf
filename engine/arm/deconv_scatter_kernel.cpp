/*
 * Performs the scatter step of a transposed convolution with NEON intrinsics. Every input pixel's
 * ic4 four-channel blocks are multiplied by each tap's 16-float weight blocks, and the result is
 * added into that tap's output position. DeconvScatterKernelIntrinsics handles input pixels in
 * blocks of 14, then blocks of 4, then one at a time; on non-AArch64 builds DeconvScatterKernel
 * forwards to it. Taps from neighbouring pixels that land on the same output address all add into
 * it, so dst must already be filled.
 */
#include "engine/arm/deconv_scatter_kernel.h"

#include "vistrel_neon.h"

namespace {

template <int N>
inline void ScatterBlock(float* dst, const float* src, const float* weights, int64_t dstPixelStep,
                         int64_t ic4, int64_t srcBlockStride, int64_t kw, int64_t kh,
                         int64_t dstColStep, int64_t dstRowStep) {
  for (int64_t ky = 0; ky < kh; ++ky)
    for (int64_t kx = 0; kx < kw; ++kx) {
      float32x4_t acc[N];
      for (int p = 0; p < N; ++p) acc[p] = vdupq_n_f32(0.0f);
      // Weights are tap-major, with block b of a tap at +16b. For example, with kw = 3 and ic4 =
      // 2, tap (1, 0) starts at (3 + 0) * 2 * 16 = 96.
      const float* w = weights + (ky * kw + kx) * ic4 * 16;
      for (int64_t b = 0; b < ic4; ++b) {
        const float32x4_t w0 = vld1q_f32(w + b * 16), w1 = vld1q_f32(w + b * 16 + 4);
        const float32x4_t w2 = vld1q_f32(w + b * 16 + 8), w3 = vld1q_f32(w + b * 16 + 12);
        for (int p = 0; p < N; ++p) {
          // Block b of every pixel sits in its own plane srcBlockStride floats apart; pixel p of
          // this group is 4p floats in.
          const float32x4_t in = vld1q_f32(src + b * srcBlockStride + p * 4);
          acc[p] = vfmaq_laneq_f32(acc[p], w0, in, 0);
          acc[p] = vfmaq_laneq_f32(acc[p], w1, in, 1);
          acc[p] = vfmaq_laneq_f32(acc[p], w2, in, 2);
          acc[p] = vfmaq_laneq_f32(acc[p], w3, in, 3);
        }
      }
      float* tap = dst + ky * dstRowStep + kx * dstColStep;
      for (int p = 0; p < N; ++p) {
        float* d = tap + p * dstPixelStep;
        // This is a load, add and store rather than a plain store, so earlier values in dst,
        // including other pixels' overlapping taps, are kept.
        vst1q_f32(d, vaddq_f32(vld1q_f32(d), acc[p]));
      }
    }
}

}  // namespace

extern "C" void DeconvScatterKernelIntrinsics(float* dst, const float* src, const float* weights,
                                              int64_t width, int64_t dstPixelStep, int64_t ic4,
                                              int64_t srcBlockStride, int64_t kw, int64_t kh,
                                              int64_t dstColStep, int64_t dstRowStep) {
  int64_t x = 0;
  for (; x + 14 <= width; x += 14)
    ScatterBlock<14>(dst + x * dstPixelStep, src + x * 4, weights, dstPixelStep, ic4,
                     srcBlockStride, kw, kh, dstColStep, dstRowStep);
  // Unlike the forward kernel there is no 8-block, so this loop can run up to three times. For
  // width 27: one 14-block, three 4-blocks up to x = 26, then one single pixel.
  for (; x + 4 <= width; x += 4)
    ScatterBlock<4>(dst + x * dstPixelStep, src + x * 4, weights, dstPixelStep, ic4,
                    srcBlockStride, kw, kh, dstColStep, dstRowStep);
  for (; x < width; ++x) {
    for (int64_t ky = 0; ky < kh; ++ky)
      for (int64_t kx = 0; kx < kw; ++kx) {
        // The two partial sums are added only at the end, so a single pixel's rounding can differ
        // from the same pixel computed in a block.
        float32x4_t s0 = vdupq_n_f32(0.0f), s1 = s0;
        const float* w = weights + (ky * kw + kx) * ic4 * 16;
        for (int64_t b = 0; b < ic4; ++b) {
          const float32x4_t in = vld1q_f32(src + b * srcBlockStride + x * 4);
          s0 = vfmaq_laneq_f32(s0, vld1q_f32(w + b * 16), in, 0);
          s1 = vfmaq_laneq_f32(s1, vld1q_f32(w + b * 16 + 4), in, 1);
          s0 = vfmaq_laneq_f32(s0, vld1q_f32(w + b * 16 + 8), in, 2);
          s1 = vfmaq_laneq_f32(s1, vld1q_f32(w + b * 16 + 12), in, 3);
        }
        float* d = dst + x * dstPixelStep + ky * dstRowStep + kx * dstColStep;
        vst1q_f32(d, vaddq_f32(vld1q_f32(d), vaddq_f32(s0, s1)));
      }
  }
}

#if !defined(__aarch64__)
extern "C" void DeconvScatterKernel(float* dst, const float* src, const float* weights,
                                    int64_t width, int64_t dstPixelStep, int64_t ic4,
                                    int64_t srcBlockStride, int64_t kw, int64_t kh,
                                    int64_t dstColStep, int64_t dstRowStep) {
  DeconvScatterKernelIntrinsics(dst, src, weights, width, dstPixelStep, ic4, srcBlockStride, kw,
                                kh, dstColStep, dstRowStep);
}
#endif
