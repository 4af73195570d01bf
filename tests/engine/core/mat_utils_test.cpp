// Mat construction and ownership, and the argument checks and destination sizing of
// MatUtils, seen through an accelerator that records what reaches it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/mat_utils.h"
#include "tests/engine/core/counting_device.h"

namespace vekliveness {
namespace {

using testing_support::CountingDevice;

// kDevice and kOtherDevice are both given CountingDevice entries by TestDevice, but only kDevice
// gets the recording accelerator creator, so any MatUtils operation routed to kOtherDevice finds
// no accelerator.
constexpr DeviceType kDevice = static_cast<DeviceType>(0x7701);
constexpr DeviceType kOtherDevice = static_cast<DeviceType>(0x7702);  // no accelerator

// Snapshot of the last call a RecordingAcc received: the operation name, the Resize or Crop
// parameters it was handed, and the destination's dims and whether it already had memory;
// dst_has_data shows MatUtils allocated the destination before calling the accelerator.
struct Seen {
  std::string operation;
  ResizeParam resize;
  CropParam crop;
  DimsVector dst_dims;
  bool dst_has_data = false;
};
// g_seen is shared by every test and overwritten field by field, so a test must read it right
// after the MatUtils call it checks; fields a call does not set keep the earlier call's values.
Seen g_seen;

class RecordingAcc : public MatConverterAcc {
 public:
  // Captures dst as it is when the accelerator is reached and returns a default Status, which the
  // tests compare equal to 0 as success.
  Status Record(const char* operation, Mat& dst) {
    g_seen.operation = operation;
    g_seen.dst_dims = dst.GetDims();
    g_seen.dst_has_data = dst.GetData() != nullptr;
    return Status();
  }
  Status Copy(Mat&, Mat& dst, void*) override { return Record("Copy", dst); }
  Status Resize(Mat&, Mat& dst, ResizeParam p, void*) override {
    g_seen.resize = p;
    return Record("Resize", dst);
  }
  Status Crop(Mat&, Mat& dst, CropParam p, void*) override {
    g_seen.crop = p;
    return Record("Crop", dst);
  }
  Status WarpAffine(Mat&, Mat& dst, WarpAffineParam, void*) override { return Record("WarpAffine", dst); }
  Status CvtColor(Mat&, Mat& dst, ColorConversionType, void*) override { return Record("CvtColor", dst); }
  Status ResizeAndPaste(Mat&, Mat& dst, ResizeParam, PasteParam, void*) override {
    return Record("ResizeAndPaste", dst);
  }
  Status ConcatMatWithBatch(std::vector<Mat>&, Mat& dst, void*) override {
    return Record("ConcatMatWithBatch", dst);
  }
  Status CopyMakeBorder(Mat&, Mat& dst, CopyMakeBorderParam, void*) override {
    return Record("CopyMakeBorder", dst);
  }
};

// A fresh RecordingAcc per NewMatConverterAcc call; the registry test relies on this to see two
// different pointers from two AccForDevice calls.
class RecordingCreater : public MatConverterAccCreater {
 public:
  std::shared_ptr<MatConverterAcc> NewMatConverterAcc() override {
    return std::make_shared<RecordingAcc>();
  }
};

// The function-local statics make the kDevice entry and the creator registration happen once per
// process, whichever test runs first, so every test calls this before building Mats; the
// static_cast assumes EnsureDeviceEntry hands back the CountingDevice the lambda made.
CountingDevice* TestDevice() {
  static CountingDevice* device = static_cast<CountingDevice*>(EnsureDeviceEntry(
      kDevice, [] { return std::make_shared<CountingDevice>(kDevice); }));
  static const int registered = MatConverterManager::Shared()->RegisterMatConverterAccCreater(
      kDevice, std::make_shared<RecordingCreater>());
  (void)registered;
  EnsureDeviceEntry(kOtherDevice, [] { return std::make_shared<CountingDevice>(kOtherDevice); });
  return device;
}

// Image allocates on kDevice for the given dims; Empty has no dims and no memory, the form
// MatUtils must size and allocate itself.
Mat Image(MatType type, DimsVector dims) { return Mat(kDevice, type, dims); }
Mat Empty(MatType type = N8UC3) { return Mat(kDevice, type); }

// returned is read first so frees by earlier tests do not matter; the count must rise by exactly
// one, only when the last holder of the shared buffer leaves scope, and not for caller memory;
// GetDim outside 0..3 on four dims gives 0.
TEST(MatTest, OwnershipAndAccessors) {
  CountingDevice* device = TestDevice();
  const int returned = device->returned;
  {
    Mat a = Image(N8UC3, {1, 3, 4, 5});
    ASSERT_NE(a.GetData(), nullptr);
    Mat copy = a;
    EXPECT_EQ(copy.GetData(), a.GetData());
    a = Empty();
    EXPECT_EQ(device->returned, returned);  // the copy still holds it
    EXPECT_EQ(copy.GetDim(4), 0);
    EXPECT_EQ(copy.GetDim(-1), 0);
    EXPECT_EQ(copy.GetWidth(), 5);
  }
  EXPECT_EQ(device->returned, returned + 1);
  int caller_memory[4];
  { Mat wrapped(kDevice, NGRAY, {1, 1, 2, 2}, caller_memory); }
  EXPECT_EQ(device->returned, returned + 1);  // never freed
  Mat none(static_cast<DeviceType>(0x7799), N8UC3, {1, 3, 2, 2});
  EXPECT_EQ(none.GetData(), nullptr);
  EXPECT_EQ(none.GetDims(), (DimsVector{1, 3, 2, 2}));
  Mat bare(kDevice, N8UC3);
  EXPECT_EQ(bare.GetData(), nullptr);
  EXPECT_TRUE(bare.GetDims().empty());
}

// Wrap repoints a Mat at caller memory with a new device, type and dims; the owned buffer is
// returned only once both Mats that shared it have been wrapped, and memory that was wrapped is
// never returned.
TEST(MatTest, WrapMakesAWrapperInPlace) {
  CountingDevice* device = TestDevice();
  const int returned = device->returned;
  uint8_t memory[32];
  Mat owner = Image(N8UC3, {1, 3, 4, 5});
  Mat shared = owner;
  owner.Wrap(kOtherDevice, NGRAY, {1, 1, 2, 3}, memory);
  EXPECT_EQ(owner.GetData(), memory);
  EXPECT_EQ(owner.GetDeviceType(), kOtherDevice);
  EXPECT_EQ(owner.GetMatType(), NGRAY);
  EXPECT_EQ(owner.GetDims(), (DimsVector{1, 1, 2, 3}));
  EXPECT_EQ(device->returned, returned);  // the copy still holds the memory
  shared.Wrap(kDevice, N8UC4, {1, 4, 2, 2, 1}, memory + 8);
  EXPECT_EQ(device->returned, returned + 1);  // the last share went
  EXPECT_EQ(shared.GetDims(), (DimsVector{1, 4, 2, 2, 1}));
  EXPECT_EQ(shared.GetData(), memory + 8);
  // A wrapper is never freed: wrapping anew and going out of scope return nothing.
  {
    Mat wrapper(kDevice, NGRAY);
    wrapper.Wrap(kDevice, NGRAY, {1, 1, 4, 8}, memory);
    wrapper.Wrap(kDevice, NGRAY, {1, 1, 2, 8}, memory);
  }
  EXPECT_EQ(device->returned, returned + 1);
}

// Destination dims come from rounding scale times source size: 0.5 x 480 = 240 and 0.5 x 640 =
// 320; a dims-only destination instead yields the scales, 200 / 640 = 0.3125 and 100 / 480; an
// allocated destination must match the param; 1e30 x 640 exceeds int, so the call fails with code
// 0x1000.
TEST(MatUtilsTest, ResizeSizing) {
  TestDevice();
  Mat src = Image(N8UC3, {1, 3, 480, 640});
  Mat dst = Empty();
  ResizeParam half;
  half.width_scale = half.height_scale = 0.5f;
  ASSERT_EQ(MatUtils::Resize(src, dst, half, nullptr), 0);
  EXPECT_EQ(dst.GetDims(), (DimsVector{1, 3, 240, 320}));
  EXPECT_TRUE(g_seen.dst_has_data);
  // RoundFloat(0.3 x 5) = 2.
  Mat five = Image(NGRAY, {1, 1, 5, 5});
  Mat small = Empty(NGRAY);
  ResizeParam third;
  third.width_scale = third.height_scale = 0.3f;
  ASSERT_EQ(MatUtils::Resize(five, small, third, nullptr), 0);
  EXPECT_EQ(small.GetDims(), (DimsVector{1, 1, 2, 2}));
  // Scales from a destination that carries only dims.
  Mat sized(kDevice, N8UC3, {1, 3, 100, 200}, nullptr);
  ASSERT_EQ(MatUtils::Resize(src, sized, ResizeParam(), nullptr), 0);
  EXPECT_EQ(g_seen.resize.width_scale, 200.0f / 640.0f);
  EXPECT_EQ(g_seen.resize.height_scale, 100.0f / 480.0f);
  Mat nothing = Empty();
  EXPECT_EQ(MatUtils::Resize(src, nothing, ResizeParam(), nullptr).message(),
            "both dsize and param scale have zero or negnative value");
  Mat wrong = Image(N8UC3, {1, 3, 10, 10});
  EXPECT_EQ(MatUtils::Resize(src, wrong, half, nullptr).message().rfind("Incompatible param and dst size.", 0), 0u);
  Mat right = Image(N8UC3, {1, 3, 240, 320});
  EXPECT_EQ(MatUtils::Resize(src, right, half, nullptr), 0);
  ResizeParam huge;
  huge.width_scale = huge.height_scale = 1e30f;
  Mat empty = Empty();
  EXPECT_EQ(MatUtils::Resize(src, empty, huge, nullptr).code(), 0x1000);
}

// The Crop calls show the device comparison before the type comparison, both before the source
// dims are looked at; the zero-height source with a matching empty destination fails with code
// 0x6002. WarpAffine with a zeroed param sizes the destination to the source dims.
TEST(MatUtilsTest, PairChecksComeFirst) {
  TestDevice();
  Mat src = Image(N8UC3, {1, 3, 4, 4});
  Mat other_device(kOtherDevice, N8UC3);
  Mat other_type = Empty(NGRAY);
  Mat zero = Image(N8UC3, {1, 3, 0, 4});
  Mat dst = Empty();
  CropParam crop;
  crop.width = crop.height = 2;
  EXPECT_EQ(MatUtils::Crop(src, other_device, crop, nullptr).message(), "src and dst DeviceType not equal");
  EXPECT_EQ(MatUtils::Crop(src, other_type, crop, nullptr).message(), "src and dst MatType not equal");
  EXPECT_EQ(MatUtils::Crop(zero, dst, crop, nullptr).code(), 0x6002);
  WarpAffineParam warp{};
  EXPECT_EQ(MatUtils::WarpAffine(src, other_type, warp, nullptr).message(), "src and dst MatType not equal");
  Mat warped = Empty();
  ASSERT_EQ(MatUtils::WarpAffine(src, warped, warp, nullptr), 0);
  EXPECT_EQ(warped.GetDims(), src.GetDims());
}

// A dims-only destination gives the crop its size: W 6 and H 4 from {1, 3, 4, 6}. Border sizing
// adds sides: 10 + 2 + 3 = 15 rows and 10 + 1 + 0 = 11 columns. Gray output keeps H and W with one
// channel; a width of 9 is below 10, and a 3-channel destination is refused for the BGRA
// conversion.
TEST(MatUtilsTest, CropBorderAndColourSizing) {
  TestDevice();
  Mat src = Image(N8UC3, {1, 3, 10, 10});
  Mat crop_dst(kDevice, N8UC3, {1, 3, 4, 6}, nullptr);
  CropParam corner;
  corner.x = 3;
  corner.y = 2;
  ASSERT_EQ(MatUtils::Crop(src, crop_dst, corner, nullptr), 0);
  EXPECT_EQ(g_seen.crop.width, 6);
  EXPECT_EQ(g_seen.crop.height, 4);
  Mat no_size = Empty();
  EXPECT_EQ(MatUtils::Crop(src, no_size, corner, nullptr).message(),
            "both dsize and param size have zero or negnative value");

  CopyMakeBorderParam border;
  border.top = 2;
  border.bottom = 3;
  border.left = 1;
  Mat bordered = Empty();
  ASSERT_EQ(MatUtils::CopyMakeBorder(src, bordered, border, nullptr), 0);
  EXPECT_EQ(bordered.GetDims(), (DimsVector{1, 3, 15, 11}));
  border.right = -1;
  Mat refused = Empty();
  EXPECT_EQ(MatUtils::CopyMakeBorder(src, refused, border, nullptr).message(), "border size is negnative");

  Mat gray = Empty(NGRAY);
  ASSERT_EQ(MatUtils::CvtColor(src, gray, COLOR_CONVERT_BGRTOGRAY, nullptr), 0);
  EXPECT_EQ(gray.GetDims(), (DimsVector{1, 1, 10, 10}));
  Mat other = Empty(NGRAY);
  EXPECT_EQ(MatUtils::CvtColor(src, other, static_cast<ColorConversionType>(9), nullptr).message(),
            "color conversion type not supported");
  Mat narrow = Image(NGRAY, {1, 1, 10, 9});
  EXPECT_EQ(MatUtils::CvtColor(src, narrow, COLOR_CONVERT_BGRTOGRAY, nullptr).message(),
            "cvt color dst size too small");
  Mat few_channels = Image(N8UC3, {1, 3, 10, 10});
  EXPECT_EQ(MatUtils::CvtColor(src, few_channels, COLOR_CONVERT_NV21TOBGRA, nullptr).message(),
            "cvt color dst size too small");
}

// Copy requires equal dims, so an empty destination is refused. From DEVICE_ARM to DEVICE_IMAGE2D
// the result is code 0x3003, while DEVICE_IMAGE2D to DEVICE_BLOCKED is refused by the device-pair
// rule; a same-device destination with dims but no memory is allocated before the accelerator sees
// it.
TEST(MatUtilsTest, CopyDeviceChoice) {
  TestDevice();
  Mat src = Image(N8UC3, {1, 3, 2, 2});
  Mat dimless = Empty();
  EXPECT_EQ(MatUtils::Copy(src, dimless, nullptr).message(), "src and dst dims not equal");
  Mat to_image2d(DEVICE_IMAGE2D, N8UC3, {1, 3, 2, 2}, nullptr);
  Mat arm_src(DEVICE_ARM, N8UC3, {1, 3, 2, 2}, src.GetData());
  EXPECT_EQ(MatUtils::Copy(arm_src, to_image2d, nullptr).code(), 0x3003);
  Mat blocked_src(DEVICE_IMAGE2D, N8UC3, {1, 3, 2, 2}, src.GetData());
  Mat blocked_dst(DEVICE_BLOCKED, N8UC3, {1, 3, 2, 2}, src.GetData());
  EXPECT_EQ(MatUtils::Copy(blocked_src, blocked_dst, nullptr).message(),
            "src and dst DeviceType need be equal or one is device cpu");
  Mat same(kDevice, N8UC3, {1, 3, 2, 2}, nullptr);
  ASSERT_EQ(MatUtils::Copy(src, same, nullptr), 0);
  EXPECT_TRUE(g_seen.dst_has_data);
}

// Concat refuses an empty vector and inputs whose widths differ (2 against 3). Because
// kOtherDevice has no accelerator creator, ResizeAndPaste on it returns 0x3003.
TEST(MatUtilsTest, ConcatAndPasteChecks) {
  TestDevice();
  std::vector<Mat> none;
  Mat dst = Empty();
  EXPECT_EQ(MatUtils::ConcatMatWithBatch(none, dst, nullptr).message(), "input mat vector size is 0");
  std::vector<Mat> mixed = {Image(N8UC3, {1, 3, 2, 2}), Image(N8UC3, {1, 3, 2, 3})};
  EXPECT_EQ(MatUtils::ConcatMatWithBatch(mixed, dst, nullptr).message(),
            "the width of input mat vector is not same");
  std::vector<Mat> same = {Image(N8UC3, {1, 3, 2, 2}), Image(N8UC3, {1, 3, 2, 2})};
  ASSERT_EQ(MatUtils::ConcatMatWithBatch(same, dst, nullptr), 0);
  EXPECT_EQ(g_seen.operation, "ConcatMatWithBatch");
  Mat other(kOtherDevice, N8UC3, {1, 3, 2, 2});
  Mat other_dst(kOtherDevice, N8UC3);
  EXPECT_EQ(MatUtils::ResizeAndPaste(other, other_dst, ResizeParam(), PasteParam(), nullptr).code(), 0x3003);
}

// Failed cases leave size at the caller's -1. NV21 needs an even height: 640 x 480 x 3 / 2 =
// 460800 bytes. Floats give 2 x 3 x 2 x 2 x 4 = 96 bytes. N8UC4 counts 4 channels whatever dim 1
// says: 2 x 2 x 4 = 16. 46341 squared is 2147488281, above INT_MAX.
TEST(MatUtilsTest, ByteSizeAndValidation) {
  TestDevice();
  struct Case {
    MatType type;
    DimsVector dims;
    int code;
    int size;
  };
  const Case cases[] = {
      {NNV21, {1, 3, 480, 640}, 0, 640 * 480 * 3 / 2},
      {NNV21, {1, 3, 479, 640}, 0x1000, -1},
      {NC_INT32, {1, 3, 2, 2}, 0x1000, -1},
      {NCHW_FLOAT, {2, 3, 2, 2}, 0, 96},
      {N8UC4, {1, 7, 2, 2}, 0, 16},
      {NGRAY, {1, 1, 46341, 46341}, 0x1000, -1},  // above the int range
  };
  for (const Case& c : cases) {
    Mat mat(kDevice, c.type, c.dims, nullptr);
    int size = -1;
    EXPECT_EQ(MatUtils::GetMatByteSize(mat, size).code(), c.code);
    EXPECT_EQ(size, c.size);
  }
  Mat no_source(kDevice, N8UC3, {1, 3, 2, 2}, nullptr);
  Mat dst = Empty();
  EXPECT_EQ(ValidateMatConvertArgs(no_source, dst, true).code(), 0x1004);
  Mat src = Image(N8UC3, {1, 3, 2, 2});
  Mat other(kOtherDevice, N8UC3, {1, 3, 2, 2});
  EXPECT_EQ(ValidateMatConvertArgs(src, other, true).message(), "src and dst mat type must be same");
  // fail_allocations is cleared before any assertion, so a failing check cannot leave later tests
  // with allocations that fail.
  TestDevice()->fail_allocations = true;
  Mat unallocated(kDevice, N8UC3, {1, 3, 2, 2}, nullptr);
  Status status = ValidateMatConvertArgs(src, unallocated, true);
  TestDevice()->fail_allocations = false;
  EXPECT_EQ(status.code(), 1);
  EXPECT_EQ(status.message(), "dst mat malloc failed.");
}

// Registering a second creator for kDevice, or a null creator, returns 1. KeptAccForDevice caches
// one accelerator per type and returns that same pointer again; it keeps returning null for a type
// without a creator.
TEST(MatUtilsTest, RegistryKeepsTheFirstCreator) {
  TestDevice();
  auto& manager = MatConverterManager::Shared();
  EXPECT_EQ(manager->RegisterMatConverterAccCreater(kDevice, std::make_shared<RecordingCreater>()), 1);
  EXPECT_EQ(manager->RegisterMatConverterAccCreater(static_cast<DeviceType>(0x7703), nullptr), 1);
  EXPECT_NE(manager->AccForDevice(kDevice), nullptr);
  EXPECT_EQ(manager->AccForDevice(kOtherDevice), nullptr);
  // A new accelerator per AccForDevice call; one kept accelerator per type for the
  // MatUtils operations, made by the type's first creator.
  EXPECT_NE(manager->AccForDevice(kDevice), manager->AccForDevice(kDevice));
  const std::shared_ptr<MatConverterAcc> kept = manager->KeptAccForDevice(kDevice);
  EXPECT_NE(dynamic_cast<RecordingAcc*>(kept.get()), nullptr);
  EXPECT_EQ(manager->KeptAccForDevice(kDevice), kept);
  EXPECT_EQ(manager->KeptAccForDevice(kOtherDevice), nullptr);
  EXPECT_EQ(manager->KeptAccForDevice(kOtherDevice), nullptr);
}

}  // namespace
}  // namespace vekliveness
