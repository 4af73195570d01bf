/*
 * Computes one row segment of output pixels for one output channel block using NEON intrinsics,
 * and on AArch64 sends the public entry point to the assembly form instead. ConvCommonKernelNeon
 * splits the width into blocks of 14, then at most one block of 8, at most one of 4, and finally
 * single pixels. Each block walks the whole weight array from its base. It loads a tap's four
 * weight vectors once and applies them to every pixel in the block. Calls share no state; each one
 * writes only its own width * 4 floats of dst.
 */
#include "engine/arm/conv_common_kernel.h"

#include "vistrel_neon.h"

namespace {

// A block of N pixels: N accumulators, the four weight rows of a tap loaded once
// and applied to every pixel, input lanes i = 0..3 in order.
template <int N>
inline void ConvCommonBlock(float* dst, const float* src, const float* weight, int64_t src_w_step,
                            int64_t src_depth_quad, int64_t src_depth_step, int64_t fw, int64_t fh,
                            int64_t dilate_x_step, int64_t dilate_y_step) {
  float32x4_t acc[N];
  for (int k = 0; k < N; ++k) acc[k] = vdupq_n_f32(0.f);
  const float* w = weight;
  // w moves forward exactly 16 floats per (z, ky, kx), so this loop order must match the packing
  // ((z * fh + ky) * fw + kx) * 16; reordering the loops would pair taps with the wrong weights.
  for (int64_t z = 0; z < src_depth_quad; ++z) {
    const float* src_z = src + z * src_depth_step;
    for (int64_t ky = 0; ky < fh; ++ky) {
      const float* src_y = src_z + ky * dilate_y_step;
      for (int64_t kx = 0; kx < fw; ++kx, w += 16) {
        const float* s = src_y + kx * dilate_x_step;
        const float32x4_t w0 = vld1q_f32(w), w1 = vld1q_f32(w + 4);
        const float32x4_t w2 = vld1q_f32(w + 8), w3 = vld1q_f32(w + 12);
        for (int k = 0; k < N; ++k) {
          // Pixel k of the block starts k * src_w_step floats further on; for example, with a
          // horizontal stride of 2 over NC4HW4 the caller passes 8.
          const float32x4_t v = vld1q_f32(s + k * src_w_step);
          // Input lane i, broadcast, times weight row i adds v[i] * weight[16t + 4i + o] to output
          // lane o, which is the header's sum, taken in lane order 0 to 3.
          acc[k] = vfmaq_f32(acc[k], w0, vdupq_laneq_f32(v, 0));
          acc[k] = vfmaq_f32(acc[k], w1, vdupq_laneq_f32(v, 1));
          acc[k] = vfmaq_f32(acc[k], w2, vdupq_laneq_f32(v, 2));
          acc[k] = vfmaq_f32(acc[k], w3, vdupq_laneq_f32(v, 3));
        }
      }
    }
  }
  // Output pixels are packed four floats apart regardless of src_w_step.
  for (int k = 0; k < N; ++k) vst1q_f32(dst + 4 * k, acc[k]);
}

// One pixel: lanes i = 0 and 2 in one sum, 1 and 3 in the other, added at the end.
inline void ConvCommonSingle(float* dst, const float* src, const float* weight,
                             int64_t src_depth_quad, int64_t src_depth_step, int64_t fw, int64_t fh,
                             int64_t dilate_x_step, int64_t dilate_y_step) {
  // Because even and odd are combined only at the end, a pixel handled here can differ in its last
  // bits from the same pixel computed inside a block.
  float32x4_t even = vdupq_n_f32(0.f), odd = vdupq_n_f32(0.f);
  const float* w = weight;
  for (int64_t z = 0; z < src_depth_quad; ++z) {
    for (int64_t ky = 0; ky < fh; ++ky) {
      const float* s = src + z * src_depth_step + ky * dilate_y_step;
      for (int64_t kx = 0; kx < fw; ++kx, w += 16, s += dilate_x_step) {
        const float32x4_t v = vld1q_f32(s);
        even = vfmaq_f32(even, vld1q_f32(w), vdupq_laneq_f32(v, 0));
        odd = vfmaq_f32(odd, vld1q_f32(w + 4), vdupq_laneq_f32(v, 1));
        even = vfmaq_f32(even, vld1q_f32(w + 8), vdupq_laneq_f32(v, 2));
        odd = vfmaq_f32(odd, vld1q_f32(w + 12), vdupq_laneq_f32(v, 3));
      }
    }
  }
  vst1q_f32(dst, vaddq_f32(even, odd));
}

}  // namespace

extern "C" void ConvCommonKernelNeon(float* dst, const float* src, const float* weight, int64_t width,
                                     int64_t src_w_step, int64_t src_depth_quad,
                                     int64_t src_depth_step, int64_t fw, int64_t fh,
                                     int64_t dilate_x_step, int64_t dilate_y_step) {
  // For width 27 this runs one 14-block (x = 14), one 8-block (x = 22), one 4-block (x = 26) and
  // one single pixel. A width of 0 or below writes nothing.
  int64_t x = 0;
  for (; x + 14 <= width; x += 14) {
    ConvCommonBlock<14>(dst + 4 * x, src + x * src_w_step, weight, src_w_step, src_depth_quad,
                        src_depth_step, fw, fh, dilate_x_step, dilate_y_step);
  }
  // Fewer than 14 pixels remain at this point, so at most one 8-block fits, then at most one
  // 4-block, which leaves 0 to 3 singles.
  if (x + 8 <= width) {
    ConvCommonBlock<8>(dst + 4 * x, src + x * src_w_step, weight, src_w_step, src_depth_quad,
                       src_depth_step, fw, fh, dilate_x_step, dilate_y_step);
    x += 8;
  }
  if (x + 4 <= width) {
    ConvCommonBlock<4>(dst + 4 * x, src + x * src_w_step, weight, src_w_step, src_depth_quad,
                       src_depth_step, fw, fh, dilate_x_step, dilate_y_step);
    x += 4;
  }
  // Each call restarts at the weight base, since a pixel's sum covers every tap.
  for (; x < width; ++x) {
    ConvCommonSingle(dst + 4 * x, src + x * src_w_step, weight, src_depth_quad, src_depth_step, fw,
                     fh, dilate_x_step, dilate_y_step);
  }
}

extern "C" void ConvCommonKernel(float* dst, const float* src, const float* weight, int64_t width,
                                 int64_t src_w_step, int64_t src_depth_quad, int64_t src_depth_step,
                                 int64_t fw, int64_t fh, int64_t dilate_x_step,
                                 int64_t dilate_y_step) {
#if defined(__aarch64__)
  // The intrinsics form is still compiled here and can be called directly, for example to compare
  // results.
  ConvCommonKernelAsm(dst, src, weight, width, src_w_step, src_depth_quad, src_depth_step, fw, fh,
                      dilate_x_step, dilate_y_step);
#else
  ConvCommonKernelNeon(dst, src, weight, width, src_w_step, src_depth_quad, src_depth_step, fw, fh,
                       dilate_x_step, dilate_y_step);
#endif
}
