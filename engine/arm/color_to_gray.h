// Three- and four-byte colour pixels to one gray byte with the weights 0.114 (B),
// 0.587 (G) and 0.299 (R); the fourth byte of a four-byte pixel is never used.
//
// Arguments (source, destination, rows, width): rows x width pixels, rows contiguous
// (rows may be the total of several images stored one after another). The caller
// guarantees rows x width x 4 fits an int64 and the buffers hold that many pixels.
//
// Blocks of 8 pixels compute ((B x 0.114f) + (G x 0.587f)) + (R x 0.299f) in single
// precision; when the count is not a multiple of 8, the last 8 to 15 pixels (all of
// them below 8) compute R x 0.299 + (B x 0.114 + G x 0.587) in double precision
// with two fused multiply-adds, rounded to single. Both truncate toward zero.
#pragma once

#include <cstdint>

namespace vekliveness {

void ConvertBGRToGray(const uint8_t* src, uint8_t* dst, int rows, int width);
void ConvertBGRAToGray(const uint8_t* src, uint8_t* dst, int rows, int width);
void ConvertRGBToGray(const uint8_t* src, uint8_t* dst, int rows, int width);
void ConvertRGBAToGray(const uint8_t* src, uint8_t* dst, int rows, int width);

}  // namespace vekliveness
