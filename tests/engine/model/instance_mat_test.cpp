// Images in and out of an instance: SetInputMat gives the network the same input as
// filling its blob directly, GetOutputMat converts an output once per forward into
// an image the instance keeps, and bad requests are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "engine/core/engine.h"
#include "tests/engine/arm/arm_acc_util.h"
#include "tools/model_writer.h"

namespace vekliveness {
namespace {

namespace mw = vistrel::modelwriter;
using namespace testing_util;

// Pixels are numbered i from 0 to kH * kW - 1 and stored interleaved, so byte c of pixel i sits at
// i * 3 + c; every loop below uses that layout.
constexpr int kH = 5;
constexpr int kW = 7;  // 35 pixels: blocks of 8 and a tail

// data (3 channels) -> batch normalisation -> ReLU -> out.
std::shared_ptr<Instance> MakeInstance(VEK& vek) {
  // The batch norm computes x * scale[c] + bias[c] per channel, so channel 1 maps 10 to -10 + 40 =
  // 30 before the ReLU clamps negatives to zero.
  mw::Model m;
  m.inputs = {{"data", {1, 3, kH, kW}, 0}};
  m.outputs = {"out"};
  m.layers = {mw::BatchNorm("bn", "data", "bn", {0.5f, -1.0f, 2.0f}, {1.0f, 40.0f, -3.0f}),
              mw::Relu("relu", "bn", "out")};
  ModelConfig config;
  std::string text, weights;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
  // void; a failure lets a null instance reach the caller, which checks it.
  EXPECT_TRUE(mw::WriteModel(m, &text, &weights, nullptr));
  config.params = {text, weights};
  // Init has to succeed before CreateInst, which builds the instance from the loaded
  // configuration.
  EXPECT_EQ(vek.Init(config), 0);
  NetworkConfig net;
  Status status;
  auto instance = vek.CreateInst(net, status);
  EXPECT_TRUE(instance) << status.description();
  return instance;
}

std::vector<uint8_t> Pixels() {
  // 35 pixels times 3 channels gives 105 bytes.
  std::vector<uint8_t> v(kH * kW * 3);
  // Multiplying by 29 modulo 251 spreads neighbouring bytes apart and keeps each below 256; for
  // example i = 9 gives 261 % 251 = 10.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 29 % 251);
  return v;
}

// The network's input image over the caller's pixels.
std::shared_ptr<Mat> InputImage(std::vector<uint8_t>& pixels) {
  // Only the vector's data pointer is passed; the test that refills pixels after building the
  // image expects the next input to show the new bytes.
  return std::make_shared<Mat>(DEVICE_ARM, N8UC3, DimsVector{1, 3, kH, kW}, pixels.data());
}

// An instance of the model with its input image.
struct Running {
  // Members initialise in declaration order: vek before instance, because MakeInstance uses it,
  // and pixels before image, because InputImage points at them.
  VEK vek;
  std::shared_ptr<Instance> instance = MakeInstance(vek);
  std::vector<uint8_t> pixels = Pixels();
  std::shared_ptr<Mat> image = InputImage(pixels);
  // Returns references, so the structured bindings in the tests alias these members instead of
  // copying them.
  std::tuple<std::shared_ptr<Instance>&, std::vector<uint8_t>&, std::shared_ptr<Mat>&> parts() {
    return {instance, pixels, image};
  }
};

MatConvertParam Param() {
  MatConvertParam p;
  // Per the hand computation below, with red and blue swapped channel c reads byte 2 - c, so
  // channel 0 is 0.5 * byte 2 - 16.
  p.scale = {0.5f, 0.25f, 2.0f};
  p.bias = {-16.0f, 3.0f, -100.0f};
  p.swap_red_blue = true;
  return p;
}

TEST(InstanceMatTest, ImageInputMatchesTheBlobFedDirectly) {
  // Two separate engines, so the instance fed by image and the instance fed by blob share no
  // state.
  VEK vek_a, vek_b;
  auto by_image = MakeInstance(vek_a);
  auto by_blob = MakeInstance(vek_b);
  ASSERT_TRUE(by_image && by_blob);
  std::vector<uint8_t> pixels = Pixels();
  auto image = InputImage(pixels);
  ASSERT_EQ(by_image->SetInputMat(image, Param()), 0);
  ASSERT_EQ(by_image->Forward(), 0);

  // The same input by hand: channel c = scale[c] x pixel byte (2 - c) + bias[c].
  const MatConvertParam p = Param();
  std::vector<float> planar(3 * kH * kW);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < kH * kW; ++i) {
      // For pixel 1, bytes 87, 116, 145: channel 0 = 0.5 * 145 - 16 = 56.5, channel 1 = 0.25 * 116
      // + 3 = 32, channel 2 = 2 * 87 - 100 = 74.
      planar[static_cast<size_t>(c * kH * kW + i)] = p.scale[c] * pixels[static_cast<size_t>(i * 3 + 2 - c)] + p.bias[c];
    }
  }
  BlobMap inputs, outputs;
  ASSERT_EQ(by_blob->GetAllInputBlobs(inputs), 0);
  Fill(inputs.at("data"), planar);
  ASSERT_EQ(by_blob->Forward(), 0);
  ASSERT_EQ(by_blob->GetAllOutputBlobs(outputs), 0);
  const std::vector<float> want = Read(outputs.at("out"));

  std::shared_ptr<Mat> out;
  ASSERT_EQ(by_image->GetOutputMat(out, MatConvertParam(), "out", DEVICE_ARM, NCHW_FLOAT), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetDims(), (DimsVector{1, 3, kH, kW}));
  const float* got = static_cast<const float*>(out->GetData());
  // Exact float equality: the image path must produce the same arithmetic as the hand-filled blob.
  EXPECT_EQ(std::vector<float>(got, got + want.size()), want);

  // Bytes out with scale and bias: one more path through the same output.
  std::shared_ptr<Mat> bytes;
  MatConvertParam to_bytes;
  to_bytes.scale = {2.0f, 1.0f, 0.5f, 1.0f};
  to_bytes.bias = {1.0f, 0.0f, 10.0f, 0.0f};
  // With an empty name the result is checked against "out", the model's only output; scale and
  // bias hold four entries for three channels.
  ASSERT_EQ(by_image->GetOutputMat(bytes, to_bytes, "", DEVICE_ARM, N8UC3), 0);
  const uint8_t* b = static_cast<const uint8_t*>(bytes->GetData());
  for (int i = 0; i < kH * kW; ++i) {
    for (int c = 0; c < 3; ++c) {
      const float v = want[static_cast<size_t>(c * kH * kW + i)] * to_bytes.scale[c] + to_bytes.bias[c];
      // std::round sends halves away from zero, and the clamp keeps the byte in 0..255: 300.4
      // gives 255, -2 gives 0, 12.5 gives 13.
      const float r = std::round(v);
      EXPECT_EQ(b[i * 3 + c], r > 255 ? 255 : r < 0 ? 0 : static_cast<int>(r)) << i << " " << c;
    }
  }
}

TEST(InstanceMatTest, OutputImageConvertedOncePerForward) {
  Running running;
  ASSERT_TRUE(running.instance);
  auto [instance, pixels, image] = running.parts();
  ASSERT_EQ(instance->SetInputMat(image, MatConvertParam()), 0);
  ASSERT_EQ(instance->Forward(), 0);
  std::shared_ptr<Mat> first, second, third;
  // Without a forward in between, the second call returns the same Mat object as the first.
  ASSERT_EQ(instance->GetOutputMat(first), 0);
  const float before = static_cast<const float*>(first->GetData())[0];
  ASSERT_EQ(instance->GetOutputMat(second), 0);
  EXPECT_EQ(first, second);
  // A new input and a forward: the same image is converted again.
  std::vector<uint8_t> brighter(pixels.size(), 200);
  auto image2 = std::make_shared<Mat>(DEVICE_ARM, N8UC3, DimsVector{1, 3, kH, kW}, brighter.data());
  ASSERT_EQ(instance->SetInputMat(image2, MatConvertParam(), "data"), 0);
  ASSERT_EQ(instance->Forward(), 0);
  ASSERT_EQ(instance->GetOutputMat(third), 0);
  // After the new forward the kept Mat is reused, and its contents are converted again in place.
  EXPECT_EQ(third, first);
  EXPECT_NE(static_cast<const float*>(third->GetData())[0], before);
}

TEST(InstanceMatTest, BadRequestsAreRefused) {
  Running running;
  ASSERT_TRUE(running.instance);
  auto [instance, pixels, image] = running.parts();
  // A null image is refused before anything is converted.
  EXPECT_EQ(instance->SetInputMat(nullptr, MatConvertParam()).code(), 0x1000);
  // "c" names no input of the model.
  EXPECT_EQ(instance->SetInputMat(image, MatConvertParam(), "c").code(), 0x4000);
  auto narrow = std::make_shared<Mat>(DEVICE_ARM, N8UC3, DimsVector{1, 3, kH, kW - 1}, pixels.data());
  // Width 6 does not match the model's input width of 7.
  EXPECT_EQ(instance->SetInputMat(narrow, MatConvertParam()).code(), 0x1000);
  auto no_data = std::make_shared<Mat>(DEVICE_ARM, N8UC3, DimsVector{1, 3, kH, kW}, nullptr);
  EXPECT_EQ(instance->SetInputMat(no_data, MatConvertParam()).code(), 0x1004);
  std::shared_ptr<Mat> out;
  // "nope" names no output of the model.
  EXPECT_EQ(instance->GetOutputMat(out, MatConvertParam(), "nope").code(), 0x4000);
  // Gray images have no route out of a blob.
  EXPECT_EQ(instance->GetOutputMat(out, MatConvertParam(), "out", DEVICE_ARM, NGRAY).code(), 0x1000);
  // After DeInit, input and output requests both fail.
  instance->DeInit();
  EXPECT_NE(instance->SetInputMat(image, MatConvertParam()), 0);
  EXPECT_NE(instance->GetOutputMat(out), 0);
}

TEST(InstanceMatTest, FourByteImageOfAThreeChannelOutputKeepsItsFourthBytes) {
  Running running;
  ASSERT_TRUE(running.instance);
  auto [instance, pixels, image] = running.parts();
  std::shared_ptr<Mat> first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(::testing::Message() << "forward " << run);
    // The image points at pixels, so this fill gives the second forward a new input without
    // building another Mat.
    if (run == 1) std::fill(pixels.begin(), pixels.end(), 200);  // a new input
    ASSERT_EQ(instance->SetInputMat(image, MatConvertParam()), 0);
    ASSERT_EQ(instance->Forward(), 0);
    std::shared_ptr<Mat> out;
    const Status status = instance->GetOutputMat(out, MatConvertParam(), "out", DEVICE_ARM, N8UC4);
    ASSERT_EQ(status, 0) << status.description();
    if (run == 0) first = out;
    // The second run must hand back the Mat kept from the first.
    EXPECT_EQ(out, first);  // the kept image, converted again
    // The four-byte image keeps the blob's dims of three channels.
    EXPECT_EQ(out->GetDims(), (DimsVector{1, 3, kH, kW}));
    BlobMap outputs;
    ASSERT_EQ(instance->GetAllOutputBlobs(outputs), 0);
    const std::vector<float> want = Read(outputs.at("out"));
    uint8_t* b = static_cast<uint8_t*>(out->GetData());
    for (int i = 0; i < kH * kW; ++i) {
      for (int c = 0; c < 3; ++c) {
        const float r = std::round(want[static_cast<size_t>(c * kH * kW + i)]);
        EXPECT_EQ(b[i * 4 + c], r > 255 ? 255 : r < 0 ? 0 : static_cast<int>(r)) << i << " " << c;
      }
      if (run == 1) {
        // The second conversion must leave untouched the fourth bytes the caller wrote after the
        // first run.
        EXPECT_EQ(b[i * 4 + 3], 0xA0 + i % 16) << i;
      }
      b[i * 4 + 3] = static_cast<uint8_t>(0xA0 + i % 16);  // the caller's own fourth bytes
    }
  }
}

}  // namespace
}  // namespace vekliveness
