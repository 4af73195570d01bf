#include "imaging/orientation.h"

#include <cstdint>
#include <cstring>

#include "vistrel_neon.h"

namespace {

// Loads and stores of 8 and 16 pixels of CN bytes, split into CN channel planes.
template <int CN>
struct Pixels;

template <>
struct Pixels<1> {
  static void load8(const uchar* p, uint8x8_t* v) { v[0] = vld1_u8(p); }
  static void store8(uchar* p, const uint8x8_t* v) { vst1_u8(p, v[0]); }
  static void load16(const uchar* p, uint8x16_t* v) { v[0] = vld1q_u8(p); }
  static void store16(uchar* p, const uint8x16_t* v) { vst1q_u8(p, v[0]); }
};

// Moves the channel planes of a multi-vector load into an array and back.
template <int CN, typename X, typename V>
inline void split(const X& t, V* v) {
  for (int c = 0; c < CN; ++c) v[c] = t.val[c];
}
template <int CN, typename X, typename V>
inline X join(const V* v) {
  X t;
  for (int c = 0; c < CN; ++c) t.val[c] = v[c];
  return t;
}

template <>
struct Pixels<2> {
  static void load8(const uchar* p, uint8x8_t* v) { split<2>(vld2_u8(p), v); }
  static void store8(uchar* p, const uint8x8_t* v) { vst2_u8(p, (join<2, uint8x8x2_t>(v))); }
  static void load16(const uchar* p, uint8x16_t* v) { split<2>(vld2q_u8(p), v); }
  static void store16(uchar* p, const uint8x16_t* v) { vst2q_u8(p, (join<2, uint8x16x2_t>(v))); }
};

template <>
struct Pixels<3> {
  static void load8(const uchar* p, uint8x8_t* v) { split<3>(vld3_u8(p), v); }
  static void store8(uchar* p, const uint8x8_t* v) { vst3_u8(p, (join<3, uint8x8x3_t>(v))); }
  static void load16(const uchar* p, uint8x16_t* v) { split<3>(vld3q_u8(p), v); }
  static void store16(uchar* p, const uint8x16_t* v) { vst3q_u8(p, (join<3, uint8x16x3_t>(v))); }
};

template <>
struct Pixels<4> {
  static void load8(const uchar* p, uint8x8_t* v) { split<4>(vld4_u8(p), v); }
  static void store8(uchar* p, const uint8x8_t* v) { vst4_u8(p, (join<4, uint8x8x4_t>(v))); }
  static void load16(const uchar* p, uint8x16_t* v) { split<4>(vld4q_u8(p), v); }
  static void store16(uchar* p, const uint8x16_t* v) { vst4q_u8(p, (join<4, uint8x16x4_t>(v))); }
};

// Reverses the 16 bytes of a vector.
inline uint8x16_t reverse16(uint8x16_t v) {
  const uint8x16_t r = vrev64q_u8(v);
  return vcombine_u8(vget_high_u8(r), vget_low_u8(r));
}

// Transposes an 8 x 8 byte block in place: r[k] becomes column k of the block.
inline void transpose8x8(uint8x8_t* r) {
  const uint8x8x2_t t01 = vtrn_u8(r[0], r[1]);
  const uint8x8x2_t t23 = vtrn_u8(r[2], r[3]);
  const uint8x8x2_t t45 = vtrn_u8(r[4], r[5]);
  const uint8x8x2_t t67 = vtrn_u8(r[6], r[7]);
  const uint16x4x2_t u02 =
      vtrn_u16(vreinterpret_u16_u8(t01.val[0]), vreinterpret_u16_u8(t23.val[0]));
  const uint16x4x2_t u13 =
      vtrn_u16(vreinterpret_u16_u8(t01.val[1]), vreinterpret_u16_u8(t23.val[1]));
  const uint16x4x2_t u46 =
      vtrn_u16(vreinterpret_u16_u8(t45.val[0]), vreinterpret_u16_u8(t67.val[0]));
  const uint16x4x2_t u57 =
      vtrn_u16(vreinterpret_u16_u8(t45.val[1]), vreinterpret_u16_u8(t67.val[1]));
  const uint32x2x2_t v04 =
      vtrn_u32(vreinterpret_u32_u16(u02.val[0]), vreinterpret_u32_u16(u46.val[0]));
  const uint32x2x2_t v15 =
      vtrn_u32(vreinterpret_u32_u16(u13.val[0]), vreinterpret_u32_u16(u57.val[0]));
  const uint32x2x2_t v26 =
      vtrn_u32(vreinterpret_u32_u16(u02.val[1]), vreinterpret_u32_u16(u46.val[1]));
  const uint32x2x2_t v37 =
      vtrn_u32(vreinterpret_u32_u16(u13.val[1]), vreinterpret_u32_u16(u57.val[1]));
  r[0] = vreinterpret_u8_u32(v04.val[0]);
  r[1] = vreinterpret_u8_u32(v15.val[0]);
  r[2] = vreinterpret_u8_u32(v26.val[0]);
  r[3] = vreinterpret_u8_u32(v37.val[0]);
  r[4] = vreinterpret_u8_u32(v04.val[1]);
  r[5] = vreinterpret_u8_u32(v15.val[1]);
  r[6] = vreinterpret_u8_u32(v26.val[1]);
  r[7] = vreinterpret_u8_u32(v37.val[1]);
}

struct Frame {
  const uchar* src;
  int64_t srcw, srch, srcstride;
  uchar* dst;
  int64_t w, h, stride;
};

// Destination position of source pixel (x, y) for types 5..8 (w, h destination size).
inline int64_t destColumnOfRow(int type, int64_t y, int64_t w) {
  return (type == 5 || type == 8) ? y : w - 1 - y;
}
inline int64_t destRowOfColumn(int type, int64_t x, int64_t h) {
  return (type == 5 || type == 6) ? x : h - 1 - x;
}

template <int CN>
inline void movePixel(uchar* d, const uchar* s) {
  std::memcpy(d, s, CN);
}

// Types 1 and 4: rows stay rows, pixel order kept (32 bytes per step).
template <int CN>
void copyRows(const Frame& f, bool flip) {
  const int64_t len = f.srcw * CN;
  for (int64_t y = 0; y < f.srch; ++y) {
    const uchar* s = f.src + y * f.srcstride;
    uchar* d = f.dst + (flip ? f.h - 1 - y : y) * f.stride;
    int64_t i = 0;
    for (; i + 32 <= len; i += 32) {
      vst1q_u8(d + i, vld1q_u8(s + i));
      vst1q_u8(d + i + 16, vld1q_u8(s + i + 16));
    }
    for (; i < len; ++i) d[i] = s[i];
  }
}

// Types 2 and 3: rows stay rows, pixel order reversed (16 pixels per step).
template <int CN>
void mirrorRows(const Frame& f, bool flip) {
  for (int64_t y = 0; y < f.srch; ++y) {
    const uchar* s = f.src + y * f.srcstride;
    uchar* d = f.dst + (flip ? f.h - 1 - y : y) * f.stride;
    int64_t x = 0;
    for (; x + 16 <= f.srcw; x += 16) {
      uint8x16_t planes[CN];
      Pixels<CN>::load16(s + x * CN, planes);
      for (int c = 0; c < CN; ++c) planes[c] = reverse16(planes[c]);
      Pixels<CN>::store16(d + (f.w - 16 - x) * CN, planes);
    }
    for (; x < f.srcw; ++x) movePixel<CN>(d + (f.w - 1 - x) * CN, s + x * CN);
  }
}

// Types 5..8: source rows become destination columns, in bands of 8 rows with
// 8 x 8 pixel blocks transposed in registers.
template <int CN>
void transposeRows(const Frame& f, int type) {
  const bool reversed = type == 6 || type == 7;  // band's last row leftmost
  int64_t y0 = 0;
  for (; y0 + 8 <= f.srch; y0 += 8) {
    const uchar* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = f.src + (y0 + r) * f.srcstride;
    const int64_t dcol = reversed ? f.w - 8 - y0 : y0;
    int64_t x0 = 0;
    for (; x0 + 8 <= f.srcw; x0 += 8) {
      uint8x8_t planes[CN][8];
      for (int r = 0; r < 8; ++r) {
        uint8x8_t px[CN];
        Pixels<CN>::load8(rows[r] + x0 * CN, px);
        for (int c = 0; c < CN; ++c) planes[c][r] = px[c];
      }
      for (int c = 0; c < CN; ++c) {
        transpose8x8(planes[c]);
        if (reversed)
          for (int k = 0; k < 8; ++k) planes[c][k] = vrev64_u8(planes[c][k]);
      }
      for (int k = 0; k < 8; ++k) {
        uint8x8_t px[CN];
        for (int c = 0; c < CN; ++c) px[c] = planes[c][k];
        const int64_t drow = destRowOfColumn(type, x0 + k, f.h);
        Pixels<CN>::store8(f.dst + drow * f.stride + dcol * CN, px);
      }
    }
    // Columns left of the band: each column's 8 pixels into one destination row.
    for (; x0 < f.srcw; ++x0) {
      uchar* d = f.dst + destRowOfColumn(type, x0, f.h) * f.stride;
      for (int r = 0; r < 8; ++r)
        movePixel<CN>(d + destColumnOfRow(type, y0 + r, f.w) * CN, rows[r] + x0 * CN);
    }
  }
  // Rows left after the last band, one pixel at a time.
  for (; y0 < f.srch; ++y0) {
    const uchar* s = f.src + y0 * f.srcstride;
    const int64_t dcol = destColumnOfRow(type, y0, f.w);
    for (int64_t x = 0; x < f.srcw; ++x)
      movePixel<CN>(f.dst + destRowOfColumn(type, x, f.h) * f.stride + dcol * CN, s + x * CN);
  }
}

template <int CN>
void rotate(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w, int h,
            int stride, int type) {
  if (src == nullptr || dst == nullptr || type < 1 || type > 8) return;
  if (srcw < 1 || srch < 1 || w < 1 || h < 1) return;
  if (static_cast<int64_t>(srcstride) < static_cast<int64_t>(srcw) * CN) return;
  if (static_cast<int64_t>(stride) < static_cast<int64_t>(w) * CN) return;
  const bool swaps = type >= 5;
  if (swaps ? (w != srch || h != srcw) : (w != srcw || h != srch)) return;
  const Frame f = {src, srcw, srch, srcstride, dst, w, h, stride};
  switch (type) {
    case 1: copyRows<CN>(f, false); break;
    case 4: copyRows<CN>(f, true); break;
    case 2: mirrorRows<CN>(f, false); break;
    case 3: mirrorRows<CN>(f, true); break;
    default: transposeRows<CN>(f, type); break;
  }
}

}  // namespace

void kanna_rotate_c1(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w,
                     int h, int stride, int type) {
  rotate<1>(src, srcw, srch, srcstride, dst, w, h, stride, type);
}
void kanna_rotate_c2(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w,
                     int h, int stride, int type) {
  rotate<2>(src, srcw, srch, srcstride, dst, w, h, stride, type);
}
void kanna_rotate_c3(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w,
                     int h, int stride, int type) {
  rotate<3>(src, srcw, srch, srcstride, dst, w, h, stride, type);
}
void kanna_rotate_c4(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w,
                     int h, int stride, int type) {
  rotate<4>(src, srcw, srch, srcstride, dst, w, h, stride, type);
}

// Packed forms: strides of width x bytes per pixel (sizes too large for an int
// stride are refused by the overflow check inside).
namespace {
int packedStride(int width, int cn) {
  const int64_t s = static_cast<int64_t>(width) * cn;
  return s > INT32_MAX ? -1 : static_cast<int>(s);
}
}  // namespace

void kanna_rotate_c1(const uchar* src, int srcw, int srch, uchar* dst, int w, int h, int type) {
  rotate<1>(src, srcw, srch, packedStride(srcw, 1), dst, w, h, packedStride(w, 1), type);
}
void kanna_rotate_c2(const uchar* src, int srcw, int srch, uchar* dst, int w, int h, int type) {
  rotate<2>(src, srcw, srch, packedStride(srcw, 2), dst, w, h, packedStride(w, 2), type);
}
void kanna_rotate_c3(const uchar* src, int srcw, int srch, uchar* dst, int w, int h, int type) {
  rotate<3>(src, srcw, srch, packedStride(srcw, 3), dst, w, h, packedStride(w, 3), type);
}
void kanna_rotate_c4(const uchar* src, int srcw, int srch, uchar* dst, int w, int h, int type) {
  rotate<4>(src, srcw, srch, packedStride(srcw, 4), dst, w, h, packedStride(w, 4), type);
}

void kanna_rotate_yuv420sp(const uchar* src, int srcw, int srch, uchar* dst, int w, int h,
                           int type) {
  if (src == nullptr || dst == nullptr || type < 1 || type > 8) return;
  if (srcw < 2 || srch < 2 || w < 2 || h < 2) return;
  if (srcw % 2 != 0 || srch % 2 != 0 || w % 2 != 0 || h % 2 != 0) return;
  const bool swaps = type >= 5;
  if (swaps ? (w != srch || h != srcw) : (w != srcw || h != srch)) return;
  const int64_t srcLuma = static_cast<int64_t>(srcw) * srch;
  const int64_t dstLuma = static_cast<int64_t>(w) * h;
  kanna_rotate_c1(src, srcw, srch, dst, w, h, type);
  kanna_rotate_c2(src + srcLuma, srcw / 2, srch / 2, dst + dstLuma, w / 2, h / 2, type);
}
