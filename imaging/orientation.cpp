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

// Two 8 x 8 byte blocks side by side (8 rows of 16 bytes) transposed in place: the
// low half of r[k] becomes column k, the high half column 8 + k. Every step pairs lanes
// within one 64-bit half, so the halves never mix.
inline void transpose8x16(uint8x16_t* r) {
  const uint8x16x2_t t01 = vtrnq_u8(r[0], r[1]);
  const uint8x16x2_t t23 = vtrnq_u8(r[2], r[3]);
  const uint8x16x2_t t45 = vtrnq_u8(r[4], r[5]);
  const uint8x16x2_t t67 = vtrnq_u8(r[6], r[7]);
  const uint16x8x2_t u02 =
      vtrnq_u16(vreinterpretq_u16_u8(t01.val[0]), vreinterpretq_u16_u8(t23.val[0]));
  const uint16x8x2_t u13 =
      vtrnq_u16(vreinterpretq_u16_u8(t01.val[1]), vreinterpretq_u16_u8(t23.val[1]));
  const uint16x8x2_t u46 =
      vtrnq_u16(vreinterpretq_u16_u8(t45.val[0]), vreinterpretq_u16_u8(t67.val[0]));
  const uint16x8x2_t u57 =
      vtrnq_u16(vreinterpretq_u16_u8(t45.val[1]), vreinterpretq_u16_u8(t67.val[1]));
  const uint32x4x2_t v04 =
      vtrnq_u32(vreinterpretq_u32_u16(u02.val[0]), vreinterpretq_u32_u16(u46.val[0]));
  const uint32x4x2_t v15 =
      vtrnq_u32(vreinterpretq_u32_u16(u13.val[0]), vreinterpretq_u32_u16(u57.val[0]));
  const uint32x4x2_t v26 =
      vtrnq_u32(vreinterpretq_u32_u16(u02.val[1]), vreinterpretq_u32_u16(u46.val[1]));
  const uint32x4x2_t v37 =
      vtrnq_u32(vreinterpretq_u32_u16(u13.val[1]), vreinterpretq_u32_u16(u57.val[1]));
  r[0] = vreinterpretq_u8_u32(v04.val[0]);
  r[1] = vreinterpretq_u8_u32(v15.val[0]);
  r[2] = vreinterpretq_u8_u32(v26.val[0]);
  r[3] = vreinterpretq_u8_u32(v37.val[0]);
  r[4] = vreinterpretq_u8_u32(v04.val[1]);
  r[5] = vreinterpretq_u8_u32(v15.val[1]);
  r[6] = vreinterpretq_u8_u32(v26.val[1]);
  r[7] = vreinterpretq_u8_u32(v37.val[1]);
}

// An 8 x 8 block of 2-byte pixels (8 rows of 16 bytes) transposed in place: r[k]
// becomes column k.
inline void transpose8x8x2(uint8x16_t* r) {
  uint16x8_t a[8];
#pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2) {
    const uint16x8x2_t t = vtrnq_u16(vreinterpretq_u16_u8(r[k]), vreinterpretq_u16_u8(r[k + 1]));
    a[k] = t.val[0];
    a[k + 1] = t.val[1];
  }
  uint32x4_t b[8];
#pragma GCC unroll 2
  for (int k = 0; k < 8; k += 4)
#pragma GCC unroll 2
    for (int j = 0; j < 2; ++j) {
      const uint32x4x2_t t =
          vtrnq_u32(vreinterpretq_u32_u16(a[k + j]), vreinterpretq_u32_u16(a[k + j + 2]));
      b[k + j] = t.val[0];
      b[k + j + 2] = t.val[1];
    }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const uint64x2_t lo = vreinterpretq_u64_u32(b[k]), hi = vreinterpretq_u64_u32(b[k + 4]);
    r[k] = vreinterpretq_u8_u64(vtrn1q_u64(lo, hi));
    r[k + 4] = vreinterpretq_u8_u64(vtrn2q_u64(lo, hi));
  }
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

// Reverses the order of 64 bytes taken as 64 / CN pixels of CN = 1 or 2 bytes: one
// table lookup a vector, the vectors themselves in reverse order.
template <int CN>
inline void mirror64(const uchar* s, uchar* d_end, uint8x16_t order) {
  const uint8x16_t a = vld1q_u8(s), b = vld1q_u8(s + 16), c = vld1q_u8(s + 32),
                   e = vld1q_u8(s + 48);
  vst1q_u8(d_end - 16, vqtbl1q_u8(a, order));
  vst1q_u8(d_end - 32, vqtbl1q_u8(b, order));
  vst1q_u8(d_end - 48, vqtbl1q_u8(c, order));
  vst1q_u8(d_end - 64, vqtbl1q_u8(e, order));
}

// Types 2 and 3: rows stay rows, pixel order reversed (16 pixels per step; 64 bytes
// per step for 1- and 2-byte pixels).
template <int CN>
void mirrorRows(const Frame& f, bool flip) {
  static const uint8_t kOrder[2][16] = {{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                        {14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1}};
  for (int64_t y = 0; y < f.srch; ++y) {
    const uchar* s = f.src + y * f.srcstride;
    uchar* d = f.dst + (flip ? f.h - 1 - y : y) * f.stride;
    int64_t x = 0;
    if constexpr (CN <= 2) {
      const uint8x16_t order = vld1q_u8(kOrder[CN - 1]);
      for (; x + 64 / CN <= f.srcw; x += 64 / CN)
        mirror64<CN>(s + x * CN, d + (f.w - x) * CN, order);
    }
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
  // Destination rows of consecutive source columns are a fixed step apart.
  const int64_t rowStep = (type == 5 || type == 6) ? f.stride : -f.stride;
  int64_t y0 = 0;
  for (; y0 + 8 <= f.srch; y0 += 8) {
    const uchar* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = f.src + (y0 + r) * f.srcstride;
    const int64_t dcol = reversed ? f.w - 8 - y0 : y0;
    int64_t x0 = 0;
    if constexpr (CN == 1) {
      // 16 columns a step: two 8 x 8 blocks in one set of registers.
      for (; x0 + 16 <= f.srcw; x0 += 16) {
        uint8x16_t r[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) r[k] = vld1q_u8(rows[k] + x0);
        transpose8x16(r);
        uchar* d = f.dst + destRowOfColumn(type, x0, f.h) * f.stride + dcol;
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
          const uint8x16_t v = reversed ? vrev64q_u8(r[k]) : r[k];
          vst1_u8(d + k * rowStep, vget_low_u8(v));
          vst1_u8(d + (k + 8) * rowStep, vget_high_u8(v));
        }
      }
    } else if constexpr (CN == 2) {
      static const uint8_t kReverse[16] = {14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1};
      const uint8x16_t order = vld1q_u8(kReverse);
      for (; x0 + 8 <= f.srcw; x0 += 8) {
        uint8x16_t r[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) r[k] = vld1q_u8(rows[k] + 2 * x0);
        transpose8x8x2(r);
        uchar* d = f.dst + destRowOfColumn(type, x0, f.h) * f.stride + 2 * dcol;
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
          vst1q_u8(d + k * rowStep, reversed ? vqtbl1q_u8(r[k], order) : r[k]);
      }
    }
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
