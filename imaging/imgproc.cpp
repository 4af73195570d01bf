#include "imaging/imgproc.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "imaging/gray_blocks.h"
#include "imaging/yuv_rows.h"
#include "vistrel_neon.h"

namespace zv_tinycv {

namespace {

// A failed precondition: one line on stderr naming the condition, then the caller
// returns IMGPROC_BAD_ARGUMENT without writing anything.
int checkFailed(const char* what, const char* func, int line) {
  std::fprintf(stderr, "Error: \"%s\", file: %s, func: %s, line: %d \n", what, __FILE__, func,
               line);
  return IMGPROC_BAD_ARGUMENT;
}

#define ZV_CHECK(cond, func) \
  do {                       \
    if (!(cond)) return checkFailed(#cond, func, __LINE__); \
  } while (0)

// Gray and luma weights in 14-bit fixed point (red, green, blue).
const int kGrayR = 4899, kGrayG = 9617, kGrayB = 1868;
const int kYuvI[5] = {4899, 9617, 1868, 14369, 8061};
const int kShift14 = 14;
const int kHalf14 = 1 << (kShift14 - 1);

// Planar 4:2:0 weights in 20-bit fixed point (BT.601 studio range).
const int kYR = 269484, kYG = 528482, kYB = 102760, kYAdd = (16 << 20) + (1 << 19);
const int kUR = -155188, kUG = -305135, kUB = 460324;
const int kVR = 460324, kVG = -385875, kVB = -74448;
const int kCAdd = (128 << 20) + (1 << 19);

// 16 pixels of scn samples as sample planes; three-sample pixels get an opaque alpha.
template <int scn>
inline void loadPlanes16(const uchar* p, uint8x16_t* v) {
  if constexpr (scn == 3) {
    const uint8x16x3_t x = vld3q_u8(p);
    v[0] = x.val[0], v[1] = x.val[1], v[2] = x.val[2];
    v[3] = vdupq_n_u8(ColorChannel<uchar>::max());
  } else {
    const uint8x16x4_t x = vld4q_u8(p);
    v[0] = x.val[0], v[1] = x.val[1], v[2] = x.val[2], v[3] = x.val[3];
  }
}

template <int dcn>
inline void storePlanes16(uchar* p, const uint8x16_t* v) {
  if constexpr (dcn == 3) {
    uint8x16x3_t x;
    x.val[0] = v[0], x.val[1] = v[1], x.val[2] = v[2];
    vst3q_u8(p, x);
  } else {
    uint8x16x4_t x;
    x.val[0] = v[0], x.val[1] = v[1], x.val[2] = v[2], x.val[3] = v[3];
    vst4q_u8(p, x);
  }
}

// The whole blocks of 16 pixels of a row; returns the pixels done. Each block is read
// before it is written, so a row may be converted in place when scn == dcn.
template <int scn, int dcn, bool kSwap>
int reorderBlocks(const uchar* s, uchar* d, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16, s += 16 * scn, d += 16 * dcn) {
    uint8x16_t v[4];
    loadPlanes16<scn>(s, v);
    if constexpr (kSwap) std::swap(v[0], v[2]);
    storePlanes16<dcn>(d, v);
  }
  return i;
}

// Reorders three samples (blue index b) and adds alpha for a four-sample pixel.
void reorderRow(const uchar* s, int scn, uchar* d, int dcn, int b, int n) {
  using Blocks = int (*)(const uchar*, uchar*, int);
  static const Blocks kBlocks[2][2][2] = {
      {{reorderBlocks<3, 3, false>, reorderBlocks<3, 3, true>},
       {reorderBlocks<3, 4, false>, reorderBlocks<3, 4, true>}},
      {{reorderBlocks<4, 3, false>, reorderBlocks<4, 3, true>},
       {reorderBlocks<4, 4, false>, reorderBlocks<4, 4, true>}}};
  const int done = kBlocks[scn == 4][dcn == 4][b == 2](s, d, n);
  s += static_cast<ptrdiff_t>(done) * scn;
  d += static_cast<ptrdiff_t>(done) * dcn;
  for (int i = done; i < n; ++i, s += scn, d += dcn) {
    const uchar s0 = s[0], s1 = s[1], s2 = s[2];
    d[b] = s0;
    d[1] = s1;
    d[b ^ 2] = s2;
    if (dcn == 4) d[3] = scn == 4 ? s[3] : ColorChannel<uchar>::max();
  }
}

}  // namespace

RGB2Gray::RGB2Gray(int srccn, int blueIdx, const int* coeffs) : srccn_(srccn) {
  const int r = coeffs ? coeffs[0] : kGrayR;
  const int g = coeffs ? coeffs[1] : kGrayG;
  const int b = coeffs ? coeffs[2] : kGrayB;
  w_[0] = blueIdx == 0 ? b : r;
  w_[1] = g;
  w_[2] = blueIdx == 0 ? r : b;
  // The vector forms split each weight into bytes, w = 256 hi + lo, and into w = 64 u + e
  // (0 <= e < 64); see grayBlock16 and the assembly. They are exact while their sums
  // stay in 16 bits:
  //   (H + (L >> 8) + 32) >> 6 with H = sum hi x, L = sum lo x: sum lo <= 257 and
  //   255 sum hi + 255 <= 65535;
  //   (U + ((E + 2^13) >> 6)) >> 8 with U = sum u x, E = sum e x: the total fits.
  int hiSum = 0, loSum = 0, uSum = 0, eSum = 0;
  split_ = true;
  for (int k = 0; k < 3; ++k) {
    if (w_[k] < 0 || w_[k] > 65535) split_ = false;
    digits_[k] = static_cast<uchar>((w_[k] >> 8) & 255);
    digits_[3 + k] = static_cast<uchar>(w_[k] & 255);
    hiSum += digits_[k];
    loSum += digits_[3 + k];
    uSum += (w_[k] & 65535) >> 6;
    eSum += w_[k] & 63;
  }
  if (loSum > 257 || hiSum * 255 + 255 > 65535) split_ = false;
  if (uSum * 255 + ((eSum * 255 + kHalf14) >> 6) > 65535) split_ = false;
}

namespace {

// The gray weights in 16-bit lanes as w = 64 u + e (0 <= e < 64). Then
// (sum w x + 2^13) >> 14 = (U + ((E + 2^13) >> 6)) >> 8 with U = sum u x and
// E = sum e x: E + 2^13 only carries into U.
struct GrayWeights {
  uint16x8_t u[3], e[3];
  explicit GrayWeights(const uchar* digits) {
    for (int k = 0; k < 3; ++k) {
      const int w = 256 * digits[k] + digits[3 + k];
      u[k] = vdupq_n_u16(static_cast<uint16_t>(w >> 6));
      e[k] = vdupq_n_u16(static_cast<uint16_t>(w & 63));
    }
  }
};

// U + ((E + 2^13) >> 6) of the samples a, b, c in 16-bit lanes: the gray in the high byte.
inline uint16x8_t grayHigh8(uint16x8_t a, uint16x8_t b, uint16x8_t c, const GrayWeights& w) {
  uint16x8_t u = vmulq_u16(a, w.u[0]);
  u = vmlaq_u16(u, b, w.u[1]);
  u = vmlaq_u16(u, c, w.u[2]);
  uint16x8_t e = vmlaq_u16(vdupq_n_u16(kHalf14), a, w.e[0]);
  e = vmlaq_u16(e, b, w.e[1]);
  e = vmlaq_u16(e, c, w.e[2]);
  return vsraq_n_u16(u, e, 6);
}

// 16 gray pixels from the three sample planes a, b, c (in memory order): the even
// pixels from the low bytes of 16-bit lanes, the odd ones from the high bytes.
inline uint8x16_t grayBlock16(uint8x16_t a, uint8x16_t b, uint8x16_t c, const GrayWeights& w) {
  const uint16x8_t a16 = vreinterpretq_u16_u8(a), b16 = vreinterpretq_u16_u8(b);
  const uint16x8_t c16 = vreinterpretq_u16_u8(c), low = vdupq_n_u16(255);
  const uint16x8_t even =
      grayHigh8(vandq_u16(a16, low), vandq_u16(b16, low), vandq_u16(c16, low), w);
  const uint16x8_t odd = grayHigh8(vshrq_n_u16(a16, 8), vshrq_n_u16(b16, 8),
                                   vshrq_n_u16(c16, 8), w);
  // The odd gray stays in the high byte; the even one moves to the low byte.
  return vreinterpretq_u8_u16(vsriq_n_u16(odd, even, 8));
}

// The whole blocks of 16 pixels; returns the pixels done.
template <int scn>
int64_t grayBlocks(const uchar* src, uchar* dst, int64_t n, const GrayWeights& w) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16, src += 16 * scn) {
    uint8x16_t v[4];
    loadPlanes16<scn>(src, v);
    vst1q_u8(dst + i, grayBlock16(v[0], v[1], v[2], w));
  }
  return i;
}

}  // namespace

extern "C" int64_t vistrel_gray3_blocks_intrinsics(const uint8_t* src, uint8_t* dst, int64_t n,
                                                   const uint8_t* digits) {
  return grayBlocks<3>(src, dst, n, GrayWeights(digits));
}
extern "C" int64_t vistrel_gray4_blocks_intrinsics(const uint8_t* src, uint8_t* dst, int64_t n,
                                                   const uint8_t* digits) {
  return grayBlocks<4>(src, dst, n, GrayWeights(digits));
}

#if !defined(__aarch64__)
extern "C" int64_t vistrel_gray3_blocks(const uint8_t* src, uint8_t* dst, int64_t n,
                                        const uint8_t* digits) {
  return vistrel_gray3_blocks_intrinsics(src, dst, n, digits);
}
extern "C" int64_t vistrel_gray4_blocks(const uint8_t* src, uint8_t* dst, int64_t n,
                                        const uint8_t* digits) {
  return vistrel_gray4_blocks_intrinsics(src, dst, n, digits);
}
#endif

void RGB2Gray::operator()(const uchar* src, uchar* dst, int n) const {
  int i = 0;
  if (split_ && (srccn_ == 3 || srccn_ == 4))
    i = static_cast<int>(srccn_ == 3 ? vistrel_gray3_blocks(src, dst, n, digits_)
                                     : vistrel_gray4_blocks(src, dst, n, digits_));
  src += static_cast<ptrdiff_t>(i) * srccn_;
  for (; i < n; ++i, src += srccn_)
    dst[i] = static_cast<uchar>((w_[0] * src[0] + w_[1] * src[1] + w_[2] * src[2] + kHalf14) >>
                                kShift14);
}

RGB2YCrCb_i::RGB2YCrCb_i(int srccn, int blueIdx, const int* coeffs)
    : srccn_(srccn), blueIdx_(blueIdx), gray_(srccn, blueIdx, coeffs) {
  std::memcpy(coeffs_, coeffs, sizeof(coeffs_));
  if (blueIdx == 0) std::swap(coeffs_[0], coeffs_[2]);
}

namespace {

// 128 + ((d c + 2^13) >> 14), saturated to a byte, for the differences d of a sample
// and the luma (|d| <= 255). SQRDMULH of d by 2c is (2 d 2c + 2^15) >> 16, the same
// value, while 2c fits in 15 bits.
inline uint8x16_t colourDifference16(uint8x16_t x, uint8x16_t y, int16x8_t c2) {
  const int16x8_t half = vdupq_n_s16(ColorChannel<uchar>::half());
  const int16x8_t d0 = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(x), vget_low_u8(y)));
  const int16x8_t d1 = vreinterpretq_s16_u16(vsubl_high_u8(x, y));
  return vcombine_u8(vqmovun_s16(vaddq_s16(vqrdmulhq_s16(d0, c2), half)),
                     vqmovun_s16(vaddq_s16(vqrdmulhq_s16(d1, c2), half)));
}

// The whole blocks of 16 pixels; returns the pixels done.
template <int scn, int bIdx>
int lumaChromaBlocks(const uchar* src, uchar* dst, int n, const GrayWeights& w,
                     int16x8_t crWeight, int16x8_t cbWeight) {
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 16 * scn, dst += 48) {
    uint8x16_t v[4];
    loadPlanes16<scn>(src, v);
    uint8x16x3_t out;
    out.val[0] = grayBlock16(v[0], v[1], v[2], w);
    out.val[1] = colourDifference16(v[bIdx ^ 2], out.val[0], crWeight);
    out.val[2] = colourDifference16(v[bIdx], out.val[0], cbWeight);
    vst3q_u8(dst, out);
  }
  return i;
}

bool fitsDoubledWeight(int c) { return c >= -16384 && c <= 16383; }

}  // namespace

void RGB2YCrCb_i::operator()(const uchar* src, uchar* dst, int n) const {
  const int c0 = coeffs_[0], c1 = coeffs_[1], c2 = coeffs_[2], c3 = coeffs_[3], c4 = coeffs_[4];
  int i = 0;
  if (gray_.split_ && (srccn_ == 3 || srccn_ == 4) && fitsDoubledWeight(c3) &&
      fitsDoubledWeight(c4)) {
    const int16x8_t cr = vdupq_n_s16(static_cast<int16_t>(2 * c3));
    const int16x8_t cb = vdupq_n_s16(static_cast<int16_t>(2 * c4));
    using Blocks = int (*)(const uchar*, uchar*, int, const GrayWeights&, int16x8_t, int16x8_t);
    const Blocks blocks = srccn_ == 3 ? (blueIdx_ == 0 ? lumaChromaBlocks<3, 0>
                                                       : lumaChromaBlocks<3, 2>)
                                      : (blueIdx_ == 0 ? lumaChromaBlocks<4, 0>
                                                       : lumaChromaBlocks<4, 2>);
    i = blocks(src, dst, n, GrayWeights(gray_.digits_), cr, cb);
    src += static_cast<ptrdiff_t>(i) * srccn_;
    dst += static_cast<ptrdiff_t>(i) * 3;
  }
  const int delta = ColorChannel<uchar>::half() * (1 << kShift14);
  for (; i < n; ++i, src += srccn_, dst += 3) {
    const int y = (src[0] * c0 + src[1] * c1 + src[2] * c2 + kHalf14) >> kShift14;
    const int cr = ((src[blueIdx_ ^ 2] - y) * c3 + delta + kHalf14) >> kShift14;
    const int cb = ((src[blueIdx_] - y) * c4 + delta + kHalf14) >> kShift14;
    dst[0] = saturateToUchar(y);
    dst[1] = saturateToUchar(cr);
    dst[2] = saturateToUchar(cb);
  }
}

namespace {

// 16 pixels of scn samples as R, G, B planes (blue at sample bIdx).
template <int scn, int bIdx>
inline void loadRgb16(const uchar* p, uint8x16_t* r, uint8x16_t* g, uint8x16_t* b) {
  if constexpr (scn == 3) {
    const uint8x16x3_t px = vld3q_u8(p);
    *r = px.val[bIdx ^ 2], *g = px.val[1], *b = px.val[bIdx];
  } else {
    const uint8x16x4_t px = vld4q_u8(p);
    *r = px.val[bIdx ^ 2], *g = px.val[1], *b = px.val[bIdx];
  }
}

// The planar 4:2:0 weighings of 16 pixels, exact in 16-bit lanes (with 3 low bits the
// luma's blue has no low digit; U and V have no such split).
using Y20 = vistrel_yuv::Weigh20<kYR, kYG, kYB, kYAdd, 3>;
using U20 = vistrel_yuv::Weigh20<kUR, kUG, kUB, kCAdd, 4>;
using V20 = vistrel_yuv::Weigh20<kVR, kVG, kVB, kCAdd, 4>;

// The values of one pixel; each lies in 16 .. 240, so nothing is clamped.
inline uchar y20(int r, int g, int b) {
  return static_cast<uchar>((kYR * r + kYG * g + kYB * b + kYAdd) >> 20);
}
inline uchar u20(int r, int g, int b) {
  return static_cast<uchar>((kUR * r + kUG * g + kUB * b + kCAdd) >> 20);
}
inline uchar v20(int r, int g, int b) {
  return static_cast<uchar>((kVR * r + kVG * g + kVB * b + kCAdd) >> 20);
}

}  // namespace

template <int scn, int bIdx>
void RGB888toYUV420pInvoker<scn, bIdx>::operator()(const Range& rowPairs) const {
  const int w = src_.cols;
  const int h = src_.rows;
  const size_t plane = static_cast<size_t>(w / 2) * (h / 2);
  uchar* ybase = dst_->data;
  uchar* ubase = dst_->data + static_cast<size_t>(w) * h;
  uchar* vbase = ubase + plane;
  if (uIdx_ == 2) std::swap(ubase, vbase);
  const Y20 luma;
  const U20 uw;
  const V20 vw;
  for (int i = rowPairs.start; i < rowPairs.end; ++i) {
    const uchar* row0 = src_.ptr(2 * i);
    const uchar* row1 = src_.ptr(2 * i + 1);
    uchar* y0 = ybase + static_cast<size_t>(2 * i) * w;
    uchar* y1 = y0 + w;
    uchar* u = ubase + static_cast<size_t>(i) * (w / 2);
    uchar* v = vbase + static_cast<size_t>(i) * (w / 2);
    // Luma 16 pixels a step, then the chroma of the even pixels of the upper row 32
    // pixels a step (separate loops, so that each keeps its weights in registers). The
    // last step of each ends at the row's end, overlapping the one before it; rows too
    // short for one step are done pixel by pixel.
    for (int q = 0; q < 2 && w < 16; ++q) {
      const uchar* row = q == 0 ? row0 : row1;
      uchar* y = q == 0 ? y0 : y1;
      for (int x = 0; x < w; ++x)
        y[x] = y20(row[x * scn + (bIdx ^ 2)], row[x * scn + 1], row[x * scn + bIdx]);
    }
    for (int q = 0; q < 2 && w >= 16; ++q) {
      const uchar* row = q == 0 ? row0 : row1;
      uchar* y = q == 0 ? y0 : y1;
      vistrel_yuv::overlappedSteps<16>(w, [&](int64_t x) VISTREL_YUV_STEP {
        uint8x16_t r, g, b;
        loadRgb16<scn, bIdx>(row + x * scn, &r, &g, &b);
        vst1q_u8(y + x, luma(r, g, b));
      });
    }
    if (w < 32) {
      for (int k = 0; k < w / 2; ++k) {
        const uchar* p = row0 + 2 * k * scn;
        u[k] = u20(p[bIdx ^ 2], p[1], p[bIdx]);
        v[k] = v20(p[bIdx ^ 2], p[1], p[bIdx]);
      }
      continue;
    }
    vistrel_yuv::overlappedSteps<16>(w / 2, [&](int64_t k) VISTREL_YUV_STEP {
      const uchar* p = row0 + 2 * k * scn;
      uint8x16_t r0, g0, b0, r1, g1, b1;
      loadRgb16<scn, bIdx>(p, &r0, &g0, &b0);
      loadRgb16<scn, bIdx>(p + 16 * scn, &r1, &g1, &b1);
      const uint8x16_t re = vuzp1q_u8(r0, r1), ge = vuzp1q_u8(g0, g1);
      const uint8x16_t be = vuzp1q_u8(b0, b1);
      vst1q_u8(u + k, uw(re, ge, be));
      vst1q_u8(v + k, vw(re, ge, be));
    });
  }
}

namespace {

// The row loop of the reorder, gray and luma/colour-difference codes: src.rows rows
// of src.cols pixels, each image advancing by its own step.
template <typename T, int scn, int dcn, typename Row>
int convertRows(const Mat_<T, scn>& src, Mat_<T, dcn>& dst, int want, const Row& row) {
  static const char* const kFunc = "cvtColor";
  const int sc = src.channels;
  const int dc = dst.channels;
  ZV_CHECK(sc == 3 || sc == 4, kFunc);
  ZV_CHECK(dc == want, kFunc);
  ZV_CHECK(dst.rows >= src.rows, kFunc);
  // Rows without padding between them are one run of pixels.
  const int64_t pixels = int64_t{src.rows} * src.cols;
  if (src.step == src.cols * sc && dst.step == dst.cols * dc && pixels <= INT32_MAX) {
    row(src.data, dst.data, static_cast<int>(pixels));
    return 0;
  }
  for (int r = 0; r < src.rows; ++r) row(src.ptr(r), dst.ptr(r), src.cols);
  return 0;
}

}  // namespace

template <typename T, int scn, int dcn>
int cvtColor(const Mat_<T, scn>& src, Mat_<T, dcn>& dst, int code) {
  static_assert(sizeof(T) == 1, "cvtColor converts 8-bit images");
  static const char* const kFunc = "cvtColor";
  ZV_CHECK(src.cols > 0 && src.rows > 0 && dst.cols > 0 && dst.rows > 0, kFunc);
  ZV_CHECK(src.cols == dst.cols, kFunc);
  ZV_CHECK(src.data != 0L && dst.data != 0L, kFunc);
  const int sc = src.channels;
  const int dc = dst.channels;

  int blue = 0;
  switch (code) {
    case 0: case 2: case 5: case 1: case 3: case 4: {
      const int want = code == 0 || code == 2 || code == 5 ? 4 : 3;
      blue = code == 0 || code == 1 ? 0 : 2;
      return convertRows(src, dst, want, [sc, dc, blue](const uchar* s, uchar* d, int n) {
        reorderRow(s, sc, d, dc, blue, n);
      });
    }
    case 6: case 10: case 7: case 11:
      blue = code == 6 || code == 10 ? 0 : 2;
      return convertRows(src, dst, 1, RGB2Gray(sc, blue, nullptr));
    case 82: case 83:
      // Three samples are written per pixel.
      blue = code == 82 ? 0 : 2;
      return convertRows(src, dst, 3, RGB2YCrCb_i(sc, blue, kYuvI));
    case 127: case 128: case 129: case 130: case 131: case 132: case 133: case 134: {
      blue = code == 127 || code == 129 || code == 131 || code == 133 ? 2 : 0;
      const int uIdx = code <= 130 ? 1 : 2;
      const Size_<int> sz = src.size();
      const Size_<int> dz = dst.size();
      ZV_CHECK(sc == 3 || sc == 4, kFunc);
      ZV_CHECK(dc == 1, kFunc);
      ZV_CHECK(sz.width % 2 == 0 && sz.height % 2 == 0, kFunc);
      ZV_CHECK((dz.width == sz.width) && (sz.height / 2 * 3 == dz.height), kFunc);
      if constexpr (dcn == 1 && (scn == 3 || scn == 4)) {
        const Range pairs(0, sz.height / 2);
        if (blue == 0)
          RGB888toYUV420pInvoker<scn, 0>(src, &dst, uIdx)(pairs);
        else
          RGB888toYUV420pInvoker<scn, 2>(src, &dst, uIdx)(pairs);
        return 0;
      }
      return checkFailed("dcn == 1", kFunc, __LINE__);
    }
    default:
      std::fprintf(stderr, "Error: \"%s\", file: %s, func: %s, line: %d \n",
                   "Unknown/unsupported color conversion code", __FILE__, kFunc, __LINE__);
      return IMGPROC_BAD_ARGUMENT;
  }
}

void HResizeLinear::operator()(const uchar** src, int** dst, int count, const int* xofs,
                               const short* alpha, int dwidth, int cn, int xlim,
                               int one) const {
  for (int k = 0; k < count; ++k) {
    const uchar* s = src[k];
    int* d = dst[k];
    int j = 0;
    for (; j < xlim; ++j) {
      const int o = xofs[j];
      d[j] = s[o] * alpha[2 * j] + s[o + cn] * alpha[2 * j + 1];
    }
    for (; j < dwidth; ++j) d[j] = s[xofs[j]] * one;
  }
}

namespace {

// Eight sums of a row buffer shifted right by 4, as 16-bit lanes: the sums are at most
// 255 x 2049, so s >> 4 fits (the narrowing never saturates).
inline int16x8_t sumsOver16(const int* s) {
  return vistrel_qshrn_pair_s32<4>(vld1q_s32(s), vld1q_s32(s + 4));
}

// Eight samples of the vertical pass before the final rounding: the sum of the rows' terms
// (b x (s >> 4)) >> 16 (no lane is -32768: s >> 4 <= 32655, b <= 2049).
inline int16x8_t rowTerms8(const int* s0, const int* s1, int16x8_t b0, int16x8_t b1) {
  return vaddq_s16(vistrel_qdmulh_half_s16(sumsOver16(s0), b0),
                   vistrel_qdmulh_half_s16(sumsOver16(s1), b1));
}

}  // namespace

void VResizeLinear::operator()(const int** src, uchar* dst, const short* beta, int width) const {
  const int* s0 = src[0];
  const int* s1 = src[1];
  const int b0 = beta[0], b1 = beta[1];
  const int16x8_t vb0 = vdupq_n_s16(beta[0]), vb1 = vdupq_n_s16(beta[1]);
  int64_t j = 0;
  // (sum + 2) >> 2, saturated to 8 bits.
  for (; j + 16 <= width; j += 16)
    vst1q_u8(dst + j, vistrel_qrshrun_pair_s16<2>(rowTerms8(s0 + j, s1 + j, vb0, vb1),
                                                  rowTerms8(s0 + j + 8, s1 + j + 8, vb0, vb1)));
  for (; j + 8 <= width; j += 8)
    vst1_u8(dst + j, vqrshrun_n_s16(rowTerms8(s0 + j, s1 + j, vb0, vb1), 2));
  for (; j < width; ++j) {
    const int v = (((b0 * (s0[j] >> 4)) >> 16) + ((b1 * (s1[j] >> 4)) >> 16) + 2) >> 2;
    dst[j] = saturateToUchar(v);
  }
}

int linearColumnTable(int srcCols, int dstCols, int cn, int* xofs, short* alpha) {
  const double kx = 1.0 / (static_cast<double>(dstCols) / srcCols);
  int xlim = dstCols;
  for (int dx = 0; dx < dstCols; ++dx) {
    float fx = static_cast<float>((dx + 0.5) * kx - 0.5);
    int sx = floorToInt(fx);
    fx -= static_cast<float>(sx);
    if (sx < 0) {
      sx = 0;
      fx = 0.f;
    }
    if (sx + 1 >= srcCols) {
      xlim = std::min(xlim, dx);
      sx = srcCols - 1;
      fx = 0.f;
    }
    const short left = saturateToShort((1.f - fx) * 2048.f);
    const short right = saturateToShort(fx * 2048.f);
    for (int k = 0; k < cn; ++k) {
      xofs[dx * cn + k] = sx * cn + k;
      alpha[2 * (dx * cn + k)] = left;
      alpha[2 * (dx * cn + k) + 1] = right;
    }
  }
  return xlim;
}

namespace {

template <int cn>
void resizeNearest(const Mat_<uchar, cn>& src, Mat_<uchar, cn>& dst, bool* ok) {
  const double kx = 1.0 / (static_cast<double>(dst.cols) / src.cols);
  const double ky = 1.0 / (static_cast<double>(dst.rows) / src.rows);
  AutoBuffer<int, 264> xofs(static_cast<size_t>(dst.cols));
  if (static_cast<int*>(xofs) == nullptr) {
    *ok = false;
    return;
  }
  for (int x = 0; x < dst.cols; ++x)
    xofs[x] = std::min(floorToInt(x * kx), src.cols - 1) * cn;
  for (int y = 0; y < dst.rows; ++y) {
    const uchar* s = src.ptr(std::min(floorToInt(y * ky), src.rows - 1));
    uchar* d = dst.ptr(y);
    for (int x = 0; x < dst.cols; ++x) std::memcpy(d + x * cn, s + xofs[x], cn);
  }
  *ok = true;
}

// Halving both sides. Every destination pixel then sits exactly between four source
// pixels: both weights of both passes are 1024, the horizontal sums are 1024 (a + b),
// and the vertical pass ((1024 (s0 >> 4)) >> 16 + (1024 (s1 >> 4)) >> 16 + 2) >> 2
// reduces to the rounded mean (a + b + c + d + 2) >> 2 of the four samples.
template <int cn>
void halveRows(const uchar* s0, const uchar* s1, uchar* d, int64_t cols) {
  int64_t x = 0;
  // Means of the 8 horizontal pairs of a and of b: one sample of 8 destination pixels.
  const auto halve = [](uint8x16_t a, uint8x16_t b) {
    return vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(a), b), 2);
  };
  if constexpr (cn == 1) {
    for (; x + 16 <= cols; x += 16) {
      const uint8x16x2_t a = vld1q_u8_x2(s0 + 2 * x), b = vld1q_u8_x2(s1 + 2 * x);
      vst1q_u8(d + x, vcombine_u8(halve(a.val[0], b.val[0]), halve(a.val[1], b.val[1])));
    }
  } else if constexpr (cn == 3) {
    for (; x + 8 <= cols; x += 8) {
      const uint8x16x3_t a = vld3q_u8(s0 + 3 * 2 * x), b = vld3q_u8(s1 + 3 * 2 * x);
      const uint8x8x3_t out = {{halve(a.val[0], b.val[0]), halve(a.val[1], b.val[1]),
                                halve(a.val[2], b.val[2])}};
      vst3_u8(d + 3 * x, out);
    }
  } else {
    // 16 pixels a step: the four 16-byte results go to the store without register moves.
    for (; x + 16 <= cols; x += 16) {
      const uint8x16x4_t a = vld4q_u8(s0 + 4 * 2 * x), b = vld4q_u8(s1 + 4 * 2 * x);
      const uint8x16x4_t c = vld4q_u8(s0 + 4 * 2 * x + 64), e = vld4q_u8(s1 + 4 * 2 * x + 64);
      uint8x16x4_t out;
      out.val[0] = vcombine_u8(halve(a.val[0], b.val[0]), halve(c.val[0], e.val[0]));
      out.val[1] = vcombine_u8(halve(a.val[1], b.val[1]), halve(c.val[1], e.val[1]));
      out.val[2] = vcombine_u8(halve(a.val[2], b.val[2]), halve(c.val[2], e.val[2]));
      out.val[3] = vcombine_u8(halve(a.val[3], b.val[3]), halve(c.val[3], e.val[3]));
      vst4q_u8(d + 4 * x, out);
    }
    for (; x + 8 <= cols; x += 8) {
      const uint8x16x4_t a = vld4q_u8(s0 + 4 * 2 * x), b = vld4q_u8(s1 + 4 * 2 * x);
      const uint8x8x4_t out = {{halve(a.val[0], b.val[0]), halve(a.val[1], b.val[1]),
                                halve(a.val[2], b.val[2]), halve(a.val[3], b.val[3])}};
      vst4_u8(d + 4 * x, out);
    }
  }
  for (; x < cols; ++x)
    for (int k = 0; k < cn; ++k) {
      const int64_t i = 2 * x * cn + k;
      d[x * cn + k] = static_cast<uchar>((s0[i] + s0[i + cn] + s1[i] + s1[i + cn] + 2) >> 2);
    }
}

// Vector plan of the horizontal pass. Destination samples go in blocks of 8 (the last
// block ends at the row's end, overlapping the one before). A block reads a window of 16
// source bytes, or 32 where 16 do not hold every block (stronger downscales); one table
// lookup per half block spreads the left and right source sample of 4 destination samples
// into 16-bit lanes (left, right, left, right, ...), which the weight pairs of the column
// table then multiply and add exactly as the scalar formula. Edge samples (from xlim on)
// take their left sample twice, with the weights (one, 0).
struct ColumnPlan {
  int blocks;
  int* window;     // per block: byte offset of its source bytes
  uint8_t* pick;   // per block 32 lookup indices; 0xFF gives the zero high byte of a lane
};

constexpr int kBlockSamples = 8;
constexpr int kPickBytes = 4 * kBlockSamples;

int columnBlockCount(int W) { return (W + kBlockSamples - 1) / kBlockSamples; }

// First destination sample of block b of W samples.
int64_t blockStart(int b, int W) {
  return std::min<int64_t>(int64_t{b} * kBlockSamples, W - kBlockSamples);
}

// Fills the plan of W samples for windows of Bytes bytes; false when some block needs more
// (downscales beyond about 1.5x with 16 bytes and 3x with 32 for 3 samples a pixel, 2x and
// 4x for 1 or 4) or the row is shorter than a window.
template <int Bytes>
bool planColumns(const int* xofs, int W, int xlim, int cn, int rowBytes, const ColumnPlan& plan) {
  if (W < kBlockSamples || rowBytes < Bytes) return false;
  for (int b = 0; b < plan.blocks; ++b) {
    const int64_t j0 = blockStart(b, W);
    int lo = xofs[j0], hi = 0;
    for (int64_t j = j0; j < j0 + kBlockSamples; ++j) {
      lo = std::min(lo, xofs[j]);
      hi = std::max(hi, xofs[j] + (j < xlim ? cn : 0));
    }
    const int window = std::min(lo, rowBytes - Bytes);
    if (hi - window >= Bytes) return false;
    plan.window[b] = window;
    uint8_t* pick = plan.pick + int64_t{b} * kPickBytes;
    for (int i = 0; i < kBlockSamples; ++i) {
      const int left = xofs[j0 + i] - window;
      pick[4 * i] = static_cast<uint8_t>(left);
      pick[4 * i + 1] = 0xFF;
      pick[4 * i + 2] = static_cast<uint8_t>(j0 + i < xlim ? left + cn : left);
      pick[4 * i + 3] = 0xFF;
    }
  }
  return true;
}

// Eight sums of one block of a row: d[i] = left x alpha[2i] + right x alpha[2i + 1], with
// the block's lookup indices p0, p1 and weight pairs a0, a1.
template <int Bytes>
inline void hresizeBlock(const uchar* s, uint8x16_t p0, uint8x16_t p1, int16x8_t a0,
                         int16x8_t a1, int* d) {
  int16x8_t x0, x1;
  if constexpr (Bytes == 16) {
    const uint8x16_t w = vld1q_u8(s);
    x0 = vreinterpretq_s16_u8(vqtbl1q_u8(w, p0));
    x1 = vreinterpretq_s16_u8(vqtbl1q_u8(w, p1));
  } else {
    const uint8x16x2_t w = vld1q_u8_x2(s);
    x0 = vreinterpretq_s16_u8(vqtbl2q_u8(w, p0));
    x1 = vreinterpretq_s16_u8(vqtbl2q_u8(w, p1));
  }
  vst1q_s32(d, vistrel_pmaddq_s16(x0, a0));
  vst1q_s32(d + 4, vistrel_pmaddq_s16(x1, a1));
}

// The horizontal pass of 1 or 2 source rows by the plan (two rows share the loads of the
// plan). alpha: the column table's weight pairs, (one, 0) from xlim on.
template <int N, int Bytes>
void hresizeRows(const uchar* const* srows, int* const* drows, const ColumnPlan& plan,
                 const short* alpha, int W) {
  // Local copies: the stores must not make the compiler reload them.
  const uchar* const s0 = srows[0];
  const uchar* const s1 = srows[N - 1];
  int* d0 = drows[0];
  int* d1 = drows[N - 1];
  const int* window = plan.window;
  const uint8_t* pick = plan.pick;
  const auto block = [&]() {
    const uint8x16x2_t p = vld1q_u8_x2(pick);
    const int16x8x2_t a = vld1q_s16_x2(alpha);
    const int64_t w = *window;
    hresizeBlock<Bytes>(s0 + w, p.val[0], p.val[1], a.val[0], a.val[1], d0);
    if constexpr (N == 2)
      hresizeBlock<Bytes>(s1 + w, p.val[0], p.val[1], a.val[0], a.val[1], d1);
  };
  for (const int* const last = window + plan.blocks - 1; window != last; ++window) {
    block();
    pick += kPickBytes;
    alpha += 2 * kBlockSamples;
    d0 += kBlockSamples;
    d1 += kBlockSamples;
  }
  // The last block ends at the row's end: back samples before where the loop stopped.
  const int64_t back = int64_t{plan.blocks} * kBlockSamples - W;
  alpha -= 2 * back;
  d0 -= back;
  d1 -= back;
  block();
}

// The horizontal pass of rows k0..1 into their buffers: by the plan with windows of
// Bytes bytes, or by the scalar pass when Bytes is 0.
template <int Bytes>
void hresizeFrom(int k0, const uchar** srows, int** rows, const ColumnPlan& plan,
                 const int* xofs, const short* alpha, int W, int cn, int xlim) {
  if constexpr (Bytes == 0)
    HResizeLinear()(srows + k0, rows + k0, 2 - k0, xofs, alpha, W, cn, xlim, 2048);
  else if (k0 == 0)
    hresizeRows<2, Bytes>(srows, rows, plan, alpha, W);
  else
    hresizeRows<1, Bytes>(srows + 1, rows + 1, plan, alpha, W);
}

template <int cn>
void resizeBilinear(const Mat_<uchar, cn>& src, Mat_<uchar, cn>& dst, bool* ok) {
  if (dst.cols * 2 == src.cols && dst.rows * 2 == src.rows) {
    for (int dy = 0; dy < dst.rows; ++dy)
      halveRows<cn>(src.ptr(2 * dy), src.ptr(2 * dy + 1), dst.ptr(dy), dst.cols);
    *ok = true;
    return;
  }
  const int W = dst.cols * cn;
  const double ky = 1.0 / (static_cast<double>(dst.rows) / src.rows);

  AutoBuffer<uchar, 1032> tables((static_cast<size_t>(W) + dst.rows) * 12);
  uchar* base = tables;
  const size_t bufW = alignSize(static_cast<size_t>(W), 16);
  AutoBuffer<int, 264> rowsBuf(bufW * 2);
  if (base == nullptr || static_cast<int*>(rowsBuf) == nullptr) {
    *ok = false;
    return;
  }
  int* xofs = reinterpret_cast<int*>(base);
  int* yofs = xofs + W;
  short* alpha = reinterpret_cast<short*>(yofs + dst.rows);
  short* beta = alpha + 2 * W;

  const int xlim = linearColumnTable(src.cols, dst.cols, cn, xofs, alpha);
  for (int dy = 0; dy < dst.rows; ++dy) {
    float fy = static_cast<float>((dy + 0.5) * ky - 0.5);
    const int sy = floorToInt(fy);
    fy -= static_cast<float>(sy);
    yofs[dy] = sy;
    beta[2 * dy] = saturateToShort((1.f - fy) * 2048.f);
    beta[2 * dy + 1] = saturateToShort(fy * 2048.f);
  }

  // The vector plan: 36 bytes a block, as ints.
  const int blocks = columnBlockCount(W);
  AutoBuffer<int, 144> planBuf(static_cast<size_t>(blocks) * (1 + kPickBytes / 4));
  if (static_cast<int*>(planBuf) == nullptr) {
    *ok = false;
    return;
  }
  const ColumnPlan plan{blocks, planBuf + static_cast<size_t>(blocks) * kPickBytes / 4,
                        reinterpret_cast<uint8_t*>(static_cast<int*>(planBuf))};
  const int rowBytes = src.cols * cn;
  const int windowBytes = planColumns<16>(xofs, W, xlim * cn, cn, rowBytes, plan)   ? 16
                          : planColumns<32>(xofs, W, xlim * cn, cn, rowBytes, plan) ? 32
                                                                                    : 0;
  const VResizeLinear vresize;
  int* rows[2] = {static_cast<int*>(rowsBuf), static_cast<int*>(rowsBuf) + bufW};
  int held[2] = {-1, -1};
  for (int dy = 0; dy < dst.rows; ++dy) {
    const int want[2] = {std::min(std::max(yofs[dy], 0), src.rows - 1),
                         std::min(std::max(yofs[dy] + 1, 0), src.rows - 1)};
    // The lower row of the last destination row is usually this one's upper row.
    if (held[0] != want[0] && held[1] == want[0]) {
      std::swap(rows[0], rows[1]);
      std::swap(held[0], held[1]);
    }
    // At the bottom edge both rows are the last source row: copied, not computed again.
    if (want[1] == want[0] && held[0] == want[0] && held[1] != want[1]) {
      std::memcpy(rows[1], rows[0], static_cast<size_t>(W) * sizeof(int));
      held[1] = want[1];
    }
    // Rows to compute: both, the lower one or none.
    const int k0 = held[0] != want[0] ? 0 : held[1] != want[1] ? 1 : 2;
    const uchar* srows[2] = {src.ptr(want[0]), src.ptr(want[1])};
    if (k0 < 2) {
      if (windowBytes == 16)
        hresizeFrom<16>(k0, srows, rows, plan, xofs, alpha, W, cn, xlim * cn);
      else if (windowBytes == 32)
        hresizeFrom<32>(k0, srows, rows, plan, xofs, alpha, W, cn, xlim * cn);
      else
        hresizeFrom<0>(k0, srows, rows, plan, xofs, alpha, W, cn, xlim * cn);
    }
    held[0] = want[0];
    held[1] = want[1];
    const int* vrows[2] = {rows[0], rows[1]};
    vresize(vrows, dst.ptr(dy), beta + 2 * dy, W);
  }
  *ok = true;
}

}  // namespace

template <typename T, int cn>
int resize(const Mat_<T, cn>& src, Mat_<T, cn>& dst, int interpolation) {
  static_assert(sizeof(T) == 1, "resize scales 8-bit images");
  static const char* const kFunc = "resize";
  ZV_CHECK((interpolation >= 0) && (interpolation < 5), kFunc);
  ZV_CHECK((src.rows >= 4 && src.cols >= 4) && (dst.rows >= 4 && dst.cols >= 4), kFunc);
  ZV_CHECK(src.data != 0L && dst.data != 0L, kFunc);
  ZV_CHECK(src.channels == cn && dst.channels == cn, kFunc);
  if (src.cols == dst.cols && src.rows == dst.rows) {
    if (dst.data != src.data) src.copyTo(dst, Rect_<int>());
    return 0;
  }
  bool ok = false;
  if (interpolation == INTER_NEAREST)
    resizeNearest<cn>(src, dst, &ok);
  else if (interpolation == INTER_LINEAR)
    resizeBilinear<cn>(src, dst, &ok);
  else
    return IMGPROC_NOT_IMPLEMENTED;
  return ok ? 0 : checkFailed("scratch allocation", kFunc, __LINE__);
}

#define ZV_CVT(scn, dcn) \
  template int cvtColor<uchar, scn, dcn>(const Mat_<uchar, scn>&, Mat_<uchar, dcn>&, int);
ZV_CVT(1, 1)
ZV_CVT(1, 3)
ZV_CVT(1, 4)
ZV_CVT(3, 1)
ZV_CVT(3, 3)
ZV_CVT(3, 4)
ZV_CVT(4, 1)
ZV_CVT(4, 3)
ZV_CVT(4, 4)
#undef ZV_CVT

template int resize<uchar, 1>(const Mat_<uchar, 1>&, Mat_<uchar, 1>&, int);
template int resize<uchar, 3>(const Mat_<uchar, 3>&, Mat_<uchar, 3>&, int);
template int resize<uchar, 4>(const Mat_<uchar, 4>&, Mat_<uchar, 4>&, int);

}  // namespace zv_tinycv
