// The ARM image accelerator through MatUtils: worked values, byte-exact copies, crop
// and border, and every refusal, with destinations in guarded buffers so that a
// write outside them shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/arm/arm_device.h"
#include "engine/arm/arm_mat_converter.h"
#include "engine/arm/color_to_gray.h"
#include "engine/arm/yuv420sp_to_bgr.h"
#include "engine/core/mat_utils.h"

namespace vekliveness {
namespace {

// Both the guard tail and a destination's default fill use this byte, so a refusal must leave
// every destination byte equal to it.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

// Caller memory for one image with guard bytes after it.
struct Buffer {
  // Float images take 4 bytes per element. NV21 and NV12 take n x h x w x 3 / 2 bytes, a luma
  // plane plus a half-size chroma plane, and ignore the channel dim; all other types take one byte
  // per element. For example, NV12 {1,3,4,6} is 1 x 4 x 6 x 3 / 2 = 36 bytes.
  Buffer(MatType type, DimsVector dims, uint8_t fill = kGuard) : type(type), dims(dims) {
    int64_t count = 1;
    for (int d : dims) count *= d;
    bytes = type == NCHW_FLOAT ? count * 4
            : (type == NNV21 || type == NNV12) ? int64_t{dims[0]} * dims[2] * dims[3] * 3 / 2
                                               : count;
    memory.assign(static_cast<size_t>(bytes) + kGuardBytes, kGuard);
    std::memset(memory.data(), fill, static_cast<size_t>(bytes));
  }
  // The Mat points into memory without owning it, so the Buffer must outlive every Mat made from
  // it.
  Mat mat() { return Mat(DEVICE_ARM, type, dims, memory.data()); }
  std::vector<uint8_t> pixels() const { return {memory.begin(), memory.begin() + bytes}; }
  // Only the tail past the image is checked; the image bytes themselves are compared separately.
  bool GuardIntact() const {
    for (size_t i = static_cast<size_t>(bytes); i < memory.size(); ++i) {
      if (memory[i] != kGuard) return false;
    }
    return true;
  }
  MatType type;
  DimsVector dims;
  int64_t bytes = 0;
  std::vector<uint8_t> memory;
};

Buffer Source(MatType type, DimsVector dims) {
  Buffer b(type, dims, 0);
  // i * 7 + 3 wraps at 256 through the cast, which gives neighbouring bytes distinct values.
  for (int64_t i = 0; i < b.bytes; ++i) b.memory[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// Each test calls this first, so the ARM device is in the registry before MatUtils or the
// accelerator is used.
void EnsureDevice() { EnsureArmDeviceEntry(DEVICE_ARM); }

ResizeParam ResizeTo() { return ResizeParam(); }  // scales 0: the destination's size

TEST(ArmMatConverterTest, CopyMovesTheTypeBytes) {
  EnsureDevice();
  struct Case {
    MatType type;
    DimsVector dims;
    int64_t bytes;
  };
  // The byte counts confirm the Buffer sizes: NV12 36, float 48, and 2 x 4 x 1 x 3 = 24 for BGRA.
  const Case cases[] = {{NNV12, {1, 3, 4, 6}, 36}, {NCHW_FLOAT, {1, 3, 2, 2}, 48}, {N8UC4, {2, 4, 1, 3}, 24}};
  for (const Case& c : cases) {
    Buffer src = Source(c.type, c.dims);
    Buffer dst(c.type, c.dims);
    Mat s = src.mat(), d = dst.mat();
    ASSERT_EQ(MatUtils::Copy(s, d, nullptr), 0);
    EXPECT_EQ(dst.bytes, c.bytes);
    EXPECT_EQ(dst.pixels(), src.pixels());
    EXPECT_TRUE(dst.GuardIntact());
  }
  Buffer ints = Source(NC_INT32, {1, 1, 1, 4});
  Buffer ints_dst(NC_INT32, {1, 1, 1, 4});
  Mat s = ints.mat(), d = ints_dst.mat();
  // NC_INT32 mats are refused by Copy.
  EXPECT_EQ(MatUtils::Copy(s, d, nullptr).message(), "ArmMatConverterAcc::Copy, convert type not support yet");
}

TEST(ArmMatConverterTest, ResizeWorkedValues) {
  EnsureDevice();
  Buffer two(NGRAY, {1, 1, 2, 2});
  // Each row is {0, 255}. The tail is restored to guard bytes after the assignment shrank the
  // vector.
  two.memory = {0, 255, 0, 255};
  two.memory.resize(4 + kGuardBytes, kGuard);
  Buffer wide(NGRAY, {1, 1, 2, 4});
  Mat s = two.mat(), d = wide.mat();
  ASSERT_EQ(MatUtils::Resize(s, d, ResizeTo(), nullptr), 0);
  // The expected row matches sampling at source x = (dx + 0.5) / 2 - 0.5, clamped to the edges. dx
  // 1 gives 0.25, so 0.25 x 255 = 63.75 rounds to 64; dx 2 gives 0.75, so 191.25 becomes 191.
  EXPECT_EQ(wide.pixels(), (std::vector<uint8_t>{0, 64, 191, 255, 0, 64, 191, 255}));
  EXPECT_TRUE(wide.GuardIntact());

  Buffer four(NGRAY, {1, 1, 2, 4});
  const uint8_t values[] = {10, 20, 30, 40, 50, 60, 70, 80};
  std::memcpy(four.memory.data(), values, 8);
  Buffer half(NGRAY, {1, 1, 1, 2});
  Mat s4 = four.mat(), d2 = half.mat();
  ASSERT_EQ(MatUtils::Resize(s4, d2, ResizeTo(), nullptr), 0);
  // Halving samples at source x 0.5 and 2.5 and y 0.5, which averages 10, 20, 50 and 60 to 35, and
  // 30, 40, 70 and 80 to 55.
  EXPECT_EQ(half.pixels(), (std::vector<uint8_t>{35, 55}));
}

TEST(ArmMatConverterTest, ResizeSameSizeAndSizeOne) {
  EnsureDevice();
  struct Case {
    const char* what;
    MatType type;
    DimsVector src;
    DimsVector dst;
  };
  const Case cases[] = {
      {"gray same size", NGRAY, {2, 1, 5, 7}, {2, 1, 5, 7}},
      {"BGR same size", N8UC3, {1, 3, 3, 9}, {1, 3, 3, 9}},
      {"BGRA same size", N8UC4, {1, 4, 4, 5}, {1, 4, 4, 5}},
      {"NV21 same size", NNV21, {2, 3, 4, 6}, {2, 3, 4, 6}},
      {"one column to five", N8UC3, {1, 3, 4, 1}, {1, 3, 4, 5}},
      {"one row to three", NGRAY, {1, 1, 1, 6}, {1, 1, 3, 6}},
      {"to one pixel", N8UC4, {1, 4, 3, 3}, {1, 4, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer src = Source(c.type, c.src);
    Buffer dst(c.type, c.dst);
    Mat s = src.mat(), d = dst.mat();
    ASSERT_EQ(MatUtils::Resize(s, d, ResizeTo(), nullptr), 0);
    EXPECT_TRUE(dst.GuardIntact());
    // Bytes per pixel for the interleaved types; gray and NV21 use one.
    const int bytes = c.type == N8UC3 ? 3 : c.type == N8UC4 ? 4 : 1;
    if (c.src == c.dst) {
      EXPECT_EQ(dst.pixels(), src.pixels());
    } else if (c.src[3] == 1) {
      for (int y = 0; y < c.dst[2]; ++y) {
        for (int x = 0; x < c.dst[3]; ++x) {
          for (int k = 0; k < bytes; ++k) {
            EXPECT_EQ(dst.memory[static_cast<size_t>((y * c.dst[3] + x) * bytes + k)],
                      src.memory[static_cast<size_t>(y * bytes + k)]);
          }
        }
      }
    } else if (c.src[2] == 1) {
      for (int y = 0; y < c.dst[2]; ++y) {
        // The source row is 6 bytes wide, the width of the one-row case, and each destination row
        // must repeat it.
        EXPECT_EQ(std::vector<uint8_t>(dst.memory.begin() + y * 6, dst.memory.begin() + y * 6 + 6),
                  src.pixels());
      }
    }
  }
}

TEST(ArmMatConverterTest, CropCopiesTheRectangle) {
  EnsureDevice();
  // NV21 (2, 2, 4, 2) of an 8 x 6 image: 2 Y rows of 4 bytes, 1 chroma row of 4 bytes.
  Buffer yuv = Source(NNV21, {1, 3, 6, 8});
  Buffer out(NNV21, {1, 3, 2, 4});
  Mat s = yuv.mat(), d = out.mat();
  // The fields are x, y, width and height, as the expected loops show: rows 2 to 3 and columns 2
  // to 5.
  CropParam rect{2, 2, 4, 2};
  ASSERT_EQ(MatUtils::Crop(s, d, rect, nullptr), 0);
  std::vector<uint8_t> want;
  for (int r = 2; r < 4; ++r) {
    for (int x = 2; x < 6; ++x) want.push_back(yuv.memory[static_cast<size_t>(r * 8 + x)]);
  }
  // The chroma plane starts after the 48 luma bytes. Crop row y 2 maps to chroma row 1, whose
  // interleaved bytes keep the same columns as luma.
  for (int x = 2; x < 6; ++x) want.push_back(yuv.memory[static_cast<size_t>(48 + 1 * 8 + x)]);
  EXPECT_EQ(out.pixels(), want);
  EXPECT_TRUE(out.GuardIntact());

  // A destination wider than the rectangle keeps its other columns.
  Buffer bgr = Source(N8UC3, {1, 3, 4, 5});
  Buffer wider(N8UC3, {1, 3, 2, 4}, 0x11);
  Mat bs = bgr.mat(), bd = wider.mat();
  // The rectangle is 3 columns wide and starts at x 1, y 2, while the destination is 4 wide. Only
  // the first 3 columns change, and the fourth keeps 0x11.
  ASSERT_EQ(ArmMatConverterAcc().Crop(bs, bd, CropParam{1, 2, 3, 2}, nullptr), 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int k = 0; k < 3; ++k) {
        const uint8_t got = wider.memory[static_cast<size_t>((y * 4 + x) * 3 + k)];
        EXPECT_EQ(got, x < 3 ? bgr.memory[static_cast<size_t>(((y + 2) * 5 + x + 1) * 3 + k)] : 0x11);
      }
    }
  }
}

TEST(ArmMatConverterTest, CropRefusals) {
  EnsureDevice();
  struct Case {
    const char* what;
    MatType type;
    CropParam rect;
    const char* message;
  };
  const char* kOutside = "crop rect is out of the image";
  // Every case fails with code 0x1000 and leaves the destination untouched. Odd x or odd height is
  // refused for both YUV types. The others cross the 8 x 6 source or the 2 x 2 destination. The
  // last one is refused even though x plus width does not fit in an int.
  const Case cases[] = {
      {"odd x of NV21", NNV21, {3, 0, 2, 2}, "corp param can not be odd"},
      {"odd height of NV12", NNV12, {0, 0, 2, 1}, "corp param can not be odd"},
      {"partly right of the source", N8UC3, {6, 0, 4, 2}, kOutside},
      {"partly below the source", NGRAY, {0, 5, 2, 2}, kOutside},
      {"wholly outside", N8UC4, {100, 100, 2, 2}, kOutside},
      {"negative corner", NGRAY, {-1, 0, 2, 2}, kOutside},
      {"larger than the destination", NGRAY, {0, 0, 4, 4}, kOutside},
      {"corner overflowing an int", NGRAY, {2147483647, 0, 2, 2}, kOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An 8 x 6 source with the type's byte channels and a 2 x 2 destination.
    Buffer src = Source(c.type, {1, c.type == N8UC3 ? 3 : c.type == N8UC4 ? 4 : 1, 6, 8});
    Buffer dst(c.type, {1, src.dims[1], 2, 2});
    Mat s = src.mat(), d = dst.mat();
    Status status = ArmMatConverterAcc().Crop(s, d, c.rect, nullptr);
    EXPECT_EQ(status.code(), 0x1000);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(dst.pixels(), std::vector<uint8_t>(static_cast<size_t>(dst.bytes), kGuard));
    EXPECT_TRUE(dst.GuardIntact());
  }
}

TEST(ArmMatConverterTest, WarpFarOutsideGivesTheFillValue) {
  EnsureDevice();
  for (int interpolation : {0, 1}) {
    for (MatType type : {NGRAY, N8UC3, N8UC4, NNV21}) {
      SCOPED_TRACE(::testing::Message() << "interpolation " << interpolation << " type " << type);
      const int c = type == N8UC3 ? 3 : type == N8UC4 ? 4 : 1;
      Buffer src = Source(type, {1, c, 6, 8});
      Buffer dst(type, {1, c, 4, 4});
      WarpAffineParam param{};
      param.matrix[0][0] = 1;
      param.matrix[1][1] = 1;
      // A translation of 1e7 in x and -3e6 in y sends every destination pixel far outside the
      // source. Under both interpolations, every byte, chroma included, must equal the fill value.
      param.matrix[0][2] = 1e7f;
      param.matrix[1][2] = -3e6f;
      param.interpolation = interpolation;
      param.fill_value = 77.0f;
      Mat s = src.mat(), d = dst.mat();
      ASSERT_EQ(MatUtils::WarpAffine(s, d, param, nullptr), 0);
      EXPECT_EQ(dst.pixels(), std::vector<uint8_t>(static_cast<size_t>(dst.bytes), 77));
      EXPECT_TRUE(dst.GuardIntact());
    }
  }
}

TEST(ArmMatConverterTest, WarpIdentityKeepsInnerPixels) {
  EnsureDevice();
  Buffer src = Source(NGRAY, {1, 1, 6, 8});
  Buffer dst(NGRAY, {1, 1, 6, 8});
  // An identity matrix with bilinear sampling. Only the inner 7 x 5 pixels are compared; the last
  // row and column are not checked.
  WarpAffineParam param{};
  param.matrix[0][0] = 1;
  param.matrix[1][1] = 1;
  param.interpolation = 1;
  Mat s = src.mat(), d = dst.mat();
  ASSERT_EQ(MatUtils::WarpAffine(s, d, param, nullptr), 0);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(dst.memory[static_cast<size_t>(y * 8 + x)], src.memory[static_cast<size_t>(y * 8 + x)]);
    }
  }
}

// Every conversion code on a batch of two different images, through MatUtils and the
// accelerator, against the kernel the code names: the YUV kernels image by image,
// the gray kernels once over both images' rows.
TEST(ArmMatConverterTest, CvtColorEveryCodeOnABatchOfTwo) {
  EnsureDevice();
  // Kernel arguments are source, destination, height and width.
  typedef void (*Kernel)(const uint8_t*, uint8_t*, int, int);
  struct Row {
    int code;
    const char* kernel_name;
    Kernel kernel;
    MatType source;
    int out_channels;
  };
  const Row rows[] = {
      {COLOR_CONVERT_NV12TOBGR, "ConvertNV12ToBGR", ConvertNV12ToBGR, NNV12, 3},
      {COLOR_CONVERT_NV12TOBGRA, "ConvertNV12ToBGRA", ConvertNV12ToBGRA, NNV12, 4},
      {COLOR_CONVERT_NV21TOBGR, "ConvertNV21ToBGR", ConvertNV21ToBGR, NNV21, 3},
      {COLOR_CONVERT_NV21TOBGRA, "ConvertNV21ToBGRA", ConvertNV21ToBGRA, NNV21, 4},
      {COLOR_CONVERT_BGRTOGRAY, "ConvertBGRToGray", ConvertBGRToGray, N8UC3, 1},
      {COLOR_CONVERT_BGRATOGRAY, "ConvertBGRAToGray", ConvertBGRAToGray, N8UC4, 1},
      {COLOR_CONVERT_RGBTOGRAY, "ConvertRGBToGray", ConvertRGBToGray, N8UC3, 1},
      {COLOR_CONVERT_RGBATOGRAY, "ConvertRGBAToGray", ConvertRGBAToGray, N8UC4, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kernel_name);
    const bool yuv = row.source == NNV12 || row.source == NNV21;
    // YUV: 18 columns reach the vector blocks; gray: 2 x 3 x 7 = 42 pixels end in a tail.
    const int h = yuv ? 4 : 3, w = yuv ? 18 : 7;
    // YUV rows use 3 as the channel dim, which Buffer ignores for NV types.
    const int c = row.source == N8UC3 ? 3 : row.source == N8UC4 ? 4 : 3;
    Buffer src = Source(row.source, {2, c, h, w});
    const MatType out_type = row.out_channels == 1 ? NGRAY : row.out_channels == 3 ? N8UC3 : N8UC4;
    const DimsVector out_dims = {2, row.out_channels, h, w};
    std::vector<uint8_t> want(static_cast<size_t>(2 * h * w * row.out_channels));
    if (yuv) {
      for (int i = 0; i < 2; ++i) {
        // Each YUV image is h x w x 3 / 2 bytes in the source and h x w x out_channels bytes in
        // the output.
        row.kernel(src.memory.data() + i * h * w * 3 / 2, want.data() + i * h * w * row.out_channels, h, w);
      }
    } else {
      // The gray kernels run once over both images, as one image of 2h rows.
      row.kernel(src.memory.data(), want.data(), 2 * h, w);
    }
    // The two images differ: a batch read as image 0 twice gives other bytes.
    ASSERT_NE(std::vector<uint8_t>(want.begin(), want.begin() + want.size() / 2),
              std::vector<uint8_t>(want.begin() + want.size() / 2, want.end()));

    Buffer through_acc(out_type, out_dims);
    Mat s = src.mat(), d = through_acc.mat();
    ASSERT_EQ(ArmMatConverterAcc().CvtColor(s, d, static_cast<ColorConversionType>(row.code), nullptr), 0);
    EXPECT_EQ(through_acc.pixels(), want);
    EXPECT_TRUE(through_acc.GuardIntact());

    // A Mat with a type and no dims: MatUtils::CvtColor must allocate it and set dims {2, out, h,
    // w}.
    Mat empty(DEVICE_ARM, out_type);
    ASSERT_EQ(MatUtils::CvtColor(s, empty, static_cast<ColorConversionType>(row.code), nullptr), 0);
    EXPECT_EQ(empty.GetDims(), out_dims);
    const uint8_t* got = static_cast<const uint8_t*>(empty.GetData());
    EXPECT_EQ(std::vector<uint8_t>(got, got + want.size()), want);
  }
}

TEST(ArmMatConverterTest, CopyMakeBorderWorkedValue) {
  EnsureDevice();
  Buffer src(NGRAY, {1, 1, 2, 2});
  const uint8_t values[] = {1, 2, 3, 4};
  std::memcpy(src.memory.data(), values, 4);
  // Border top 1, left 1 and right 2 around 2 x 2 gives 3 rows of 5. Bottom stays at its default.
  Buffer dst(NGRAY, {1, 1, 3, 5});
  CopyMakeBorderParam param;
  param.top = 1;
  param.left = 1;
  param.right = 2;
  param.fill_value = 9.0f;
  Mat s = src.mat(), d = dst.mat();
  ASSERT_EQ(MatUtils::CopyMakeBorder(s, d, param, nullptr), 0);
  EXPECT_EQ(dst.pixels(), (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 1, 2, 9, 9, 9, 3, 4, 9, 9}));
  EXPECT_TRUE(dst.GuardIntact());
  // Whole values up to 255 pass through. Larger values are truncated and wrapped modulo 256, so
  // 300.7 gives 300 % 256 = 44. Negatives and NaN give 0, not a wrapped value.
  EXPECT_EQ(BorderFillByte(255.0f), 255);
  EXPECT_EQ(BorderFillByte(256.0f), 0);
  EXPECT_EQ(BorderFillByte(300.7f), 44);
  EXPECT_EQ(BorderFillByte(-3.0f), 0);
  EXPECT_EQ(BorderFillByte(70000.0f), 70000 % 256);
  EXPECT_EQ(BorderFillByte(1e20f), 0);  // a multiple of 2^32
  EXPECT_EQ(BorderFillByte(std::nanf("")), 0);
}

TEST(ArmMatConverterTest, Refusals) {
  EnsureDevice();
  struct Case {
    const char* what;
    int operation;  // 0 resize, 1 warp, 2 cvt, 3 border, 4 paste, 5 concat
    MatType type;
    DimsVector src;
    DimsVector dst;
    int option;     // interpolation, border mode, conversion code
    int code;
    const char* message;
  };
  // Zero-size destinations fail with 0x6002 and every other refusal with 0x1000. Each is checked
  // by message and by an untouched destination.
  const Case cases[] = {
      {"resize to width 0", 0, NCHW_FLOAT, {1, 1, 2, 2}, {1, 1, 2, 0}, 1, 0x6002, "dst size is zero"},
      {"resize of floats", 0, NCHW_FLOAT, {1, 1, 2, 2}, {1, 1, 4, 4}, 1, 0x1000, "ArmMatConverterAcc::Resize, convert type not support yet"},
      {"resize nearest", 0, NGRAY, {1, 1, 2, 2}, {1, 1, 4, 4}, 0, 0x1000, "interpolation type not support yet"},
      {"resize of an odd YUV", 0, NNV21, {1, 3, 3, 4}, {1, 3, 2, 2}, 1, 0x1000, "invaild width or height for YUV"},
      {"resize into an odd YUV", 0, NNV12, {1, 3, 4, 4}, {1, 3, 2, 3}, 1, 0x1000, "invaild width or height for YUV"},
      {"resize into fewer images", 0, NGRAY, {2, 1, 2, 2}, {1, 1, 4, 4}, 1, 0x1000, "dst batch is smaller than src"},
      {"warp border 1", 1, NGRAY, {1, 1, 2, 2}, {1, 1, 2, 2}, 10, 0x1000, "warpaffine type not support yet"},
      {"warp interpolation 2", 1, NGRAY, {1, 1, 2, 2}, {1, 1, 2, 2}, 2, 0x1000, "warpaffine type not support yet"},
      {"warp to height 0", 1, NGRAY, {1, 1, 2, 2}, {1, 1, 0, 2}, 1, 0x6002, "dst size is zero"},
      {"warp of an odd YUV", 1, NNV21, {1, 3, 4, 5}, {1, 3, 4, 4}, 1, 0x1000, "invaild width or height for YUV"},
      {"cvt code 8", 2, N8UC3, {1, 3, 2, 2}, {1, 3, 2, 2}, 8, 0x1000, "ArmMatConverterAcc::CvtColor, color conversion type not support yet"},
      {"cvt code -1", 2, N8UC3, {1, 3, 2, 2}, {1, 3, 2, 2}, -1, 0x1000, "ArmMatConverterAcc::CvtColor, color conversion type not support yet"},
      {"cvt BGRA code on gray", 2, NGRAY, {1, 1, 2, 2}, {1, 1, 2, 2}, 5, 0x1000, "color conversion type does not fit the mat type"},
      {"cvt NV21 code on BGR", 2, N8UC3, {1, 3, 2, 2}, {1, 3, 2, 2}, 2, 0x1000, "color conversion type does not fit the mat type"},
      {"cvt of an odd YUV", 2, NNV21, {1, 3, 2, 3}, {1, 3, 2, 3}, 2, 0x1000, "invaild width or height for YUV"},
      {"cvt into a small image", 2, N8UC3, {1, 3, 4, 4}, {1, 3, 2, 2}, 4, 0x1000, "cvt color dst size too small"},
      {"border of floats", 3, NCHW_FLOAT, {1, 1, 2, 2}, {1, 1, 2, 2}, 0, 0x1000, "CopyMakeBorder mat type not support yet"},
      {"border mode 1", 3, NGRAY, {1, 1, 2, 2}, {1, 1, 2, 2}, 1, 0x1000, "CopyMakeBorder border type not support yet"},
      {"border into a wrong size", 3, NGRAY, {1, 1, 2, 2}, {1, 1, 3, 3}, 0, 0x1000, "CopyMakeBorder dst size does not fit the border"},
      {"paste", 4, NGRAY, {1, 1, 2, 2}, {1, 1, 2, 2}, 0, 0x1000, "arm not support ResizeAndPaste conversion"},
      {"concat", 5, NGRAY, {1, 1, 2, 2}, {1, 1, 2, 2}, 0, 0x1000, "arm not support ConcatMatWithBatch conversion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer src = Source(c.type, c.src);
    Buffer dst(c.type, c.dst);
    Mat s = src.mat(), d = dst.mat();
    ArmMatConverterAcc acc;
    Status status;
    switch (c.operation) {
      case 0: {
        ResizeParam p;
        p.interpolation = c.option;
        status = acc.Resize(s, d, p, nullptr);
        break;
      }
      case 1: {
        WarpAffineParam p{};
        p.matrix[0][0] = p.matrix[1][1] = 1;
        // Option 10 marks the border-mode case: bilinear interpolation with border mode 1.
        // Otherwise the option is the interpolation itself, with border mode 0.
        p.interpolation = c.option == 10 ? 1 : c.option;
        p.border_mode = c.option == 10 ? 1 : 0;
        status = acc.WarpAffine(s, d, p, nullptr);
        break;
      }
      case 2: status = acc.CvtColor(s, d, static_cast<ColorConversionType>(c.option), nullptr); break;
      case 3: {
        CopyMakeBorderParam p;
        p.border_mode = c.option;
        status = acc.CopyMakeBorder(s, d, p, nullptr);
        break;
      }
      case 4: {
        // Paste and concat are refused before any mat is looked at, so empty mats suffice.
        Mat empty_src(DEVICE_ARM, NGRAY), empty_dst(DEVICE_ARM, NGRAY);
        status = acc.ResizeAndPaste(empty_src, empty_dst, ResizeParam(), PasteParam(), nullptr);
        break;
      }
      default: {
        std::vector<Mat> none;
        Mat empty_dst(DEVICE_ARM, NGRAY);
        status = acc.ConcatMatWithBatch(none, empty_dst, nullptr);
        break;
      }
    }
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(dst.pixels(), std::vector<uint8_t>(static_cast<size_t>(dst.bytes), kGuard));
    EXPECT_TRUE(dst.GuardIntact());
  }
}

TEST(ArmMatConverterTest, ValidationComesFirst) {
  EnsureDevice();
  Mat no_data(DEVICE_ARM, NGRAY, {1, 1, 2, 2}, nullptr);
  Buffer dst(NGRAY, {1, 1, 2, 2});
  Mat d = dst.mat();
  ArmMatConverterAcc acc;
  // A source without data is refused before the crop rectangle is considered.
  EXPECT_EQ(acc.Crop(no_data, d, CropParam{0, 0, 2, 2}, nullptr).message(), "input mat is null");
  Buffer src = Source(NGRAY, {1, 1, 2, 2});
  Mat s = src.mat();
  Mat other_device(DEVICE_NAIVE, NGRAY, {1, 1, 2, 2}, dst.memory.data());
  // Resize compares source and destination devices and reports it as a type mismatch. Copy skips
  // that comparison and succeeds.
  EXPECT_EQ(acc.Resize(s, other_device, ResizeParam(), nullptr).message(), "src and dst mat type must be same");
  EXPECT_EQ(acc.Copy(s, other_device, nullptr), 0);  // copies do not compare devices
  WarpAffineParam nan{};
  nan.matrix[0][0] = std::nanf("");
  nan.matrix[1][1] = 1;
  // A NaN matrix coefficient is refused with code 0x1000.
  EXPECT_EQ(acc.WarpAffine(s, d, nan, nullptr).code(), 0x1000);
  // An empty destination is allocated by the validation.
  Mat empty(DEVICE_ARM, NGRAY, {1, 1, 2, 2});
  Mat bare(DEVICE_ARM, NGRAY, {1, 1, 2, 2}, nullptr);
  // A destination with dims but null data gets memory from Copy's validation and then holds the
  // source bytes.
  ASSERT_EQ(acc.Copy(s, bare, nullptr), 0);
  EXPECT_NE(bare.GetData(), nullptr);
  EXPECT_EQ(std::memcmp(bare.GetData(), src.memory.data(), 4), 0);
}

}  // namespace
}  // namespace vekliveness
