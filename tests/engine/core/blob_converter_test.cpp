// The blob converter front (parameter check, registry, missing converter) and the
// portable converter over planar blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/blob_converter.h"

namespace vekliveness {
namespace {

constexpr DeviceType kNoConverterDevice = static_cast<DeviceType>(0x4321);

MatConvertParam Param(std::vector<float> scale, std::vector<float> bias, bool swap = false) {
  MatConvertParam p;
  p.scale = std::move(scale);
  p.bias = std::move(bias);
  p.swap_red_blue = swap;
  return p;
}

// A planar float blob on test memory.
struct PlanarBlob {
  PlanarBlob(DimsVector dims, DataType type = DATA_TYPE_FLOAT, DeviceType device = DEVICE_NAIVE) {
    BlobDesc desc;
    desc.device_type = device;
    desc.data_type = type;
    desc.data_format = DATA_FORMAT_NCHW;
    desc.dims = dims;
    int64_t count = 1;
    for (int d : dims) count *= d;
    memory.assign(static_cast<size_t>(count), -7.0f);
    blob = std::make_unique<Blob>(desc, BlobHandle{memory.data(), 0});
  }
  std::vector<float> memory;
  std::unique_ptr<Blob> blob;
};

TEST(BlobConverterTest, NeedDoScaleBias) {
  EXPECT_FALSE(BlobConverter::NeedDoScaleBias(Param({1, 1}, {0, -0.0f})));
  EXPECT_TRUE(BlobConverter::NeedDoScaleBias(Param({1, 1}, {0, 1e-9f})));
  EXPECT_TRUE(BlobConverter::NeedDoScaleBias(Param({1, 0.5f}, {0, 0})));
  EXPECT_FALSE(BlobConverter::NeedDoScaleBias(Param({}, {})));
}

TEST(BlobConverterTest, ParameterWidenedOrRefusedForElementImages) {
  PlanarBlob blob({1, 4, 1, 2});
  BlobConverter converter(blob.blob.get());
  std::vector<float> values(8, 2.0f);
  Mat image(DEVICE_NAIVE, NCHW_FLOAT, {1, 4, 1, 2}, values.data());
  MatConvertParam identity = Param({1, 1, 1}, {0, 0, 0});
  ASSERT_EQ(converter.CheckScaleBiasInParam(image, identity, false), VEK_OK);
  EXPECT_EQ(identity.scale, std::vector<float>(4, 1.0f));
  EXPECT_EQ(identity.bias, std::vector<float>(4, 0.0f));
  MatConvertParam refused = Param({1, 0.5f, 1}, {0, 0, 0});
  Status status = converter.CheckScaleBiasInParam(image, refused, false);
  EXPECT_EQ(status.code(), 0x1000);
  EXPECT_EQ(status.message(), "blob converter param is invalid!");
  // Byte images are left to the converter: the default parameter passes untouched.
  std::vector<uint8_t> pixels(6);
  Mat bgr(DEVICE_NAIVE, N8UC3, {1, 3, 1, 2}, pixels.data());
  MatConvertParam def;
  ASSERT_EQ(converter.CheckScaleBiasInParam(bgr, def, false), VEK_OK);
  EXPECT_EQ(def.scale.size(), 4u);
}

TEST(BlobConverterTest, NoConverterForTheDevice) {
  PlanarBlob blob({1, 3, 2, 2}, DATA_TYPE_FLOAT, kNoConverterDevice);
  BlobConverter converter(blob.blob.get());
  std::vector<uint8_t> pixels(12);
  Mat image(kNoConverterDevice, N8UC3, {1, 3, 2, 2}, pixels.data());
  const MatConvertParam kept;
  for (int i = 0; i < 6; ++i) {
    Status status = i == 0   ? converter.ConvertToMat(image, MatConvertParam(), nullptr)
                    : i == 1 ? converter.ConvertToMatAsync(image, MatConvertParam(), nullptr)
                    : i == 2 ? converter.ConvertFromMat(image, MatConvertParam(), nullptr)
                    : i == 3 ? converter.ConvertFromMatAsync(image, MatConvertParam(), nullptr)
                    : i == 4 ? converter.ConvertToMatRef(image, kept, nullptr)
                             : converter.ConvertFromMatRef(image, kept, nullptr);
    EXPECT_EQ(status.code(), 0x3003);
    EXPECT_EQ(status.message(), "image converter is nil, check device type");
  }
}

class NullCreater : public BlobConverterAccCreater {
 public:
  std::shared_ptr<BlobConverterAcc> NewBlobConverterAcc(Blob* blob) override {
    return std::make_shared<DefaultBlobConverterAcc>(blob);
  }
};

// A converter with the by-value slots only: it records which slot ran and the
// parameter it got.
struct SlotCall {
  int slot = -1;  // 0 ConvertToMat, 1 ConvertToMatAsync, 2 ConvertFromMat, 3 ConvertFromMatAsync
  MatConvertParam param;
};
SlotCall g_slot_call;

class ByValueOnlyAcc : public BlobConverterAcc {
 public:
  explicit ByValueOnlyAcc(Blob* blob) : BlobConverterAcc(blob) {}
  Status Record(int slot, const MatConvertParam& param) {
    g_slot_call.slot = slot;
    g_slot_call.param = param;
    return Status();
  }
  Status ConvertToMat(Mat&, MatConvertParam p, void*) override { return Record(0, p); }
  Status ConvertToMatAsync(Mat&, MatConvertParam p, void*) override { return Record(1, p); }
  Status ConvertFromMat(Mat&, MatConvertParam p, void*) override { return Record(2, p); }
  Status ConvertFromMatAsync(Mat&, MatConvertParam p, void*) override { return Record(3, p); }
};

class ByValueOnlyCreater : public BlobConverterAccCreater {
 public:
  std::shared_ptr<BlobConverterAcc> NewBlobConverterAcc(Blob* blob) override {
    return std::make_shared<ByValueOnlyAcc>(blob);
  }
};

TEST(BlobConverterTest, ReferenceFormsCheckTheParameterAsTheCopyingFormsDo) {
  const DeviceType type = static_cast<DeviceType>(0x4569);
  static const int registered = BlobConverterManager::Shared()->RegisterBlobConverterAccCreater(
      type, std::make_shared<ByValueOnlyCreater>());
  ASSERT_EQ(registered, 0);
  PlanarBlob blob({1, 4, 1, 2}, DATA_TYPE_FLOAT, type);
  BlobConverter converter(blob.blob.get());
  std::vector<float> values(8, 2.0f);
  Mat elements(type, NCHW_FLOAT, {1, 4, 1, 2}, values.data());
  std::vector<uint8_t> pixels(6);
  Mat bgr(type, N8UC3, {1, 3, 1, 2}, pixels.data());
  const MatConvertParam identity3 = Param({1, 1, 1}, {0, 0, 0});
  const MatConvertParam scaled3 = Param({1, 0.5f, 1}, {0, 0, 0});
  const MatConvertParam swap2 = Param({2, 2}, {1, 1}, true);
  const struct {
    const char* what;
    bool to_mat;
    Mat* image;
    const MatConvertParam* param;
    int code;
    int slot;                          // the slot reached, -1 none
    std::vector<float> scale, bias;    // what it got
  } cases[] = {
      {"identity widened toward the image", true, &elements, &identity3, 0, 0, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {"identity widened toward the blob", false, &elements, &identity3, 0, 2, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {"short scaling refused", true, &elements, &scaled3, 0x1000, -1, {}, {}},
      {"short scaling refused toward the blob", false, &elements, &scaled3, 0x1000, -1, {}, {}},
      {"byte image: passed as it is", false, &bgr, &swap2, 0, 2, {2, 2}, {1, 1}},
      {"byte image toward the image", true, &bgr, &scaled3, 0, 0, {1, 0.5f, 1}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MatConvertParam before = *c.param;
    g_slot_call = SlotCall();
    const Status status = c.to_mat ? converter.ConvertToMatRef(*c.image, *c.param, nullptr)
                                   : converter.ConvertFromMatRef(*c.image, *c.param, nullptr);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(g_slot_call.slot, c.slot);
    if (c.slot >= 0) {
      EXPECT_EQ(g_slot_call.param.scale, c.scale);
      EXPECT_EQ(g_slot_call.param.bias, c.bias);
      EXPECT_EQ(g_slot_call.param.swap_red_blue, c.param->swap_red_blue);
    }
    // The caller's parameter is read, never written.
    EXPECT_EQ(c.param->scale, before.scale);
    EXPECT_EQ(c.param->bias, before.bias);
    // The copying form of the same direction gets the same result and parameter.
    const SlotCall by_ref = g_slot_call;
    g_slot_call = SlotCall();
    const Status copied = c.to_mat ? converter.ConvertToMat(*c.image, *c.param, nullptr)
                                   : converter.ConvertFromMat(*c.image, *c.param, nullptr);
    EXPECT_EQ(copied.code(), c.code);
    EXPECT_EQ(g_slot_call.slot, by_ref.slot);
    EXPECT_EQ(g_slot_call.param.scale, by_ref.param.scale);
  }
}

TEST(BlobConverterTest, RegistryKeepsTheFirstCreator) {
  auto& manager = BlobConverterManager::Shared();
  const DeviceType type = static_cast<DeviceType>(0x4567);
  EXPECT_EQ(manager->RegisterBlobConverterAccCreater(type, std::make_shared<NullCreater>()), 0);
  EXPECT_EQ(manager->RegisterBlobConverterAccCreater(type, std::make_shared<NullCreater>()), 1);
  EXPECT_EQ(manager->RegisterBlobConverterAccCreater(static_cast<DeviceType>(0x4568), nullptr), 1);
  EXPECT_EQ(manager->RegisterBlobConverterAccCreater(DEVICE_ARM, std::make_shared<NullCreater>()), 1);
  PlanarBlob blob({1, 1, 1, 1}, DATA_TYPE_FLOAT, type);
  EXPECT_NE(manager->AccForBlob(blob.blob.get()), nullptr);
  EXPECT_EQ(manager->AccForBlob(nullptr), nullptr);
}

TEST(DefaultBlobConverterTest, SaturationAndSwap) {
  PlanarBlob blob({1, 3, 1, 2});
  const float planes[6] = {254.6f, -0.4f, 127.5f, 2.5f, 300.0f, 10.0f};
  std::memcpy(blob.memory.data(), planes, sizeof(planes));
  DefaultBlobConverterAcc acc(blob.blob.get());
  std::vector<uint8_t> pixels(6, 0);
  Mat image(DEVICE_NAIVE, N8UC3, {1, 3, 1, 2}, pixels.data());
  ASSERT_EQ(acc.ConvertToMat(image, MatConvertParam(), nullptr), VEK_OK);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 128, 255, 0, 3, 10}));
  ASSERT_EQ(acc.ConvertToMat(image, Param({1, 1, 1}, {0, 0, 0}, true), nullptr), VEK_OK);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 128, 255, 10, 3, 0}));
  // Gray with the flag: converted, then refused.
  PlanarBlob gray_blob({1, 1, 1, 2});
  gray_blob.memory = {4.0f, 5.0f};
  DefaultBlobConverterAcc gray_acc(gray_blob.blob.get());
  std::vector<uint8_t> gray(2, 0);
  Mat gray_image(DEVICE_NAIVE, NGRAY, {1, 1, 1, 2}, gray.data());
  Status status = gray_acc.ConvertToMat(gray_image, Param({1}, {0}, true), nullptr);
  EXPECT_EQ(status.message(), "reverse type not support yet, mat type: 16");
  EXPECT_EQ(gray, (std::vector<uint8_t>{4, 5}));
}

TEST(DefaultBlobConverterTest, ImageToPlanarBlob) {
  PlanarBlob blob({1, 3, 1, 2});
  DefaultBlobConverterAcc acc(blob.blob.get());
  std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  Mat image(DEVICE_NAIVE, N8UC3, {1, 3, 1, 2}, pixels.data());
  ASSERT_EQ(acc.ConvertFromMat(image, Param({2, 2, 2}, {1, 1, 1}, true), nullptr), VEK_OK);
  EXPECT_EQ(blob.memory, (std::vector<float>{7, 13, 5, 11, 3, 9}));
  EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));  // the swap works on a copy
  // Int32 copies whatever the parameter says.
  std::vector<int32_t> ints = {5, -6};
  PlanarBlob int_blob({1, 2, 1, 1}, DATA_TYPE_INT32);
  Mat int_image(DEVICE_NAIVE, NC_INT32, {1, 2, 1, 1}, ints.data());
  DefaultBlobConverterAcc int_acc(int_blob.blob.get());
  ASSERT_EQ(int_acc.ConvertFromMat(int_image, Param({3, 3}, {1, 1}), nullptr), VEK_OK);
  EXPECT_EQ(0, std::memcmp(int_blob.memory.data(), ints.data(), 8));
}

TEST(DefaultBlobConverterTest, RefusesWhatDoesNotFit) {
  PlanarBlob blob({1, 3, 2, 2});
  DefaultBlobConverterAcc acc(blob.blob.get());
  std::vector<uint8_t> pixels(12, 1);
  Mat wider(DEVICE_NAIVE, N8UC3, {1, 3, 2, 3}, pixels.data());
  EXPECT_EQ(acc.ConvertToMat(wider, MatConvertParam(), nullptr).code(), 0x1000);
  Mat empty(DEVICE_NAIVE, N8UC3, {1, 3, 2, 2});
  EXPECT_EQ(acc.ConvertFromMat(empty, MatConvertParam(), nullptr).code(), 0x1004);
  PlanarBlob two_channels({1, 2, 2, 2});
  DefaultBlobConverterAcc narrow(two_channels.blob.get());
  Mat bgr(DEVICE_NAIVE, N8UC3, {1, 3, 2, 2}, pixels.data());
  EXPECT_EQ(narrow.ConvertToMat(bgr, MatConvertParam(), nullptr).code(), 0x1000);
  PlanarBlob int8_blob({1, 3, 2, 2}, DATA_TYPE_INT8);
  DefaultBlobConverterAcc int8_acc(int8_blob.blob.get());
  EXPECT_EQ(int8_acc.ConvertFromMat(bgr, MatConvertParam(), nullptr).code(), 0x1000);
  DefaultBlobConverterAcc no_blob(nullptr);
  EXPECT_EQ(no_blob.ConvertToMat(bgr, MatConvertParam(), nullptr).message(), "input/output blob is null");
  EXPECT_EQ(no_blob.ConvertFromMat(bgr, MatConvertParam(), nullptr).message(), "input/output blob_ is null");
}

}  // namespace
}  // namespace vekliveness
