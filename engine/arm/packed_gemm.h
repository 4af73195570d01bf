// The 1x1 convolution as a blocked, packed matrix product on NC4HW4 data: block sizes,
// the gather of strided or padded input, the 12-pixel packing and the per-batch driver.
#pragma once

#include <cstdint>

#include "engine/arm/conv_shape.h"

namespace vekliveness {

// Pixels per pass (a multiple of 12) and output channels per kernel call group (a multiple
// of 8) from two byte budgets: 32 KiB for one pass of packed pixels, 512 KiB
// (secondBudget elements) for the pixels and weights of one group. oc and ic come rounded
// up to 4. ocBlock is at least 8.
void GemmBlockSizes(int& planeBlock, int& ocBlock, int secondBudget, int plane, int oc, int ic,
                    int elemBytes);

// Output pixel (y, x) of every 4-channel block takes input pixel (y * strideH - padTop,
// x * strideW - padLeft), or four zeros outside the input. channels is a multiple of 4;
// blocks of all batches follow one another.
void GatherStridedInput(float* dst, const float* src, int64_t ih, int64_t iw, int64_t oh,
                        int64_t ow, int64_t channels, int64_t padTop, int64_t padLeft,
                        int64_t strideH, int64_t strideW);

// count pixels from src (block b at src + b * srcBlockStride) into tiles of 12 in the A
// format of FloatGemmMicroKernel: tile t at pack + t * 48 * ic4.
void PackGemmInputTiles(float* pack, const float* src, int64_t count, int64_t srcBlockStride,
                        int64_t ic4);

// One batch: dst = bias + weights x src over plane pixels, with ReLU fused when activation
// is 1 or 2 (ReLU6's upper clamp and swish are the caller's). weights are
// [oc4 / 2][ic4][4][8]; pack holds planeBlock x ic4 x 4 floats.
void PackedGemmDriver(float* dst, const float* src, const float* weights, int64_t ic4,
                      int64_t oc4, int64_t plane, int64_t dstBlockStride, int64_t planeBlock,
                      int64_t ocBlock, float* pack, const float* bias, int activation);

class ArmContext;

// The whole 1x1 convolution of all batches: out = bias + weights x in, ReLU fused for
// activation 1 and 2 (the rest of the activation is the caller's). weights as prepared
// ([oc8][ic4][4][8]), bias round_up(oc, 4) floats. Strided or padded input is first
// gathered into a dense image of the output's size. The context's scratch buffer 0 holds
// the gathered input and the pack area. False when the scratch memory cannot be had.
bool Conv1x1Compute(float* out, const float* in, const float* weights, const float* bias,
                    const ConvShape& shape, int activation, ArmContext* context);

}  // namespace vekliveness
