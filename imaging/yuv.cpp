#include "imaging/yuv.h"

#include <cstring>

#include "vistrel_neon.h"

namespace {

typedef unsigned char uchar;

bool evenPositive(int w, int h) { return w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0; }

inline uchar clampByte(int v) { return static_cast<uchar>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One pixel of NV21ToBGR; e and o are the first and second chroma bytes minus 128.
inline void nv21Pixel(int y, int e, int o, uchar* d) {
  d[0] = clampByte((64 * y + 90 * o) >> 6);
  d[1] = clampByte((64 * y - 46 * o - 22 * e) >> 6);
  d[2] = clampByte((64 * y + 113 * e) >> 6);
}

// Eight pixels of one row: luma y, chroma terms per pixel; saturating narrowing shift.
inline void nv21Row8(const uchar* y, int16x8_t bterm, int16x8_t gterm, int16x8_t rterm,
                     uchar* d) {
  // Widen, then shift: the same bits as one widening shift, which x86 emulates slowly.
  const int16x8_t y64 = vreinterpretq_s16_u16(vshlq_n_u16(vmovl_u8(vld1_u8(y)), 6));
  uint8x8x3_t px;
  px.val[0] = vqshrun_n_s16(vaddq_s16(y64, bterm), 6);
  px.val[1] = vqshrun_n_s16(vsubq_s16(y64, gterm), 6);
  px.val[2] = vqshrun_n_s16(vaddq_s16(y64, rterm), 6);
  vst3_u8(d, px);
}

inline int lumaOf(int r, int g, int b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
inline int uOf(int r, int g, int b) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; }
inline int vOf(int r, int g, int b) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; }

// ((66 R + 129 G + 25 B + 128) >> 8) + 16 of 16 pixels, in one 16-bit sum (at most
// 60 324, so nothing saturates).
struct LumaWeights {
  uint8x8_t r = vdup_n_u8(66), g = vdup_n_u8(129), b = vdup_n_u8(25);
  uint16x8_t add = vdupq_n_u16(128 + (16 << 8));
};
inline uint8x16_t luma16(const uint8x16x3_t& px, const LumaWeights& k) {
  uint16x8_t lo = vmlal_u8(k.add, vget_low_u8(px.val[2]), k.r);
  uint16x8_t hi = vmlal_high_u8(k.add, px.val[2], vcombine_u8(k.r, k.r));
  lo = vmlal_u8(lo, vget_low_u8(px.val[1]), k.g);
  hi = vmlal_high_u8(hi, px.val[1], vcombine_u8(k.g, k.g));
  lo = vmlal_u8(lo, vget_low_u8(px.val[0]), k.b);
  hi = vmlal_high_u8(hi, px.val[0], vcombine_u8(k.b, k.b));
  return vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
}

// ((w . (R, G, B) + 128) >> 8) + 128 for U and V of 16 samples. The result lies in
// 16 .. 240: adding 128 x 256 + 128 keeps every partial sum in 0 .. 2^16, so the
// unsigned 16-bit arithmetic is exact.
struct ChromaWeights {
  uint16x8_t add = vdupq_n_u16((128 << 8) + 128);
  uint8x16_t k38 = vdupq_n_u8(38), k74 = vdupq_n_u8(74), k112 = vdupq_n_u8(112);
  uint8x16_t k94 = vdupq_n_u8(94), k18 = vdupq_n_u8(18);
};
inline uint8x16_t weigh16(uint8x16_t plus, uint8x16_t minus1, uint8x16_t minus2,
                          uint8x16_t k, uint8x16_t k1, uint8x16_t k2, uint16x8_t add) {
  uint16x8_t lo = vmlal_u8(add, vget_low_u8(plus), vget_low_u8(k));
  uint16x8_t hi = vmlal_high_u8(add, plus, k);
  lo = vmlsl_u8(lo, vget_low_u8(minus1), vget_low_u8(k1));
  hi = vmlsl_high_u8(hi, minus1, k1);
  lo = vmlsl_u8(lo, vget_low_u8(minus2), vget_low_u8(k2));
  hi = vmlsl_high_u8(hi, minus2, k2);
  return vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
}

// Luma of n pixels of one B, G, R row.
void lumaRow(const uchar* s, uchar* y, int64_t n) {
  const LumaWeights k;
  int64_t c = 0;
  for (; c + 16 <= n; c += 16, s += 48) vst1q_u8(y + c, luma16(vld3q_u8(s), k));
  for (; c < n; ++c, s += 3) y[c] = clampByte(lumaOf(s[2], s[1], s[0]));
}

// Luma of n pixels of one B, G, R row (n even), and the chroma of its even pixels:
// sample k goes to u[k step] and v[k step].
void lumaChromaRow(const uchar* s, uchar* y, uchar* u, uchar* v, int64_t step, int64_t n) {
  const LumaWeights ky;
  const ChromaWeights kc;
  const bool vFirst = v + 1 == u;  // NV21 order: V, U pairs
  int64_t c = 0;
  for (; c + 32 <= n; c += 32, s += 96) {
    const uint8x16x3_t p0 = vld3q_u8(s), p1 = vld3q_u8(s + 48);
    vst1q_u8(y + c, luma16(p0, ky));
    vst1q_u8(y + c + 16, luma16(p1, ky));
    const uint8x16_t b = vuzp1q_u8(p0.val[0], p1.val[0]);
    const uint8x16_t g = vuzp1q_u8(p0.val[1], p1.val[1]);
    const uint8x16_t r = vuzp1q_u8(p0.val[2], p1.val[2]);
    const uint8x16_t us = weigh16(b, r, g, kc.k112, kc.k38, kc.k74, kc.add);
    const uint8x16_t vs = weigh16(r, g, b, kc.k112, kc.k94, kc.k18, kc.add);
    const int64_t k = c / 2;
    if (step == 2) {
      uint8x16x2_t pairs;
      pairs.val[0] = vFirst ? vs : us;
      pairs.val[1] = vFirst ? us : vs;
      vst2q_u8((vFirst ? v : u) + 2 * k, pairs);
    } else {
      vst1q_u8(u + k, us);
      vst1q_u8(v + k, vs);
    }
  }
  lumaRow(s, y + c, n - c);
  for (; c < n; c += 2, s += 6) {
    const int64_t k = c / 2;
    u[k * step] = clampByte(uOf(s[2], s[1], s[0]));
    v[k * step] = clampByte(vOf(s[2], s[1], s[0]));
  }
}

// B, G, R to YUV 4:2:0: the luma of every pixel; the chroma of each 2 x 2 block from
// its top-left pixel, to u and v at step apart (2 interleaved, 1 planar).
void bgrToYuv(const uchar* bgr, int w, int h, uchar* dst, uchar* u, uchar* v, int step) {
  const int64_t W = w;
  for (int64_t r = 0; r < h; r += 2) {
    const uchar* s = bgr + r * W * 3;
    const int64_t first = (r / 2) * (W / 2) * step;
    lumaChromaRow(s, dst + r * W, u + first, v + first, step, W);
    lumaRow(s + W * 3, dst + (r + 1) * W, W);
  }
}

// rows x n bytes: row j gets the byte pairs at 4q, 4q + 1 of source row 2 j, whose
// rows are 2 n bytes long.
void takeEveryOtherPair(const uchar* src, uchar* dst, int64_t rows, int64_t n) {
  for (int64_t j = 0; j < rows; ++j) {
    const uchar* row = src + 2 * j * 2 * n;
    uchar* out = dst + j * n;
    for (int64_t q = 0; q < n / 2; ++q) {
      out[2 * q] = row[4 * q];
      out[2 * q + 1] = row[4 * q + 1];
    }
  }
}

}  // namespace

void GraphicsUtils::NV21ToBGR(const uchar* nv21, uchar* bgr, int w, int h) {
  if (nv21 == nullptr || bgr == nullptr || !evenPositive(w, h)) return;
  const int64_t W = w;
  const uchar* chroma = nv21 + W * h;
  const int16x8_t k128 = vdupq_n_s16(128);
  // Byte 8 of the table source is zero: it fills the upper byte of each 16-bit lane.
  static const uint8_t kFirstBytes[16] = {0, 8, 0, 8, 2, 8, 2, 8, 4, 8, 4, 8, 6, 8, 6, 8};
  static const uint8_t kSecondBytes[16] = {1, 8, 1, 8, 3, 8, 3, 8, 5, 8, 5, 8, 7, 8, 7, 8};
  const uint8x16_t kFirst = vld1q_u8(kFirstBytes), kSecond = vld1q_u8(kSecondBytes);
  for (int64_t y = 0; y < h; y += 2) {
    const uchar* y0 = nv21 + y * W;
    const uchar* y1 = y0 + W;
    const uchar* c = chroma + (y / 2) * W;
    uchar* d0 = bgr + y * W * 3;
    uchar* d1 = d0 + W * 3;
    int64_t x = 0;
    for (; x + 8 <= W; x += 8) {
      // Each chroma byte serves both pixels of its pair: one table lookup spreads the
      // first (second) bytes of the pairs to 16-bit lanes, two lanes each.
      const uint8x16_t c8 = vcombine_u8(vld1_u8(c + x), vdup_n_u8(0));
      const int16x8_t e = vsubq_s16(vreinterpretq_s16_u8(vqtbl1q_u8(c8, kFirst)), k128);
      const int16x8_t o = vsubq_s16(vreinterpretq_s16_u8(vqtbl1q_u8(c8, kSecond)), k128);
      const int16x8_t bterm = vmulq_n_s16(o, 90);
      const int16x8_t gterm = vaddq_s16(vmulq_n_s16(o, 46), vmulq_n_s16(e, 22));
      const int16x8_t rterm = vmulq_n_s16(e, 113);
      nv21Row8(y0 + x, bterm, gterm, rterm, d0 + x * 3);
      nv21Row8(y1 + x, bterm, gterm, rterm, d1 + x * 3);
    }
    for (; x < W; x += 2) {
      const int e = c[x] - 128, o = c[x + 1] - 128;
      nv21Pixel(y0[x], e, o, d0 + x * 3);
      nv21Pixel(y0[x + 1], e, o, d0 + x * 3 + 3);
      nv21Pixel(y1[x], e, o, d1 + x * 3);
      nv21Pixel(y1[x + 1], e, o, d1 + x * 3 + 3);
    }
  }
}

void GraphicsUtils::bgr_to_yuvNV(const uchar* bgr, int w, int h, uchar* dst, int flag) {
  if (bgr == nullptr || dst == nullptr || !evenPositive(w, h)) return;
  uchar* chroma = dst + static_cast<int64_t>(w) * h;
  uchar* v = flag != 0 ? chroma : chroma + 1;
  uchar* u = flag != 0 ? chroma + 1 : chroma;
  bgrToYuv(bgr, w, h, dst, u, v, 2);
}

void GraphicsUtils::bgr_to_yuvYV(const uchar* bgr, int w, int h, uchar* dst, int /*flag*/) {
  if (bgr == nullptr || dst == nullptr || !evenPositive(w, h)) return;
  const int64_t luma = static_cast<int64_t>(w) * h;
  bgrToYuv(bgr, w, h, dst, dst + luma, dst + luma + luma / 4, 1);
}

uint32_t ColorConverter::combineARGB(uchar alpha, uchar red, uchar green, uchar blue) {
  return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 |
         static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

void downsample_2x2_yuv420sp_native(zv_tinycv::Mat_<uchar, 3>& src,
                                    zv_tinycv::Mat_<uchar, 3>& dst) {
  if (src.data == nullptr || dst.data == nullptr) return;
  const int64_t W = src.cols;
  const int64_t H = (src.rows / 3) * 2;
  const int64_t n = (W / 2) & ~int64_t{15};
  const int64_t m = (H / 2) & ~int64_t{15};
  if (n == 0 || m == 0) return;
  if (static_cast<int64_t>(dst.rows) * dst.step < n * m * 3 / 2) return;
  // Output row j comes from source row 2 j (rows addressed with length 2 n) in both
  // planes: luma rows 0 .. m - 1, then chroma rows 0 .. m / 2 - 1.
  takeEveryOtherPair(src.data, dst.data, m, n);
  takeEveryOtherPair(src.data + W * H, dst.data + n * m, m / 2, n);
}

void nv12_nearest_scale(uchar* src, uchar* dst, int srcw, int srch, int dstw, int dsth) {
  if (src == nullptr || dst == nullptr) return;
  // Any positive destination size has an output (its leading rows and columns in
  // multiples of 8, which stay inside a buffer of w x h x 3 / 2 bytes). An odd
  // source would have its last chroma pair read past the row or the frame.
  if (!evenPositive(srcw, srch) || dstw <= 0 || dsth <= 0) return;
  const int64_t xr = (static_cast<int64_t>(srcw) << 16) / dstw + 1;
  const int64_t yr = (static_cast<int64_t>(srch) << 16) / dsth + 1;
  const int64_t rows = dsth & ~7, cols = dstw & ~7;
  const uchar* schroma = src + static_cast<int64_t>(srcw) * srch;
  uchar* dchroma = dst + static_cast<int64_t>(dstw) * dsth;
  for (int64_t y = 0; y < rows; ++y) {
    // The +1 of the steps lets large enlargements run past the last source row
    // and column: clamp to the frame.
    int64_t sy = (y * yr) >> 16;
    if (sy > srch - 1) sy = srch - 1;
    const uchar* sl = src + sy * srcw;
    const uchar* sc = schroma + (sy / 2) * srcw;
    uchar* dl = dst + y * dstw;
    uchar* dc = dchroma + (y / 2) * dstw;
    for (int64_t x = 0; x < cols; ++x) {
      int64_t sx = (x * xr) >> 16;
      if (sx > srcw - 1) sx = srcw - 1;
      dl[x] = sl[sx];
      if (y % 2 == 0 && x % 2 == 0) {
        dc[x] = sc[(sx / 2) * 2];
        dc[x + 1] = sc[(sx / 2) * 2 + 1];
      }
    }
  }
}
