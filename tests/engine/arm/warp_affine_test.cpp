// Affine warp: the weight table, the worked values, the border classes, and every
// kernel against a plain per-pixel reference on sizes that hit the 4-column blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/arm/warp_affine_bilinear.h"
#include "engine/arm/warp_affine_coordinates.h"
#include "engine/arm/warp_affine_nearest.h"
#include "engine/core/mat_utils.h"
#include "tests/engine/arm/image_kernel_util.h"

namespace vekliveness {
namespace {

using image_test::Guarded;
using image_test::Pattern;

// Kernel signature shared by every form: source, batch count, source width and height,
// destination, destination width and height, matrix, border value.
typedef void (*WarpFn)(const uint8_t*, int, int, int, uint8_t*, int, int, const WarpAffineParam&,
                       float);

// One kernel under test: its channel count and which reference path (nearest or bilinear) it must
// match.
struct Form {
  const char* name;
  WarpFn fn;
  int ch;
  bool nearest;
};
const Form kForms[] = {{"WarpAffineBilinearC1", WarpAffineBilinearC1, 1, false},
                       {"WarpAffineBilinearC2", WarpAffineBilinearC2, 2, false},
                       {"WarpAffineBilinearC3", WarpAffineBilinearC3, 3, false},
                       {"WarpAffineBilinearC4", WarpAffineBilinearC4, 4, false},
                       {"WarpAffineNearestC1", WarpAffineNearestC1, 1, true},
                       {"WarpAffineNearestC2", WarpAffineNearestC2, 2, true},
                       {"WarpAffineNearestC3", WarpAffineNearestC3, 3, true},
                       {"WarpAffineNearestC4", WarpAffineNearestC4, 4, true}};

// Packs six floats row by row into the parameter's matrix; the memcpy relies on the matrix holding
// six contiguous floats.
WarpAffineParam Param(float m00, float m01, float m02, float m10, float m11, float m12) {
  WarpAffineParam p;
  const float m[6] = {m00, m01, m02, m10, m11, m12};
  std::memcpy(p.matrix, m, sizeof(m));
  return p;
}

// Rounds half away from zero before truncating, so 2.5 gives 3 and -2.5 gives -3.
int64_t R(double v) { return static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5); }

// The weights by their formula (entry 0 cannot hold 32768).
void Weights(int fx, int fy, int w[4]) {
  // Each weight is 32 times the product of two 5-bit fractions, so the four always sum to 32 * 32
  // * 32 = 32768; for fx = fy = 31 they are 32, 992, 992, 30752.
  w[0] = 32 * (32 - fx) * (32 - fy);
  w[1] = 32 * fx * (32 - fy);
  w[2] = 32 * (32 - fx) * fy;
  w[3] = 32 * fx * fy;
  // With both fractions 0, entry 0 would be 32768, past int16; 32767 plus 1 on the opposite corner
  // keeps the sum at 32768.
  if (fx == 0 && fy == 0) w[0] = 32767, w[3] = 1;
}

// Rounds a Q15 sum to the nearest integer by adding half (16384) before the shift, then clamps to
// 0..255.
uint8_t Byte(int64_t s) {
  const int64_t v = (s + 16384) >> 15;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The definition, pixel by pixel, in 64-bit integers.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, int n, int sw, int sh, int dw,
                               int dh, int ch, const WarpAffineParam& p, float border,
                               bool nearest) {
  double a[6];
  // The kernels take the matrix from source to destination, so the reference walks each
  // destination pixel back through its inverse.
  InverseOfAffine2x3(&p.matrix[0][0], a);
  // A positive border is truncated to an integer and only its low byte is kept: 300.7 gives 300,
  // which is 44 modulo 256; zero or negative gives 0.
  const uint8_t fill = border <= 0 ? 0 : static_cast<uint8_t>(static_cast<uint32_t>(border) & 0xFF);
  // Every output starts as the fill byte, so pixels that are neither inside nor edge need no
  // further write.
  std::vector<uint8_t> out(size_t(n) * dh * dw * ch, fill);
  for (int b = 0; b < n; ++b)
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        // Source position in 1/1024 pixel: the x term and the y-plus-offset term are rounded
        // separately and then summed, and the added 16 is half a 1/32 step, so the shift below
        // rounds to the nearest 1/32. For a shift of 0.5 and x = 1, X = 1024 - 512 + 16 = 528.
        const int64_t X = R(1024.0 * (a[0] * x)) + R(1024.0 * std::fma(a[1], y, a[2])) + 16;
        const int64_t Y = R(1024.0 * (a[3] * x)) + R(1024.0 * std::fma(a[4], y, a[5])) + 16;
        // The shifts floor negative positions: X = -496 gives sx = -1 and fx = 16.
        const int64_t sx = X >> 10, sy = Y >> 10;
        const int fx = static_cast<int>((X >> 5) & 31), fy = static_cast<int>((Y >> 5) & 31);
        // Inside: all four neighbours lie in the source.
        const bool inside = sx >= 0 && sx <= sw - 2 && sy >= 0 && sy <= sh - 2;
        // Edge: the 2 x 2 patch overlaps the source only in part, with its top-left corner no
        // further out than -1.
        const bool edge = !inside && sx >= -1 && sx <= sw - 1 && sy >= -1 && sy <= sh - 1;
        uint8_t* px = out.data() + ((size_t(b) * dh + y) * dw + x) * ch;
        auto in = [&](int64_t cx, int64_t cy) { return cx >= 0 && cx < sw && cy >= 0 && cy < sh; };
        // Pixels are interleaved by channel and the images of a batch lie one after another.
        auto at = [&](int64_t cx, int64_t cy, int k) {
          return src[((size_t(b) * sh + cy) * sw + cx) * ch + k];
        };
        if (nearest) {
          // A fraction of 16/32 or more takes the right-hand or lower sample.
          const int64_t cx = sx + (fx >= 16), cy = sy + (fy >= 16);
          // Nearest writes only if the chosen sample is in the image; otherwise the fill byte
          // stays.
          if ((inside || edge) && in(cx, cy))
            for (int k = 0; k < ch; ++k) px[k] = at(cx, cy, k);
          continue;
        }
        int w[4];
        Weights(fx, fy, w);
        // Neighbour order matches the weight order: top-left, top-right, bottom-left,
        // bottom-right.
        const int64_t nx[4] = {sx, sx + 1, sx, sx + 1}, ny[4] = {sy, sy, sy + 1, sy + 1};
        for (int k = 0; k < ch; ++k) {
          if (inside) {
            int64_t s = 0;
            // Inside pixels use an exact integer sum.
            for (int i = 0; i < 4; ++i) s += int64_t(w[i]) * at(nx[i], ny[i], k);
            px[k] = Byte(s);
          } else if (edge) {
            // Edge pixels mix in the float border, accumulating through fma and truncating to
            // int32 after every term. For border 100.7 with weights 32767 and 1 on sample 50, the
            // sum is about 3299686, which Byte turns into 101.
            int32_t s = 0;
            for (int i = 0; i < 4; ++i) {
              const float sample = in(nx[i], ny[i]) ? float(at(nx[i], ny[i], k)) : border;
              s = static_cast<int32_t>(std::fma(float(w[i]), sample, float(s)));
            }
            px[k] = Byte(s);
          }
        }
      }
  return out;
}

// Runs one kernel into a guarded destination and reports through guard_ok whether the guard
// survived the writes.
std::vector<uint8_t> Warp(WarpFn fn, const std::vector<uint8_t>& src, int n, int sw, int sh,
                          int dw, int dh, int ch, const WarpAffineParam& p, float border,
                          bool* guard_ok) {
  Guarded dst(size_t(n) * dh * dw * ch);
  fn(src.data(), n, sw, sh, dst.data(), dw, dh, p, border);
  *guard_ok = dst.guard_intact();
  return dst.out();
}

TEST(WarpAffineTest, EveryKernelMatchesTheReferenceOnEveryTail) {
  const WarpAffineParam kMatrices[] = {
      Param(0.61f, -0.35f, 1.3f, 0.35f, 0.61f, -0.7f),  // rotation, shrink, shift
      Param(1.9f, 0.2f, -1.1f, -0.1f, 1.7f, 0.45f),     // enlarge, shear
      Param(1.0f, 0.0f, 0.5f, 0.0f, 1.0f, -0.5f),       // half-pixel shift
      Param(-1.0f, 0.0f, 6.0f, 0.0f, 1.0f, 0.0f),       // mirror
      Param(1.3f, 0.2f, -2.0f, -0.2f, 1.3f, 1.5f),      // crop: whole rows inside
  };
  // Side 1 leaves no inside pixels at all, because sw - 2 is then negative.
  const int kSourceSides[] = {1, 2, 5, 9, 23};
  const int kWidths[] = {1, 2, 3, 4, 5, 7, 8, 9, 17};
  for (const Form& f : kForms)
    for (const WarpAffineParam& m : kMatrices)
      for (int sw : kSourceSides)
        for (int sh : kSourceSides)
          for (int dw : kWidths)
            for (int dh : {1, 3}) {
              // Only width 5 runs a batch of two, so each form also covers the batch stride.
              const int n = dw == 5 ? 2 : 1;
              // The pattern seed changes with the sizes, so each combination sees different data.
              const std::vector<uint8_t> src = Pattern(size_t(n) * sh * sw * f.ch, sw * 5 + dw);
              bool guard = false;
              // A fractional border gives fill byte 37 for outside pixels, while edge pixels mix
              // in the full 37.25.
              const std::vector<uint8_t> got = Warp(f.fn, src, n, sw, sh, dw, dh, f.ch, m, 37.25f, &guard);
              ASSERT_TRUE(guard) << f.name;
              ASSERT_EQ(got, Reference(src, n, sw, sh, dw, dh, f.ch, m, 37.25f, f.nearest))
                  << f.name << " " << sw << "x" << sh << "->" << dw << "x" << dh << " m00 "
                  << m.matrix[0][0];
            }
}

TEST(WarpAffineTest, WeightTableEntries) {
  const int16_t* table = WarpWeightTable();
  struct Case {
    int fx, fy;
    int16_t w[4];
  };
  // Entries are four int16 values per fraction pair, stored at index fy * 32 + fx.
  const Case cases[] = {{0, 0, {32767, 0, 0, 1}},
                        {16, 0, {16384, 16384, 0, 0}},
                        {16, 16, {8192, 8192, 8192, 8192}},
                        {31, 31, {32, 992, 992, 30752}}};
  for (const Case& c : cases)
    EXPECT_EQ(std::vector<int16_t>(table + 4 * (c.fy * 32 + c.fx), table + 4 * (c.fy * 32 + c.fx) + 4),
              std::vector<int16_t>(c.w, c.w + 4))
        << c.fx << "," << c.fy;
  // Checks all 1024 entries against the formula, including the (0, 0) exception.
  for (int fy = 0; fy < 32; ++fy)
    for (int fx = 0; fx < 32; ++fx) {
      int w[4];
      Weights(fx, fy, w);
      for (int i = 0; i < 4; ++i) ASSERT_EQ(table[4 * (fy * 32 + fx) + i], w[i]);
    }
}

TEST(WarpAffineTest, WorkedValues) {
  // Row 0 holds 10..40 and row 1 holds 50..80.
  const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 70, 80};  // 4 x 2, one channel
  struct Case {
    const char* what;
    WarpFn fn;
    WarpAffineParam m;
    float border;
    int dw;
    std::vector<uint8_t> want;
  };
  // At fraction 16, the left column mixes half the border with half of 10: 5 with border 0, and 55
  // with border 100 since (100 + 10) / 2 = 55.
  const Case cases[] = {
      {"half-pixel shift, border 0", WarpAffineBilinearC1, Param(1, 0, 0.5f, 0, 1, 0), 0.0f, 4,
       {5, 15, 25, 35, 25, 55, 65, 75}},
      {"half-pixel shift, border 100", WarpAffineBilinearC1, Param(1, 0, 0.5f, 0, 1, 0), 100.0f, 4,
       {55, 15, 25, 35, 75, 55, 65, 75}},
      {"nearest: a fraction of 16/32 takes the right-hand sample", WarpAffineNearestC1,
       Param(1, 0, 0.5f, 0, 1, 0), 0.0f, 4, {10, 20, 30, 40, 50, 60, 70, 80}},
      // Column 0 is an edge pixel weighing the border 32767 / 32768: 101 with 100.7
      // (it would be 100 with 100); column 5 is outside and keeps the fill byte 100.
      {"shift by one, border 100.7", WarpAffineBilinearC1, Param(1, 0, 1, 0, 1, 0), 100.7f, 6,
       {101, 10, 20, 30, 40, 100, 101, 50, 60, 70, 80, 100}},
      {"fill byte: 300.7 modulo 256", WarpAffineBilinearC1, Param(1, 0, 100, 0, 1, 0), 300.7f, 4,
       std::vector<uint8_t>(8, 44)},
      {"negative border fills 0", WarpAffineNearestC1, Param(1, 0, 100, 0, 1, 0), -3.0f, 4,
       std::vector<uint8_t>(8, 0)},
  };
  for (const Case& c : cases) {
    bool guard = false;
    EXPECT_EQ(Warp(c.fn, src, 1, 4, 2, c.dw, 2, 1, c.m, c.border, &guard), c.want) << c.what;
    EXPECT_TRUE(guard) << c.what;
  }
}

// With the identity, every fraction is 0; the last row and column are edge pixels weighing the
// out-of-image neighbour by 1/32768, which still rounds back to the source value, for example 255.
TEST(WarpAffineTest, IdentityReproducesEveryImageEdgesIncluded) {
  for (const Form& f : kForms) {
    const std::vector<uint8_t> src = Pattern(size_t(2) * 7 * 11 * f.ch, f.ch);
    bool guard = false;
    EXPECT_EQ(Warp(f.fn, src, 2, 11, 7, 11, 7, f.ch, Param(1, 0, 0, 0, 1, 0), 0.0f, &guard), src)
        << f.name;
    EXPECT_TRUE(guard);
  }
}

TEST(WarpAffineTest, SingularMatrixRepeatsTheTopLeftPixelOfEachImage) {
  for (const Form& f : kForms) {
    const std::vector<uint8_t> src = Pattern(size_t(2) * 3 * 4 * f.ch, 11);
    bool guard = false;
    const std::vector<uint8_t> got = Warp(f.fn, src, 2, 4, 3, 6, 5, f.ch, Param(0, 0, 0, 0, 0, 0), 9.0f, &guard);
    // Each 6 x 5 output has 30 pixels, and each 4 x 3 source image starts 12 pixels apart.
    for (int b = 0; b < 2; ++b)
      for (int p = 0; p < 30; ++p)
        for (int k = 0; k < f.ch; ++k)
          ASSERT_EQ(got[(b * 30 + p) * f.ch + k], src[b * 12 * f.ch + k]) << f.name;
  }
}

// Positions whose terms leave the 32-bit range, NaN and infinity in the matrix, a
// source wider than 16-bit positions can hold: nothing outside the buffers is read
// (the address sanitizer watches) and far pixels keep the fill byte.
TEST(WarpAffineTest, PositionsFarOutsideKeepTheFillByte) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    WarpAffineParam m;
  };
  // Only the three cases with m00 equal to 1 are checked for the fill byte below; the tiny-scale
  // and NaN cases check only the guard.
  const Case cases[] = {{"far shift", Param(1, 0, -1e6f, 0, 1, 1e6f)},
                        {"beyond 32-bit positions", Param(1, 0, -3e7f, 0, 1, 3e7f)},
                        {"tiny scale: huge steps", Param(1e-9f, 0, 0, 0, 1e-9f, 0)},
                        {"infinite shift", Param(1, 0, inf, 0, 1, 0)},
                        {"NaN", Param(std::nanf(""), 0, 0, 0, 1, 0)}};
  for (const Form& f : kForms)
    for (const Case& c : cases) {
      const std::vector<uint8_t> src = Pattern(size_t(2) * 6 * 5 * f.ch, 2);
      bool guard = false;
      const std::vector<uint8_t> got = Warp(f.fn, src, 2, 5, 6, 9, 4, f.ch, c.m, 17.0f, &guard);
      EXPECT_TRUE(guard) << f.name << " " << c.what;
      if (c.m.matrix[0][0] == 1.0f) {
        EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 17)) << f.name << " " << c.what;
      }
    }
  // 40000 x 1 source: 32-bit positions reach its right end.
  const std::vector<uint8_t> wide = Pattern(40000, 1);
  bool guard = false;
  // The inverse shift is +39996, so destination x reads source x + 39996, a position past 16 bits
  // with a fraction of 0.
  const std::vector<uint8_t> got = Warp(WarpAffineNearestC1, wide, 1, 40000, 1, 3, 1, 1,
                                        Param(1, 0, -39996, 0, 1, 0), 0.0f, &guard);
  EXPECT_EQ(got, (std::vector<uint8_t>{wide[39996], wide[39997], wide[39998]}));
}

// The fill byte is the border value truncated toward zero, modulo 256 (0 when
// negative or NaN), for every kernel alike: floats of 2^32 and above are multiples
// of 256.
TEST(WarpAffineTest, FillByteTruncatesModulo256) {
  const struct {
    float border;
    int fill;
  } cases[] = {{255.0f, 255},       {255.9f, 255},          {256.0f, 0},     {300.7f, 44},
               {70000.0f, 112},     {2147483904.0f, 0},     {4294967040.0f, 0},
               {4294967296.0f, 0},  {12884901888.0f, 0},    {1e20f, 0},      {-3.0f, 0},
               {std::nanf(""), 0},  {std::numeric_limits<float>::infinity(), 0}};
  for (const Form& f : kForms)
    for (const auto& c : cases) {
      const std::vector<uint8_t> src = Pattern(size_t(6) * 5 * f.ch, 3);
      bool guard = false;
      // A shift of a million pixels puts every destination pixel outside, so the whole output must
      // be the fill byte.
      const std::vector<uint8_t> got = Warp(f.fn, src, 1, 5, 6, 7, 3, f.ch, Param(1, 0, -1e6f, 0, 1, 1e6f), c.border, &guard);
      EXPECT_TRUE(guard) << f.name;
      EXPECT_EQ(got, std::vector<uint8_t>(got.size(), static_cast<uint8_t>(c.fill))) << f.name << " border " << c.border;
    }
}

TEST(WarpAffineTest, EachImageOfABatchReadsOnlyItsOwnSource) {
  for (const Form& f : kForms) {
    std::vector<uint8_t> src = Pattern(size_t(2) * 6 * 6 * f.ch, 4);
    const WarpAffineParam m = Param(0.8f, 0.3f, -0.6f, -0.3f, 0.8f, 1.2f);
    bool guard = false;
    const std::vector<uint8_t> before = Warp(f.fn, src, 2, 6, 6, 7, 5, f.ch, m, 0.0f, &guard);
    // Overwrites only the first source image (36 pixels per channel).
    std::fill(src.begin(), src.begin() + 36 * f.ch, 0xFF);
    const std::vector<uint8_t> after = Warp(f.fn, src, 2, 6, 6, 7, 5, f.ch, m, 0.0f, &guard);
    // Each output image holds 7 * 5 = 35 pixels, so from pixel 35 on is the second image's output,
    // which must not change.
    EXPECT_TRUE(std::equal(before.begin() + 35 * f.ch, before.end(), after.begin() + 35 * f.ch)) << f.name;
  }
}

// The chroma plane is warped with the same matrix in its own coordinates: a shift by
// (2, 2) moves the chroma pairs by two pairs, twice as far as the luma in the image.
TEST(WarpAffineTest, SemiPlanarShiftMovesChromaByWholePairs) {
  const int w = 8, h = 8;
  // Each image is w * h luma bytes followed by h / 2 rows of w / 2 interleaved chroma pairs.
  std::vector<uint8_t> src = Pattern(size_t(2) * w * h * 3 / 2, 6);
  const WarpAffineParam m = Param(1, 0, 2, 0, 1, 2);
  struct Case {
    const char* what;
    WarpFn yuv;
  };
  for (Case c : {Case{"bilinear", WarpAffineBilinearYUV420sp}, Case{"nearest", WarpAffineNearestYUV420sp}}) {
    Guarded dst(src.size());
    c.yuv(src.data(), 2, w, h, dst.data(), w, h, m, 0.0f);
    EXPECT_TRUE(dst.guard_intact());
    const std::vector<uint8_t> got = dst.out();
    for (int b = 0; b < 2; ++b) {
      const size_t image = size_t(b) * w * h * 3 / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(got[image + y * w + x], x >= 2 && y >= 2 ? src[image + (y - 2) * w + x - 2] : 0)
              << c.what;
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
          for (int k = 0; k < 2; ++k)
            ASSERT_EQ(got[image + w * h + (y * w / 2 + x) * 2 + k],
                      x >= 2 && y >= 2 ? src[image + w * h + ((y - 2) * w / 2 + x - 2) * 2 + k] : 0)
                << c.what;
    }
  }
}

}  // namespace
}  // namespace vekliveness
