/*
 * Intrinsics form of the three-input-channel convolution row. ConvC3KernelNeon walks the row in
 * blocks of 14 and then 8 pixels, each through ConvC3Block, which keeps one accumulator per pixel
 * and loads a tap's 12 weights once for the whole block. Leftover pixels go through ConvC3Single.
 * ConvC3Kernel chooses the assembly form on AArch64 and this one elsewhere.
 */
#include "engine/arm/conv_c3_kernel.h"

#include "vistrel_neon.h"

namespace {

// A block of N pixels: the 12 weights of a tap loaded once for all N.
template <int N>
inline void ConvC3Block(float* dst, const float* src, const float* weight, int64_t src_w_step, int64_t fw,
                        int64_t fh, int64_t dilate_x_step, int64_t dilate_y_step) {
  float32x4_t acc[N];
  for (int k = 0; k < N; ++k) acc[k] = vdupq_n_f32(0.f);
  const float* w = weight;
  for (int64_t ky = 0; ky < fh; ++ky) {
    // w advances 12 floats per tap in ky, kx order, matching the (ky x fw + kx) x 12 weight
    // layout.
    for (int64_t kx = 0; kx < fw; ++kx, w += 12) {
      const float* s = src + ky * dilate_y_step + kx * dilate_x_step;
      const float32x4_t w0 = vld1q_f32(w), w1 = vld1q_f32(w + 4), w2 = vld1q_f32(w + 8);
      for (int k = 0; k < N; ++k) {
        // Loads four floats of pixel k; lanes 0 to 2 are broadcast in turn below, and lane 3 is
        // read but never used.
        const float32x4_t v = vld1q_f32(s + k * src_w_step);
        // acc += w0 x v[0], the four outputs' weights for input channel 0; w1 and w2 pair with
        // lanes 1 and 2.
        acc[k] = vfmaq_f32(acc[k], w0, vdupq_laneq_f32(v, 0));
        acc[k] = vfmaq_f32(acc[k], w1, vdupq_laneq_f32(v, 1));
        acc[k] = vfmaq_f32(acc[k], w2, vdupq_laneq_f32(v, 2));
      }
    }
  }
  // Each pixel's four outputs are stored side by side, so pixel k starts at 4k.
  for (int k = 0; k < N; ++k) vst1q_f32(dst + 4 * k, acc[k]);
}

// One pixel: one partial sum per input channel, added as (s0 + s1) + s2.
inline void ConvC3Single(float* dst, const float* src, const float* weight, int64_t fw, int64_t fh,
                         int64_t dilate_x_step, int64_t dilate_y_step) {
  float32x4_t s0 = vdupq_n_f32(0.f), s1 = vdupq_n_f32(0.f), s2 = vdupq_n_f32(0.f);
  const float* w = weight;
  for (int64_t ky = 0; ky < fh; ++ky) {
    for (int64_t kx = 0; kx < fw; ++kx, w += 12) {
      const float32x4_t v = vld1q_f32(src + ky * dilate_y_step + kx * dilate_x_step);
      s0 = vfmaq_f32(s0, vld1q_f32(w), vdupq_laneq_f32(v, 0));
      s1 = vfmaq_f32(s1, vld1q_f32(w + 4), vdupq_laneq_f32(v, 1));
      s2 = vfmaq_f32(s2, vld1q_f32(w + 8), vdupq_laneq_f32(v, 2));
    }
  }
  // Because of this order, a pixel's result can differ in the last bits depending on whether the
  // width puts it in a block or in the tail.
  vst1q_f32(dst, vaddq_f32(vaddq_f32(s0, s1), s2));
}

}  // namespace

extern "C" void ConvC3KernelNeon(float* dst, const float* src, const float* weight, int64_t width,
                                 int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                                 int64_t dilate_y_step) {
  int64_t x = 0;
  // Width 30 runs two blocks of 14, no block of 8 and two single pixels.
  for (; x + 14 <= width; x += 14) {
    ConvC3Block<14>(dst + 4 * x, src + x * src_w_step, weight, src_w_step, fw, fh, dilate_x_step, dilate_y_step);
  }
  for (; x + 8 <= width; x += 8) {
    ConvC3Block<8>(dst + 4 * x, src + x * src_w_step, weight, src_w_step, fw, fh, dilate_x_step, dilate_y_step);
  }
  for (; x < width; ++x) {
    ConvC3Single(dst + 4 * x, src + x * src_w_step, weight, fw, fh, dilate_x_step, dilate_y_step);
  }
}

// Dispatches at compile time: the assembly form on AArch64, the intrinsics form on other builds.
extern "C" void ConvC3Kernel(float* dst, const float* src, const float* weight, int64_t width,
                             int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                             int64_t dilate_y_step) {
#if defined(__aarch64__)
  ConvC3KernelAsm(dst, src, weight, width, src_w_step, fw, fh, dilate_x_step, dilate_y_step);
#else
  ConvC3KernelNeon(dst, src, weight, width, src_w_step, fw, fh, dilate_x_step, dilate_y_step);
#endif
}
