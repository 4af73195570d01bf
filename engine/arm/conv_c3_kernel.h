// The three-input-channel convolution kernel: one output row of one output channel
// block over a zero-padded window of 4-float pixels whose fourth lane is padding,
// with 12 weights (3 input channels x 4 outputs) per tap.
#pragma once

#include <cstdint>

extern "C" {

// For every output pixel x < width and output lane o < 4:
//   dst[4x + o] = sum over ky < fh, kx < fw, i < 3 of
//     src[x * src_w_step + ky * dilate_y_step + kx * dilate_x_step + i]
//     * weight[(ky * fw + kx) * 12 + 4i + o]
// written, not accumulated; no bias; lane 3 of a source pixel is never used. Steps
// count floats. Pixels go in blocks of 14, then of 8, then singly; sums are fused
// multiply-adds from zero in the order ky, kx, i, except that a single pixel keeps
// one partial sum per input channel and adds them as (s0 + s1) + s2.
void ConvC3Kernel(float* dst, const float* src, const float* weight, int64_t width,
                  int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                  int64_t dilate_y_step);

// The intrinsics form (both builds) and, on AArch64 only, the assembly form;
// ConvC3Kernel forwards to the assembly form on AArch64.
void ConvC3KernelNeon(float* dst, const float* src, const float* weight, int64_t width,
                      int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                      int64_t dilate_y_step);
#if defined(__aarch64__)
void ConvC3KernelAsm(float* dst, const float* src, const float* weight, int64_t width,
                     int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                     int64_t dilate_y_step);
#endif

}  // extern "C"
