// The scatter step of a transposed convolution for one 4-channel output block.
#pragma once

#include <cstdint>

extern "C" {

// For every input pixel x < width (block b of its ic4 blocks at src + b * srcBlockStride +
// 4x) and tap (ky, kx): dst[x * dstPixelStep + ky * dstRowStep + kx * dstColStep + c] +=
// sum over b, i of in(x, b)[i] * w[ky][kx][b][i][c]. Each tap's sum is formed from zero in
// a register (fused, b outer, i inner) and then added to dst, which the caller fills
// first. Input pixels in blocks of 14, then 4, then singly (lanes i = 0, 2 and 1, 3 in two
// partial sums added at the end); within a block the taps run ky outer, kx inner and every
// pixel of the block adds its tap before the next tap. Steps in floats. A kw or kh of 0 or
// below scatters nothing; an ic4 of 0 or below adds the empty sum 0 at every tap.
void DeconvScatterKernel(float* dst, const float* src, const float* weights, int64_t width,
                         int64_t dstPixelStep, int64_t ic4, int64_t srcBlockStride, int64_t kw,
                         int64_t kh, int64_t dstColStep, int64_t dstRowStep);
// The intrinsics form (on aarch64 the name above is the assembly).
void DeconvScatterKernelIntrinsics(float* dst, const float* src, const float* weights,
                                   int64_t width, int64_t dstPixelStep, int64_t ic4,
                                   int64_t srcBlockStride, int64_t kw, int64_t kh,
                                   int64_t dstColStep, int64_t dstRowStep);
}
