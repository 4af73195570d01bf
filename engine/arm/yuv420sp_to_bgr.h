// YUV 4:2:0 semi-planar (NV12: U,V pairs; NV21: V,U pairs) to B,G,R or B,G,R,255
// pixels in 6-bit fixed point: t = 74 Y - 1135, u and v = min(chroma, 240) - 128,
// R = sat8((t + 102 v) >> 6), G = sat8((t - 52 v - 25 u) >> 6), B = sat8((t + 129 u) >> 6).
//
// Arguments (source, destination, rows, width): the source is a Y plane of
// rows x width bytes followed by a chroma plane of rows / 2 rows of width bytes
// (integer halving), pair j of chroma row i serving pixels (2i .. 2i+1, 2j .. 2j+1);
// the destination is rows x width pixels of 3 (or 4) bytes. The caller guarantees
// those sizes (rows and width at least 0; rows x width x 4 fits an int64) and nothing
// else is read or written. Sizes are meant to be even; an odd last column uses the
// pair of the column pair before it and an odd last row the chroma row before it
// (neutral chroma 128, 128 when there is none), so odd sizes stay inside the planes.
#pragma once

#include <cstdint>

namespace vekliveness {

void ConvertNV12ToBGR(const uint8_t* src, uint8_t* dst, int rows, int width);
void ConvertNV12ToBGRA(const uint8_t* src, uint8_t* dst, int rows, int width);
void ConvertNV21ToBGR(const uint8_t* src, uint8_t* dst, int rows, int width);
void ConvertNV21ToBGRA(const uint8_t* src, uint8_t* dst, int rows, int width);

}  // namespace vekliveness
