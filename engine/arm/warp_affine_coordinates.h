// The parts shared by the affine warp kernels: the process-wide weight table, the
// fill byte, and the positions of one destination row in the source.
//
// Positions are in 1/1024 pixel. Destination pixel (x, y) of a warp by the inverse
// map [a00 a01 a02; a10 a11 a12] reads X = CX(x) + RX(y) + 16 and Y = CY(x) + RY(y) + 16
// with CX(x) = R(1024 (a00 x)), CY(x) = R(1024 (a10 x)), RX(y) = R(1024 fma(a01, y, a02)),
// RY(y) = R(1024 fma(a11, y, a12)), R rounding halves away from zero and saturating to
// int32 (NaN gives INT32_MIN). The sums saturate as well, so a position that int32
// cannot hold lands far outside any source; integer positions are 32-bit, so sources
// wider or taller than 32767 pixels are handled like any other.
#pragma once

#include <cstdint>

#include "engine/arm/kernel_scratch.h"
#include "engine/arm/semi_planar_planes.h"

namespace vekliveness {

// 1024 entries (fy x 32 + fx) of four int16 weights: top-left, top-right,
// bottom-left, bottom-right, each 32 (32 - fx or fx)(32 - fy or fy) from single-
// precision products of 32-step one-dimensional weights; entry 0 is 32767, 0, 0, 1.
// Built once per process, on first use, safely from any number of threads.
const int16_t* WarpWeightTable();

// Per-call state of a warp: the coordinate terms and the row scratch, in the
// calling thread's kept warp scratch (engine/arm/kernel_scratch.h).
class WarpRowPositions {
 public:
  // matrix: m00 m01 m02 m10 m11 m12 (source to destination). dw, dh >= 1.
  // ok() is false when the working memory cannot be obtained.
  WarpRowPositions(const float* matrix, int dw, int dh);
  bool ok() const { return scratch_.data() != nullptr; }

  // Computes row y (within an image) of a source of sw x sh pixels of ch bytes, the
  // image starting image_offset bytes into the source: for each column x,
  // offset(x) = (sy sw + sx) ch + image_offset (meaningful for inside columns),
  // weight_index(x) = fy 32 + fx, and cls(x) = 2 inside (all four neighbours in the
  // source), 1 edge (some), 0 outside (none), with sx = X >> 10, fx = (X >> 5) & 31.
  void ComputeRow(int y, int sw, int sh, int ch, int32_t image_offset);

  // Whether every column of row y lies inside (sx, sy are monotonic along a row, so
  // its two end columns decide).
  bool RowInside(int y, int sw, int sh) const;
  // The terms: CX, CY per column and RX + 16, RY + 16 (saturated) of row y.
  const int32_t* cx() const { return cx_; }
  const int32_t* cy() const { return cy_; }
  int32_t rx16(int y) const;
  int32_t ry16(int y) const;

  const int32_t* offset() const { return offset_; }
  const int32_t* weight_index() const { return index_; }
  const int32_t* sx() const { return sx_; }
  const int32_t* sy() const { return sy_; }
  const uint8_t* cls() const { return cls_; }

 private:
  KernelScratch scratch_;
  int dw_;
  int32_t *cx_, *cy_, *rx_, *ry_;
  int32_t *offset_, *index_, *sx_, *sy_;
  uint8_t* cls_;
};

}  // namespace vekliveness

// Defines the entries WarpAffine<Family>C1 .. C4 and WarpAffine<Family>YUV420sp over
// WarpAffine<Family>Kernel(src, batch, sw, sh, dst, dw, dh, matrix, border, channels).
#define VISTREL_WARP_AFFINE_ENTRY(Family, Suffix, channels)                                \
  void WarpAffine##Family##Suffix(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, \
                                  int dw, int dh, const WarpAffineParam& param,              \
                                  float border_value) {                                      \
    WarpAffine##Family##Kernel(src, batch, sw, sh, dst, dw, dh, &param.matrix[0][0],         \
                               border_value, channels);                                      \
  }
#define VISTREL_WARP_AFFINE_ENTRIES(Family)                                                  \
  VISTREL_WARP_AFFINE_ENTRY(Family, C1, 1)                                                   \
  VISTREL_WARP_AFFINE_ENTRY(Family, C2, 2)                                                   \
  VISTREL_WARP_AFFINE_ENTRY(Family, C3, 3)                                                   \
  VISTREL_WARP_AFFINE_ENTRY(Family, C4, 4)                                                   \
  void WarpAffine##Family##YUV420sp(const uint8_t* src, int batch, int sw, int sh,           \
                                    uint8_t* dst, int dw, int dh,                            \
                                    const WarpAffineParam& param, float border_value) {      \
    ForEachSemiPlanarPlane(                                                                  \
        src, batch, sw, sh, dst, dw, dh,                                                     \
        [&](const uint8_t* s, int w, int h, uint8_t* d, int ow, int oh, int ch) {            \
          WarpAffine##Family##Kernel(s, 1, w, h, d, ow, oh, &param.matrix[0][0],             \
                                     border_value, ch);                                      \
        });                                                                                  \
  }
