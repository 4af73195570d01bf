// NV12/NV21 to B,G,R(A): the worked values and every kernel against a plain
// per-pixel reference on sizes that hit the 8-column vector blocks and their tails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/arm/yuv420sp_to_bgr.h"
#include "tests/engine/arm/image_kernel_util.h"

namespace vekliveness {
namespace {

using image_test::Guarded;
using image_test::Pattern;

typedef void (*ConvertFn)(const uint8_t*, uint8_t*, int, int);

struct Form {
  const char* name;
  ConvertFn fn;
  bool u_first;
  int out;
};
const Form kForms[] = {{"ConvertNV12ToBGR", ConvertNV12ToBGR, true, 3},
                       {"ConvertNV12ToBGRA", ConvertNV12ToBGRA, true, 4},
                       {"ConvertNV21ToBGR", ConvertNV21ToBGR, false, 3},
                       {"ConvertNV21ToBGRA", ConvertNV21ToBGRA, false, 4}};

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// Pixel (r, c) uses chroma pair (r / 2, c / 2); an odd last row or column, which has
// no pair of its own, uses the one before it, or neutral chroma when there is none.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, int rows, int width,
                               bool u_first, int out_bytes) {
  std::vector<uint8_t> out(size_t(rows) * width * out_bytes);
  const int chroma_rows = rows / 2, pairs = width / 2;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width; ++c) {
      int first = 128, second = 128;
      const int cr = std::min(r / 2, chroma_rows - 1), cp = std::min(c / 2, pairs - 1);
      if (cr >= 0 && cp >= 0) {
        const uint8_t* pair = src.data() + size_t(rows) * width + size_t(cr) * width + 2 * cp;
        first = pair[0];
        second = pair[1];
      }
      const int u = std::min(u_first ? first : second, 240) - 128;
      const int v = std::min(u_first ? second : first, 240) - 128;
      const int t = 74 * src[size_t(r) * width + c] - 1135;
      uint8_t* px = out.data() + (size_t(r) * width + c) * out_bytes;
      px[0] = Clamp((t + 129 * u) >> 6);
      px[1] = Clamp((t - 52 * v - 25 * u) >> 6);
      px[2] = Clamp((t + 102 * v) >> 6);
      if (out_bytes == 4) px[3] = 255;
    }
  return out;
}

size_t SourceBytes(int rows, int width) { return size_t(rows) * width + size_t(rows / 2) * width; }

TEST(Yuv420spToBgrTest, EveryKernelMatchesTheReferenceOnEveryTail) {
  // Even sizes are the contract; odd ones must stay inside the planes.
  const int kWidths[] = {1, 2, 3, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 24, 37, 38};
  const int kRows[] = {1, 2, 3, 4, 7};
  for (const Form& f : kForms)
    for (int width : kWidths)
      for (int rows : kRows) {
        const std::vector<uint8_t> src = Pattern(SourceBytes(rows, width), width * 7 + rows);
        Guarded dst(size_t(rows) * width * f.out);
        f.fn(src.data(), dst.data(), rows, width);
        ASSERT_TRUE(dst.guard_intact()) << f.name << " " << width << "x" << rows;
        ASSERT_EQ(dst.out(), Reference(src, rows, width, f.u_first, f.out))
            << f.name << " " << width << "x" << rows;
      }
}

TEST(Yuv420spToBgrTest, WorkedValues) {
  struct Case {
    const char* what;
    uint8_t y, u, v;
    uint8_t b, g, r;
  };
  const Case cases[] = {
      {"black: t = 49", 16, 128, 128, 0, 0, 0},
      {"Y 235", 235, 128, 128, 253, 253, 253},
      {"Y 255", 255, 128, 128, 255, 255, 255},
      {"Y 128", 128, 128, 128, 130, 130, 130},
      {"red", 81, 90, 240, 0, 0, 254},
      {"chroma 250 is limited to 240", 81, 90, 250, 0, 0, 254},
      {"chroma 0 is -128, not limited from below", 128, 0, 128, 0, 180, 130},
  };
  for (const Case& c : cases) {
    // A 2 x 2 image: four equal pixels sharing one pair, as NV12 and as NV21.
    const std::vector<uint8_t> nv12 = {c.y, c.y, c.y, c.y, c.u, c.v};
    const std::vector<uint8_t> nv21 = {c.y, c.y, c.y, c.y, c.v, c.u};
    std::vector<uint8_t> want;
    for (int i = 0; i < 4; ++i) want.insert(want.end(), {c.b, c.g, c.r, 255});
    Guarded bgra(16), bgr(12);
    ConvertNV12ToBGRA(nv12.data(), bgra.data(), 2, 2);
    ConvertNV21ToBGR(nv21.data(), bgr.data(), 2, 2);
    EXPECT_EQ(bgra.out(), want) << c.what;
    want.erase(want.begin() + 15);
    for (int i = 2; i >= 0; --i) want.erase(want.begin() + 4 * i + 3);
    EXPECT_EQ(bgr.out(), want) << c.what;
  }
}

TEST(Yuv420spToBgrTest, Nv12AndNv21DifferOnlyByTheOrderOfThePair) {
  const int rows = 4, width = 22;
  const std::vector<uint8_t> src = Pattern(SourceBytes(rows, width), 9);
  std::vector<uint8_t> swapped = src;
  for (size_t i = size_t(rows) * width; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  std::vector<uint8_t> a(size_t(rows) * width * 3), b(a.size());
  ConvertNV12ToBGR(src.data(), a.data(), rows, width);
  ConvertNV21ToBGR(swapped.data(), b.data(), rows, width);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace vekliveness
