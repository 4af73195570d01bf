// The C entry of image dims against the image type, for every type with C = -1, 0
// and the type's own count: device memory is sized by the type alone. The byte and
// YUV images are laid out by their type, so MatUtils, the ARM image accelerator and
// the blob converters convert them whatever their C, exactly as with the type's own
// count; an element image whose C is below 1 is refused. Images and blobs of the
// colour cases are wrapped around memory of exactly their layout's size: run under
// the address sanitizer, any read or write past one shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/arm/arm_device.h"
#include "engine/arm/arm_mat_converter.h"
#include "engine/core/blob_converter.h"
#include "engine/core/mat_utils.h"

namespace vekliveness {
namespace {

const char kChannelRefused[] = "mat channel does not fit its mat type";

struct TypeRow {
  const char* name;
  MatType type;
  int count;         // the C the type takes (any for YUV; 3 is what the system uses)
  bool any_channel;  // byte and YUV images: laid out by the type, C is not used
};
const TypeRow kTypes[] = {
    {"N8UC3", N8UC3, 3, true},
    {"N8UC4", N8UC4, 4, true},
    {"NGRAY", NGRAY, 1, true},
    {"NNV21", NNV21, 3, true},
    {"NNV12", NNV12, 3, true},
    {"NCHW_FLOAT", NCHW_FLOAT, 3, false},
    {"NC_INT32", NC_INT32, 2, false},
    {"RESERVED_BFP16_TEST", RESERVED_BFP16_TEST, 2, false},
    {"RESERVED_FP16_TEST", RESERVED_FP16_TEST, 2, false},
    {"RESERVED_INT8_TEST", RESERVED_INT8_TEST, 5, false},
};

// Bytes an image of the type holds by its layout: interleaved pixels, YUV 4:2:0, or
// N x C x H x W elements.
int64_t LayoutBytes(MatType type, const DimsVector& d) {
  const int64_t pixels = int64_t{d[0]} * d[2] * d[3];
  switch (type) {
    case N8UC3: return pixels * 3;
    case N8UC4: return pixels * 4;
    case NGRAY: return pixels;
    case NNV21:
    case NNV12: return pixels * 3 / 2;
    case NCHW_FLOAT:
    case NC_INT32: return d[1] > 0 ? pixels * d[1] * 4 : 0;
    case RESERVED_BFP16_TEST:
    case RESERVED_FP16_TEST: return d[1] > 0 ? pixels * d[1] * 2 : 0;
    default: return d[1] > 0 ? pixels * d[1] : 0;
  }
}

std::vector<uint8_t> BytesOf(const Mat& mat) {
  if (mat.GetData() == nullptr || mat.GetDims().size() != 4) return {};
  const uint8_t* p = static_cast<const uint8_t*>(mat.GetData());
  return std::vector<uint8_t>(p, p + LayoutBytes(mat.GetMatType(), mat.GetDims()));
}

// A device image with every byte of its layout written.
Mat Filled(MatType type, DimsVector dims, int seed) {
  Mat mat(DEVICE_ARM, type, dims);
  uint8_t* p = static_cast<uint8_t*>(mat.GetData());
  if (p == nullptr) return mat;
  const int64_t bytes = LayoutBytes(type, dims);
  for (int64_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 13 + seed * 7 + (i >> 4));
  return mat;
}

// The colour conversion each source type can take (the gray codes of N8UC3 and
// N8UC4, YUV to B,G,R); -1 when none fits.
int CodeFor(MatType type) {
  switch (type) {
    case N8UC3: return COLOR_CONVERT_BGRTOGRAY;
    case N8UC4: return COLOR_CONVERT_RGBATOGRAY;
    case NNV21: return COLOR_CONVERT_NV21TOBGRA;
    case NNV12: return COLOR_CONVERT_NV12TOBGR;
    default: return COLOR_CONVERT_BGRTOGRAY;
  }
}

MatType CvtDstType(int code) {
  const int channels = ColorConversionChannels(code);
  return channels == 1 ? NGRAY : channels == 3 ? N8UC3 : N8UC4;
}

struct Outcome {
  int code;
  std::string message;
  std::vector<uint8_t> bytes;
  bool src_has_data;
};

// One image operation: src (N 2, H 4, W 8, C as given) in, the destination's bytes out.
struct Operation {
  const char* name;
  std::function<Status(Mat& src, Mat& dst)> run;
  // The destination: empty for MatUtils (sized there), allocated for the accelerator.
  std::function<Mat(const Mat& src)> dst;
};

WarpAffineParam Identity() {
  WarpAffineParam p{};
  p.matrix[0][0] = p.matrix[1][1] = 1.0f;
  p.interpolation = INTERP_LINEAR;
  return p;
}

CopyMakeBorderParam Border() {
  CopyMakeBorderParam p;
  p.top = p.bottom = p.left = p.right = 2;
  p.fill_value = 9.0f;
  return p;
}

std::vector<Operation> MatUtilsOperations() {
  auto empty = [](const Mat& src) { return Mat(DEVICE_ARM, src.GetMatType()); };
  auto sized = [](const Mat& src) { return Mat(DEVICE_ARM, src.GetMatType(), src.GetDims(), nullptr); };
  return {
      {"MatUtils::Copy", [](Mat& s, Mat& d) { return MatUtils::Copy(s, d, nullptr); }, sized},
      {"MatUtils::Resize",
       [](Mat& s, Mat& d) {
         ResizeParam p;
         p.width_scale = p.height_scale = 0.5f;
         return MatUtils::Resize(s, d, p, nullptr);
       },
       empty},
      {"MatUtils::Crop", [](Mat& s, Mat& d) { return MatUtils::Crop(s, d, CropParam{2, 0, 4, 2}, nullptr); }, empty},
      {"MatUtils::WarpAffine", [](Mat& s, Mat& d) { return MatUtils::WarpAffine(s, d, Identity(), nullptr); }, empty},
      {"MatUtils::CvtColor",
       [](Mat& s, Mat& d) {
         return MatUtils::CvtColor(s, d, static_cast<ColorConversionType>(CodeFor(s.GetMatType())), nullptr);
       },
       [](const Mat& src) { return Mat(DEVICE_ARM, CvtDstType(CodeFor(src.GetMatType()))); }},
      {"MatUtils::CopyMakeBorder", [](Mat& s, Mat& d) { return MatUtils::CopyMakeBorder(s, d, Border(), nullptr); },
       empty},
  };
}

// The accelerator called directly, with destinations of the right size and C.
std::vector<Operation> AcceleratorOperations() {
  auto like = [](const Mat& src, int h, int w) {
    const MatType t = src.GetMatType();
    const int c = t == N8UC3 ? 3 : t == N8UC4 ? 4 : t == NGRAY ? 1 : src.GetChannel() > 0 ? src.GetChannel() : 3;
    return Mat(DEVICE_ARM, t, {src.GetBatch(), c, h, w});
  };
  return {
      {"ArmMatConverterAcc::Copy", [](Mat& s, Mat& d) { return ArmMatConverterAcc().Copy(s, d, nullptr); },
       [like](const Mat& s) { return like(s, 4, 8); }},
      {"ArmMatConverterAcc::Resize",
       [](Mat& s, Mat& d) { return ArmMatConverterAcc().Resize(s, d, ResizeParam(), nullptr); },
       [like](const Mat& s) { return like(s, 2, 4); }},
      {"ArmMatConverterAcc::Crop",
       [](Mat& s, Mat& d) { return ArmMatConverterAcc().Crop(s, d, CropParam{2, 0, 4, 2}, nullptr); },
       [like](const Mat& s) { return like(s, 2, 4); }},
      {"ArmMatConverterAcc::WarpAffine",
       [](Mat& s, Mat& d) { return ArmMatConverterAcc().WarpAffine(s, d, Identity(), nullptr); },
       [like](const Mat& s) { return like(s, 4, 8); }},
      {"ArmMatConverterAcc::CvtColor",
       [](Mat& s, Mat& d) {
         return ArmMatConverterAcc().CvtColor(s, d, static_cast<ColorConversionType>(CodeFor(s.GetMatType())), nullptr);
       },
       [](const Mat& s) {
         const int code = CodeFor(s.GetMatType());
         return Mat(DEVICE_ARM, CvtDstType(code), {2, ColorConversionChannels(code), 4, 8});
       }},
      {"ArmMatConverterAcc::CopyMakeBorder",
       [](Mat& s, Mat& d) { return ArmMatConverterAcc().CopyMakeBorder(s, d, Border(), nullptr); },
       [like](const Mat& s) { return like(s, 8, 12); }},
  };
}

Outcome RunOnChannel(const Operation& op, const TypeRow& t, int channel) {
  Mat src = Filled(t.type, {2, channel, 4, 8}, 1);
  Mat dst = op.dst(src);
  Status status = op.run(src, dst);
  return {status.code(), status.message(), BytesOf(dst), src.GetData() != nullptr};
}

TEST(ImageChannelTest, DeviceMemoryIsSizedByTheType) {
  for (const TypeRow& t : kTypes) {
    for (int channel : {-1, 0, t.count}) {
      SCOPED_TRACE(::testing::Message() << t.name << " C " << channel);
      const DimsVector dims = {2, channel, 4, 6};
      Mat mat = Filled(t.type, dims, 2);  // writes every byte of the layout
      const bool byte_image = t.type == N8UC3 || t.type == N8UC4 || t.type == NGRAY || t.any_channel;
      if (byte_image || channel > 0) {
        ASSERT_NE(mat.GetData(), nullptr);
      }
      // The device's blocks hold 64 spare bytes past the layout as well. Element
      // images without channels may be refused.
      void* block = nullptr;
      Status status = EnsureArmDeviceEntry(DEVICE_ARM)->ObtainMemory(&block, t.type, dims);
      if (byte_image) {
        ASSERT_EQ(status, VEK_OK);
      }
      if (status != VEK_OK) continue;
      std::memset(block, 0x3C, static_cast<size_t>(LayoutBytes(t.type, dims) + 64));
      EnsureArmDeviceEntry(DEVICE_ARM)->ReturnMemory(block);
    }
  }
}

TEST(ImageChannelTest, ImageOperationsGoByTheTypeAndRefuseElementImagesWithoutChannels) {
  EnsureArmDeviceEntry(DEVICE_ARM);
  std::vector<Operation> operations = MatUtilsOperations();
  for (const Operation& op : AcceleratorOperations()) operations.push_back(op);
  for (const Operation& op : operations) {
    for (const TypeRow& t : kTypes) {
      const Outcome proper = RunOnChannel(op, t, t.count);
      for (int channel : {-1, 0}) {
        SCOPED_TRACE(::testing::Message() << op.name << " " << t.name << " C " << channel);
        const Outcome got = RunOnChannel(op, t, channel);
        if (t.any_channel) {
          // Converted exactly as with the type's own count.
          EXPECT_EQ(got.code, proper.code) << got.message;
          EXPECT_EQ(got.message, proper.message);
          EXPECT_EQ(got.bytes, proper.bytes);
        } else if (!got.src_has_data) {
          // The device refuses memory of a negative element count; MatUtils still
          // names the channel, the accelerator the missing data.
          EXPECT_EQ(got.message, std::string(op.name).rfind("MatUtils", 0) == 0 ? kChannelRefused : "input mat is null");
        } else {
          EXPECT_EQ(got.code, 0x1000) << got.message;
          EXPECT_EQ(got.message, kChannelRefused);
        }
      }
    }
  }
}

TEST(ImageChannelTest, AcceleratorWritesADestinationOfAnyChannelByItsType) {
  EnsureArmDeviceEntry(DEVICE_ARM);
  for (MatType type : {N8UC3, N8UC4, NGRAY}) {
    const int count = type == N8UC3 ? 3 : type == N8UC4 ? 4 : 1;
    // Each operation into a destination of the given C; its bytes afterwards.
    auto run = [&](int channel) {
      Mat src = Filled(type, {2, count, 4, 8}, 3);
      std::vector<std::vector<uint8_t>> written;
      ArmMatConverterAcc acc;
      for (int op = 0; op < 3; ++op) {
        Mat dst = Filled(type, {2, channel, 4, 8}, 4);
        const Status status = op == 0   ? acc.Copy(src, dst, nullptr)
                              : op == 1 ? acc.Resize(src, dst, ResizeParam(), nullptr)
                                        : acc.WarpAffine(src, dst, Identity(), nullptr);
        EXPECT_EQ(status, VEK_OK) << status.description();
        written.push_back(BytesOf(dst));
      }
      return written;
    };
    const auto proper = run(count);
    for (int channel : {-1, 0, 2, 5}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " dst C " << channel);
      EXPECT_EQ(run(channel), proper);
    }
  }
}

// A float blob of the image's channels (NC4HW4), on test memory poisoned with 0x5A.
struct FloatBlob {
  explicit FloatBlob(DimsVector dims) {
    BlobDesc desc;
    desc.device_type = DEVICE_ARM;
    desc.data_type = DATA_TYPE_FLOAT;
    desc.data_format = dims[1] > 4 ? DATA_FORMAT_NCHW : DATA_FORMAT_NC4HW4;
    desc.dims = dims;
    const int64_t c_r4 = (dims[1] + 3) / 4 * 4;
    memory.assign(static_cast<size_t>(dims[0] * c_r4 * dims[2] * dims[3] * 4), 0x5A);
    blob = std::make_unique<Blob>(desc, BlobHandle{memory.data(), 0});
  }
  std::vector<uint8_t> memory;
  std::unique_ptr<Blob> blob;
};

TEST(ImageChannelTest, BlobConverterGoesByTheTypeAndRefusesElementImagesWithoutChannels) {
  EnsureArmDeviceEntry(DEVICE_ARM);
  for (const TypeRow& t : kTypes) {
    // Blob channels the image converts into: 3 for N8UC3 and YUV, 4, 1, or the
    // element image's own count.
    const int blob_channels = t.type == N8UC4 ? 4 : t.type == NGRAY ? 1 : t.count;
    for (bool to_mat : {false, true}) {
      if (to_mat && t.type != N8UC3 && t.type != N8UC4 && t.type != NCHW_FLOAT) continue;  // no route back
      auto run = [&](int channel, std::vector<uint8_t>* blob_bytes, std::vector<uint8_t>* image_bytes) {
        Mat image = Filled(t.type, {2, channel, 4, 8}, 5);
        FloatBlob blob({2, blob_channels, 4, 8});
        for (size_t i = 0; i < blob.memory.size(); i += 4) {
          const float v = static_cast<float>(i % 251);
          std::memcpy(blob.memory.data() + i, &v, 4);
        }
        BlobConverter converter(blob.blob.get());
        Status status = to_mat ? converter.ConvertToMat(image, MatConvertParam(), nullptr)
                               : converter.ConvertFromMat(image, MatConvertParam(), nullptr);
        *blob_bytes = blob.memory;
        *image_bytes = BytesOf(image);
        return status;
      };
      std::vector<uint8_t> proper_blob, proper_image;
      const Status proper = run(t.count, &proper_blob, &proper_image);
      if (t.type != RESERVED_BFP16_TEST && t.type != RESERVED_FP16_TEST && t.type != RESERVED_INT8_TEST &&
          t.type != NC_INT32) {
        EXPECT_EQ(proper, VEK_OK) << t.name << " " << proper.description();
      }
      for (int channel : {-1, 0}) {
        SCOPED_TRACE(::testing::Message() << t.name << (to_mat ? " to image" : " to blob") << " C " << channel);
        std::vector<uint8_t> blob_bytes, image_bytes;
        const Status status = run(channel, &blob_bytes, &image_bytes);
        if (t.any_channel) {
          EXPECT_EQ(status, VEK_OK) << status.description();
          EXPECT_EQ(blob_bytes, proper_blob);
          EXPECT_EQ(image_bytes, proper_image);
        } else {
          EXPECT_EQ(status.code(), 0x1000) << status.description();
          EXPECT_EQ(status.message(), kChannelRefused);
        }
      }
    }
  }
}

// The conversions whose C differs from the type's count, as the pixel layouts say.
// Each image and blob lives in memory of exactly its layout's size, 13 pixels a row
// (a block of 8 and a tail of 5).
constexpr int kPixels = 13;

// A float blob of C channels, one row of kPixels: channel k of pixel i is
// 10 x k + i + 1. NC4HW4 keeps 4 lanes a pixel (lanes from C on are 0), NCHW C planes.
struct ChannelBlob {
  ChannelBlob(int channels, DataFormat format) {
    BlobDesc desc;
    desc.device_type = DEVICE_ARM;
    desc.data_type = DATA_TYPE_FLOAT;
    desc.data_format = format;
    desc.dims = {1, channels, 1, kPixels};
    const bool blocks = format == DATA_FORMAT_NC4HW4;
    values.assign(static_cast<size_t>((blocks ? 4 : channels) * kPixels), 0.0f);
    for (int k = 0; k < channels; ++k) {
      for (int i = 0; i < kPixels; ++i) {
        values[static_cast<size_t>(blocks ? i * 4 + k : k * kPixels + i)] = static_cast<float>(10 * k + i + 1);
      }
    }
    blob = std::make_unique<Blob>(desc, BlobHandle{values.data(), 0});
  }
  std::vector<float> values;
  std::unique_ptr<Blob> blob;
};

struct ConversionRow {
  const char* what;
  // Runs the conversion into `bytes` (the image's whole layout, prefilled with 0xAB)
  // and returns its status.
  std::function<Status(std::vector<uint8_t>& bytes)> run;
  int bytes_per_pixel;
  int code;
  // Byte k of pixel i afterwards (for a refusal: 0xAB everywhere).
  std::function<int(int i, int k)> want;
};

// Blob to image through the ARM converter (BlobConverter on the ARM device) or the
// engine's plain reference converter, with the image's dims taken from the blob as
// Instance::GetOutputMat makes them.
ConversionRow ToImage(const char* what, bool arm, int channels, MatType type, bool swap, int code,
                      std::function<int(int, int)> want) {
  const int bpp = type == N8UC4 ? 4 : 3;
  return {what,
          [=](std::vector<uint8_t>& bytes) {
            ChannelBlob blob(channels, arm ? DATA_FORMAT_NC4HW4 : DATA_FORMAT_NCHW);
            Mat image(DEVICE_ARM, type, {1, channels, 1, kPixels}, bytes.data());
            MatConvertParam param;
            param.swap_red_blue = swap;
            if (arm) return BlobConverter(blob.blob.get()).ConvertToMat(image, param, nullptr);
            return DefaultBlobConverterAcc(blob.blob.get()).ConvertToMat(image, param, nullptr);
          },
          bpp, code, std::move(want)};
}

// B, G, R pixels cycling through white, red, blue and green, and their gray bytes.
const uint8_t kBgr[4][3] = {{255, 255, 255}, {0, 0, 255}, {255, 0, 0}, {0, 255, 0}};
const int kGray[4] = {255, 76, 29, 149};

ConversionRow ToGray(const char* what, int dst_channels, int code) {
  return {what,
          [=](std::vector<uint8_t>& bytes) {
            std::vector<uint8_t> bgr;
            for (int i = 0; i < kPixels; ++i) bgr.insert(bgr.end(), kBgr[i % 4], kBgr[i % 4] + 3);
            Mat src(DEVICE_ARM, N8UC3, {1, 3, 1, kPixels}, bgr.data());
            Mat dst(DEVICE_ARM, NGRAY, {1, dst_channels, 1, kPixels}, bytes.data());
            return MatUtils::CvtColor(src, dst, COLOR_CONVERT_BGRTOGRAY, nullptr);
          },
          1, code, [code](int i, int) { return code == 0 ? kGray[i % 4] : 0xAB; }};
}

TEST(ImageChannelTest, ChannelCountsOtherThanTheTypesConvertByThePixelLayout) {
  EnsureArmDeviceEntry(DEVICE_ARM);
  // Byte k of a pixel from blob channel `from[k]` (-1: a zero lane, 0xAB: kept).
  auto from = [](std::vector<int> channel) {
    return [channel](int i, int k) {
      const int c = channel[static_cast<size_t>(k)];
      return c == 0xAB ? 0xAB : c < 0 ? 0 : 10 * c + i + 1;
    };
  };
  const ConversionRow rows[] = {
      ToImage("ARM: N8UC4 from 3 channels keeps the fourth byte", true, 3, N8UC4, false, 0, from({0, 1, 2, 0xAB})),
      ToImage("ARM: the same with red and blue swapped", true, 3, N8UC4, true, 0, from({2, 1, 0, 0xAB})),
      ToImage("ARM: N8UC4 from 4 channels", true, 4, N8UC4, false, 0, from({0, 1, 2, 3})),
      ToImage("ARM: N8UC3 from 4 channels drops the fourth", true, 4, N8UC3, false, 0, from({0, 1, 2})),
      ToImage("ARM: N8UC3 from 3 channels", true, 3, N8UC3, false, 0, from({0, 1, 2})),
      ToImage("ARM: N8UC3 from 2 channels, a zero lane", true, 2, N8UC3, false, 0, from({0, 1, -1})),
      ToImage("ARM: N8UC3 from 1 channel, two zero lanes", true, 1, N8UC3, false, 0, from({0, -1, -1})),
      ToImage("ARM: N8UC3 from 1 channel, swapped", true, 1, N8UC3, true, 0, from({-1, -1, 0})),
      ToImage("reference: N8UC4 from 3 channels leaves the fourth byte", false, 3, N8UC4, false, 0,
              from({0, 1, 2, 0xAB})),
      ToImage("reference: N8UC3 from 4 channels", false, 4, N8UC3, false, 0, from({0, 1, 2})),
      // The plain converter reads N8UC3 planes three apart: fewer would read past the blob.
      ToImage("reference: N8UC3 from 2 channels is refused", false, 2, N8UC3, false, 0x1000,
              from({0xAB, 0xAB, 0xAB})),
      ToGray("BGR to gray into NGRAY of C 1", 1, 0),
      ToGray("BGR to gray into NGRAY of C 3", 3, 0),
      ToGray("BGR to gray into NGRAY of C 0: below the result's channels", 0, 0x1000),
  };
  for (const ConversionRow& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> bytes(static_cast<size_t>(kPixels * row.bytes_per_pixel), 0xAB);
    const Status status = row.run(bytes);
    EXPECT_EQ(status.code(), row.code) << status.description();
    for (int i = 0; i < kPixels; ++i) {
      for (int k = 0; k < row.bytes_per_pixel; ++k) {
        EXPECT_EQ(bytes[static_cast<size_t>(i * row.bytes_per_pixel + k)], row.want(i, k))
            << "pixel " << i << " byte " << k;
      }
    }
  }
}

}  // namespace
}  // namespace vekliveness
