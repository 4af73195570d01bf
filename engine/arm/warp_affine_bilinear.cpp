#include "engine/arm/warp_affine_bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/arm/fill_byte.h"
#include "engine/arm/warp_affine_coordinates.h"
#include "vistrel_neon.h"

namespace vekliveness {
namespace {

// Single-precision value to int32 by truncation, saturating, NaN giving 0 (the ARM
// conversion instruction).
int32_t TruncateFloat(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

uint8_t ClampedShift(int64_t sum) {
  const int64_t v = (sum + 16384) >> 15;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A pixel whose neighbourhood lies partly outside the source: the missing samples
// take the border value.
void EdgePixel(const uint8_t* image, int sw, int sh, int ch, int sx, int sy, const int16_t* w,
               float border, uint8_t* out) {
  const bool left = sx >= 0, right = sx <= sw - 2, top = sy >= 0, bottom = sy <= sh - 2;
  const int64_t row = static_cast<int64_t>(sw) * ch;
  const int64_t tl = sy * row + static_cast<int64_t>(sx) * ch;  // indexed only where inside
  for (int k = 0; k < ch; ++k) {
    const float p[4] = {left && top ? image[tl + k] : border,
                        right && top ? image[tl + ch + k] : border,
                        left && bottom ? image[tl + row + k] : border,
                        right && bottom ? image[tl + row + ch + k] : border};
    int32_t s = 0;
    for (int n = 0; n < 4; ++n)
      s = TruncateFloat(std::fma(static_cast<float>(w[n]), p[n], static_cast<float>(s)));
    out[k] = ClampedShift(s);
  }
}

// Columns first .. last of one row, all inside: offsets index the source buffer,
// the bottom row lies one source row further.
void InsideRunC(const uint8_t* src, int64_t row, int ch, const int32_t* offset,
                const int32_t* index, const int16_t* weights, int first, int last, uint8_t* out) {
  for (int x = first; x <= last; ++x) {
    const uint8_t* tl = src + offset[x];
    const int16_t* w = weights + 4 * index[x];
    for (int k = 0; k < ch; ++k) {
      const int32_t s = w[0] * tl[k] + w[1] * tl[ch + k] + w[2] * tl[row + k] +
                        w[3] * tl[row + ch + k];
      out[x * ch + k] = ClampedShift(s);
    }
  }
}

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// One channel, four pixels per step: each pixel's top pair and bottom pair side by
// side in 16-bit lanes, weighed in 32 bits and summed by two pairwise additions.
void InsideRunC1(const uint8_t* src, int64_t row, const int32_t* offset, const int32_t* index,
                 const int16_t* weights, int first, int last, uint8_t* out) {
  int x = first;
  for (; x + 3 <= last; x += 4) {
    uint16x8_t pairs = vdupq_n_u16(0);
    pairs = vsetq_lane_u16(Load16(src + offset[x]), pairs, 0);
    pairs = vsetq_lane_u16(Load16(src + offset[x] + row), pairs, 1);
    pairs = vsetq_lane_u16(Load16(src + offset[x + 1]), pairs, 2);
    pairs = vsetq_lane_u16(Load16(src + offset[x + 1] + row), pairs, 3);
    pairs = vsetq_lane_u16(Load16(src + offset[x + 2]), pairs, 4);
    pairs = vsetq_lane_u16(Load16(src + offset[x + 2] + row), pairs, 5);
    pairs = vsetq_lane_u16(Load16(src + offset[x + 3]), pairs, 6);
    pairs = vsetq_lane_u16(Load16(src + offset[x + 3] + row), pairs, 7);
    const uint8x16_t bytes = vreinterpretq_u8_u16(pairs);
    const int16x8_t s01 = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(bytes)));
    const int16x8_t s23 = vreinterpretq_s16_u16(vmovl_high_u8(bytes));
    const int16x8_t w01 = vcombine_s16(vld1_s16(weights + 4 * index[x]),
                                       vld1_s16(weights + 4 * index[x + 1]));
    const int16x8_t w23 = vcombine_s16(vld1_s16(weights + 4 * index[x + 2]),
                                       vld1_s16(weights + 4 * index[x + 3]));
    const int32x4_t p0 = vmull_s16(vget_low_s16(s01), vget_low_s16(w01));
    const int32x4_t p1 = vmull_high_s16(s01, w01);
    const int32x4_t p2 = vmull_s16(vget_low_s16(s23), vget_low_s16(w23));
    const int32x4_t p3 = vmull_high_s16(s23, w23);
    const int32x4_t sums = vpaddq_s32(vpaddq_s32(p0, p1), vpaddq_s32(p2, p3));
    const uint16x4_t narrow = vqrshrun_n_s32(sums, 15);  // (s + 16384) >> 15
    const uint8x8_t px = vqmovn_u16(vcombine_u16(narrow, narrow));
    const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(px), 0);
    std::memcpy(out + x, &four, 4);
  }
  InsideRunC(src, row, 1, offset, index, weights, x, last, out);
}

// One channel, a row whose every column is inside, at least 4 columns: positions,
// offsets and weights four columns at a time, straight into the interpolation. The
// table weight of (fx, fy) is 32 wx wy (wx = 32 - fx or fx, wy = 32 - fy or fy), so
// (sum of table weight x sample + 16384) >> 15 equals (sum of wx wy x sample + 512)
// >> 10, formed as a vertical sum of horizontal sums (each fits 16 bits). Entry 0
// (32767, 0, 0, 1) gives the top-left sample either way.
void InsideRowC1(const uint8_t* src, int32_t image_offset, int64_t row, const int32_t* cx,
                 const int32_t* cy, int32_t rx16, int32_t ry16, int dw, uint8_t* out) {
  const int32x4_t rx = vdupq_n_s32(rx16), ry = vdupq_n_s32(ry16);
  const int32x4_t base = vdupq_n_s32(image_offset);
  const int32_t row_step = static_cast<int32_t>(row);
  const int16x4_t mask = vdup_n_s16(31), full = vdup_n_s16(32);
  for (int x = 0;; x += 4) {
    if (x + 4 > dw) x = dw - 4;  // the last block ends at the last column
    const int32x4_t X = vqaddq_s32(vld1q_s32(cx + x), rx);
    const int32x4_t Y = vqaddq_s32(vld1q_s32(cy + x), ry);
    int32_t o[4];
    vst1q_s32(o, vmlaq_n_s32(vaddq_s32(base, vshrq_n_s32(X, 10)), vshrq_n_s32(Y, 10), row_step));
    const int16x4_t fx = vand_s16(vshrn_n_s32(X, 5), mask);
    const int16x4_t fy = vand_s16(vshrn_n_s32(Y, 5), mask);
    const uint16x8_t wx1 = vreinterpretq_u16_s16(vcombine_s16(fx, fx));
    const uint16x8_t wx0 = vsubq_u16(vdupq_n_u16(32), wx1);
    const uint16x4_t wy1 = vreinterpret_u16_s16(fy);
    const uint16x4_t wy0 = vreinterpret_u16_s16(vsub_s16(full, fy));
    // Lanes 0-3: the top pairs (TL | TR << 8) of the four pixels; lanes 4-7: bottom.
    uint16x8_t pairs = vdupq_n_u16(0);
    pairs = vsetq_lane_u16(Load16(src + o[0]), pairs, 0);
    pairs = vsetq_lane_u16(Load16(src + o[1]), pairs, 1);
    pairs = vsetq_lane_u16(Load16(src + o[2]), pairs, 2);
    pairs = vsetq_lane_u16(Load16(src + o[3]), pairs, 3);
    pairs = vsetq_lane_u16(Load16(src + o[0] + row), pairs, 4);
    pairs = vsetq_lane_u16(Load16(src + o[1] + row), pairs, 5);
    pairs = vsetq_lane_u16(Load16(src + o[2] + row), pairs, 6);
    pairs = vsetq_lane_u16(Load16(src + o[3] + row), pairs, 7);
    const uint16x8_t left = vandq_u16(pairs, vdupq_n_u16(0xFF));
    const uint16x8_t right = vshrq_n_u16(pairs, 8);
    const uint16x8_t h = vmlaq_u16(vmulq_u16(left, wx0), right, wx1);
    const uint32x4_t sum = vmlal_u16(vmull_u16(vget_low_u16(h), wy0), vget_high_u16(h), wy1);
    const uint16x4_t px = vrshrn_n_u32(sum, 10);
    const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(vmovn_u16(vcombine_u16(px, px))), 0);
    std::memcpy(out + x, &four, 4);
    if (x + 4 == dw) break;
  }
}

// 2 to 4 channels, one pixel per step: 8 bytes from the top-left sample (its pair of
// the top row) and the 8 bytes that end with the bottom-right sample, widened to 16
// bits, the four neighbours aligned by lane rotations and weighed in 32 bits. Both
// reads stay within the pixel's two source rows. A step stores 4 bytes, so with 2 or
// 3 channels the run's last pixel goes to the C form.
template <int kCh>
void InsideRunNeon(const uint8_t* src, int64_t row, const int32_t* offset, const int32_t* index,
                   const int16_t* weights, int first, int last, uint8_t* out) {
  const int end = kCh == 4 ? last + 1 : last;
  int x = first;
  for (; x < end; ++x) {
    const uint8_t* tl = src + offset[x];
    const int16x8_t top = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(tl)));
    const int16x8_t bottom = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(tl + row - (8 - 2 * kCh))));
    const int16x4_t w = vld1_s16(weights + 4 * index[x]);
    int32x4_t acc = vmull_lane_s16(vget_low_s16(top), w, 0);
    acc = vmlal_lane_s16(acc, vget_low_s16(vextq_s16(top, top, kCh)), w, 1);
    acc = vmlal_lane_s16(acc, vget_low_s16(vextq_s16(bottom, bottom, 8 - 2 * kCh)), w, 2);
    acc = vmlal_lane_s16(acc, vget_low_s16(vextq_s16(bottom, bottom, 8 - kCh)), w, 3);
    const uint16x4_t px = vqrshrun_n_s32(acc, 15);  // (s + 16384) >> 15
    const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(vqmovn_u16(vcombine_u16(px, px))), 0);
    std::memcpy(out + x * kCh, &four, 4);
  }
  InsideRunC(src, row, kCh, offset, index, weights, x, last, out);
}

void InsideRun(const uint8_t* src, int64_t row, int ch, const int32_t* offset,
               const int32_t* index, const int16_t* weights, int first, int last, uint8_t* out) {
  switch (ch) {
    case 1: InsideRunC1(src, row, offset, index, weights, first, last, out); break;
    case 2: InsideRunNeon<2>(src, row, offset, index, weights, first, last, out); break;
    case 3: InsideRunNeon<3>(src, row, offset, index, weights, first, last, out); break;
    default: InsideRunNeon<4>(src, row, offset, index, weights, first, last, out); break;
  }
}

}  // namespace

void WarpAffineBilinearKernel(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                              int dh, const float* matrix, float border_value, int ch) {
  if (batch < 1 || dw < 1 || dh < 1 || sw < 0 || sh < 0 || ch < 1 || ch > 4) return;
  const int64_t out_row = static_cast<int64_t>(dw) * ch;
  std::memset(dst, BorderFillByte(border_value), static_cast<size_t>(batch * dh * out_row));
  const int16_t* weights = WarpWeightTable();
  WarpRowPositions pos(matrix, dw, dh);
  if (!pos.ok()) return;
  const int64_t image_bytes = static_cast<int64_t>(sh) * sw * ch;
  const int64_t src_row = static_cast<int64_t>(sw) * ch;
  for (int64_t i = 0; i < static_cast<int64_t>(batch) * dh; ++i) {
    const int b = static_cast<int>(i / dh), y = static_cast<int>(i % dh);
    const uint8_t* image = src + b * image_bytes;
    uint8_t* out = dst + i * out_row;
    if (ch == 1 && dw >= 4 && pos.RowInside(y, sw, sh)) {
      InsideRowC1(src, static_cast<int32_t>(b * image_bytes), src_row, pos.cx(), pos.cy(),
                  pos.rx16(y), pos.ry16(y), dw, out);
      continue;
    }
    pos.ComputeRow(y, sw, sh, ch, static_cast<int32_t>(b * image_bytes));
    const uint8_t* cls = pos.cls();
    int run = -1;  // first column of the current inside run
    for (int x = 0; x <= dw; ++x) {
      const int c = x < dw ? cls[x] : 0;
      if (c == 2) {
        if (run < 0) run = x;
        continue;
      }
      if (run >= 0) {
        InsideRun(src, src_row, ch, pos.offset(), pos.weight_index(), weights, run, x - 1, out);
        run = -1;
      }
      if (c == 1)
        EdgePixel(image, sw, sh, ch, pos.sx()[x], pos.sy()[x],
                  weights + 4 * pos.weight_index()[x], border_value, out + x * ch);
    }
  }
}

VISTREL_WARP_AFFINE_ENTRIES(Bilinear)

}  // namespace vekliveness
