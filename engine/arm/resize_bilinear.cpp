#include "engine/arm/resize_bilinear.h"

#include <algorithm>
#include <utility>

#include "engine/arm/kernel_scratch.h"
#include "engine/arm/semi_planar_planes.h"
#include "engine/core/mat_utils.h"
#include "vistrel_neon.h"

namespace vekliveness {
namespace {

// Horizontal pass of one source row: for each output column x and channel k,
// (S[ofs[x] + k] a0 + S[ofs[x] + ch + k] a1) >> 4 into out[x ch + k], (a0, a1) the
// column's weight pair. A length-1 row has one sample: the table weighs the other
// one 0 and it is not read.
void BilinearHorizontalRowC(const uint8_t* row, int src_len, int16_t* out, const int* ofs,
                            const int16_t* weights, int dw, int ch) {
  const int row_bytes = src_len * ch;
  for (int x = 0; x < dw; ++x) {
    const int o = ofs[x];
    const int a0 = weights[2 * x], a1 = weights[2 * x + 1];
    for (int k = 0; k < ch; ++k) {
      const int s0 = o + k >= 0 ? row[o + k] : 0;
      const int s1 = o + ch + k < row_bytes ? row[o + ch + k] : 0;
      out[x * ch + k] = static_cast<int16_t>((s0 * a0 + s1 * a1) >> 4);
    }
  }
}

// One pixel pair per step, for one or two source rows at once: 8 bytes from the first
// sample (both samples of 2 to 4 channels), widened, multiplied by the pair's weights
// and stored as a 4-lane row piece whose lanes past the pixel are overwritten by the
// next pixel.
template <int kCh>
inline void HorizontalPixel(const uint8_t* row, int16_t* out, int16x4_t w) {
  const int16x8_t s = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(row)));
  const int16x4_t first = vget_low_s16(s);
  const int16x4_t second = vget_low_s16(vextq_s16(s, s, kCh));
  int32x4_t acc = vmull_lane_s16(first, w, 0);
  acc = vmlal_lane_s16(acc, second, w, 1);
  vst1_s16(out, vshrn_n_s32(acc, 4));
}

template <int kCh, int kRows>
void HorizontalRowsNeon(const uint8_t* const* rows, int16_t* const* outs, const int* ofs,
                        const int16_t* weights, int count) {
  const uint8_t* row0 = rows[0];
  const uint8_t* row1 = rows[kRows - 1];
  int16_t* out0 = outs[0];
  int16_t* out1 = outs[kRows - 1];
  for (int x = 0; x < count; ++x) {
    const int16x4_t w = vld1_s16(weights + 2 * x);  // lanes 0, 1; the table goes on after it
    const int o = ofs[x];
    HorizontalPixel<kCh>(row0 + o, out0 + x * kCh, w);
    if (kRows == 2) HorizontalPixel<kCh>(row1 + o, out1 + x * kCh, w);
  }
}

template <int kRows>
int HorizontalRowsVector(const uint8_t* const* rows, int16_t* const* outs, const int* ofs,
                         const int16_t* weights, int count, int ch) {
  switch (ch) {
    case 2: HorizontalRowsNeon<2, kRows>(rows, outs, ofs, weights, count); break;
    case 3: HorizontalRowsNeon<3, kRows>(rows, outs, ofs, weights, count); break;
    default: HorizontalRowsNeon<4, kRows>(rows, outs, ofs, weights, count); break;
  }
  return count;
}

// The horizontal pass of `count` (1 or 2) source rows into their row buffers. Writes
// up to 2 values past dw x ch (the row buffers keep them spare).
void BilinearHorizontalRows(const uint8_t* const* rows, int16_t* const* outs, int count,
                            int src_len, const int* ofs, const int16_t* weights, int dw, int ch) {
  // The vector step reads 8 bytes from the first sample: columns whose 8 bytes end
  // past the row, and every column of a 1-channel or length-1 row, take the C form.
  int vec = 0;
  if (ch >= 2 && src_len >= 2) {
    const int64_t row_bytes = static_cast<int64_t>(src_len) * ch;
    vec = dw;
    while (vec > 0 && ofs[vec - 1] + 8 > row_bytes) --vec;
    if (count == 2) {
      HorizontalRowsVector<2>(rows, outs, ofs, weights, vec, ch);
    } else {
      HorizontalRowsVector<1>(rows, outs, ofs, weights, vec, ch);
    }
  }
  for (int r = 0; r < count; ++r)
    BilinearHorizontalRowC(rows[r], src_len, outs[r] + vec * ch, ofs + vec, weights + 2 * vec,
                           dw - vec, ch);
}

// Vertical pass: out[j] = sat8((((r0[j] b0) >> 16) + ((r1[j] b1) >> 16) + 2) >> 2).
void BilinearVerticalRowC(const int16_t* r0, const int16_t* r1, uint8_t* out, int64_t n,
                          int16_t b0, int16_t b1) {
  for (int64_t j = 0; j < n; ++j) {
    const int v = (((r0[j] * b0) >> 16) + ((r1[j] * b1) >> 16) + 2) >> 2;
    out[j] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
  }
}

// (a b) >> 16 is the doubling high half (2 a b) >> 16 halved again: no 32-bit
// products are needed (the doubled product saturates only for -32768 x -32768).
inline uint8x8_t VerticalBlock(const int16_t* r0, const int16_t* r1, int16x8_t b0, int16x8_t b1) {
  const int16x8_t top = vshrq_n_s16(vqdmulhq_s16(vld1q_s16(r0), b0), 1);
  const int16x8_t sum = vsraq_n_s16(top, vqdmulhq_s16(vld1q_s16(r1), b1), 1);
  return vqrshrun_n_s16(sum, 2);  // (sum + 2) >> 2, saturated to 0 .. 255
}

void BilinearVerticalRow(const int16_t* r0, const int16_t* r1, uint8_t* out, int64_t n,
                         int16_t b0, int16_t b1) {
  if (n < 8) {
    BilinearVerticalRowC(r0, r1, out, n, b0, b1);
    return;
  }
  const int16x8_t w0 = vdupq_n_s16(b0), w1 = vdupq_n_s16(b1);
  int64_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const uint8x8_t lo = VerticalBlock(r0 + j, r1 + j, w0, w1);
    const uint8x8_t hi = VerticalBlock(r0 + j + 8, r1 + j + 8, w0, w1);
    vst1q_u8(out + j, vcombine_u8(lo, hi));
  }
  for (; j + 8 <= n; j += 8) vst1_u8(out + j, VerticalBlock(r0 + j, r1 + j, w0, w1));
  // The last bytes: one more block ending at n, recomputing a few bytes identically.
  if (j < n) vst1_u8(out + n - 8, VerticalBlock(r0 + n - 8, r1 + n - 8, w0, w1));
}

}  // namespace

void ResizeBilinearKernel(const uint8_t* src, int batch, int sw, int sh, int64_t src_stride,
                          uint8_t* dst, int dw, int dh, int64_t dst_stride, int ch) {
  if (batch < 1 || sw < 1 || sh < 1 || dw < 1 || dh < 1 || ch < 1 || ch > 4) return;
  // The coefficient tables, then two rows of 16-bit horizontal sums, in the
  // thread's kept resize scratch.
  const size_t table_ints = ResizeTableInts(dw, dh);
  const int64_t row_len = static_cast<int64_t>(dw) * ch;
  const size_t rows_count = 2 * static_cast<size_t>(row_len + 2);
  KernelScratch scratch(ScratchSlot::kResize, table_ints * sizeof(int) + rows_count * sizeof(int16_t));
  if (scratch.data() == nullptr) return;  // the kernels have no failure path: nothing is written
  int* table = static_cast<int*>(scratch.data());
  FillBilinearResizeTables(sw, sh, dw, dh, ch, table);
  int16_t* rows = reinterpret_cast<int16_t*>(table + table_ints);
  const int* xofs = table;
  const int* yofs = xofs + dw;
  const int16_t* xw = reinterpret_cast<const int16_t*>(yofs + dh);
  const int16_t* yw = xw + 2 * dw;

  for (int b = 0; b < batch; ++b) {
    const uint8_t* image = src + b * (sh * src_stride);
    uint8_t* out_image = dst + b * (dh * dst_stride);
    int16_t* first = rows;
    int16_t* second = first + row_len + 2;
    int previous = -2;
    // A length-1 column has one row: the zero-weighted other row is built from it.
    auto row = [&](int r) { return image + std::min(std::max(r, 0), sh - 1) * src_stride; };
    for (int dy = 0; dy < dh; ++dy) {
      const int sy = yofs[dy];
      if (sy == previous + 1) {
        std::swap(first, second);
        const uint8_t* in[1] = {row(sy + 1)};
        int16_t* out[1] = {second};
        BilinearHorizontalRows(in, out, 1, sw, xofs, xw, dw, ch);
      } else if (sy != previous) {
        const uint8_t* in[2] = {row(sy), row(sy + 1)};
        int16_t* out[2] = {first, second};
        BilinearHorizontalRows(in, out, 2, sw, xofs, xw, dw, ch);
      }
      previous = sy;
      BilinearVerticalRow(first, second, out_image + dy * dst_stride, row_len, yw[2 * dy],
                          yw[2 * dy + 1]);
    }
  }
}

VISTREL_RESIZE_ENTRIES(Bilinear)

}  // namespace vekliveness
