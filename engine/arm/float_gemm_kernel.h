// The 12 x 8 tile kernel of the packed matrix product (1x1 and Winograd convolutions).
#pragma once

#include <cstdint>

extern "C" {

// For each pair g of output blocks (8 channels), pixel p < count and lane c < 4:
//   dst[2g * dstBlockStride + 4p + c]     = act(bias[8g + c]     + sum_q,k A(q,k,p) * b[g][q][k][c])
//   dst[(2g+1) * dstBlockStride + 4p + c] = act(bias[8g + 4 + c] + sum_q,k A(q,k,p) * b[g][q][k][4+c])
// a: ic4 regions of count x 4 floats (region q at q * count * 4); inside a region the pixels
// form groups of 12 ([4 channels][12 pixels]), then of 4 ([4][4]), then single pixels (4
// values). b: [ocBlocks4 / 2][ic4][4][8]. act is max(x, 0) when relu is non-zero.
// ocBlocks4 is even and ic4 at least 1. Single precision, fused multiply-add from the bias in the order q, k;
// single pixels sum k = 0, 2 from the bias and k = 1, 3 from zero, added at the end.
// On aarch64 this is the hand-written assembly; elsewhere the intrinsics form below.
void FloatGemmMicroKernel(float* dst, const float* a, const float* b, int64_t ic4,
                          int64_t dstBlockStride, int64_t ocBlocks4, int64_t count,
                          const float* bias, int64_t relu);
// The intrinsics form, built on every target.
void FloatGemmMicroKernelIntrinsics(float* dst, const float* a, const float* b, int64_t ic4,
                                    int64_t dstBlockStride, int64_t ocBlocks4, int64_t count,
                                    const float* bias, int64_t relu);
}
