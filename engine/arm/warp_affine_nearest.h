// Affine warp of 8-bit images taking the nearest sample: the same positions as the
// bilinear warp (warp_affine_bilinear.h, rounded to 1/32 pixel), column sx when the
// fraction fx is below 16/32, else sx + 1, and likewise for the row. A chosen
// sample inside the source is copied (all ch bytes); any other pixel keeps the fill
// byte. Arguments and guarantees as for the bilinear family.
#pragma once

#include <cstdint>

#include "engine/core/mat.h"

namespace vekliveness {

void WarpAffineNearestC1(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                         int dh, const WarpAffineParam& param, float border_value);
void WarpAffineNearestC2(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                         int dh, const WarpAffineParam& param, float border_value);
void WarpAffineNearestC3(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                         int dh, const WarpAffineParam& param, float border_value);
void WarpAffineNearestC4(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                         int dh, const WarpAffineParam& param, float border_value);
void WarpAffineNearestYUV420sp(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst,
                               int dw, int dh, const WarpAffineParam& param, float border_value);

void WarpAffineNearestKernel(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                             int dh, const float* matrix, float border_value, int ch);

}  // namespace vekliveness
