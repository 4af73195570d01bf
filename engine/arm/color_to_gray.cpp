/*
 * Converts packed three- or four-byte colour pixels to one gray byte each. ToGray treats rows x
 * width as one run of pixels: it converts eight at a time with de-interleaving NEON loads and
 * finishes any remainder in scalar code. The four public functions only choose the bytes per pixel
 * and where blue sits.
 */
#include "engine/arm/color_to_gray.h"

#include <cmath>

#include "engine/arm/four_lane_float.h"
#include "vistrel_neon.h"

namespace vekliveness {
namespace {

// Widens u16 lanes to u32 and converts to float, exactly for byte values.
inline float32x4_t Floats(uint16x4_t v) { return vcvtq_f32_u32(vmovl_u16(v)); }

// ((B x wb) + (G x wg)) + (R x wr) for 4 pixels, each product rounded.
inline uint32x4_t Gray4(uint16x4_t b, uint16x4_t g, uint16x4_t r) {
  const FourLaneFloat sum = (FourLaneFloat(Floats(b)) * FourLaneFloat(0.114f) +
                             FourLaneFloat(Floats(g)) * FourLaneFloat(0.587f)) +
                            FourLaneFloat(Floats(r)) * FourLaneFloat(0.299f);
  // The conversion truncates toward zero, like the cast in the scalar path.
  return vcvtq_u32_f32(sum.vector());
}

inline void Store8(uint8x8_t b8, uint8x8_t g8, uint8x8_t r8, uint8_t* out) {
  const uint16x8_t b = vmovl_u8(b8), g = vmovl_u8(g8), r = vmovl_u8(r8);
  const uint32x4_t lo = Gray4(vget_low_u16(b), vget_low_u16(g), vget_low_u16(r));
  const uint32x4_t hi = Gray4(vget_high_u16(b), vget_high_u16(g), vget_high_u16(r));
  // Two narrowing steps, 32 to 16 and 16 to 8 bits, pack the eight results into one 8-byte store.
  vst1_u8(out, vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi))));
}

// kBpp bytes per pixel, blue at byte kBlue (0 or 2), red at 2 - kBlue.
template <int kBpp, int kBlue>
void ToGray(const uint8_t* src, uint8_t* dst, int rows, int width) {
  if (rows < 1 || width < 1) return;
  const int64_t n = static_cast<int64_t>(rows) * width;
  // Rounds the pixel count down to a multiple of 8; n 21 gives 16 vector pixels.
  const int64_t blocks = n & ~int64_t{7};
  for (int64_t i = 0; i < blocks; i += 8) {
    if (kBpp == 3) {
      // vld3_u8 splits eight pixels into one lane group per byte position; with four bytes, val[3]
      // is loaded but ignored.
      const uint8x8x3_t px = vld3_u8(src + i * 3);
      Store8(px.val[kBlue], px.val[1], px.val[2 - kBlue], dst + i);
    } else {
      const uint8x8x4_t px = vld4_u8(src + i * 4);
      Store8(px.val[kBlue], px.val[1], px.val[2 - kBlue], dst + i);
    }
  }
  if (blocks == n) return;
  // The scalar part also redoes the last vector block.
  for (int64_t i = blocks >= 8 ? blocks - 8 : 0; i < n; ++i) {
    const uint8_t* p = src + i * kBpp;
    const double partial = std::fma(p[kBlue], 0.114, p[1] * 0.587);
    const float gray = static_cast<float>(std::fma(p[2 - kBlue], 0.299, partial));
    dst[i] = static_cast<uint8_t>(static_cast<unsigned>(gray));
  }
}

}  // namespace

void ConvertBGRToGray(const uint8_t* src, uint8_t* dst, int rows, int width) {
  ToGray<3, 0>(src, dst, rows, width);
}
void ConvertBGRAToGray(const uint8_t* src, uint8_t* dst, int rows, int width) {
  ToGray<4, 0>(src, dst, rows, width);
}
void ConvertRGBToGray(const uint8_t* src, uint8_t* dst, int rows, int width) {
  ToGray<3, 2>(src, dst, rows, width);
}
void ConvertRGBAToGray(const uint8_t* src, uint8_t* dst, int rows, int width) {
  ToGray<4, 2>(src, dst, rows, width);
}

}  // namespace vekliveness
