// The convolution implementations, each as a whole layer against a
// double-accumulation reference on shapes that hit its tiles and tails: channels
// that are not multiples of 4, widths around the 14/8/4-pixel blocks, strides with
// pads, dilation, groups and every post-operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/arm/arm_conv_layer_c3.h"
#include "engine/arm/arm_conv_layer_common.h"
#include "engine/arm/arm_conv_layer_depthwise.h"
#include "tests/engine/arm/conv_test_util.h"

namespace vekliveness {
namespace {

using namespace testing_util;

// Shared by the generic and C3 tables: one fresh run and one implementation object per geometry,
// with no accelerator choice in between.
template <typename Impl>
void RunAndCompare(const ConvCase& geometry) {
  SCOPED_TRACE(testing::Message() << geometry);
  ConvRun r(geometry);
  Impl acc;
  Status s = r.Run(&acc);
  ASSERT_EQ(s, 0) << s.description();
  ExpectMatchesReference(r);
}

TEST(ArmConvCommon, MatchesReference) {
  const ConvCase rows[] = {
      {"one 14-pixel tile", 1, 4, 4, 5, 14, 3, 3, 1, 1, 1, 1, 1, 1},
      {"14 + single pixel", 1, 5, 6, 4, 15, 3, 3, 1, 1, 1, 1, 1, 1},
      {"8 + 4 + single", 1, 6, 5, 3, 13, 3, 3, 1, 1, 1, 1, 1, 1},
      {"two tiles, 8 + 4 + 3 singles", 1, 7, 9, 3, 29 + 14, 1, 3, 1, 1, 0, 1, 0, 1},
      {"widths 1..3: singles only", 1, 3, 2, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1},
      {"one channel, 7x7", 1, 1, 1, 9, 10, 7, 7, 1, 1, 3, 3, 3, 3},
      {"stride 2 with pads", 2, 8, 12, 11, 17, 3, 3, 2, 2, 1, 1, 1, 1},
      {"stride 2, 5x5, uneven pads", 1, 5, 7, 12, 31, 5, 5, 2, 2, 2, 1, 1, 2},
      {"dilation 2", 1, 4, 8, 12, 20, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
      {"dilation 3 by 1, stride 1 by 2", 1, 9, 4, 13, 21, 3, 5, 1, 2, 3, 2, 3, 2, 3, 1},
      {"right pad wider than the kernel reach", 1, 4, 4, 4, 4, 3, 3, 1, 1, 0, 0, 0, 18},
      {"rows wholly in the top and bottom pads", 1, 4, 5, 2, 6, 3, 3, 1, 1, 4, 1, 4, 1},
      {"groups of 3 channels: repacked in and out", 1, 6, 6, 5, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2},
      {"groups of 4 channels: in place", 2, 8, 8, 5, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2},
      {"3 groups, 2 in and 5 out each", 1, 6, 15, 6, 7, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 3},
      {"ReLU", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {"ReLU6", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
      {"x sigmoid(x), fast", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 256},
      {"x sigmoid(x), accurate at high precision", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 256, true, true},
      {"activation 3 means none", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3},
  };
  // The generic code is driven directly, so every row reaches it whatever the accelerator would
  // pick.
  for (const ConvCase& geometry : rows) RunAndCompare<ArmConvLayerCommon>(geometry);
}

// The output widths target the 14-pixel blocks. For example, the stride-2 row has a 13 x 29 input
// with pads 1, giving (13 + 2 - 3) / 2 + 1 = 7 rows and (29 + 2 - 3) / 2 + 1 = 15 columns.
TEST(ArmConvC3, MatchesReference) {
  const ConvCase rows[] = {
      {"1x1", 1, 3, 8, 5, 9, 1, 1},
      {"3x3, pads 1: window column 0 and row 0 zero", 1, 3, 16, 7, 14, 3, 3, 1, 1, 1, 1, 1, 1},
      {"ow 21: 14-pixel block and 7 singles", 1, 3, 5, 4, 21, 3, 3, 1, 1, 1, 1, 1, 1},
      {"ow 22: 14 and 8", 2, 3, 4, 3, 22, 3, 3, 1, 1, 1, 1, 1, 1},
      {"ow 30: 14, 14 and 2 singles", 1, 3, 7, 3, 30, 3, 3, 1, 1, 1, 1, 1, 1},
      {"stride 2 with pads, oc 5", 1, 3, 5, 13, 29, 3, 3, 2, 2, 1, 1, 1, 1},
      {"dilation 2, 3x3", 1, 3, 8, 11, 20, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
      {"5x5 stride 2, uneven pads", 1, 3, 6, 12, 17, 5, 5, 2, 2, 2, 1, 1, 2},
      {"right pad past the kernel reach", 1, 3, 4, 3, 3, 3, 3, 1, 1, 0, 0, 0, 9},
      {"ReLU6", 1, 3, 8, 6, 15, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
  };
  for (const ConvCase& geometry : rows) RunAndCompare<ArmConvLayerC3>(geometry);
}

// The depthwise layers: each row's geometry covers the inner rectangle's four-pixel
// blocks and single-pixel tail, and border strips of every width.
const std::vector<ConvCase>& DepthwiseCases() {
  // Built once on first use and shared by the reference test and the bit-exact test. Each row sets
  // the group equal to the channel count.
  static const std::vector<ConvCase> rows = {
      {"3x3, no pads: all inner", 1, 4, 4, 8, 10, 3, 3, 1, 1, 0, 0, 0, 0, 1, 1, 4},
      {"3x3, pads 1: one-pixel frame by the border pass", 1, 8, 8, 9, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 8},
      {"3x3, dilation 2, pads 2", 1, 4, 4, 11, 12, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 4},
      {"2x2 input smaller than the reach: all border", 1, 4, 4, 2, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4},
      {"6 channels, inner width 6: a block of 4 and 2 singles", 1, 6, 6, 5, 8, 3, 3, 1, 1, 0, 0, 0, 0, 1, 1, 6},
      {"5x5 stride 2 with pads", 2, 5, 5, 15, 17, 5, 5, 2, 2, 2, 2, 2, 2, 1, 1, 5},
      {"5x5 dilation 2 by 1", 1, 7, 7, 13, 14, 5, 5, 1, 1, 4, 2, 4, 2, 2, 1, 7},
      {"3x3 stride 2, pads 1, ReLU", 1, 16, 16, 14, 14, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 16, 1},
      {"1x1", 1, 3, 3, 4, 7, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 3},
      {"7x1 kernel", 1, 4, 4, 9, 5, 7, 1, 1, 1, 3, 0, 3, 0, 1, 1, 4},
      {"x sigmoid(x)", 1, 9, 9, 6, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 9, 256},
      {"pads 3 around 4x4: the outer frame's windows lie wholly in the padding", 1, 4, 4, 4, 4, 3, 3, 1, 1, 3, 3, 3,
       3, 1, 1, 4, 1},
      {"stride 2, pads 4: every other border window in the padding", 1, 8, 8, 3, 5, 3, 3, 2, 2, 4, 4, 4, 4, 1, 1, 8},
      {"dilation 3 over 2 pixels: windows straddle the input", 1, 4, 4, 2, 2, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 4},
      {"3x3 pads 1, strips of 3 to 7 pixels", 2, 4, 4, 5, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4},
      {"3x3 pads 1, inner width 1", 1, 4, 4, 5, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4},
      {"3x3 pads 1, inner width 2", 1, 8, 8, 3, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 8},
      {"3x3 pads 1, inner width 7: 4 and 3 singles", 1, 4, 4, 12, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4},
      {"3x3 pads 2 by 1, uneven: two-pixel frames", 1, 4, 4, 10, 11, 3, 3, 1, 1, 2, 1, 0, 2, 1, 1, 4},
      {"5x5 pads 2 on a 20 x 22 plane: long strips with two clipped rows", 1, 4, 4, 20, 22, 5, 5, 1, 1, 2, 2, 2, 2, 1,
       1, 4},
      {"3x5 kernel, stride 2 by 1, pads 1 by 2", 1, 4, 4, 9, 17, 3, 5, 2, 1, 1, 2, 1, 2, 1, 1, 4},
      {"3x3 stride 3, pads 2: windows skip the edge", 1, 4, 4, 13, 16, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 4},
  };
  return rows;
}

TEST(ArmConvDepthwise, MatchesReference) {
  for (const ConvCase& geometry : DepthwiseCases()) RunAndCompare<ArmConvLayerDepthwise>(geometry);
}

// The depthwise output bit for bit: inner-rectangle pixels of whole four-pixel blocks sum
// fused, the rest of each inner row with each product rounded, border pixels fused over
// their clipped windows, all in the order kernel row, then column, from zero; then the bias.
float DepthwisePlain(const ConvCase& s, const ConvData& d, int n, int c, int y, int x) {
  // l, t, r and b bound the inner rectangle: the first output column and row whose window starts
  // inside the input, and the end past which the window's reach of kernel size times dilation runs
  // off the input.
  const int oh = s.oh(), ow = s.ow();
  int l = 0, t = 0, r = ow, b = oh;
  while (l < ow && l * s.sx - s.pad_l < 0) ++l;
  while (t < oh && t * s.sy - s.pad_t < 0) ++t;
  // Clamping keeps an empty inner rectangle at zero width rather than negative, so every pixel is
  // then a border pixel.
  r = std::max(r, l);
  b = std::max(b, t);
  while (r > l && (r - 1) * s.sx - s.pad_l + s.kw * s.dx > s.iw) --r;
  while (b > t && (b - 1) * s.sy - s.pad_t + s.kh * s.dy > s.ih) --b;
  // For example, a 3x3 kernel with pads 1 on a 13-wide input gives l = 1 and r = 12. That is an
  // inner width of 11: 8 fused pixels in two blocks, then 3 with rounded products.
  const bool inner = y >= t && y < b && x >= l && x < r;
  // Border pixels are always fused; inner pixels are fused only within whole blocks of 4 counted
  // from l.
  const bool fused = !inner || x - l < (r - l) / 4 * 4;
  float acc = 0.f;
  for (int fy = 0; fy < s.kh; ++fy) {
    for (int fx = 0; fx < s.kw; ++fx) {
      const int iy = y * s.sy - s.pad_t + fy * s.dy, ix = x * s.sx - s.pad_l + fx * s.dx;
      // Taps outside the input are skipped, which clips the window at the border instead of adding
      // zero products.
      if (iy < 0 || iy >= s.ih || ix < 0 || ix >= s.iw) continue;
      // The input and filter are indexed plainly, one filter plane per channel, as the group
      // equals the channel count.
      const float a = d.input[size_t(((n * s.ic + c) * s.ih + iy) * s.iw + ix)];
      const float w = d.filter[size_t((c * s.kh + fy) * s.kw + fx)];
      // std::fma rounds once per tap, while the plain form rounds the product and the sum
      // separately, so the two can differ in the last bit.
      acc = fused ? std::fma(a, w, acc) : acc + a * w;
    }
  }
  // The bias is added after the whole window, as a separate rounding.
  return acc + d.bias[size_t(c)];
}

TEST(ArmConvDepthwise, BitsFollowTheBlockAndBorderOrder) {
  for (ConvCase geometry : DepthwiseCases()) {
    // The activation is cleared so that no post-operation alters the bits being compared.
    geometry.activation = 0;
    SCOPED_TRACE(testing::Message() << geometry);
    ConvRun r(geometry);
    ArmConvLayerDepthwise acc;
    ASSERT_EQ(r.Run(&acc), 0);
    const auto got = Read(r.out.get());
    const int oh = geometry.oh(), ow = geometry.ow();
    // at walks the read output in image, channel, row, column order, matching the nested loops.
    size_t at = 0;
    for (int n = 0; n < geometry.n; ++n)
      for (int c = 0; c < geometry.oc; ++c)
        for (int y = 0; y < oh; ++y)
          for (int x = 0; x < ow; ++x, ++at) {
            const float want = DepthwisePlain(geometry, r.data, n, c, y, x);
            // The four-byte memcmp compares bit patterns, stricter than a float equality check.
            ASSERT_EQ(0, std::memcmp(&got[at], &want, 4))
                << "image " << n << " channel " << c << " pixel (" << y << ", " << x << "): " << got[at] << " vs "
                << want;
          }
  }
}

}  // namespace
}  // namespace vekliveness
