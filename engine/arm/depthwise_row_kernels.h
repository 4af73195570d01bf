// One output row of a stride-1 depthwise convolution: 3x3 and 5x5 on float NC4HW4 pixels
// (4 lanes, each its own channel) and 3x3 on 8 int8 channels with requantisation.
#pragma once

#include <cstdint>

extern "C" {

// dst[x] = sum over kx < 3 (outer), ky < 3 (inner) of rows[ky][x + kx] * w[ky][kx], lane by
// lane; the first product starts the sum, the others are fused into it. weights [3][3][4];
// rows are read from pixel 0 to width + 1. Width 0 or less writes nothing.
void DepthwiseRow3x3Kernel(float* dst, const float* const* rows, const float* weights, int64_t width);
// The same for 5x5: five rows read to pixel width + 3, weights [5][5][4].
void DepthwiseRow5x5Kernel(float* dst, const float* const* rows, const float* weights, int64_t width);
// 8 int8 channels per pixel (pixels pixelStep bytes apart, input rows srcRowStride bytes
// apart, tap t of the weights at t * pixelStep): acc = bias + sum of in x w, exact in
// int32; out = saturate(round_ties_away(float(acc) * scale)). 4 pixels at a time; the last
// width mod 4 pixels are left untouched, so a width below 4 (0 or less too) writes nothing.
void DepthwiseRow3x3Int8Kernel(int8_t* dst, const int8_t* src, const int8_t* weights,
                               const int32_t* bias, const float* scale, int64_t srcRowStride,
                               int64_t pixelStep, int64_t width);

// The intrinsics forms (on aarch64 the names above are the assembly).
void DepthwiseRow3x3KernelIntrinsics(float* dst, const float* const* rows, const float* weights,
                                     int64_t width);
void DepthwiseRow5x5KernelIntrinsics(float* dst, const float* const* rows, const float* weights,
                                     int64_t width);
void DepthwiseRow3x3Int8KernelIntrinsics(int8_t* dst, const int8_t* src, const int8_t* weights,
                                         const int32_t* bias, const float* scale,
                                         int64_t srcRowStride, int64_t pixelStep, int64_t width);
}
