// Bilinear and nearest resize kernels: the worked values, and every channel count
// against a plain per-pixel reference on sizes that hit each tail of the vector rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/arm/resize_bilinear.h"
#include "engine/arm/resize_nearest.h"
#include "engine/core/mat_utils.h"
#include "tests/engine/arm/image_kernel_util.h"

namespace vekliveness {
namespace {

using image_test::Guarded;
using image_test::Pattern;

// The kernel signature as Resize calls it: source, image count, source width and height,
// destination, destination width and height. The channel count is fixed by the function itself.
typedef void (*ResizeFn)(const uint8_t*, int, int, int, uint8_t*, int, int);

struct Form {
  const char* name;
  ResizeFn fn;
  int ch;
};
// Each entry pairs a kernel with the channel count that sizes its buffers and its reference.
const Form kBilinear[] = {{"ResizeBilinearC1", ResizeBilinearC1, 1},
                          {"ResizeBilinearC2", ResizeBilinearC2, 2},
                          {"ResizeBilinearC3", ResizeBilinearC3, 3},
                          {"ResizeBilinearC4", ResizeBilinearC4, 4}};
const Form kNearest[] = {{"ResizeNearestC1", ResizeNearestC1, 1},
                         {"ResizeNearestC2", ResizeNearestC2, 2},
                         {"ResizeNearestC3", ResizeNearestC3, 3},
                         {"ResizeNearestC4", ResizeNearestC4, 4}};

// The kernel's own offsets and weights, read from the table its builder produces. The references
// below therefore repeat only the arithmetic and the sampling, not the coordinate mapping.
struct Table {
  std::vector<int> xofs, yofs;
  std::vector<int16_t> xw, yw;  // pairs (bilinear) or selectors in the first of each pair
};

// The builder returns one int array: dw column offsets, dh row offsets, then four bytes per column
// and per row holding two int16 weights. For nearest, the selectors sit one byte each at the start
// of those areas: column dx at byte dx and row dy at byte 4 * dw + dy. They are stored widened
// into the first of each pair.
Table Coefficients(int sw, int sh, int dw, int dh, int ch, bool nearest) {
  int* raw = nullptr;
  if (nearest) {
    BuildNearestResizeTables(sw, sh, dw, dh, ch, raw);
  } else {
    BuildBilinearResizeTables(sw, sh, dw, dh, ch, raw);
  }
  // From here the builder's array is released with delete[] on every return path.
  std::unique_ptr<int[]> table(raw);
  Table t;
  t.xofs.assign(raw, raw + dw);
  t.yofs.assign(raw + dw, raw + dw + dh);
  const uint8_t* area = reinterpret_cast<const uint8_t*>(raw + dw + dh);
  for (int i = 0; i < dw; ++i) {
    int16_t pair[2];
    // memcpy reads the two int16 weights from a byte address without an aligned or type-punned
    // load.
    std::memcpy(pair, area + 4 * i, 4);
    t.xw.insert(t.xw.end(), {nearest ? static_cast<int16_t>(area[i]) : pair[0], pair[1]});
  }
  for (int i = 0; i < dh; ++i) {
    int16_t pair[2];
    std::memcpy(pair, area + 4 * (dw + i), 4);
    t.yw.insert(t.yw.end(),
                {nearest ? static_cast<int16_t>(area[4 * dw + i]) : pair[0], pair[1]});
  }
  return t;
}

// The definition pixel by pixel; a sample outside the image has weight 0 and counts 0.
std::vector<uint8_t> ReferenceBilinear(const std::vector<uint8_t>& src, int n, int sw, int sh,
                                       int dw, int dh, int ch) {
  const Table t = Coefficients(sw, sh, dw, dh, ch, false);
  std::vector<uint8_t> out(size_t(n) * dh * dw * ch);
  // The column offsets are byte offsets within a row: channel k of the left sample is at offset +
  // k, and the right sample is ch bytes further.
  auto sample = [&](int b, int r, int byte) -> int {
    if (r < 0 || r >= sh || byte < 0 || byte >= sw * ch) return 0;
    return src[(size_t(b) * sh + r) * sw * ch + byte];
  };
  for (int b = 0; b < n; ++b)
    for (int dy = 0; dy < dh; ++dy)
      for (int dx = 0; dx < dw; ++dx)
        for (int k = 0; k < ch; ++k) {
          int h[2];
          for (int i = 0; i < 2; ++i) {
            const int r = t.yofs[dy] + i, o = t.xofs[dx] + k;
            // For each of the two rows, the left and right bytes are multiplied by their weights
            // and shifted down by 4.
            h[i] = (sample(b, r, o) * t.xw[2 * dx] + sample(b, r, o + ch) * t.xw[2 * dx + 1]) >> 4;
          }
          // When each weight pair sums to 2048, the shifts of 4, 16 and 2 remove the 2^22 scale,
          // and + 2 rounds the last shift. For 4x2 to 2x1, column 0 gives (10 + 20) x 1024 >> 4 =
          // 1920 and (50 + 60) x 1024 >> 4 = 7040. Then 1920 x 1024 >> 16 = 30, 7040 x 1024 >> 16
          // = 110, and (30 + 110 + 2) >> 2 = 35.
          const int v = (((h[0] * t.yw[2 * dy]) >> 16) + ((h[1] * t.yw[2 * dy + 1]) >> 16) + 2) >> 2;
          out[((size_t(b) * dh + dy) * dw + dx) * ch + k] = uint8_t(std::min(255, std::max(0, v)));
        }
  return out;
}

std::vector<uint8_t> ReferenceNearest(const std::vector<uint8_t>& src, int n, int sw, int sh,
                                      int dw, int dh, int ch) {
  const Table t = Coefficients(sw, sh, dw, dh, ch, true);
  std::vector<uint8_t> out(size_t(n) * dh * dw * ch);
  for (int b = 0; b < n; ++b)
    for (int dy = 0; dy < dh; ++dy)
      for (int dx = 0; dx < dw; ++dx) {
        // A nonzero selector takes the row or column at the offset itself; a zero one takes the
        // next row, or the pixel ch bytes further.
        const int r = t.yofs[dy] + (t.yw[2 * dy] ? 0 : 1);
        const int c = t.xofs[dx] + (t.xw[2 * dx] ? 0 : ch);
        for (int k = 0; k < ch; ++k)
          out[((size_t(b) * dh + dy) * dw + dx) * ch + k] = src[(size_t(b) * sh + r) * sw * ch + c + k];
      }
  return out;
}

// The destination is exactly n * dh * dw * ch bytes with sentinel guards after it, and the source
// vector has exact size. guard_ok reports whether the kernel wrote past its output.
std::vector<uint8_t> Resize(ResizeFn fn, const std::vector<uint8_t>& src, int n, int sw, int sh,
                         int dw, int dh, int ch, bool* guard_ok) {
  Guarded dst(size_t(n) * dh * dw * ch);
  fn(src.data(), n, sw, sh, dst.data(), dw, dh);
  *guard_ok = dst.guard_intact();
  return dst.out();
}

// Widths hit the 8-value vertical blocks and their tails, the 8-byte horizontal reads
// near the row end, lengths 1 and 2, up- and downscaling.
const int kWidths[] = {1, 2, 3, 5, 7, 8, 15, 17, 37};
const int kHeights[] = {1, 2, 5};

TEST(ResizeBilinearTest, EveryFormMatchesTheReferenceOnEveryTail) {
  for (const Form& f : kBilinear)
    for (int sw : kWidths)
      for (int dw : kWidths)
        for (int sh : kHeights)
          for (int dh : kHeights) {
            const int n = sw == 7 ? 2 : 1;  // one batch of two images per size row
            // The seed varies the source with each width pair.
            const std::vector<uint8_t> src = Pattern(size_t(n) * sh * sw * f.ch, sw * 31 + dw);
            bool guard = false;
            const std::vector<uint8_t> got = Resize(f.fn, src, n, sw, sh, dw, dh, f.ch, &guard);
            ASSERT_TRUE(guard) << f.name << " " << sw << "x" << sh << "->" << dw << "x" << dh;
            ASSERT_EQ(got, ReferenceBilinear(src, n, sw, sh, dw, dh, f.ch))
                << f.name << " " << sw << "x" << sh << "->" << dw << "x" << dh;
          }
}

TEST(ResizeNearestTest, EveryFormMatchesTheReferenceOnEveryTail) {
  for (const Form& f : kNearest)
    for (int sw : kWidths)
      for (int dw : kWidths)
        for (int sh : kHeights)
          for (int dh : kHeights) {
            // Nearest always runs a batch of two, so every case also checks the step from one
            // image to the next.
            const std::vector<uint8_t> src = Pattern(size_t(2) * sh * sw * f.ch, sw + dw);
            bool guard = false;
            const std::vector<uint8_t> got = Resize(f.fn, src, 2, sw, sh, dw, dh, f.ch, &guard);
            ASSERT_TRUE(guard) << f.name;
            ASSERT_EQ(got, ReferenceNearest(src, 2, sw, sh, dw, dh, f.ch))
                << f.name << " " << sw << "x" << sh << "->" << dw << "x" << dh;
          }
}

TEST(ResizeBilinearTest, WorkedValues) {
  struct Case {
    const char* what;
    int sw, sh, dw, dh;
    std::vector<uint8_t> src, want;
  };
  // Column 1 of the second case reads 30, 40 and 70, 80: 70 x 64 = 4480 and 150 x 64 = 9600. These
  // shift to 70 and 150, and (70 + 150 + 2) >> 2 = 55.
  const Case cases[] = {
      {"2x2 ramp to 4x2: weights (2048,0) (1536,512) (512,1536) (0,2048)", 2, 2, 4, 2,
       {0, 255, 0, 255}, {0, 64, 191, 255, 0, 64, 191, 255}},
      {"4x2 to 2x1: every weight pair (1024,1024)", 4, 2, 2, 1,
       {10, 20, 30, 40, 50, 60, 70, 80}, {35, 55}},
      {"one column: every output column is that column", 1, 2, 3, 2, {9, 200}, {9, 9, 9, 200, 200, 200}},
      {"one row: every output row is that row", 3, 1, 3, 2, {1, 2, 3}, {1, 2, 3, 1, 2, 3}},
      {"3 columns to 1 samples the centre with weights (2048,0)", 3, 1, 1, 1, {5, 77, 250}, {77}},
  };
  for (const Case& c : cases) {
    bool guard = false;
    EXPECT_EQ(Resize(ResizeBilinearC1, c.src, 1, c.sw, c.sh, c.dw, c.dh, 1, &guard), c.want) << c.what;
    EXPECT_TRUE(guard) << c.what;
  }
}

TEST(ResizeNearestTest, FourColumnsToTwoTakeTheLowerSampleOnTies) {
  bool guard = false;
  // Each output column falls midway between two source columns, and the lower one (10, then 30) is
  // taken.
  EXPECT_EQ(Resize(ResizeNearestC1, {10, 20, 30, 40}, 1, 4, 1, 2, 1, 1, &guard),
            (std::vector<uint8_t>{10, 30}));
  EXPECT_TRUE(guard);
}

TEST(ResizeBilinearTest, SameSizeReproducesTheImageForEveryForm) {
  // At equal sizes every form must return its source unchanged, for two images of 13 x 9.
  for (const Form& f : kBilinear) {
    const std::vector<uint8_t> src = Pattern(size_t(2) * 9 * 13 * f.ch, f.ch);
    bool guard = false;
    EXPECT_EQ(Resize(f.fn, src, 2, 13, 9, 13, 9, f.ch, &guard), src) << f.name;
    EXPECT_TRUE(guard);
  }
  // Two YUV images of 14 x 10, each 14 * 10 * 3 / 2 = 210 bytes.
  const std::vector<uint8_t> yuv = Pattern(size_t(2) * 14 * 10 * 3 / 2, 5);
  Guarded dst(yuv.size());
  ResizeBilinearYUV420sp(yuv.data(), 2, 14, 10, dst.data(), 14, 10);
  EXPECT_EQ(dst.out(), yuv);
  EXPECT_TRUE(dst.guard_intact());
}

// YUV 4:2:0: the Y plane as one channel, the chroma plane as 2-channel pixels at half
// size, each output image w x h x 3 / 2 bytes after the previous one.
TEST(ResizeBilinearTest, SemiPlanarResizesTheLumaAndChromaPlanesApart) {
  struct Case {
    const char* what;
    ResizeFn yuv, c1, c2;
  };
  const Case forms[] = {{"bilinear", ResizeBilinearYUV420sp, ResizeBilinearC1, ResizeBilinearC2},
                        {"nearest", ResizeNearestYUV420sp, ResizeNearestC1, ResizeNearestC2}};
  // Each source image is 20 * 14 = 280 luma bytes plus 10 x 7 chroma pairs = 140 bytes, 420 in
  // all. Each output image is 60 + 30 = 90 bytes.
  const int sw = 20, sh = 14, dw = 10, dh = 6;  // chroma 10x7 pairs to 5x3 pairs
  const size_t src_image = size_t(sw) * sh * 3 / 2, dst_image = size_t(dw) * dh * 3 / 2;
  for (const Case& f : forms) {
    const std::vector<uint8_t> src = Pattern(2 * src_image, 3);
    Guarded dst(2 * dst_image);
    f.yuv(src.data(), 2, sw, sh, dst.data(), dw, dh);
    EXPECT_TRUE(dst.guard_intact());
    const std::vector<uint8_t> got = dst.out();
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> y(size_t(dw) * dh), uv(size_t(dw / 2) * (dh / 2) * 2);
      f.c1(src.data() + i * src_image, 1, sw, sh, y.data(), dw, dh);
      // The chroma plane starts after the sw * sh luma bytes. It is resized as 2-channel pixels at
      // half width and height.
      f.c2(src.data() + i * src_image + sw * sh, 1, sw / 2, sh / 2, uv.data(), dw / 2, dh / 2);
      y.insert(y.end(), uv.begin(), uv.end());
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + i * dst_image, got.begin() + (i + 1) * dst_image), y)
          << f.what << " image " << i;
    }
  }
}

}  // namespace
}  // namespace vekliveness
