#include "imaging/yuv.h"

#include <cstring>

#include "imaging/yuv_rows.h"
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

// ((w . (R, G, B) + 128) >> 8) + 16 (luma) or + 128 (chroma) of 16 pixels, the adds
// folded into one; each result lies in 16 .. 240.
using Luma8 = vistrel_yuv::Weigh8<66, 129, 25, 128 + (16 << 8)>;
using U8 = vistrel_yuv::Weigh8<-38, -74, 112, 128 + (128 << 8)>;
using V8 = vistrel_yuv::Weigh8<112, -94, -18, 128 + (128 << 8)>;

// Luma of n pixels of one B, G, R row. From 16 pixels on, the last step ends at the
// row's end, overlapping the one before it.
void lumaRow(const uchar* s, uchar* y, int64_t n) {
  if (n < 16) {
    for (int64_t c = 0; c < n; ++c, s += 3) y[c] = static_cast<uchar>(lumaOf(s[2], s[1], s[0]));
    return;
  }
  const Luma8 luma;
  vistrel_yuv::overlappedSteps<16>(n, [&](int64_t c) VISTREL_YUV_STEP {
    const uint8x16x3_t p = vld3q_u8(s + 3 * c);
    vst1q_u8(y + c, luma(p.val[2], p.val[1], p.val[0]));
  });
}

// Luma of n pixels of one B, G, R row (n even), and the chroma of its even pixels:
// sample k goes to u[k step] and v[k step]; kStep 2 with kVFirst: V, U pairs (NV21).
template <int kStep, bool kVFirst>
void lumaChromaRow(const uchar* s, uchar* y, uchar* u, uchar* v, int64_t n) {
  if (n < 32) {
    lumaRow(s, y, n);
    for (int64_t c = 0; c < n; c += 2, s += 6) {
      u[c / 2 * kStep] = static_cast<uchar>(uOf(s[2], s[1], s[0]));
      v[c / 2 * kStep] = static_cast<uchar>(vOf(s[2], s[1], s[0]));
    }
    return;
  }
  const Luma8 luma;
  const U8 uw;
  const V8 vw;
  vistrel_yuv::overlappedSteps<32>(n, [&](int64_t c) VISTREL_YUV_STEP {
    const uint8x16x3_t p0 = vld3q_u8(s + 3 * c), p1 = vld3q_u8(s + 3 * c + 48);
    vst1q_u8(y + c, luma(p0.val[2], p0.val[1], p0.val[0]));
    vst1q_u8(y + c + 16, luma(p1.val[2], p1.val[1], p1.val[0]));
    const uint8x16_t b = vuzp1q_u8(p0.val[0], p1.val[0]);
    const uint8x16_t g = vuzp1q_u8(p0.val[1], p1.val[1]);
    const uint8x16_t r = vuzp1q_u8(p0.val[2], p1.val[2]);
    const uint8x16_t us = uw(r, g, b), vs = vw(r, g, b);
    const int64_t k = c / 2;
    if constexpr (kStep == 2) {
      uint8x16x2_t pairs;
      pairs.val[0] = kVFirst ? vs : us;
      pairs.val[1] = kVFirst ? us : vs;
      vst2q_u8((kVFirst ? v : u) + 2 * k, pairs);
    } else {
      vst1q_u8(u + k, us);
      vst1q_u8(v + k, vs);
    }
  });
}

// B, G, R to YUV 4:2:0: the luma of every pixel; the chroma of each 2 x 2 block from
// its top-left pixel, to u and v at kStep apart (2 interleaved, 1 planar).
template <int kStep, bool kVFirst>
void bgrToYuv(const uchar* bgr, int w, int h, uchar* dst, uchar* u, uchar* v) {
  const int64_t W = w;
  for (int64_t r = 0; r < h; r += 2) {
    const uchar* s = bgr + r * W * 3;
    const int64_t first = (r / 2) * (W / 2) * kStep;
    lumaChromaRow<kStep, kVFirst>(s, dst + r * W, u + first, v + first, W);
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
  if (flag != 0)
    bgrToYuv<2, true>(bgr, w, h, dst, chroma + 1, chroma);
  else
    bgrToYuv<2, false>(bgr, w, h, dst, chroma, chroma + 1);
}

void GraphicsUtils::bgr_to_yuvYV(const uchar* bgr, int w, int h, uchar* dst, int /*flag*/) {
  if (bgr == nullptr || dst == nullptr || !evenPositive(w, h)) return;
  const int64_t luma = static_cast<int64_t>(w) * h;
  bgrToYuv<1, false>(bgr, w, h, dst, dst + luma, dst + luma + luma / 4);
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
