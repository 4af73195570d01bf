// Nearest-neighbour resize of 8-bit images with the positions of the bilinear resize
// (`BuildNearestResizeTables`, engine/core/mat_utils.h): the sample at the table's
// offset when its fraction is at most one half, else the next one. Arguments and
// guarantees as for the bilinear family (resize_bilinear.h).
#pragma once

#include <cstdint>

namespace vekliveness {

void ResizeNearestC1(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw, int dh);
void ResizeNearestC2(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw, int dh);
void ResizeNearestC3(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw, int dh);
void ResizeNearestC4(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw, int dh);
void ResizeNearestYUV420sp(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                           int dh);

void ResizeNearestKernel(const uint8_t* src, int batch, int sw, int sh, int64_t src_stride,
                         uint8_t* dst, int dw, int dh, int64_t dst_stride, int ch);

}  // namespace vekliveness
