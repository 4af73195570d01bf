/*
 * Tests toJpegBytes, which encodes a three-channel image stored blue, green, red into JPEG bytes
 * appended to a caller's vector. Most tests encode, check the start and end markers, decode with
 * stb_image (asked for RGB) and compare size, colour or error against the source. Other tests
 * cover appending to existing bytes, an empty image and a null output. They also check that the
 * output equals vistrel_stbi_write_jpg_to_func's on a red/blue-swapped copy, and pin the byte
 * count and Digest of fixed frames. stb_image is built here for JPEG decoding only, with its
 * warnings silenced around the include.
 */
#include "imaging/jpeg.h"
#include "imaging/stb_write.h"
#include "tests/engine/arm/output_digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace zv_tinycv {
namespace {

typedef Mat_<uchar, 3> Mat3;

struct Decoded {
  int w = 0, h = 0;
  std::vector<uchar> rgb;
};

// Always decodes to three channels whatever the file's component count; if decoding fails, rgb
// stays empty.
Decoded decode(const uchar* p, size_t n) {
  Decoded d;
  int comp = 0;
  uchar* px = stbi_load_from_memory(p, static_cast<int>(n), &d.w, &d.h, &comp, 3);
  if (px) {
    d.rgb.assign(px, px + d.w * d.h * 3);
    stbi_image_free(px);
  }
  return d;
}

// Checks only the start-of-image marker FF D8 and the end-of-image marker FF D9; the ASSERT leaves
// the helper on fewer than four bytes, so p[n - 2] stays in range.
void expectJpegFile(const uchar* p, size_t n) {
  ASSERT_GE(n, 4u);
  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[1], 0xD8);
  EXPECT_EQ(p[n - 2], 0xFF);
  EXPECT_EQ(p[n - 1], 0xD9);
}

TEST(Jpeg, PureColoursComeBackInTheirColours) {
  struct Case {
    const char* name;
    double b, g, r;
  };
  for (const Case& c : std::vector<Case>{{"red", 0, 0, 255}, {"blue", 255, 0, 0},
                                         {"green", 0, 255, 0}}) {
    // Scalar order is blue, green, red, so channel 0 of each pixel holds c.b; the matrix is 16
    // rows by 24 columns.
    Mat3 img(16, 24, Scalar(c.b, c.g, c.r, 0));
    std::vector<uchar> out;
    toJpegBytes(img, 95, &out);
    expectJpegFile(out.data(), out.size());
    Decoded d = decode(out.data(), out.size());
    ASSERT_EQ(d.w, 24) << c.name;
    ASSERT_EQ(d.h, 16) << c.name;
    // Row 8, column 12 of the 24-wide image is the centre pixel, at byte offset (8 * 24 + 12) * 3
    // = 612.
    const uchar* px = &d.rgb[(8 * 24 + 12) * 3];  // decoded as R, G, B
    EXPECT_NEAR(px[0], c.r, 3) << c.name;
    EXPECT_NEAR(px[1], c.g, 3) << c.name;
    EXPECT_NEAR(px[2], c.b, 3) << c.name;
    // data[0] and data[2] are the blue and red samples of the first pixel.
    EXPECT_EQ(img.data[0], c.b);  // the caller's image is unchanged
    EXPECT_EQ(img.data[2], c.r);
  }
}

TEST(Jpeg, SmoothImageRoundTripsAboveFortyDecibels) {
  Mat3 img(480, 640);
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) {
      uchar* p = img.ptr(r) + 3 * c;
      p[0] = static_cast<uchar>(c * 255 / 639);
      p[1] = static_cast<uchar>(r * 255 / 479);
      p[2] = static_cast<uchar>(128 + 100 * std::sin((r + c) / 40.0));
    }
  std::vector<uchar> out;
  toJpegBytes(img, 95, &out);
  // 460800 is half of the 640 * 480 * 3 = 921600 raw bytes.
  EXPECT_GE(out.capacity(), 460800u);
  expectJpegFile(out.data(), out.size());
  Decoded d = decode(out.data(), out.size());
  ASSERT_EQ(d.w, 640);
  ASSERT_EQ(d.h, 480);
  double se = 0;
  for (int i = 0; i < 640 * 480; ++i)
    for (int k = 0; k < 3; ++k) {
      // Decoded samples are R, G, B while the matrix holds B, G, R, so channel k is compared with
      // source channel 2 - k.
      const double diff = double(d.rgb[3 * i + k]) - img.data[3 * i + 2 - k];
      se += diff * diff;
    }
  const double mse = se / (640.0 * 480 * 3);
  // PSNR = 10 * log10(255² / MSE); for example an MSE of 6.5 gives 10 * log10(10003.8), about 40.0
  // dB.
  const double psnr = 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GT(psnr, 40.0);
}

TEST(Jpeg, SecondEncodingIsAppended) {
  Mat3 img(8, 8, Scalar(10, 200, 30, 0));
  // The three leading bytes show that the encoder appends to the vector rather than replacing it.
  std::vector<uchar> out = {1, 2, 3};
  toJpegBytes(img, 95, &out);
  const size_t first = out.size();
  toJpegBytes(img, 95, &out);
  // The same image encodes to the same length both times, so the total is the 3 prefix bytes plus
  // twice the first encoding.
  ASSERT_EQ(out.size(), 3 + 2 * (first - 3));
  EXPECT_EQ(out[0], 1);
  expectJpegFile(out.data() + 3, first - 3);
  expectJpegFile(out.data() + first, first - 3);
  EXPECT_TRUE(std::equal(out.begin() + 3, out.begin() + first, out.begin() + first));
}

TEST(Jpeg, NothingForEmptyImageOrNullOutput) {
  std::vector<uchar> out = {7};
  // An empty matrix adds nothing; with a null output the call must simply return.
  toJpegBytes(Mat3(), 95, &out);
  EXPECT_EQ(out, std::vector<uchar>{7});
  toJpegBytes(Mat3(4, 4, Scalar(1.0)), 95, nullptr);
}

TEST(Jpeg, OddSizesAndOnePixel) {
  // Pairs are (width, height), while the Mat3 constructor takes rows first.
  for (auto wh : std::vector<std::pair<int, int>>{{1, 1}, {37, 17}, {3, 7}}) {
    Mat3 img(wh.second, wh.first, Scalar(40, 80, 160, 0));
    std::vector<uchar> out;
    toJpegBytes(img, 95, &out);
    expectJpegFile(out.data(), out.size());
    Decoded d = decode(out.data(), out.size());
    EXPECT_EQ(d.w, wh.first);
    EXPECT_EQ(d.h, wh.second);
  }
}

}  // namespace
}  // namespace zv_tinycv

namespace {

// Callback for the stb writer: context is the destination vector, and each call appends size bytes
// to its end.
void collect(void* context, void* bytes, int size) {
  auto* out = static_cast<std::vector<zv_tinycv::uchar>*>(context);
  out->insert(out->end(), static_cast<zv_tinycv::uchar*>(bytes),
              static_cast<zv_tinycv::uchar*>(bytes) + size);
}

}  // namespace

// The bytes are the writer's own for the image with red and blue exchanged, on widths
// around the 16-pixel step of the exchange.
TEST(Jpeg, BytesAreTheWritersOwn) {
  for (int cols : {1, 15, 16, 17, 37})
    for (int rows : {1, 5}) {
      zv_tinycv::Mat_<zv_tinycv::uchar, 3> img(rows, cols);
      std::vector<zv_tinycv::uchar> rgb(static_cast<size_t>(rows) * cols * 3);
      // i * 37 + 11 wraps modulo 256, giving varied samples across every channel.
      for (size_t i = 0; i < rgb.size(); ++i) img.data[i] = static_cast<zv_tinycv::uchar>(i * 37 + 11);
      // The writer takes R, G, B, so the blue and red samples of the matrix are exchanged into
      // rgb.
      for (size_t p = 0; p < rgb.size(); p += 3) {
        rgb[p] = img.data[p + 2];
        rgb[p + 1] = img.data[p + 1];
        rgb[p + 2] = img.data[p];
      }
      std::vector<zv_tinycv::uchar> want, got;
      ASSERT_TRUE(vistrel_stbi_write_jpg_to_func(collect, &want, cols, rows, 3, rgb.data(), 95));
      zv_tinycv::toJpegBytes(img, 95, &got);
      EXPECT_EQ(got, want) << cols << "x" << rows;
    }
}

// The encoded bytes of a textured frame are pinned, whatever the compiler makes of the
// writer (vectorised or not) and on every architecture: the integrity strings are
// computed over these bytes, so any change in them is a change of the result.
TEST(Jpeg, FrameBytesArePinned) {
  struct Case {
    int cols, rows, quality;
    size_t size;
    uint64_t digest;
  };
  // Each case fixes the exact byte count and Digest value; changing the encoder, the pattern or
  // the quality means updating both.
  for (const Case& c : std::vector<Case>{{640, 480, 95, 254182, 0xf1d3831160fe9552ull},
                                         {77, 45, 95, 3814, 0xc82de8a07d3e4f50ull},
                                         {120, 96, 80, 2258, 0x7c778bfe8ffbc8baull}}) {
    zv_tinycv::Mat_<zv_tinycv::uchar, 3> img(c.rows, c.cols);
    // Samples range from 128 - 90 = 38 to 128 + 90 + 28 = 246, so the uchar conversion never
    // leaves its range.
    for (int r = 0; r < c.rows; ++r)
      for (int x = 0; x < c.cols * 3; ++x)
        img.ptr(r)[x] = static_cast<zv_tinycv::uchar>(
            128 + 90 * std::sin(r * 0.07 + x * 0.013) + (r * 7 + x * 13) % 29);
    std::vector<zv_tinycv::uchar> out;
    zv_tinycv::toJpegBytes(img, c.quality, &out);
    EXPECT_EQ(out.size(), c.size) << c.cols << "x" << c.rows << " q" << c.quality;
    EXPECT_EQ(vekliveness::testing_util::Digest(out.data(), out.size()), c.digest)
        << c.cols << "x" << c.rows << " q" << c.quality;
  }
}
