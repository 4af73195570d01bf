/*
 * Computes the 8-output-channel pairs of a packed matrix product with 4-lane fused multiply-adds.
 * For each pair, the entry walks the pixels in the order the packing lays them out: 12 at a time,
 * then 4, then one. It hands each run, with the pair's weight slice and two bias vectors, to
 * GemmGroup or GemmPixel. Both broadcast one input channel of one pixel against four
 * output-channel weights, so each accumulator is one NC4HW4 pixel of one output block.
 */
#include "engine/arm/float_gemm_kernel.h"

#include "vistrel_neon.h"

namespace {

// One group of N (12 or 4) pixels of one output pair: a points at the group's first
// pixel in region 0, regions `regionStride` floats apart; A of channel k at a + k * N.
template <int N>
inline void GemmGroup(float* dst0, float* dst1, const float* a, const float* b, int64_t ic4,
                      int64_t regionStride, float32x4_t bias0, float32x4_t bias1, bool relu) {
  // With N = 12 these are 24 vectors, one per pixel for each of the two output blocks.
  float32x4_t acc0[N], acc1[N];
  for (int p = 0; p < N; ++p) {
    acc0[p] = bias0;
    acc1[p] = bias1;
  }
  // q walks the ic4 input regions and k the four channels in each; w0 and w1 are the 8 output
  // weights of channel k, 32 floats per q.
  for (int64_t q = 0; q < ic4; ++q) {
    const float* aq = a + q * regionStride;
    const float* bq = b + q * 32;
    for (int k = 0; k < 4; ++k) {
      const float32x4_t w0 = vld1q_f32(bq + k * 8);
      const float32x4_t w1 = vld1q_f32(bq + k * 8 + 4);
      for (int v = 0; v < N / 4; ++v) {
        // Four consecutive pixels of channel k: lane j is pixel 4v + j, so each lane feeds only
        // its own pixel's accumulators.
        const float32x4_t av = vld1q_f32(aq + k * N + v * 4);
        acc0[4 * v + 0] = vfmaq_laneq_f32(acc0[4 * v + 0], w0, av, 0);
        acc1[4 * v + 0] = vfmaq_laneq_f32(acc1[4 * v + 0], w1, av, 0);
        acc0[4 * v + 1] = vfmaq_laneq_f32(acc0[4 * v + 1], w0, av, 1);
        acc1[4 * v + 1] = vfmaq_laneq_f32(acc1[4 * v + 1], w1, av, 1);
        acc0[4 * v + 2] = vfmaq_laneq_f32(acc0[4 * v + 2], w0, av, 2);
        acc1[4 * v + 2] = vfmaq_laneq_f32(acc1[4 * v + 2], w1, av, 2);
        acc0[4 * v + 3] = vfmaq_laneq_f32(acc0[4 * v + 3], w0, av, 3);
        acc1[4 * v + 3] = vfmaq_laneq_f32(acc1[4 * v + 3], w1, av, 3);
      }
    }
  }
  const float32x4_t zero = vdupq_n_f32(0.0f);
  for (int p = 0; p < N; ++p) {
    if (relu) {
      acc0[p] = vmaxq_f32(acc0[p], zero);
      acc1[p] = vmaxq_f32(acc1[p], zero);
    }
    vst1q_f32(dst0 + 4 * p, acc0[p]);
    vst1q_f32(dst1 + 4 * p, acc1[p]);
  }
}

// One single pixel: its 4 channel values at a + q * regionStride.
inline void GemmPixel(float* dst0, float* dst1, const float* a, const float* b, int64_t ic4,
                      int64_t regionStride, float32x4_t bias0, float32x4_t bias1, bool relu) {
  // Only the a chains start from the bias, so it enters the sum once; the split halves each chain
  // of dependent fused adds.
  float32x4_t s0a = bias0, s1a = bias1;
  float32x4_t s0b = vdupq_n_f32(0.0f), s1b = vdupq_n_f32(0.0f);
  for (int64_t q = 0; q < ic4; ++q) {
    const float32x4_t av = vld1q_f32(a + q * regionStride);
    const float* bq = b + q * 32;
    s0a = vfmaq_laneq_f32(s0a, vld1q_f32(bq + 0), av, 0);
    s1a = vfmaq_laneq_f32(s1a, vld1q_f32(bq + 4), av, 0);
    s0b = vfmaq_laneq_f32(s0b, vld1q_f32(bq + 8), av, 1);
    s1b = vfmaq_laneq_f32(s1b, vld1q_f32(bq + 12), av, 1);
    s0a = vfmaq_laneq_f32(s0a, vld1q_f32(bq + 16), av, 2);
    s1a = vfmaq_laneq_f32(s1a, vld1q_f32(bq + 20), av, 2);
    s0b = vfmaq_laneq_f32(s0b, vld1q_f32(bq + 24), av, 3);
    s1b = vfmaq_laneq_f32(s1b, vld1q_f32(bq + 28), av, 3);
  }
  float32x4_t r0 = vaddq_f32(s0a, s0b), r1 = vaddq_f32(s1a, s1b);
  if (relu) {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    r0 = vmaxq_f32(r0, zero);
    r1 = vmaxq_f32(r1, zero);
  }
  vst1q_f32(dst0, r0);
  vst1q_f32(dst1, r1);
}

}  // namespace

extern "C" void FloatGemmMicroKernelIntrinsics(float* dst, const float* a, const float* b,
                                               int64_t ic4, int64_t dstBlockStride,
                                               int64_t ocBlocks4, int64_t count, const float* bias,
                                               int64_t relu) {
  // A count of 0 or less writes nothing.
  if (count <= 0) return;
  // Each input region holds count pixels of 4 channels.
  const int64_t regionStride = count * 4;
  for (int64_t g = 0; g < ocBlocks4 / 2; ++g) {
    float* dst0 = dst + 2 * g * dstBlockStride;
    float* dst1 = dst0 + dstBlockStride;
    // Each pair's weights are ic4 x 4 x 8 = 32 * ic4 floats, and its bias is 8 floats.
    const float* bg = b + g * 32 * ic4;
    const float32x4_t bias0 = vld1q_f32(bias + 8 * g), bias1 = vld1q_f32(bias + 8 * g + 4);
    int64_t p = 0;
    // Pixel p starts at a + 4p whatever its group size, since n pixels fill 4n floats of a region;
    // count = 17 gives a group of 12 at a, one of 4 at a + 48 and a single pixel at a + 64.
    for (; p + 12 <= count; p += 12)
      GemmGroup<12>(dst0 + 4 * p, dst1 + 4 * p, a + 4 * p, bg, ic4, regionStride, bias0, bias1,
                    relu != 0);
    for (; p + 4 <= count; p += 4)
      GemmGroup<4>(dst0 + 4 * p, dst1 + 4 * p, a + 4 * p, bg, ic4, regionStride, bias0, bias1,
                   relu != 0);
    for (; p < count; ++p)
      GemmPixel(dst0 + 4 * p, dst1 + 4 * p, a + 4 * p, bg, ic4, regionStride, bias0, bias1,
                relu != 0);
  }
}

#if !defined(__aarch64__)
extern "C" void FloatGemmMicroKernel(float* dst, const float* a, const float* b, int64_t ic4,
                                     int64_t dstBlockStride, int64_t ocBlocks4, int64_t count,
                                     const float* bias, int64_t relu) {
  FloatGemmMicroKernelIntrinsics(dst, a, b, ic4, dstBlockStride, ocBlocks4, count, bias, relu);
}
#endif
