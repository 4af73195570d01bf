/*
 * Nearest-neighbour resize driven by the same position tables as the bilinear resize. Each output
 * column and row has a source offset and a selector byte, and each output pixel is a memcpy of ch
 * bytes from the chosen source sample. Columns are resolved once into byte offsets, rows are
 * resolved per output row, and both are reused for every image of the batch.
 */
#include "engine/arm/resize_nearest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/arm/semi_planar_planes.h"
#include "engine/core/mat_utils.h"

namespace vekliveness {

void ResizeNearestKernel(const uint8_t* src, int batch, int sw, int sh, int64_t src_stride,
                         uint8_t* dst, int dw, int dh, int64_t dst_stride, int ch) {
  if (batch < 1 || sw < 1 || sh < 1 || dw < 1 || dh < 1 || ch < 1 || ch > 4) return;
  int* raw_table = nullptr;
  BuildNearestResizeTables(sw, sh, dw, dh, ch, raw_table);
  const std::unique_ptr<int[]> table(raw_table);
  std::unique_ptr<int[]> columns(new (std::nothrow) int[static_cast<size_t>(dw)]);
  // If either the table or the column array failed to allocate, the function returns before
  // writing anything.
  if (!table || !columns) return;
  const int* xofs = table.get();
  const int* yofs = xofs + dw;
  const uint8_t* xsel = reinterpret_cast<const uint8_t*>(yofs + dh);
  const uint8_t* ysel = xsel + 4 * static_cast<size_t>(dw);
  // The chosen sample of each column, kept within the row (a length-1 row has one).
  const int last = (sw - 1) * ch;
  for (int x = 0; x < dw; ++x)
    columns[x] = std::min(std::max(xofs[x] + (xsel[x] ? 0 : ch), 0), last);
  for (int b = 0; b < batch; ++b) {
    for (int dy = 0; dy < dh; ++dy) {
      // Same choice for rows: a zero selector takes the next row, clamped to 0 .. sh - 1.
      const int sy = std::min(std::max(yofs[dy] + (ysel[dy] ? 0 : 1), 0), sh - 1);
      const uint8_t* row = src + (static_cast<int64_t>(b) * sh + sy) * src_stride;
      uint8_t* out = dst + (static_cast<int64_t>(b) * dh + dy) * dst_stride;
      for (int x = 0; x < dw; ++x) std::memcpy(out + x * ch, row + columns[x], static_cast<size_t>(ch));
    }
  }
}

VISTREL_RESIZE_ENTRIES(Nearest)

}  // namespace vekliveness
