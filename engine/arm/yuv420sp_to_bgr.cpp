#include "engine/arm/yuv420sp_to_bgr.h"

#include "engine/core/reference_kernels.h"
#include "vistrel_neon.h"

namespace vekliveness {
namespace {

struct ChromaTerms {
  int16x8_t r, g, b;  // 102 v, -52 v - 25 u, 129 u for 8 pixels (each pair twice)
};

// Four chroma pairs -> the terms of 8 columns. Every intermediate fits 16 bits.
inline ChromaTerms TermsOf(const uint8_t* chroma, bool u_first) {
  const uint8x8_t c = vmin_u8(vld1_u8(chroma), vdup_n_u8(240));
  const int16x8_t centred = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(c)), vdupq_n_s16(128));
  const int16x8_t first = vtrn1q_s16(centred, centred);   // pair byte 0, each twice
  const int16x8_t second = vtrn2q_s16(centred, centred);  // pair byte 1, each twice
  const int16x8_t u = u_first ? first : second;
  const int16x8_t v = u_first ? second : first;
  ChromaTerms t;
  t.r = vmulq_n_s16(v, 102);
  t.g = vmlaq_n_s16(vmulq_n_s16(v, -52), u, -25);
  t.b = vmulq_n_s16(u, 129);
  return t;
}

template <int kOut>
inline void StoreRow8(const uint8_t* luma, uint8_t* out, const ChromaTerms& t) {
  const int16x8_t y = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(luma)));
  const int16x8_t base = vmlaq_n_s16(vdupq_n_s16(-1135), y, 74);
  const uint8x8_t b = vqshrun_n_s16(vaddq_s16(base, t.b), 6);
  const uint8x8_t g = vqshrun_n_s16(vaddq_s16(base, t.g), 6);
  const uint8x8_t r = vqshrun_n_s16(vaddq_s16(base, t.r), 6);
  if (kOut == 3) {
    uint8x8x3_t px = {{b, g, r}};
    vst3_u8(out, px);
  } else {
    uint8x8x4_t px = {{b, g, r, vdup_n_u8(255)}};
    vst4_u8(out, px);
  }
}

// Columns [0, width) of two rows sharing a chroma row: 8 columns per vector step
// (the last step moved back to end at the last even column, recomputing a few
// pixels identically); an odd last column and rows narrower than 8 go to the scalar
// row pair, started where it picks the same chroma pairs as for the whole row.
template <int kOut>
void RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* chroma, uint8_t* out0,
             uint8_t* out1, int width, bool u_first) {
  const int even = width & ~1;
  int tail = 0;
  if (even >= 8) {
    for (int x = 0;; x += 8) {
      if (x + 8 > even) x = even - 8;
      const ChromaTerms t = TermsOf(chroma + x, u_first);
      StoreRow8<kOut>(y0 + x, out0 + x * kOut, t);
      StoreRow8<kOut>(y1 + x, out1 + x * kOut, t);
      if (x + 8 == even) break;
    }
    tail = width > even ? even - 2 : width;
  }
  if (tail < width)
    SemiPlanarRowPairToBGR(y0 + tail, y1 + tail, chroma + tail, out0 + tail * kOut,
                           out1 + tail * kOut, width - tail, u_first, kOut);
}

template <int kOut>
void Convert(const uint8_t* src, uint8_t* dst, int rows, int width, bool u_first) {
  if (rows < 1 || width < 1) return;
  const int64_t w = width;
  const uint8_t* chroma_plane = src + rows * w;
  const int chroma_rows = rows / 2;
  static const uint8_t kNeutral[16] = {128, 128, 128, 128, 128, 128, 128, 128,
                                       128, 128, 128, 128, 128, 128, 128, 128};
  for (int r = 0; r < rows; r += 2) {
    const int last = r + 1 < rows ? r + 1 : r;  // an odd last row pairs with itself
    const int ci = r / 2 < chroma_rows ? r / 2 : chroma_rows - 1;
    uint8_t* out0 = dst + r * w * kOut;
    uint8_t* out1 = dst + last * w * kOut;
    if (ci >= 0) {
      RowPair<kOut>(src + r * w, src + last * w, chroma_plane + ci * w, out0, out1, width, u_first);
    } else {
      // One row and no chroma row: neutral chroma, 8 columns at a time.
      for (int x = 0; x < width; x += 8) {
        const int n = width - x < 8 ? width - x : 8;
        RowPair<kOut>(src + x, src + x, kNeutral, out0 + x * kOut, out0 + x * kOut, n, u_first);
      }
    }
  }
}

}  // namespace

void ConvertNV12ToBGR(const uint8_t* src, uint8_t* dst, int rows, int width) {
  Convert<3>(src, dst, rows, width, true);
}
void ConvertNV12ToBGRA(const uint8_t* src, uint8_t* dst, int rows, int width) {
  Convert<4>(src, dst, rows, width, true);
}
void ConvertNV21ToBGR(const uint8_t* src, uint8_t* dst, int rows, int width) {
  Convert<3>(src, dst, rows, width, false);
}
void ConvertNV21ToBGRA(const uint8_t* src, uint8_t* dst, int rows, int width) {
  Convert<4>(src, dst, rows, width, false);
}

}  // namespace vekliveness
