/*
 * Checks the colour conversions, each against a pixel-by-pixel reference written in the tests.
 * NV21 is converted to BGR in fixed point. BGR is converted to NV21, NV12 or planar U-then-V, with
 * luma per pixel and chroma from the top-left pixel of each 2 x 2 block. Also covered are ARGB
 * packing, halving a semi-planar frame stored in a three-channel matrix, and nearest-neighbour
 * NV12 scaling with 16.16 steps. Outputs start as sentinel bytes, so rejected sizes or null
 * pointers must leave them untouched, and any stray write shows. Sizes fall both on and off the
 * vector block widths, so scalar tails are compared too.
 */
#include "imaging/yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

typedef unsigned char uchar;
// Outputs start filled with this byte, so rejected calls, and any byte written beyond what a
// reference writes, show as differences.
const uchar kSentinel = 0xEE;

// Deterministic bytes for each size: i * 167 runs through all byte values and i / 97 shifts the
// run, so the data does not repeat every 256 bytes.
std::vector<uchar> pattern(size_t n, int seed) {
  std::vector<uchar> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uchar>((i * 167 + seed * 13 + i / 97) & 0xFF);
  return v;
}

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Plain reference written from the conversion's formulas, one pixel at a time.
std::vector<uchar> referenceNV21ToBGR(const std::vector<uchar>& nv21, int w, int h) {
  std::vector<uchar> out(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The chroma row for pixel row y begins at w * h + (y / 2) * w, and the pair covering column
      // x at byte 2 * (x / 2), so each pair serves a 2 x 2 block.
      const uchar* pair = &nv21[size_t(w) * h + (y / 2) * w + (x / 2) * 2];
      // Both chroma bytes are centred on 128; the first feeds red and green, the second blue and
      // green.
      const int e = pair[0] - 128, o = pair[1] - 128, Y = nv21[size_t(y) * w + x];
      uchar* d = &out[(size_t(y) * w + x) * 3];
      // Coefficients are scaled by 64, and >> 6 divides back. Example: Y 100 with first byte 128
      // and second 228 (o = 100) gives blue (6400 + 9000) >> 6 = 240, green (6400 - 4600) >> 6 =
      // 28 and red 100.
      d[0] = clamp255((64 * Y + 90 * o) >> 6);
      d[1] = clamp255((64 * Y - 46 * o - 22 * e) >> 6);
      d[2] = clamp255((64 * Y + 113 * e) >> 6);
    }
  return out;
}

TEST(NV21ToBGR, WorkedValues) {
  struct Case {
    uchar y, first, second;
    std::vector<uchar> bgr;
  };
  // Last case: first byte 0 (e = -128) and second 128 give blue 0 and green 2816 >> 6 = 44; red,
  // 6400 - 14464, falls below zero and clamps to 0.
  for (const Case& c : std::vector<Case>{{0, 128, 128, {0, 0, 0}},
                                         {255, 128, 128, {255, 255, 255}},
                                         {100, 128, 228, {240, 28, 100}},
                                         {100, 228, 128, {100, 65, 255}},
                                         {0, 0, 128, {0, 44, 0}}}) {
    // 10 x 2: one vector step of 8 columns and one pair from the scalar tail.
    const int w = 10, h = 2;
    // The luma plane comes first, then w / 2 pairs, since a 2-row frame has one chroma row.
    std::vector<uchar> frame(w * h, c.y);
    for (int k = 0; k < w / 2; ++k) {
      frame.push_back(c.first);
      frame.push_back(c.second);
    }
    std::vector<uchar> out(w * h * 3);
    GraphicsUtils::NV21ToBGR(frame.data(), out.data(), w, h);
    for (int p = 0; p < w * h; ++p)
      ASSERT_EQ(std::vector<uchar>(out.begin() + 3 * p, out.begin() + 3 * p + 3), c.bgr)
          << "Y " << int(c.y) << " pixel " << p;
  }
}

TEST(NV21ToBGR, MatchesReferenceOnEveryTail) {
  // Widths step around multiples of 8, so vector steps and scalar tails meet; the 480-row height
  // runs only at width 640.
  for (int w : {2, 4, 6, 8, 10, 14, 16, 18, 30, 38, 640})
    for (int h : {2, 4, 6, 480}) {
      if (h == 480 && w != 640) continue;
      const std::vector<uchar> frame = pattern(size_t(w) * h * 3 / 2, w + h);
      std::vector<uchar> out(size_t(w) * h * 3, kSentinel);
      GraphicsUtils::NV21ToBGR(frame.data(), out.data(), w, h);
      ASSERT_EQ(out, referenceNV21ToBGR(frame, w, h)) << w << "x" << h;
    }
}

TEST(NV21ToBGR, ExtremeChromaSaturates) {
  // Every luma and chroma byte value through the vector path: 256 x 2 frame whose
  // pairs walk through all (first, second) combinations of a coarse grid.
  const int w = 512, h = 2;
  std::vector<uchar> frame(size_t(w) * h * 3 / 2);
  for (int i = 0; i < w * h; ++i) frame[i] = static_cast<uchar>(i);
  // (k % 16) * 17 and (k / 16) * 17 over 256 pairs give every combination of 0, 17, ..., 255 in
  // the two bytes.
  for (int k = 0; k < w / 2; ++k) {
    frame[w * h + 2 * k] = static_cast<uchar>((k % 16) * 17);
    frame[w * h + 2 * k + 1] = static_cast<uchar>((k / 16) * 17);
  }
  std::vector<uchar> out(size_t(w) * h * 3);
  GraphicsUtils::NV21ToBGR(frame.data(), out.data(), w, h);
  EXPECT_EQ(out, referenceNV21ToBGR(frame, w, h));
}

TEST(NV21ToBGR, BadSizesWriteNothing) {
  const std::vector<uchar> frame = pattern(64 * 3, 1);
  struct Case {
    int w, h;
  };
  // Odd width, odd height, zero width, zero height and negative width. The null-input and
  // null-output calls after the loop must also write nothing.
  for (const Case& c : std::vector<Case>{{3, 4}, {4, 3}, {0, 4}, {4, 0}, {-2, 4}}) {
    std::vector<uchar> out(64 * 3, kSentinel);
    GraphicsUtils::NV21ToBGR(frame.data(), out.data(), c.w, c.h);
    for (uchar v : out) ASSERT_EQ(v, kSentinel) << c.w << "x" << c.h;
  }
  std::vector<uchar> out(64 * 3, kSentinel);
  GraphicsUtils::NV21ToBGR(nullptr, out.data(), 4, 4);
  GraphicsUtils::NV21ToBGR(frame.data(), nullptr, 4, 4);
  for (uchar v : out) ASSERT_EQ(v, kSentinel);
}

// w * h copies of one BGR pixel, packed.
std::vector<uchar> flatBgr(int w, int h, uchar b, uchar g, uchar r) {
  std::vector<uchar> img;
  for (int i = 0; i < w * h; ++i) img.insert(img.end(), {b, g, r});
  return img;
}

TEST(BgrToYuv, WorkedValues) {
  struct Case {
    std::vector<uchar> bgr;
    uchar y, u, v;
  };
  // Worked with the reference formulas. White gives ((220 * 255 + 128) >> 8) + 16 = 235. Blue
  // gives Y 41, U ((112 * 255 + 128) >> 8) + 128 = 240 and V ((-18 * 255 + 128) >> 8) + 128 = 110,
  // with the shift taking -4462 to -18.
  for (const Case& c : std::vector<Case>{{{0, 0, 0}, 16, 128, 128},
                                         {{255, 255, 255}, 235, 128, 128},
                                         {{255, 0, 0}, 41, 240, 110},
                                         {{0, 0, 255}, 82, 90, 240}}) {
    const std::vector<uchar> img = flatBgr(2, 2, c.bgr[0], c.bgr[1], c.bgr[2]);
    std::vector<uchar> nv21(6), nv12(6), yv(6);
    // A last argument of 1 puts V before U in each pair and 0 puts U first; the planar call is
    // expected to give U then V here.
    GraphicsUtils::bgr_to_yuvNV(img.data(), 2, 2, nv21.data(), 1);
    GraphicsUtils::bgr_to_yuvNV(img.data(), 2, 2, nv12.data(), 0);
    GraphicsUtils::bgr_to_yuvYV(img.data(), 2, 2, yv.data(), 1);
    EXPECT_EQ(nv21, (std::vector<uchar>{c.y, c.y, c.y, c.y, c.v, c.u}));
    EXPECT_EQ(nv12, (std::vector<uchar>{c.y, c.y, c.y, c.y, c.u, c.v}));
    EXPECT_EQ(yv, (std::vector<uchar>{c.y, c.y, c.y, c.y, c.u, c.v}));
  }
}

TEST(BgrToYuv, ChromaComesFromTopLeftPixelOnly) {
  // 4 x 4 image: top-left of each block differs from the other three pixels.
  const int w = 4, h = 4;
  // Each 2 x 2 block gets one coloured top-left pixel among black ones, so chroma averaged over
  // the block would come out different.
  std::vector<uchar> img = flatBgr(w, h, 0, 0, 0);
  auto set = [&](int x, int y, uchar b, uchar g, uchar r) {
    uchar* p = &img[(y * w + x) * 3];
    p[0] = b, p[1] = g, p[2] = r;
  };
  set(0, 0, 255, 0, 0);    // blue: U 240, V 110
  set(2, 0, 0, 0, 255);    // red: U 90, V 240
  set(0, 2, 255, 255, 255);  // white: 128, 128
  set(2, 2, 0, 0, 0);
  std::vector<uchar> nv21(24), yv(24);
  GraphicsUtils::bgr_to_yuvNV(img.data(), w, h, nv21.data(), 1);
  GraphicsUtils::bgr_to_yuvYV(img.data(), w, h, yv.data(), 0);
  // NV21 pairs per block, in row order: blue (110, 240), red (240, 90), then white and black, both
  // (128, 128).
  EXPECT_EQ(std::vector<uchar>(nv21.begin() + 16, nv21.end()),
            (std::vector<uchar>{110, 240, 240, 90, 128, 128, 128, 128}));
  // Planar: U plane (4 bytes) then V plane.
  EXPECT_EQ(std::vector<uchar>(yv.begin() + 16, yv.end()),
            (std::vector<uchar>{240, 90, 128, 128, 110, 240, 128, 128}));
  // Luma is per pixel: the top-left pixels of the first two blocks give 41 (blue) and 82 (red),
  // and pixel (1, 0) stays black at 16.
  EXPECT_EQ(nv21[0], 41);
  EXPECT_EQ(nv21[2], 82);
  EXPECT_EQ(nv21[1], 16);
}

TEST(BgrToYuv, LumaOfEveryPixel) {
  const int w = 6, h = 4;
  const std::vector<uchar> img = pattern(w * h * 3, 5);
  std::vector<uchar> out(w * h * 3 / 2);
  GraphicsUtils::bgr_to_yuvNV(img.data(), w, h, out.data(), 1);
  for (int i = 0; i < w * h; ++i) {
    const int B = img[3 * i], G = img[3 * i + 1], R = img[3 * i + 2];
    // The + 128 makes the 8-bit shift round to nearest before the offset of 16 is added.
    EXPECT_EQ(out[i], ((66 * R + 129 * G + 25 * B + 128) >> 8) + 16) << i;
  }
}

TEST(BgrToYuv, BadInputWritesNothing) {
  const std::vector<uchar> img = pattern(5 * 5 * 3, 1);
  // Odd width or height, zero and negative widths. Both converters write into the same buffer,
  // which must stay sentinel.
  for (auto wh : std::vector<std::pair<int, int>>{{3, 3}, {4, 3}, {3, 4}, {0, 4}, {-4, 4}}) {
    std::vector<uchar> out(64, kSentinel);
    GraphicsUtils::bgr_to_yuvNV(img.data(), wh.first, wh.second, out.data(), 1);
    GraphicsUtils::bgr_to_yuvYV(img.data(), wh.first, wh.second, out.data(), 1);
    for (uchar v : out) ASSERT_EQ(v, kSentinel) << wh.first << "x" << wh.second;
  }
  std::vector<uchar> out(64, kSentinel);
  GraphicsUtils::bgr_to_yuvNV(nullptr, 2, 2, out.data(), 1);
  GraphicsUtils::bgr_to_yuvYV(nullptr, 2, 2, out.data(), 1);
  GraphicsUtils::bgr_to_yuvNV(img.data(), 2, 2, nullptr, 1);
  for (uchar v : out) ASSERT_EQ(v, kSentinel);
}

TEST(CombineARGB, Packs) {
  // Arguments fill the bytes from most to least significant: 255, 10, 20, 30 make 0xFF0A141E,
  // which is 4278850590.
  EXPECT_EQ(ColorConverter::combineARGB(255, 10, 20, 30), 4278850590u);
  EXPECT_EQ(ColorConverter::combineARGB(255, 0, 0, 0), 4278190080u);
  EXPECT_EQ(ColorConverter::combineARGB(0x11, 0xCC, 0xCC, 0xCC), 0x11CCCCCCu);
  EXPECT_EQ(ColorConverter::combineARGB(0, 0, 0, 1), 1u);
}

TEST(Downsample, TakesPairsOfEverySecondRowInBothPlanes) {
  // Frame 64 x 32: n = 32, m = 16. Source matrix: 3 channels, cols 64, rows 48.
  const int W = 64, H = 32;
  // The test treats the first W * H * 3 / 2 bytes of the matrix data as the frame, indexed in rows
  // of W bytes: the luma plane, then the interleaved chroma.
  zv_tinycv::Mat_<uchar, 3> src(H * 3 / 2, W);
  for (int i = 0; i < src.rows * src.step; ++i) src.data[i] = static_cast<uchar>(i * 7 + i / 256);
  const int n = 32, m = 16;
  zv_tinycv::Mat_<uchar, 3> dst(m, n);  // room for n x m x 3 bytes, more than enough
  std::memset(dst.data, kSentinel, dst.rows * dst.step);
  downsample_2x2_yuv420sp_native(src, dst);
  EXPECT_EQ(dst.rows, m);
  EXPECT_EQ(dst.cols, n);
  // Luma row j of the result comes from source row 2j. Output bytes 2q and 2q + 1 come from source
  // bytes 4q and 4q + 1, so one byte pair is kept and the next dropped; q 1 reads bytes 4 and 5.
  for (int j = 0; j < m; ++j)
    for (int q = 0; q < n / 2; ++q) {
      ASSERT_EQ(dst.data[j * n + 2 * q], src.data[2 * j * W + 4 * q]) << j << "," << q;
      ASSERT_EQ(dst.data[j * n + 2 * q + 1], src.data[2 * j * W + 4 * q + 1]);
    }
  // The chroma plane follows at n * m and is halved the same way: chroma row k comes from source
  // chroma row 2k.
  for (int k = 0; k < m / 2; ++k)
    for (int q = 0; q < n / 2; ++q) {
      ASSERT_EQ(dst.data[n * m + k * n + 2 * q], src.data[W * H + 2 * k * W + 4 * q]);
      ASSERT_EQ(dst.data[n * m + k * n + 2 * q + 1], src.data[W * H + 2 * k * W + 4 * q + 1]);
    }
  // The first byte past the halved 768-byte frame must still be the sentinel.
  EXPECT_EQ(dst.data[n * m * 3 / 2], kSentinel);
}

// A destination smaller than the halved frame, the frame given as tiny (whose n is 0) and an empty
// matrix must all leave the destination's bytes at 238, the sentinel value.
TEST(Downsample, TooSmallDestinationOrFrameWritesNothing) {
  zv_tinycv::Mat_<uchar, 3> src(48, 64, zv_tinycv::Scalar(1.0));
  zv_tinycv::Mat_<uchar, 3> small(8, 8, zv_tinycv::Scalar::all(238.0));  // 192 < 768 bytes
  downsample_2x2_yuv420sp_native(src, small);
  for (int i = 0; i < small.rows * small.step; ++i) ASSERT_EQ(small.data[i], kSentinel);
  zv_tinycv::Mat_<uchar, 3> tiny(6, 20, zv_tinycv::Scalar(1.0));  // n = 0
  zv_tinycv::Mat_<uchar, 3> dst(4, 4, zv_tinycv::Scalar::all(238.0));
  downsample_2x2_yuv420sp_native(tiny, dst);
  zv_tinycv::Mat_<uchar, 3> empty;
  downsample_2x2_yuv420sp_native(empty, dst);
  for (int i = 0; i < dst.rows * dst.step; ++i) ASSERT_EQ(dst.data[i], kSentinel);
}

// Mirrors the scaling: 16.16 steps of (source << 16) / destination + 1, source coordinates clamped
// to the last row and column, and only the leading multiples of 8 of each destination dimension
// written, with the rest left sentinel. Chroma pairs are written at even x and y from the pair
// covering (sx, sy).
std::vector<uchar> referenceNearest(const std::vector<uchar>& src, int sw, int sh, int dw,
                                    int dh) {
  std::vector<uchar> out(size_t(dw) * dh * 3 / 2, kSentinel);
  // Example, 4 to 1024: the step is (4 << 16) / 1024 + 1 = 257, so x 1023 gives (1023 * 257) >> 16
  // = 4, clamped to 3.
  const int64_t xr = (int64_t(sw) << 16) / dw + 1, yr = (int64_t(sh) << 16) / dh + 1;
  for (int y = 0; y < (dh & ~7); ++y)
    for (int x = 0; x < (dw & ~7); ++x) {
      const int sy = std::min<int64_t>((y * yr) >> 16, sh - 1);
      const int sx = std::min<int64_t>((x * xr) >> 16, sw - 1);
      out[y * dw + x] = src[sy * sw + sx];
      if (y % 2 == 0 && x % 2 == 0) {
        // Even x is the pair's byte offset in the destination chroma row; (sx / 2) * 2 is the
        // source pair's offset.
        out[dw * dh + (y / 2) * dw + x] = src[sw * sh + (sy / 2) * sw + (sx / 2) * 2];
        out[dw * dh + (y / 2) * dw + x + 1] = src[sw * sh + (sy / 2) * sw + (sx / 2) * 2 + 1];
      }
    }
  return out;
}

TEST(Nv12NearestScale, MatchesReference) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // Shrinks, enlargements and an equal size; for the odd destinations, 17 x 9 writes only 16 x 8
  // and the remaining bytes must stay sentinel.
  for (const Case& c : std::vector<Case>{{640, 480, 320, 240}, {64, 48, 30, 22},
                                         {20, 10, 40, 20}, {16, 16, 16, 16}, {6, 4, 14, 18},
                                         // Odd destination sizes: the leading 8-multiples.
                                         {4, 4, 9, 8}, {16, 12, 17, 9}, {20, 10, 41, 23}, {8, 8, 7, 9}}) {
    std::vector<uchar> src = pattern(size_t(c.sw) * c.sh * 3 / 2, c.sw);
    std::vector<uchar> dst(size_t(c.dw) * c.dh * 3 / 2, kSentinel);
    nv12_nearest_scale(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh);
    ASSERT_EQ(dst, referenceNearest(src, c.sw, c.sh, c.dw, c.dh))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(Nv12NearestScale, StrongEnlargementStaysInsideTheSource) {
  // 4 x 4 to 1024 x 1024: the 16.16 steps would pass the last source row and column.
  std::vector<uchar> src = pattern(4 * 4 * 3 / 2, 3);
  std::vector<uchar> dst(1024 * 1024 * 3 / 2, kSentinel);
  nv12_nearest_scale(src.data(), dst.data(), 4, 4, 1024, 1024);
  // The last luma pixel must come from source byte 15, the last of the 4 x 4 luma. The chroma pair
  // at (1022, 1022) must come from source pair (1, 1), at byte 16 + 4 + 2.
  EXPECT_EQ(dst[1023 * 1024 + 1023], src[15]);
  EXPECT_EQ(dst[1024 * 1024 + 511 * 1024 + 1022], src[16 + 4 + 2]);
}

TEST(Nv12NearestScale, OddSourcesOrEmptySizesWriteNothing) {
  std::vector<uchar> src = pattern(64 * 3, 3);
  // Odd source width or height, zero source width, zero destination height and negative
  // destination width.
  for (auto s : std::vector<std::vector<int>>{{5, 4, 8, 8}, {4, 5, 8, 8}, {0, 4, 8, 8},
                                              {4, 4, 8, 0}, {4, 4, -8, 8}}) {
    std::vector<uchar> dst(256, kSentinel);
    nv12_nearest_scale(src.data(), dst.data(), s[0], s[1], s[2], s[3]);
    for (uchar v : dst) ASSERT_EQ(v, kSentinel);
  }
}

}  // namespace

namespace {

// The conversion written out pixel by pixel: luma of every pixel, chroma of each
// 2 x 2 block from its top-left pixel; layout 0 NV12, 1 NV21, 2 planar U then V.
std::vector<uchar> bgrToYuvReference(const std::vector<uchar>& img, int w, int h, int layout) {
  auto clamp = [](int v) { return static_cast<uchar>(v < 0 ? 0 : v > 255 ? 255 : v); };
  std::vector<uchar> out(static_cast<size_t>(w) * h * 3 / 2);
  uchar* chroma = out.data() + w * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uchar* p = &img[(static_cast<size_t>(y) * w + x) * 3];
      const int B = p[0], G = p[1], R = p[2];
      out[static_cast<size_t>(y) * w + x] = clamp(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
      // Only the top-left pixel of each 2 x 2 block sets chroma. k is the block index: for w 6,
      // the block at x 4, y 2 has k = 1 * 3 + 2 = 5.
      if (y % 2 || x % 2) continue;
      const uchar u = clamp(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
      const uchar v = clamp(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
      const size_t k = static_cast<size_t>(y / 2) * (w / 2) + x / 2;
      if (layout == 2) {
        chroma[k] = u;
        // The V plane starts w * h / 4 bytes after U, one byte per block.
        chroma[static_cast<size_t>(w) * h / 4 + k] = v;
      } else {
        chroma[2 * k] = layout == 1 ? v : u;
        chroma[2 * k + 1] = layout == 1 ? u : v;
      }
    }
  return out;
}

std::vector<uchar> convert(const std::vector<uchar>& img, int w, int h, int layout) {
  // One extra sentinel byte past the frame catches writes beyond it; it is checked, then removed
  // so the result compares with the reference. Layout 2 calls the planar converter with 0.
  std::vector<uchar> out(static_cast<size_t>(w) * h * 3 / 2 + 1, kSentinel);
  if (layout == 2)
    GraphicsUtils::bgr_to_yuvYV(img.data(), w, h, out.data(), 0);
  else
    GraphicsUtils::bgr_to_yuvNV(img.data(), w, h, out.data(), layout);
  EXPECT_EQ(out.back(), kSentinel) << "wrote past the frame";
  out.pop_back();
  return out;
}

}  // namespace

// Widths around the 16-pixel block, every layout, against the pixel-by-pixel form.
TEST(BgrToYuv, EveryLayoutMatchesReferenceAcrossBlockTails) {
  for (int w : {2, 4, 14, 16, 18, 30, 32, 34, 46, 62, 66, 640})
    for (int h : {2, 4, 6}) {
      const std::vector<uchar> img = pattern(static_cast<size_t>(w) * h * 3, w + h);
      for (int layout : {0, 1, 2})
        ASSERT_EQ(convert(img, w, h, layout), bgrToYuvReference(img, w, h, layout))
            << w << "x" << h << " layout " << layout;
    }
}

// Every seventh of the 2^24 colours (each channel takes all 256 values) as the
// top-left pixel of a block, so it reaches both luma and chroma.
TEST(BgrToYuv, ColoursAcrossTheCubeMatchReference) {
  // 16384 blocks with 7 colours between neighbours cover 114688 colour values per frame, so the
  // loop needs 147 frames to pass 2^24.
  const int w = 4096, h = 16;  // 2048 x 8 blocks per frame
  const int64_t kStep = 7;
  std::vector<uchar> img(static_cast<size_t>(w) * h * 3);
  for (int64_t first = 0; first < (int64_t{1} << 24); first += (w / 2) * (h / 2) * kStep) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The top-left pixel of block b gets first + 7b; the other three pixels are offset by 977
        // and 31 so the block is not uniform, and & 0xffffff wraps back into the cube.
        const int64_t c =
            (first + ((y / 2) * (w / 2) + x / 2) * kStep + (x % 2) * 977 + (y % 2) * 31) &
            0xffffff;
        uchar* p = &img[(static_cast<size_t>(y) * w + x) * 3];
        // Low byte to blue, middle byte to green, high byte to red.
        p[0] = static_cast<uchar>(c), p[1] = static_cast<uchar>(c >> 8);
        p[2] = static_cast<uchar>(c >> 16);
      }
    // Only the NV21 and planar layouts are compared here.
    for (int layout : {1, 2})
      ASSERT_EQ(convert(img, w, h, layout), bgrToYuvReference(img, w, h, layout))
          << "colours from " << first << " layout " << layout;
  }
}
