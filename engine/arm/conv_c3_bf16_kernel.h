// One output row of a three-input-channel convolution on bfloat16 pixels, computed in float.
#pragma once

#include <cstdint>

extern "C" {

// dst pixel x (4 bfloat16 values) = truncate_to_bf16(sum over ky < kh, kx < kw, i < 3 of
// widen(src[x * srcPixelStep + ky * srcRowStep + kx * srcColStep + i]) * w[ky][kx][i][c]).
// weights [kh][kw][3][4] floats. Single precision, fused multiply-add from zero in the
// order ky, kx, i; pixels in blocks of 14, then 8, then singly (three partial sums, one per
// input channel, added at the end). Steps in bfloat16 elements. A kw or kh of 0 or below sums
// nothing: every pixel is 0.
void ConvC3Bfp16Kernel(uint16_t* dst, const uint16_t* src, const float* weights, int64_t width,
                       int64_t srcPixelStep, int64_t kw, int64_t kh, int64_t srcColStep,
                       int64_t srcRowStep);
// The intrinsics form (on aarch64 the name above is the assembly).
void ConvC3Bfp16KernelIntrinsics(uint16_t* dst, const uint16_t* src, const float* weights,
                                 int64_t width, int64_t srcPixelStep, int64_t kw, int64_t kh,
                                 int64_t srcColStep, int64_t srcRowStep);
}
