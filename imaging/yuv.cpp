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

// Chroma terms of 16 pixels (8 chroma pairs, each serving two pixels), low and high
// halves, and one row of those pixels: (64 y + term) >> 6 with saturation.
struct Nv21Terms {
  int16x8_t b[2], g[2], r[2];
};
inline uint8x16_t nv21Channel(const int16x8_t (&y64)[2], const int16x8_t (&term)[2], bool sub) {
  const int16x8_t lo = sub ? vsubq_s16(y64[0], term[0]) : vaddq_s16(y64[0], term[0]);
  const int16x8_t hi = sub ? vsubq_s16(y64[1], term[1]) : vaddq_s16(y64[1], term[1]);
  return vcombine_u8(vqshrun_n_s16(lo, 6), vqshrun_n_s16(hi, 6));
}
VISTREL_YUV_INLINE void nv21Row16(const uchar* y, const Nv21Terms& t, uchar* d) {
  const uint8x16_t yv = vld1q_u8(y);
  const int16x8_t y64[2] = {vreinterpretq_s16_u16(vshlq_n_u16(vmovl_u8(vget_low_u8(yv)), 6)),
                            vreinterpretq_s16_u16(vshlq_n_u16(vmovl_high_u8(yv), 6))};
  uint8x16x3_t px;
  px.val[0] = nv21Channel(y64, t.b, false);
  px.val[1] = nv21Channel(y64, t.g, true);
  px.val[2] = nv21Channel(y64, t.r, false);
  vst3q_u8(d, px);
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
  const uint16x8_t lowByte = vdupq_n_u16(0xff);
  for (int64_t y = 0; y < h; y += 2) {
    const uchar* y0 = nv21 + y * W;
    const uchar* y1 = y0 + W;
    const uchar* c = chroma + (y / 2) * W;
    uchar* d0 = bgr + y * W * 3;
    uchar* d1 = d0 + W * 3;
    if (W < 16) {
      for (int64_t x = 0; x < W; x += 2) {
        const int e = c[x] - 128, o = c[x + 1] - 128;
        nv21Pixel(y0[x], e, o, d0 + x * 3);
        nv21Pixel(y0[x + 1], e, o, d0 + x * 3 + 3);
        nv21Pixel(y1[x], e, o, d1 + x * 3);
        nv21Pixel(y1[x + 1], e, o, d1 + x * 3 + 3);
      }
      continue;
    }
    // 16 pixels of both rows a step; the last step ends at the row's end (x stays even,
    // so the chroma pairs stay aligned).
    vistrel_yuv::overlappedSteps<16>(W, [&](int64_t x) VISTREL_YUV_STEP {
      // The first and second bytes of 8 chroma pairs, minus 128, each spread to the
      // two pixels of its pair.
      const uint16x8_t pairs = vreinterpretq_u16_u8(vld1q_u8(c + x));
      const int16x8_t e = vsubq_s16(vreinterpretq_s16_u16(vandq_u16(pairs, lowByte)), k128);
      const int16x8_t o = vsubq_s16(vreinterpretq_s16_u16(vshrq_n_u16(pairs, 8)), k128);
      const int16x8_t bt = vmulq_n_s16(o, 90);
      const int16x8_t gt = vmlaq_n_s16(vmulq_n_s16(e, 22), o, 46);
      const int16x8_t rt = vmulq_n_s16(e, 113);
      const Nv21Terms t = {{vzip1q_s16(bt, bt), vzip2q_s16(bt, bt)},
                           {vzip1q_s16(gt, gt), vzip2q_s16(gt, gt)},
                           {vzip1q_s16(rt, rt), vzip2q_s16(rt, rt)}};
      nv21Row16(y0 + x, t, d0 + x * 3);
      nv21Row16(y1 + x, t, d1 + x * 3);
    });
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
