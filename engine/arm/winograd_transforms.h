// Winograd F(2,3) and F(4,3) for 3x3 convolutions on NC4HW4 data: the tile-size cost
// model, the filter transform and the source and destination transforms of one tile.
#pragma once

#include <cstdint>

#include "engine/arm/conv_shape.h"

namespace vekliveness {

// Output tile size 2 or 4 that the cost model favours by more than 10 % over the direct
// convolution, or 0. k is the (square) kernel size; only 3 is transformed. unit2 forces
// tile size 2 where some size wins.
int WinogradTileSizeFor(int64_t icR4, int64_t ocR4, int64_t oh, int64_t ow, int k, bool unit2);

// The filter transform matrices G (alpha x 3) for output tiles of 2 (alpha 4) and 4 (6).
extern const float kWinogradG2[4 * 3];
extern const float kWinogradG4[6 * 3];

// OIHW 3x3 float filter -> alpha x alpha transform points, each [oc4][ic4][4 in][4 out]
// (point p at p * round_up(ic, 4) * round_up(oc, 4)); dst is zero-filled by the caller.
void WinogradWeightTransform(const float* src, float* dst, int64_t alpha, int64_t ic, int64_t oc,
                             const float* g);

// V = B^T d B of one s x s patch (s = 4 or 6) of 4-channel pixels: src at the patch's top
// left, pixelStep and rowStride in floats; dst gets s x s points of 4 floats.
void WinogradSourceTransform2(const float* src, float* dst, int64_t pixelStep, int64_t rowStride);
void WinogradSourceTransform4(const float* src, float* dst, int64_t pixelStep, int64_t rowStride);

// Y = A^T M A of one tile: point p of the products at src + p * pointStride; writes the
// first `rows` output rows (all m columns) at dst, rowStride floats apart.
void WinogradDestTransform2(const float* src, float* dst, int64_t pointStride, int64_t rowStride,
                            int64_t rows);
void WinogradDestTransform4(const float* src, float* dst, int64_t pointStride, int64_t rowStride,
                            int64_t rows);

// The weights WinogradConvCompute reads for tiles of m: the transformed filter re-blocked
// to 8 output lanes per point. dst holds (m + 2)^2 x round_up(ic, 4) x round_up(oc, 4)
// floats; round_up(oc, 4) must be a multiple of 8.
void WinogradPrepareWeights(const float* filter, float* dst, int64_t ic, int64_t oc, int m);

using WinogradSourceTransformFn = void (*)(const float*, float*, int64_t, int64_t);
using WinogradDestTransformFn = void (*)(const float*, float*, int64_t, int64_t, int64_t);

// count tiles (1 to 12) of one transform point (tile t at src + t * tileStride) into the A
// format of FloatGemmMicroKernel for count pixels.
void PackWinogradGemmInput(float* dst, const float* src, int64_t count, int64_t tileStride);

class ArmContext;

// The whole Winograd convolution of all batches (stride 1, 3x3 kernel) with output tiles of
// m (2 or 4), without bias or activation. weights: s x s points of [oc8][ic4][4][8]
// (s = m + 2); round_up(oc, 4) must be a multiple of 8. Tiles go 12 at a time through the
// context's scratch buffer 0. False when the scratch memory cannot be had.
bool WinogradConvCompute(float* out, const float* in, const float* weights, const ConvShape& shape,
                         int m, ArmContext* context);

}  // namespace vekliveness
