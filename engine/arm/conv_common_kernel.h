// The generic convolution kernel: one output row segment of one output channel
// block, over a zero-padded NC4HW4 window, with 16-float weight blocks per tap.
#pragma once

#include <cstdint>

extern "C" {

// For every output pixel x < width and output lane o < 4:
//   dst[4x + o] = sum over z < src_depth_quad, ky < fh, kx < fw, i < 4 of
//     src[x * src_w_step + z * src_depth_step + ky * dilate_y_step + kx * dilate_x_step + i]
//     * weight[((z * fh + ky) * fw + kx) * 16 + 4i + o]
// written, not accumulated; no bias. Steps count floats. Pixels go in blocks of 14,
// then one of 8, then one of 4, then singly; each sum is fused multiply-adds from
// zero in the order z, ky, kx, i, except that a single pixel keeps two partial sums
// (lanes i = 0, 2 and i = 1, 3) added at the end. Every read lies in the window the
// caller built; nothing is read past it.
void ConvCommonKernel(float* dst, const float* src, const float* weight, int64_t width,
                      int64_t src_w_step, int64_t src_depth_quad, int64_t src_depth_step,
                      int64_t fw, int64_t fh, int64_t dilate_x_step, int64_t dilate_y_step);

// The intrinsics form (both builds) and, on AArch64 only, the assembly form;
// ConvCommonKernel forwards to the assembly form on AArch64.
void ConvCommonKernelNeon(float* dst, const float* src, const float* weight, int64_t width,
                          int64_t src_w_step, int64_t src_depth_quad, int64_t src_depth_step,
                          int64_t fw, int64_t fh, int64_t dilate_x_step, int64_t dilate_y_step);
#if defined(__aarch64__)
void ConvCommonKernelAsm(float* dst, const float* src, const float* weight, int64_t width,
                         int64_t src_w_step, int64_t src_depth_quad, int64_t src_depth_step,
                         int64_t fw, int64_t fh, int64_t dilate_x_step, int64_t dilate_y_step);
#endif

}  // extern "C"
