// Colour to gray: the worked values, the single-precision vector blocks against the
// double-precision last pixels, and every kernel against a plain reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/arm/color_to_gray.h"
#include "tests/engine/arm/image_kernel_util.h"

namespace vekliveness {
namespace {

using image_test::Guarded;
using image_test::Pattern;

typedef void (*GrayFn)(const uint8_t*, uint8_t*, int, int);

struct Form {
  const char* name;
  GrayFn fn;
  int bpp, blue;
};
const Form kForms[] = {{"ConvertBGRToGray", ConvertBGRToGray, 3, 0},
                       {"ConvertBGRAToGray", ConvertBGRAToGray, 4, 0},
                       {"ConvertRGBToGray", ConvertRGBToGray, 3, 2},
                       {"ConvertRGBAToGray", ConvertRGBAToGray, 4, 2}};

uint8_t VectorGray(int b, int g, int r) {
  const float sum = (float(b) * 0.114f + float(g) * 0.587f) + float(r) * 0.299f;
  return static_cast<uint8_t>(static_cast<unsigned>(sum));
}
uint8_t ScalarGray(int b, int g, int r) {
  return static_cast<uint8_t>(
      static_cast<unsigned>(static_cast<float>(std::fma(r, 0.299, std::fma(b, 0.114, g * 0.587)))));
}

// Pixels below n rounded down to 8, less the last 8 when n is not a multiple of 8,
// take the single-precision form; the rest the double-precision one.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, int64_t n, const Form& f) {
  const int64_t blocks = n / 8 * 8;
  const int64_t scalar_from = blocks == n ? n : (blocks >= 8 ? blocks - 8 : 0);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = src.data() + i * f.bpp;
    const int b = p[f.blue], g = p[1], r = p[2 - f.blue];
    out[i] = i < scalar_from ? VectorGray(b, g, r) : ScalarGray(b, g, r);
  }
  return out;
}

TEST(ColorToGrayTest, EveryKernelMatchesTheReferenceOnEveryTail) {
  const int kCounts[] = {1, 3, 7, 8, 9, 15, 16, 17, 23, 37, 64};
  for (const Form& f : kForms)
    for (int width : kCounts)
      for (int rows : {1, 3}) {
        // Bytes of 0.114 B + 0.587 G + 0.299 R close to an integer show the two forms.
        std::vector<uint8_t> src = Pattern(size_t(rows) * width * f.bpp, width);
        for (size_t i = 0; i + f.bpp <= src.size(); i += 5 * f.bpp) {
          src[i + f.blue] = 147;
          src[i + 1] = 10;
          src[i + 2 - f.blue] = 28;
        }
        Guarded dst(size_t(rows) * width);
        f.fn(src.data(), dst.data(), rows, width);
        ASSERT_TRUE(dst.guard_intact()) << f.name;
        ASSERT_EQ(dst.out(), Reference(src, int64_t(rows) * width, f)) << f.name << " " << width << "x" << rows;
      }
}

TEST(ColorToGrayTest, WorkedValues) {
  struct Case {
    const char* what;
    uint8_t b, g, r, gray;
  };
  const Case cases[] = {{"white", 255, 255, 255, 255},
                        {"red", 0, 0, 255, 76},
                        {"blue", 255, 0, 0, 29},
                        {"green", 0, 255, 0, 149}};
  for (const Case& c : cases)
    for (int n : {16, 5}) {  // all vector, all scalar
      std::vector<uint8_t> bgr, rgba;
      for (int i = 0; i < n; ++i) {
        bgr.insert(bgr.end(), {c.b, c.g, c.r});
        rgba.insert(rgba.end(), {c.r, c.g, c.b, 7});
      }
      std::vector<uint8_t> a(n), b(n);
      ConvertBGRToGray(bgr.data(), a.data(), 1, n);
      ConvertRGBAToGray(rgba.data(), b.data(), 1, n);
      EXPECT_EQ(a, std::vector<uint8_t>(n, c.gray)) << c.what << " n " << n;
      EXPECT_EQ(b, a) << c.what;
    }
}

// B, G, R = 147, 10, 28: 30.999998 in single precision gives 30, the double sum 31.
TEST(ColorToGrayTest, WhichPixelsTakeTheDoublePrecisionForm) {
  struct Case {
    int n, vector_pixels;
  };
  for (Case c : {Case{20, 8}, Case{16, 16}, Case{5, 0}}) {
    std::vector<uint8_t> bgr, rgb;
    for (int i = 0; i < c.n; ++i) {
      bgr.insert(bgr.end(), {147, 10, 28});
      rgb.insert(rgb.end(), {28, 10, 147});
    }
    std::vector<uint8_t> want(c.n, 31), a(c.n), b(c.n);
    std::fill(want.begin(), want.begin() + c.vector_pixels, 30);
    ConvertBGRToGray(bgr.data(), a.data(), 1, c.n);
    ConvertRGBToGray(rgb.data(), b.data(), 1, c.n);
    EXPECT_EQ(a, want) << "n " << c.n;
    EXPECT_EQ(b, want) << "n " << c.n;
  }
}

}  // namespace
}  // namespace vekliveness
