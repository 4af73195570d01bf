// Affine warp of 8-bit images with bilinear interpolation in fixed point.
//
// The destination is first filled with the fill byte (BorderFillByte of the border
// value). Destination pixel (x, y) samples the source at the inverse-mapped position
// rounded to 1/32 pixel (warp_affine_coordinates.h). When its 2 x 2 neighbourhood
// lies inside the source it is (w0 TL + w1 TR + w2 BL + w3 BR + 16384) >> 15 with
// the weights of WarpWeightTable; when only part of it does (an edge pixel) the
// missing samples are replaced by the border value itself and the sum is formed in
// single precision (S = trunc(fma(w, p, S)) over TL, TR, BL, BR), then rounded the
// same way and clamped; a pixel that reaches no sample keeps the fill byte.
//
// Arguments: source, image count N, source width and height, destination, its width
// and height, the WarpAffineParam (its matrix maps source to destination positions;
// interpolation and border fields are not read here), the border value. The caller
// guarantees N, dw, dh >= 1 and sw, sh >= 0 (otherwise nothing is written), a source
// of N x sh x sw x ch bytes whose count fits an int32, and a destination of
// N x dh x dw x ch bytes. Only source samples of the pixel's own image are read.
// When working memory cannot be obtained the destination holds the fill byte only.
//
// The YUV 4:2:0 semi-planar form warps per image the Y plane (1 channel) and the
// chroma plane ((sw/2) x (sh/2) pairs to (dw/2) x (dh/2)) with the same matrix, in
// each plane's own pixel coordinates.
#pragma once

#include <cstdint>

#include "engine/core/mat.h"

namespace vekliveness {

void WarpAffineBilinearC1(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                          int dh, const WarpAffineParam& param, float border_value);
void WarpAffineBilinearC2(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                          int dh, const WarpAffineParam& param, float border_value);
void WarpAffineBilinearC3(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                          int dh, const WarpAffineParam& param, float border_value);
void WarpAffineBilinearC4(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                          int dh, const WarpAffineParam& param, float border_value);
void WarpAffineBilinearYUV420sp(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst,
                                int dw, int dh, const WarpAffineParam& param, float border_value);

// The same for ch = 1 to 4 bytes per pixel with the matrix as six floats
// (m00 m01 m02 m10 m11 m12).
void WarpAffineBilinearKernel(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                              int dh, const float* matrix, float border_value, int ch);

}  // namespace vekliveness
