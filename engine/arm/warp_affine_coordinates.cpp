/*
 * Builds the process-wide bilinear weight table once, and for each warp call carves the calling
 * thread's warp scratch into coordinate terms and one row of results. The constructor inverts the
 * matrix and fills CX, CY per column and RX, RY per row, in 1/1024 pixel. ComputeRow adds a row's
 * terms to each column's and splits the sums into integer positions and 1/32 fractions. It then
 * overwrites offset, weight index, sx, sy and class with that row's values. Every member except
 * ok() needs ok() to be true first.
 */
#include "engine/arm/warp_affine_coordinates.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/core/mat_utils.h"
#include "vistrel_neon.h"

namespace vekliveness {
namespace {

alignas(16) int16_t g_weights[1024 * 4];
std::once_flag g_weights_once;

// Rounds half away from zero, then saturates to int16, so a full weight of 32768 becomes 32767.
int16_t SaturatedRound(float v) {
  const float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int>(r));
}

void BuildWeights() {
  float pairs[64];
  // pairs[2f] and pairs[2f + 1] are the two one-dimensional weights of step f, for 32 steps.
  InitBilinearWeights(pairs, 32);
  for (int fy = 0; fy < 32; ++fy) {
    for (int fx = 0; fx < 32; ++fx) {
      int16_t* e = g_weights + (fy * 32 + fx) * 4;
      const float v0 = pairs[2 * fy], v1 = pairs[2 * fy + 1];
      const float h0 = pairs[2 * fx], h1 = pairs[2 * fx + 1];
      e[0] = SaturatedRound(v0 * h0 * 32768.0f);
      e[1] = SaturatedRound(v0 * h1 * 32768.0f);
      e[2] = SaturatedRound(v1 * h0 * 32768.0f);
      e[3] = SaturatedRound(v1 * h1 * 32768.0f);
      // The rounding error of the four products goes into e[3], so every entry sums to exactly
      // 32768; entry 0 has e[0] saturated to 32767 and gets e[3] = 1 here.
      const int sum = e[0] + e[1] + e[2] + e[3];
      e[3] = static_cast<int16_t>(e[3] + (32768 - sum));
    }
  }
}

// Rounds half away from zero and saturates to int32; NaN gives INT32_MIN.
int32_t Fixed(double v) {
  if (!(v == v)) return std::numeric_limits<int32_t>::min();
  const double r = std::trunc(v >= 0.0 ? v + 0.5 : v - 0.5);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int32_t SaturatingAdd(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(s);
}

}  // namespace

const int16_t* WarpWeightTable() {
  std::call_once(g_weights_once, BuildWeights);
  return g_weights;
}

// Terms: CX, CY per column, RX, RY per row; row scratch: offset, weight index, sx,
// sy per column and one class byte per column.
WarpRowPositions::WarpRowPositions(const float* matrix, int dw, int dh)
    : scratch_(ScratchSlot::kWarp,
               (6 * static_cast<size_t>(dw) + 2 * static_cast<size_t>(dh)) * 4 + static_cast<size_t>(dw)),
      dw_(dw) {
  const size_t w = static_cast<size_t>(dw), h = static_cast<size_t>(dh);
  // Without scratch the pointers stay unset; callers check ok() and return before using any other
  // member.
  if (scratch_.data() == nullptr) return;
  // In int32 units: cx, cy (dw each), rx, ry (dh each), offset, index, sx, sy (dw each), then dw
  // class bytes, which is the size requested above.
  cx_ = static_cast<int32_t*>(scratch_.data());
  cy_ = cx_ + w;
  rx_ = cy_ + w;
  ry_ = rx_ + h;
  offset_ = ry_ + h;
  index_ = offset_ + w;
  sx_ = index_ + w;
  sy_ = sx_ + w;
  cls_ = reinterpret_cast<uint8_t*>(sy_ + w);

  double a[6];
  InverseOfAffine2x3(matrix, a);
  for (int x = 0; x < dw; ++x) {
    // Example: a00 = 0.5 at x = 3 gives 1536, i.e. 1.5 pixels.
    cx_[x] = Fixed(1024.0 * (a[0] * x));
    cy_[x] = Fixed(1024.0 * (a[3] * x));
  }
  for (int y = 0; y < dh; ++y) {
    rx_[y] = Fixed(1024.0 * std::fma(a[1], y, a[2]));
    ry_[y] = Fixed(1024.0 * std::fma(a[4], y, a[5]));
  }
}

// 16 is half of a 1/32 step (32 units), so the later >> 5 rounds to the nearest 1/32 rather than
// truncating.
int32_t WarpRowPositions::rx16(int y) const { return SaturatingAdd(rx_[y], 16); }
int32_t WarpRowPositions::ry16(int y) const { return SaturatingAdd(ry_[y], 16); }

bool WarpRowPositions::RowInside(int y, int sw, int sh) const {
  for (int x : {0, dw_ - 1}) {
    // Saturates like ComputeRow's vqaddq_s32, so the verdict agrees with the classes of the two
    // end columns; with dw 1 both checks use column 0.
    const int32_t sx = SaturatingAdd(cx_[x], rx16(y)) >> 10;
    const int32_t sy = SaturatingAdd(cy_[x], ry16(y)) >> 10;
    if (sx < 0 || sx > sw - 2 || sy < 0 || sy > sh - 2) return false;
  }
  return true;
}

void WarpRowPositions::ComputeRow(int y, int sw, int sh, int ch, int32_t image_offset) {
  const int32x4_t rx = vdupq_n_s32(rx16(y));
  const int32x4_t ry = vdupq_n_s32(ry16(y));
  // Signed limits: a source narrower than 2 has no inside column.
  const int32x4_t zero = vdupq_n_s32(0), minus_one = vdupq_n_s32(-1);
  const int32x4_t x_in = vdupq_n_s32(sw - 2), y_in = vdupq_n_s32(sh - 2);
  const int32x4_t x_edge = vdupq_n_s32(sw - 1), y_edge = vdupq_n_s32(sh - 1);
  const int32x4_t base = vdupq_n_s32(image_offset);
  const int32_t row_step = sw * ch;
  int x = 0;
  auto block = [&](int at) {
    const int32x4_t X = vqaddq_s32(vld1q_s32(cx_ + at), rx);
    const int32x4_t Y = vqaddq_s32(vld1q_s32(cy_ + at), ry);
    const int32x4_t sx = vshrq_n_s32(X, 10), sy = vshrq_n_s32(Y, 10);
    const int32x4_t fx = vandq_s32(vshrq_n_s32(X, 5), vdupq_n_s32(31));
    const int32x4_t fy = vandq_s32(vshrq_n_s32(Y, 5), vdupq_n_s32(31));
    vst1q_s32(index_ + at, vorrq_s32(vshlq_n_s32(fy, 5), fx));
    vst1q_s32(offset_ + at, vmlaq_n_s32(vmlaq_n_s32(base, sy, row_step), sx, ch));
    vst1q_s32(sx_ + at, sx);
    vst1q_s32(sy_ + at, sy);
    const uint32x4_t inside = vandq_u32(vandq_u32(vcgeq_s32(sx, zero), vcleq_s32(sx, x_in)),
                                        vandq_u32(vcgeq_s32(sy, zero), vcleq_s32(sy, y_in)));
    const uint32x4_t near = vandq_u32(vandq_u32(vcgeq_s32(sx, minus_one), vcleq_s32(sx, x_edge)),
                                      vandq_u32(vcgeq_s32(sy, minus_one), vcleq_s32(sy, y_edge)));
    // 2 inside, 1 edge, 0 outside (inside implies near).
    const uint32x4_t cls = vsubq_u32(vdupq_n_u32(0), vaddq_u32(inside, near));
    const uint16x4_t narrow = vmovn_u32(cls);
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(narrow, narrow));
    const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
    std::memcpy(cls_ + at, &four, 4);
  };
  for (; x + 4 <= dw_; x += 4) block(x);
  if (x < dw_) {
    if (dw_ >= 4) {
      // With dw 6, this writes columns 2..5, so columns 2 and 3 are written again with equal
      // values.
      block(dw_ - 4);  // recomputes a few columns identically
    } else {
      // Fewer than 4 columns: one by one with the same arithmetic.
      for (; x < dw_; ++x) {
        const int32_t xs = SaturatingAdd(cx_[x], rx16(y));
        const int32_t ys = SaturatingAdd(cy_[x], ry16(y));
        sx_[x] = xs >> 10;
        sy_[x] = ys >> 10;
        index_[x] = (((ys >> 5) & 31) << 5) | ((xs >> 5) & 31);
        offset_[x] = static_cast<int32_t>((static_cast<int64_t>(sy_[x]) * sw + sx_[x]) * ch) + image_offset;
        const bool inside = sx_[x] >= 0 && sx_[x] <= sw - 2 && sy_[x] >= 0 && sy_[x] <= sh - 2;
        const bool near = sx_[x] >= -1 && sx_[x] <= sw - 1 && sy_[x] >= -1 && sy_[x] <= sh - 1;
        cls_[x] = static_cast<uint8_t>(inside + near);
      }
    }
  }
}

}  // namespace vekliveness
