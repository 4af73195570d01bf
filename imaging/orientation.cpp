#include "imaging/orientation.h"

#include <cstdint>
#include <cstring>

#include "vistrel_neon.h"

namespace {

// Loads and stores of 8 (and 16) pixels of CN = 1 or 3 bytes, split into CN channel
// planes.
template <int CN>
struct Pixels;

template <>
struct Pixels<1> {
  static void load8(const uchar* p, uint8x8_t* v) { v[0] = vld1_u8(p); }
  static void store8(uchar* p, const uint8x8_t* v) { vst1_u8(p, v[0]); }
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
struct Pixels<3> {
  static void load8(const uchar* p, uint8x8_t* v) { split<3>(vld3_u8(p), v); }
  static void store8(uchar* p, const uint8x8_t* v) { vst3_u8(p, (join<3, uint8x8x3_t>(v))); }
  static void load16(const uchar* p, uint8x16_t* v) { split<3>(vld3q_u8(p), v); }
  static void store16(uchar* p, const uint8x16_t* v) { vst3q_u8(p, (join<3, uint8x16x3_t>(v))); }
};

// Table lookups that reverse the lanes of a vector: 16 of one byte, 8 of two, 4 of four.
const uint8_t kReverseOrder[3][16] = {{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                      {14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1},
                                      {12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}};

// Interleaving of the E-byte lanes of two vectors: lo takes their low halves, hi their
// high halves (one ZIP1 / ZIP2 on ARM, one unpack on x86).
template <int E>
struct Zip;
template <>
struct Zip<1> {
  static uint8x16_t lo(uint8x16_t a, uint8x16_t b) { return vzip1q_u8(a, b); }
  static uint8x16_t hi(uint8x16_t a, uint8x16_t b) { return vzip2q_u8(a, b); }
};
#define VISTREL_ZIP_LANES(E, T)                                                 \
  template <>                                                                   \
  struct Zip<E> {                                                               \
    static uint8x16_t lo(uint8x16_t a, uint8x16_t b) {                          \
      return vreinterpretq_u8_##T(                                              \
          vzip1q_##T(vreinterpretq_##T##_u8(a), vreinterpretq_##T##_u8(b)));    \
    }                                                                           \
    static uint8x16_t hi(uint8x16_t a, uint8x16_t b) {                          \
      return vreinterpretq_u8_##T(                                              \
          vzip2q_##T(vreinterpretq_##T##_u8(a), vreinterpretq_##T##_u8(b)));    \
    }                                                                           \
  };
VISTREL_ZIP_LANES(2, u16)
VISTREL_ZIP_LANES(4, u32)
VISTREL_ZIP_LANES(8, u64)
#undef VISTREL_ZIP_LANES
// Lanes of 16 bytes: the two vectors themselves.
template <>
struct Zip<16> {
  static uint8x16_t lo(uint8x16_t a, uint8x16_t) { return a; }
  static uint8x16_t hi(uint8x16_t, uint8x16_t b) { return b; }
};

// Transposes 8 rows of 16 bytes, taken as 16 / E lanes of E = 1, 2 or 4 bytes, in place
// by three rounds of zips on lanes of E, 2E and 4E bytes. The 128 bytes of r[0..7] then
// hold the columns one after another, 8 lanes (top to bottom) each: for E = 1 columns
// 2k and 2k + 1 are the halves of r[k], for E = 2 column k is r[k], for E = 4 column k is
// r[2k] and r[2k + 1].
template <int E>
inline void transpose8Rows(uint8x16_t* r) {
  uint8x16_t a[8], b[8];
#pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2) {  // rows k, k + 1: left and right half of the columns
    a[k] = Zip<E>::lo(r[k], r[k + 1]);
    a[k + 1] = Zip<E>::hi(r[k], r[k + 1]);
  }
#pragma GCC unroll 2
  for (int g = 0; g < 8; g += 4)  // rows g .. g + 3, quarters of the columns
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      b[g + 2 * half] = Zip<2 * E>::lo(a[g + half], a[g + half + 2]);
      b[g + 2 * half + 1] = Zip<2 * E>::hi(a[g + half], a[g + half + 2]);
    }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {  // all 8 rows
    r[2 * j] = Zip<4 * E>::lo(b[j], b[j + 4]);
    r[2 * j + 1] = Zip<4 * E>::hi(b[j], b[j + 4]);
  }
}

template <int CN>
inline void movePixel(uchar* d, const uchar* s) {
  std::memcpy(d, s, CN);
}

// Calls block(x0) for the blocks of `size` pixels across a row of w >= size pixels; the
// last block is moved back to end at the row's edge (overlapping work already done)
// instead of finishing pixel by pixel.
template <typename Block>
[[gnu::always_inline]] inline void blocksAcross(int64_t w, int64_t size, const Block& block) {
  int64_t x0 = 0;
  for (; x0 + size <= w; x0 += size) block(x0);
  if (x0 < w) block(w - size);
}

// Types 1 and 4: rows copied as they are (dstep < 0 writes the rows bottom-up).
void copyRows(const uchar* src, int64_t sstep, uchar* dst, int64_t dstep, int64_t n,
              int64_t h) {
  if (sstep == n && dstep == n) {
    std::memcpy(dst, src, static_cast<size_t>(n * h));
    return;
  }
  for (int64_t y = 0; y < h; ++y) std::memcpy(dst + y * dstep, src + y * sstep, n);
}

// One row of w pixels into d in reverse pixel order. 1-, 2- and 4-byte pixels: one table
// lookup per 16 bytes, 64 bytes a step; 3-byte pixels: 16 pixels a step through the
// (de)interleaving loads. The last vector of a row is moved back to end at the row's
// edge (overlapping bytes already written) instead of finishing pixel by pixel.
template <int CN>
inline void mirrorRow(const uchar* s, uchar* d, int64_t w) {
  const int64_t n = w * CN;
  uchar* const e = d + n;
  if constexpr (CN != 3) {
    const uint8x16_t order = vld1q_u8(kReverseOrder[CN / 2]);
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
      const uint8x16x4_t v = vld1q_u8_x4(s + i);
      vst1q_u8(e - i - 16, vqtbl1q_u8(v.val[0], order));
      vst1q_u8(e - i - 32, vqtbl1q_u8(v.val[1], order));
      vst1q_u8(e - i - 48, vqtbl1q_u8(v.val[2], order));
      vst1q_u8(e - i - 64, vqtbl1q_u8(v.val[3], order));
    }
    for (; i + 16 <= n; i += 16) vst1q_u8(e - i - 16, vqtbl1q_u8(vld1q_u8(s + i), order));
    if (i < n && n >= 16) {
      vst1q_u8(d, vqtbl1q_u8(vld1q_u8(s + n - 16), order));
      return;
    }
    for (; i < n; i += CN) movePixel<CN>(e - i - CN, s + i);
  } else {
    const uint8x16_t order = vld1q_u8(kReverseOrder[0]);
    const auto block = [&](int64_t x) {
      uint8x16_t planes[3];
      Pixels<CN>::load16(s + x * CN, planes);
      for (int c = 0; c < 3; ++c) planes[c] = vqtbl1q_u8(planes[c], order);
      Pixels<CN>::store16(e - (x + 16) * CN, planes);
    };
    if (w >= 16) {
      blocksAcross(w, 16, block);
      return;
    }
    for (int64_t x = 0; x < w; ++x) movePixel<CN>(e - (x + 1) * CN, s + x * CN);
  }
}

// 8 source rows (at rows[k] + at) of 16 / CN pixels, one q register each (CN = 1, 2 or
// 4), into 16 / CN destination rows (at d, d + dstep, ...) of 8 pixels, in registers.
template <int CN>
[[gnu::always_inline]] inline void transposeBlock(const uchar* const* rows, int64_t at,
                                                  uchar* d, int64_t dstep) {
  uint8x16_t r[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) r[k] = vld1q_u8(rows[k] + at);
  transpose8Rows<CN>(r);
  if constexpr (CN == 1) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      vst1_u8(d, vget_low_u8(r[k]));
      // The high half as one 64-bit lane: a single lane store on ARM.
      const uint64_t high = vgetq_lane_u64(vreinterpretq_u64_u8(r[k]), 1);
      std::memcpy(d + dstep, &high, sizeof high);
      d += 2 * dstep;
    }
  } else {
#pragma GCC unroll 8
    for (int k = 0; k < 8; k += CN / 2) {  // CN / 2 registers a destination row
      for (int j = 0; j < CN / 2; ++j) vst1q_u8(d + 16 * j, r[k + j]);
      d += dstep;
    }
  }
}

// 8 source rows of 8 pixels of 1 or 3 bytes into 8 destination rows: the pixels split into
// one 8 x 8 byte block per byte, two blocks side by side taking one 8 x 16 transpose.
template <int CN>
inline void transposeBlock8(const uchar* s, int64_t sstep, uchar* d, int64_t dstep) {
  uint8x8_t planes[CN][8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    uint8x8_t px[CN];
    Pixels<CN>::load8(s + r * sstep, px);
#pragma GCC unroll 8
    for (int c = 0; c < CN; ++c) planes[c][r] = px[c];
  }
#pragma GCC unroll 8
  for (int c = 0; c < CN; c += 2) {
    const int c2 = c + 1 < CN ? c + 1 : c;
    uint8x16_t r[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = vcombine_u8(planes[c][k], planes[c2][k]);
    transpose8Rows<1>(r);
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
      planes[c][2 * k] = vget_low_u8(r[k]);
      planes[c][2 * k + 1] = vget_high_u8(r[k]);
      planes[c2][2 * k] = vget_low_u8(r[k + 4]);
      planes[c2][2 * k + 1] = vget_high_u8(r[k + 4]);
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    uint8x8_t px[CN];
#pragma GCC unroll 8
    for (int c = 0; c < CN; ++c) px[c] = planes[c][k];
    Pixels<CN>::store8(d + k * dstep, px);
  }
}

// Types 5..8: source row y (at src + y * sstep) becomes destination column y, its pixel x
// landing in destination row x (at dst + x * dstep). The four types are this one
// movement with the source and/or the destination walked bottom-up (negative steps).
// Rows go in bands of 8 and columns in register blocks, the last band and block moved
// back to the edge; only sizes below one block move pixel by pixel.
template <int CN>
void transposePlane(const uchar* src, int64_t sstep, uchar* dst, int64_t dstep, int64_t w,
                    int64_t h) {
  if (h < 8) {
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        movePixel<CN>(dst + x * dstep + y * CN, src + y * sstep + x * CN);
    return;
  }
  blocksAcross(h, 8, [&](int64_t y0) __attribute__((always_inline)) {
    const uchar* s = src + y0 * sstep;
    uchar* d = dst + y0 * CN;
    const uchar* rows[8];
    for (int k = 0; k < 8; ++k) rows[k] = s + k * sstep;
    // A q register a row (16 / CN pixels) except for 3-byte pixels, which take 8 through
    // the (de)interleaving loads, as do one-byte rows of 8 to 15 pixels.
    if constexpr (CN != 3) {
      constexpr int64_t kBlock = 16 / CN;
      if (w >= kBlock) {
        blocksAcross(w, kBlock, [&](int64_t x0) __attribute__((always_inline)) {
          transposeBlock<CN>(rows, x0 * CN, d + x0 * dstep, dstep);
        });
        return;
      }
    }
    if constexpr (CN == 1 || CN == 3) {
      if (w >= 8) {
        blocksAcross(w, 8, [&](int64_t x0) __attribute__((always_inline)) {
          transposeBlock8<CN>(s + x0 * CN, sstep, d + x0 * dstep, dstep);
        });
        return;
      }
    }
    for (int64_t x = 0; x < w; ++x)
      for (int r = 0; r < 8; ++r) movePixel<CN>(d + x * dstep + r * CN, rows[r] + x * CN);
  });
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
  // Flips are addressing: a plane walked bottom-up starts at its last row with the
  // stride negated.
  const int64_t sstep = srcstride, dstep = stride;
  const uchar* lastSrcRow = src + (srch - 1) * sstep;
  uchar* lastDstRow = dst + (h - 1) * dstep;
  switch (type) {
    case 1: copyRows(src, sstep, dst, dstep, int64_t{srcw} * CN, srch); break;
    case 4: copyRows(src, sstep, lastDstRow, -dstep, int64_t{srcw} * CN, srch); break;
    case 2:
      for (int64_t y = 0; y < srch; ++y) mirrorRow<CN>(src + y * sstep, dst + y * dstep, srcw);
      break;
    case 3:
      for (int64_t y = 0; y < srch; ++y)
        mirrorRow<CN>(src + y * sstep, lastDstRow - y * dstep, srcw);
      break;
    case 5: transposePlane<CN>(src, sstep, dst, dstep, srcw, srch); break;
    case 6: transposePlane<CN>(lastSrcRow, -sstep, dst, dstep, srcw, srch); break;
    case 7: transposePlane<CN>(lastSrcRow, -sstep, lastDstRow, -dstep, srcw, srch); break;
    default: transposePlane<CN>(src, sstep, lastDstRow, -dstep, srcw, srch); break;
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
