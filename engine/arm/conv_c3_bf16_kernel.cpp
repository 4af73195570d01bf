/*
 * Computes one output row of a three-input-channel convolution on bfloat16 pixels. Each tap widens
 * a pixel to float, multiplies its three channels by the tap's 12 weights and accumulates, and the
 * result is truncated back to bfloat16. Blocks of 14 and then 8 pixels share each tap's weight
 * loads across their accumulators; the remaining pixels go one at a time with three partial sums.
 * On builds other than aarch64 the public name forwards to the intrinsics form.
 */
#include "engine/arm/conv_c3_bf16_kernel.h"

#include "vistrel_neon.h"

namespace {

// bfloat16 -> float: the 16 bits become the upper half, zeros below (exact).
inline float32x4_t Widen(const uint16_t* p) {
  return vreinterpretq_f32_u32(vshlq_n_u32(vmovl_u16(vld1_u16(p)), 16));
}

// float -> bfloat16 by truncation: the upper 16 bits.
inline void Narrow(uint16_t* p, float32x4_t v) {
  vst1_u16(p, vmovn_u32(vshrq_n_u32(vreinterpretq_u32_f32(v), 16)));
}

// One accumulator per pixel; a tap's three weight vectors are loaded once for all N pixels. Widen
// reads four elements per tap though only lanes 0 to 2 are used, so that fourth element must be
// readable.
template <int N>
inline void C3Block(uint16_t* dst, const uint16_t* src, const float* weights, int64_t srcPixelStep,
                    int64_t kw, int64_t kh, int64_t srcColStep, int64_t srcRowStep) {
  float32x4_t acc[N];
  for (int p = 0; p < N; ++p) acc[p] = vdupq_n_f32(0.0f);
  for (int64_t ky = 0; ky < kh; ++ky)
    for (int64_t kx = 0; kx < kw; ++kx) {
      const float* w = weights + (ky * kw + kx) * 12;
      const float32x4_t w0 = vld1q_f32(w), w1 = vld1q_f32(w + 4), w2 = vld1q_f32(w + 8);
      const uint16_t* tap = src + ky * srcRowStep + kx * srcColStep;
      for (int p = 0; p < N; ++p) {
        const float32x4_t in = Widen(tap + p * srcPixelStep);
        // acc += w0 x in[0]: w0 holds the four outputs' weights for input channel 0, and w1 and w2
        // those for channels 1 and 2.
        acc[p] = vfmaq_laneq_f32(acc[p], w0, in, 0);
        acc[p] = vfmaq_laneq_f32(acc[p], w1, in, 1);
        acc[p] = vfmaq_laneq_f32(acc[p], w2, in, 2);
      }
    }
  for (int p = 0; p < N; ++p) Narrow(dst + p * 4, acc[p]);
}

}  // namespace

extern "C" void ConvC3Bfp16KernelIntrinsics(uint16_t* dst, const uint16_t* src, const float* weights,
                                            int64_t width, int64_t srcPixelStep, int64_t kw,
                                            int64_t kh, int64_t srcColStep, int64_t srcRowStep) {
  int64_t x = 0;
  // Width 25 runs one block of 14 (pixels 0 to 13), one of 8 (14 to 21) and three single pixels.
  for (; x + 14 <= width; x += 14)
    C3Block<14>(dst + x * 4, src + x * srcPixelStep, weights, srcPixelStep, kw, kh, srcColStep,
                srcRowStep);
  for (; x + 8 <= width; x += 8)
    C3Block<8>(dst + x * 4, src + x * srcPixelStep, weights, srcPixelStep, kw, kh, srcColStep,
               srcRowStep);
  for (; x < width; ++x) {
    // The single-pixel path adds its three sums at the end, so its rounding can differ from the
    // block path's.
    float32x4_t s0 = vdupq_n_f32(0.0f), s1 = s0, s2 = s0;
    for (int64_t ky = 0; ky < kh; ++ky)
      for (int64_t kx = 0; kx < kw; ++kx) {
        const float* w = weights + (ky * kw + kx) * 12;
        const float32x4_t in = Widen(src + x * srcPixelStep + ky * srcRowStep + kx * srcColStep);
        s0 = vfmaq_laneq_f32(s0, vld1q_f32(w), in, 0);
        s1 = vfmaq_laneq_f32(s1, vld1q_f32(w + 4), in, 1);
        s2 = vfmaq_laneq_f32(s2, vld1q_f32(w + 8), in, 2);
      }
    Narrow(dst + x * 4, vaddq_f32(vaddq_f32(s0, s1), s2));
  }
}

#if !defined(__aarch64__)
extern "C" void ConvC3Bfp16Kernel(uint16_t* dst, const uint16_t* src, const float* weights,
                                  int64_t width, int64_t srcPixelStep, int64_t kw, int64_t kh,
                                  int64_t srcColStep, int64_t srcRowStep) {
  ConvC3Bfp16KernelIntrinsics(dst, src, weights, width, srcPixelStep, kw, kh, srcColStep, srcRowStep);
}
#endif
