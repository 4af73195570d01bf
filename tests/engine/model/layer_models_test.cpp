// Small hand-made models through the engine facade: each is either refused when
// the instance is created, or runs and gives values computed by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "tests/engine/arm/arm_acc_util.h"
#include "tools/model_writer.h"

namespace vekliveness {
namespace {

namespace mw = vistrel::modelwriter;
using namespace testing_util;

// An adaptive pooling layer: kernel, strides and pads are left at what a
// description without them reads; the output is {N, C, out_h, out_w}.
mw::Layer Adaptive(int kind, int out_h, int out_w) {
  mw::Layer l = mw::Pooling("pool", "data", "out", kind, 0, 0, 1, 1, 0, 0, -1, 0);
  l.tokens.insert(l.tokens.end(), {1, out_h, out_w});
  return l;
}

// The layer with a second output that it does not compute.
mw::Layer TwoOutputs(mw::Layer l) {
  l.outputs.push_back("extra");
  return l;
}

// One layer from "data" to "out".
mw::Model OneLayer(const mw::Layer& layer, const DimsVector& dims) {
  mw::Model m;
  m.inputs = {{"data", std::vector<int32_t>(dims.begin(), dims.end()), 0}};
  m.outputs = {"out"};
  m.layers = {layer};
  return m;
}

std::shared_ptr<Instance> Create(const mw::Model& m, VEK* vek, Status* status,
                                 NetworkConfig net = NetworkConfig()) {
  ModelConfig config;
  std::string text, weights;
  EXPECT_TRUE(mw::WriteModel(m, &text, &weights, nullptr));
  config.params = {text, weights};
  EXPECT_EQ(vek->Init(config), 0);
  return vek->CreateInst(net, *status);
}

// Feeds "data", runs once and reads "out" as planar values.
std::vector<float> RunData(Instance& instance, const std::vector<float>& input, DimsVector* dims) {
  BlobMap inputs, outputs;
  instance.GetAllInputBlobs(inputs);
  Fill(inputs.at("data"), input);
  Status s = instance.Forward();
  EXPECT_EQ(s, 0) << s.description();
  instance.GetAllOutputBlobs(outputs);
  *dims = outputs.at("out")->GetBlobDesc().dims;
  return s == VEK_OK ? Read(outputs.at("out")) : std::vector<float>();
}

std::vector<float> Ramp(int n, float start, float step) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = start + step * static_cast<float>(i);
  return v;
}

std::vector<float> Join(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<float> kSixBiases = {0.5f, -0.5f, 1, -1, 2, -2};

TEST(LayerModels, RefusedOrHandComputed) {
  struct Case {
    const char* what;
    mw::Layer layer;
    DimsVector input;
    std::vector<float> values;  // planar "data"
    int code;                   // 0: the model runs
    const char* message;
    DimsVector out_dims;
    std::vector<float> want;    // planar "out"
  };
  // Channel 0 holds 0 .. 63, channel 1 holds 100 - (0 .. 63).
  const std::vector<float> two_ramps = Join(Ramp(64, 0, 1), Ramp(64, 100, -1));
  const std::vector<float> grid = {1, 5, 2, 4, 3, 6};  // 2 x 3
  // Batch norm input: channel c, pixel p holds c + p / 4.
  std::vector<float> bn_in;
  for (int c = 0; c < 6; ++c) bn_in.insert(bn_in.end(), {float(c), c + 0.25f});
  auto affine = [&](float k, const std::vector<float>& b) {
    std::vector<float> out;
    for (size_t i = 0; i < bn_in.size(); ++i) out.push_back(bn_in[i] * k + b[b.size() == 1 ? 0 : i / 2]);
    return out;
  };
  const std::vector<float> w3x3(4 * 4 * 9, 0.1f);
  const char* two = "layer has more outputs than it computes";
  const Case cases[] = {
      // Adaptive pooling: row windows [0, 4) and [4, 8), column windows of two.
      {"adaptive max 8x8 to 2x4", Adaptive(0, 2, 4), {1, 2, 8, 8}, two_ramps, 0, "", {1, 2, 2, 4},
       {25, 27, 29, 31, 57, 59, 61, 63, 100, 98, 96, 94, 68, 66, 64, 62}},
      {"adaptive average 8x8 to 2x4", Adaptive(1, 2, 4), {1, 2, 8, 8}, two_ramps, 0, "", {1, 2, 2, 4},
       {12.5f, 14.5f, 16.5f, 18.5f, 44.5f, 46.5f, 48.5f, 50.5f,
        87.5f, 85.5f, 83.5f, 81.5f, 55.5f, 53.5f, 51.5f, 49.5f}},
      // Row windows {0} {0, 1} {1}; column windows {0} {0, 1} {1} {1, 2} {2}.
      {"adaptive max 2x3 to 3x5", Adaptive(0, 3, 5), {1, 1, 2, 3}, grid, 0, "", {1, 1, 3, 5},
       {1, 5, 5, 5, 2, 4, 5, 5, 6, 6, 4, 4, 3, 6, 6}},
      {"adaptive average 2x3 to 3x5", Adaptive(1, 3, 5), {1, 1, 2, 3}, grid, 0, "", {1, 1, 3, 5},
       {1, 3, 5, 3.5f, 2, 2.5f, 3.25f, 4, 4, 4, 4, 3.5f, 3, 4.5f, 6}},
      // Column windows {0, 1} {1, 2, 3} {3, 4}.
      {"adaptive max 1x5 to 1x3", Adaptive(0, 1, 3), {1, 1, 1, 5}, {3, 9, 0, 6, 2}, 0, "", {1, 1, 1, 3},
       {9, 9, 6}},
      {"adaptive average 1x5 to 1x3", Adaptive(1, 1, 3), {1, 1, 1, 5}, {3, 9, 0, 6, 2}, 0, "", {1, 1, 1, 3},
       {6, 5, 4}},
      {"adaptive size 0", Adaptive(0, 0, 3), {1, 1, 1, 5}, {}, 0x1000, "PoolingLayer param is invalid", {}, {}},
      // One scale value: shared with one bias, each channel's own bias with six.
      {"batch norm, one scale, six biases", mw::BatchNorm("bn", "data", "out", {2}, kSixBiases), {1, 6, 1, 2},
       bn_in, 0, "", {1, 6, 1, 2}, affine(2, kSixBiases)},
      {"batch norm, one scale, one bias", mw::BatchNorm("bn", "data", "out", {2}, {0.5f}), {1, 6, 1, 2}, bn_in, 0,
       "", {1, 6, 1, 2}, affine(2, {0.5f})},
      {"batch norm, one scale, three biases", mw::BatchNorm("bn", "data", "out", {2}, {1, 2, 3}), {1, 6, 1, 2},
       bn_in, 0x1000, "batch norm scale or bias is shorter than the channels", {}, {}},
      // A second output that no layer kind writes.
      {"pooling, two outputs", TwoOutputs(mw::Pooling("p", "data", "out", 0, 2, 2, 2, 2, 0, 0)), {1, 4, 4, 4}, {},
       0x3000, two, {}, {}},
      {"ReLU, two outputs", TwoOutputs(mw::Relu("r", "data", "out")), {1, 4, 4, 4}, {}, 0x3000, two, {}, {}},
      {"ReLU6, two outputs", TwoOutputs(mw::Relu6("r", "data", "out")), {1, 4, 4, 4}, {}, 0x3000, two, {}, {}},
      {"concat, two outputs", TwoOutputs(mw::Concat("c", {"data", "data"}, "out")), {1, 4, 4, 4}, {}, 0x3000, two,
       {}, {}},
      {"add, two outputs", TwoOutputs(mw::Add("a", {"data", "data"}, "out")), {1, 4, 4, 4}, {}, 0x3000, two, {}, {}},
      {"batch norm, two outputs", TwoOutputs(mw::BatchNorm("bn", "data", "out", {1, 1, 1, 1}, {0, 0, 0, 0})),
       {1, 4, 4, 4}, {}, 0x3000, two, {}, {}},
      {"convolution, two outputs",
       TwoOutputs(mw::Convolution("c", "data", "out", 4, 4, 3, 3, 1, 1, 1, 1, -1, w3x3, {})), {1, 4, 4, 4}, {},
       0x3000, two, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VEK vek;
    Status s;
    auto instance = Create(OneLayer(c.layer, c.input), &vek, &s);
    if (c.code != 0) {
      EXPECT_EQ(instance, nullptr);
      EXPECT_EQ(s.code(), c.code);
      EXPECT_EQ(s.message(), c.message);
      continue;
    }
    ASSERT_TRUE(instance) << s.description();
    DimsVector dims;
    const auto got = RunData(*instance, c.values, &dims);
    EXPECT_EQ(dims, c.out_dims);
    EXPECT_EQ(got, c.want);
  }
}

TEST(LayerModels, PlanarBlobsOnlyWhereTheKernelsAddressThem) {
  // With data format 0 every blob is planar (NCHW). The concatenation copies
  // planar data; every other layer kind addresses four-channel groups and is
  // refused when the instance is created.
  const std::vector<float> w3x3(6 * 6 * 9, 0.1f);
  struct Case {
    const char* what;
    mw::Layer layer;
  };
  const Case refused[] = {
      {"ReLU", mw::Relu("r", "data", "out")},
      {"ReLU6", mw::Relu6("r", "data", "out")},
      {"batch norm", mw::BatchNorm("bn", "data", "out", {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1})},
      {"add of two blobs", mw::Add("a", {"data", "data"}, "out")},
      {"add of a constant", mw::AddConstant("a", "data", "out", {1, 2, 3, 4, 5, 6})},
      {"max pooling", mw::Pooling("p", "data", "out", 0, 2, 2, 2, 2, 0, 0)},
      {"average pooling", mw::Pooling("p", "data", "out", 1, 2, 2, 2, 2, 0, 0)},
      {"adaptive pooling", Adaptive(0, 2, 2)},
      {"convolution", mw::Convolution("c", "data", "out", 6, 6, 3, 3, 1, 1, 1, 1, -1, w3x3, {})},
  };
  NetworkConfig planar;
  planar.data_format = DATA_FORMAT_NCHW;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    VEK vek;
    Status s;
    auto instance = Create(OneLayer(c.layer, {1, 6, 4, 4}), &vek, &s, planar);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(s.code(), 0x9004);
    EXPECT_EQ(s.message(), "unsupported data format for device acc");
  }
  VEK vek;
  Status s;
  auto instance = Create(OneLayer(mw::Concat("c", {"data", "data"}, "out"), {1, 6, 4, 4}), &vek, &s, planar);
  ASSERT_TRUE(instance) << s.description();
  const auto values = Ramp(96, -40, 0.75f);
  DimsVector dims;
  EXPECT_EQ(RunData(*instance, values, &dims), Join(values, values));
  EXPECT_EQ(dims, (DimsVector{1, 12, 4, 4}));
}

TEST(LayerModels, BatchNormReshapedToMoreChannels) {
  // Six scales and biases cover six channels: a reshape to eight is refused as
  // initialisation would refuse it, and the network runs again at six. Eight
  // stored values serve a reshape from six channels to eight.
  std::vector<float> input;
  for (int c = 0; c < 8; ++c) input.insert(input.end(), {float(c), c + 0.5f});
  const std::vector<float> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  for (bool covered : {false, true}) {
    SCOPED_TRACE(covered ? "eight stored values" : "six stored values");
    const std::vector<float> k(eight.begin(), eight.begin() + (covered ? 8 : 6));
    VEK vek;
    Status s;
    auto instance = Create(OneLayer(mw::BatchNorm("bn", "data", "out", k, k), {1, 6, 1, 2}), &vek, &s);
    ASSERT_TRUE(instance) << s.description();
    Status reshaped = instance->Reshape({{"data", {1, 8, 1, 2}}});
    if (!covered) {
      EXPECT_EQ(reshaped.code(), 0x1000);
      EXPECT_EQ(reshaped.message(), "batch norm scale or bias is shorter than the channels");
      EXPECT_NE(instance->Forward(), 0);
      ASSERT_EQ(instance->Reshape({{"data", {1, 6, 1, 2}}}), 0);
    } else {
      ASSERT_EQ(reshaped, 0) << reshaped.description();
    }
    const int channels = covered ? 8 : 6;
    const std::vector<float> in(input.begin(), input.begin() + 2 * channels);
    std::vector<float> want;
    for (int i = 0; i < 2 * channels; ++i) want.push_back(in[static_cast<size_t>(i)] * k[i / 2] + k[i / 2]);
    DimsVector dims;
    EXPECT_EQ(RunData(*instance, in, &dims), want);
    EXPECT_EQ(dims, (DimsVector{1, channels, 1, 2}));
  }
}

}  // namespace
}  // namespace vekliveness
