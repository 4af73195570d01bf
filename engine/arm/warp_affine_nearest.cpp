/*
 * Fills every destination byte with the border fill byte, then copies into each pixel the whole
 * ch-byte source sample nearest to its position, when that sample lies inside the source. The rows
 * of all images run as one index, split into image b and row y. ComputeRow gets image_offset 0
 * because addresses are formed here from sx and sy within the image.
 */
#include "engine/arm/warp_affine_nearest.h"

#include <cstring>

#include "engine/arm/fill_byte.h"
#include "engine/arm/warp_affine_coordinates.h"

namespace vekliveness {

void WarpAffineNearestKernel(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                             int dh, const float* matrix, float border_value, int ch) {
  if (batch < 1 || dw < 1 || dh < 1 || sw < 0 || sh < 0 || ch < 1 || ch > 4) return;
  const int64_t out_row = static_cast<int64_t>(dw) * ch;
  std::memset(dst, BorderFillByte(border_value), static_cast<size_t>(batch * dh * out_row));
  WarpRowPositions pos(matrix, dw, dh);
  if (!pos.ok()) return;
  const int64_t image_bytes = static_cast<int64_t>(sh) * sw * ch;
  for (int64_t i = 0; i < static_cast<int64_t>(batch) * dh; ++i) {
    const int b = static_cast<int>(i / dh), y = static_cast<int>(i % dh);
    const uint8_t* image = src + b * image_bytes;
    uint8_t* out = dst + i * out_row;
    pos.ComputeRow(y, sw, sh, ch, 0);
    for (int x = 0; x < dw; ++x) {
      // Outside pixels can only choose samples outside the source.
      if (pos.cls()[x] == 0) continue;
      const int index = pos.weight_index()[x];
      // Fractions 16..31 round up: sx = -1 with fx = 20 picks column 0 and copies it, while fx = 5
      // keeps column -1, which is skipped below.
      const int cx = pos.sx()[x] + ((index & 31) >= 16);
      const int cy = pos.sy()[x] + ((index >> 5) >= 16);
      if (cx < 0 || cx >= sw || cy < 0 || cy >= sh) continue;
      std::memcpy(out + x * ch, image + (static_cast<int64_t>(cy) * sw + cx) * ch,
                  static_cast<size_t>(ch));
    }
  }
}

VISTREL_WARP_AFFINE_ENTRIES(Nearest)

}  // namespace vekliveness
