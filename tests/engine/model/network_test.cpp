// Models written by the model writer, run through the engine facade on the ARM
// device and checked against a plain double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "engine/core/default_network.h"
#include "engine/core/engine.h"
#include "engine/model/model_interpreter.h"
#include "tests/engine/arm/arm_acc_util.h"
#include "tests/engine/arm/output_digest.h"
#include "tools/demo_models.h"

namespace vekliveness {
namespace {

namespace mw = vistrel::modelwriter;
using namespace testing_util;

// Writes the model to its text description and weight record and stores both in the config. A
// failed write is only recorded as a test failure, so the config still comes back with whatever
// strings were written.
ModelConfig ConfigOf(const mw::Model& model) {
  ModelConfig config;
  std::string text, weights;
  EXPECT_TRUE(mw::WriteModel(model, &text, &weights, nullptr));
  config.params = {text, weights};
  return config;
}

// An instance of the model with the default network configuration; null, with
// `status` saying why, when it is refused.
std::shared_ptr<Instance> InstanceOf(const mw::Model& model, VEK* vek, Status* status) {
  // Init is checked with EXPECT, not ASSERT, so CreateInst still runs after a failed Init and
  // reports its own refusal through `status`.
  ModelConfig config = ConfigOf(model);
  EXPECT_EQ(vek->Init(config), 0);
  NetworkConfig net;
  return vek->CreateInst(net, *status);
}

// An unknown demo name is recorded as a failure and leaves the model default-constructed.
mw::Model Demo(const char* name) {
  mw::Model m;
  EXPECT_TRUE(mw::DemoModel(name, &m));
  return m;
}

// Planar double-precision tensors for the reference.
struct Tensor {
  // Planar CHW layout with no batch dimension; `v` holds c * h * w values.
  int c = 0, h = 0, w = 0;
  std::vector<double> v;
  // Index (ch * h + y) * w + x: with c 2, h 3, w 4, at(1, 2, 3) is (1 * 3 + 2) * 4 + 3 = 23, the
  // last element.
  double& at(int ch, int y, int x) { return v[static_cast<size_t>((ch * h + y) * w + x)]; }
  double at(int ch, int y, int x) const { return v[static_cast<size_t>((ch * h + y) * w + x)]; }
};

Tensor Make(int c, int h, int w) {
  Tensor t;
  t.c = c;
  t.h = h;
  t.w = w;
  // The count is taken in size_t from the first factor on, and every value starts at zero.
  t.v.assign(static_cast<size_t>(c) * h * w, 0.0);
  return t;
}

// 3x3, stride 2, pad 1 pooling with sizes rounded up; windows clipped to the input.
Tensor Pool(const Tensor& in, bool average) {
  // Output size ceil((in + 2 - 3) / 2 + 1): 16 gives ceil(8.5) = 9, 9 gives 5, 2 gives ceil(1.5) =
  // 2, and 1 gives 1.
  const int oh = static_cast<int>(std::ceil((in.h + 2 - 3) / 2.0 + 1));
  const int ow = static_cast<int>(std::ceil((in.w + 2 - 3) / 2.0 + 1));
  Tensor out = Make(in.c, oh, ow);
  for (int c = 0; c < in.c; ++c) {
    for (int oy = 0; oy < oh; ++oy) {
      for (int ox = 0; ox < ow; ++ox) {
        // The maximum starts at the lowest float. `n` counts only cells inside the input, so
        // padding never enters a maximum or an average.
        double mx = -3.4028235e38, sum = 0;
        int n = 0;
        // The window covers rows oy * 2 - 1 to oy * 2 + 1, the centre at stride 2 with one row of
        // padding.
        for (int y = oy * 2 - 1; y < oy * 2 + 2; ++y) {
          for (int x = ox * 2 - 1; x < ox * 2 + 2; ++x) {
            if (y < 0 || y >= in.h || x < 0 || x >= in.w) continue;
            mx = std::max(mx, in.at(c, y, x));
            sum += in.at(c, y, x);
            ++n;
          }
        }
        // Averages divide by the clipped count: the window of output (0, 0) keeps 4 of its 9 cells
        // and divides by 4. An empty window gives 0 rather than a division by zero.
        out.at(c, oy, ox) = average ? (n ? sum / n : 0) : mx;
      }
    }
  }
  return out;
}

// The "elementwise" demo model computed plainly.
Tensor ElementwiseReference(const mw::Model& m, const Tensor& data) {
  // Copies the buffer's bytes into floats, one float for every 4 bytes.
  auto floats = [](const mw::Buffer& b) {
    std::vector<float> v(b.bytes.size() / 4);
    std::memcpy(v.data(), b.bytes.data(), b.bytes.size());
    return v;
  };
  // Takes the per-channel scale and bias from the model's first layer and a per-channel constant
  // from its seventh, so this reference follows the demo model's layer order.
  const auto scale = floats(m.layers[0].buffers[0]);
  const auto bias = floats(m.layers[0].buffers[1]);
  const auto constant = floats(m.layers[6].buffers[0]);
  // Both copies take the input's dimensions; `bn` is then overwritten in place and `relu` is built
  // from it.
  Tensor bn = data, relu = data;
  for (int c = 0; c < data.c; ++c) {
    for (int i = 0; i < data.h * data.w; ++i) {
      double& b = bn.v[static_cast<size_t>(c * data.h * data.w + i)];
      b = b * scale[static_cast<size_t>(c)] + bias[static_cast<size_t>(c)];
      relu.v[static_cast<size_t>(c * data.h * data.w + i)] = std::max(0.0, b);
    }
  }
  // The maximum pooling reads the ReLU branch. The average pooling reads the un-rectified
  // batch-norm output and is then clamped to [0, 6].
  const Tensor maxpool = Pool(relu, false);
  Tensor avgpool = Pool(bn, true);
  for (double& v : avgpool.v) v = std::min(6.0, std::max(0.0, v));
  // Channels are joined with the maximum branch first, so 6 input channels give 12 output
  // channels, the count the callers check.
  Tensor out = Make(maxpool.c + avgpool.c, maxpool.h, maxpool.w);
  std::copy(maxpool.v.begin(), maxpool.v.end(), out.v.begin());
  std::copy(avgpool.v.begin(), avgpool.v.end(), out.v.begin() + static_cast<long>(maxpool.v.size()));
  // The constant is added per output channel, one value for each of the joined channels.
  for (int c = 0; c < out.c; ++c) {
    for (int i = 0; i < out.h * out.w; ++i) out.v[static_cast<size_t>(c * out.h * out.w + i)] += constant[static_cast<size_t>(c)];
  }
  return out;
}

std::vector<float> InputValues(int c, int h, int w) {
  std::vector<float> v(static_cast<size_t>(c) * h * w);
  // Depends only on the flat index, so any shape with the same element count gets the same values.
  // These values span about [-4.5, 3.5], so rectifiers see both signs.
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.37f * static_cast<float>(i)) * 4.f - 0.5f;
  return v;
}

// Feeds the instance's input, runs it and returns the output as planar floats.
std::vector<float> RunOnce(Instance& instance, const std::vector<float>& input, DimsVector* out_dims) {
  // Expects exactly one input blob and an output named "out"; `at` throws if that name is absent.
  BlobMap inputs, outputs;
  EXPECT_EQ(instance.GetAllInputBlobs(inputs), 0);
  EXPECT_EQ(inputs.size(), 1u);
  Fill(inputs.begin()->second, input);
  Status s = instance.Forward();
  EXPECT_EQ(s, 0) << s.description();
  EXPECT_EQ(instance.GetAllOutputBlobs(outputs), 0);
  Blob* out = outputs.at("out");
  *out_dims = out->GetBlobDesc().dims;
  return Read(out);
}

// Fills the named inputs, runs once and reads the named output as planar floats.
std::vector<float> RunNamed(Instance& instance, const std::map<std::string, std::vector<float>>& values,
                            const std::string& output) {
  // Only the listed inputs are filled. After a failed Forward the result is empty, so callers that
  // check the size fail instead of reading stale output.
  BlobMap inputs, outputs;
  instance.GetAllInputBlobs(inputs);
  for (const auto& entry : values) Fill(inputs.at(entry.first), entry.second);
  Status s = instance.Forward();
  EXPECT_EQ(s, 0) << s.description();
  instance.GetAllOutputBlobs(outputs);
  return s == VEK_OK ? Read(outputs.at(output)) : std::vector<float>();
}

void ExpectNear(const std::vector<float>& got, const Tensor& want) {
  ASSERT_EQ(got.size(), want.v.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Absolute plus relative tolerance of 1e-5. ASSERT stops at the first mismatch and streams its
    // index.
    ASSERT_NEAR(got[i], want.v[i], 1e-5 + 1e-5 * std::fabs(want.v[i])) << i;
  }
}

uint64_t Fnv1a(const std::vector<float>& v) {
  // Digests the raw float bytes, so any change in rounding anywhere in the network changes the
  // value.
  return vekliveness::testing_util::Digest(v.data(), v.size() * sizeof(float));
}

TEST(EngineNetwork, ElementwiseModelMatchesReference) {
  const mw::Model model = Demo("elementwise");
  ModelConfig config = ConfigOf(model);
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  // 1x1 and 2x3 make nearly every pooling window clipped. With 9x7, the output is ceil(4 + 1) = 5
  // by ceil(3 + 1) = 4.
  const std::pair<int, int> sizes[] = {{16, 16}, {9, 7}, {5, 12}, {1, 1}, {2, 3}};
  for (const auto& hw : sizes) {
    SCOPED_TRACE(testing::Message() << hw.first << "x" << hw.second);
    NetworkConfig net;
    Status s;
    // The third argument overrides the model's stored input shape, so one initialised engine
    // serves every size.
    auto instance = vek.CreateInst(net, s, {{"data", {1, 6, hw.first, hw.second}}});
    ASSERT_TRUE(instance) << s.description();
    const auto input = InputValues(6, hw.first, hw.second);
    DimsVector dims;
    const auto got = RunOnce(*instance, input, &dims);
    Tensor data = Make(6, hw.first, hw.second);
    std::copy(input.begin(), input.end(), data.v.begin());
    const Tensor want = ElementwiseReference(model, data);
    // Batch 1 and the reference's 12 channels and pooled height and width.
    EXPECT_EQ(dims, (DimsVector{1, 12, want.h, want.w}));
    ExpectNear(got, want);
  }
}

TEST(EngineNetwork, SameBytesOnEveryBuild) {
  // Every layer of this model has exactly defined arithmetic, so the output bytes
  // are the same on x86 and on aarch64.
  ModelConfig config = ConfigOf(Demo("elementwise"));
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  NetworkConfig net;
  Status s;
  auto instance = vek.CreateInst(net, s, {{"data", {1, 6, 16, 16}}});
  ASSERT_TRUE(instance) << s.description();
  DimsVector dims;
  const auto got = RunOnce(*instance, InputValues(6, 16, 16), &dims);
  // A bit-exact comparison against a fixed digest; the streamed hex shows the new value when it
  // differs.
  EXPECT_EQ(Fnv1a(got), 0x95f1ff01a690239eull) << std::hex << Fnv1a(got);
}

TEST(EngineNetwork, EveryPrecisionRuns) {
  // No ARM layer computes in a lower precision yet: every precision keeps float
  // blobs and gives the float result.
  ModelConfig config = ConfigOf(Demo("elementwise"));
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  // Each precision gets its own instance and must give the same digest as the default run.
  for (int precision : {PRECISION_AUTO, PRECISION_NORMAL, PRECISION_HIGH, PRECISION_LOW}) {
    SCOPED_TRACE(precision);
    NetworkConfig net;
    net.precision = precision;
    Status s;
    auto instance = vek.CreateInst(net, s, {{"data", {1, 6, 16, 16}}});
    ASSERT_TRUE(instance) << s.description();
    BlobMap outputs;
    instance->GetAllOutputBlobs(outputs);
    // The blob type is checked before running, right after creation.
    EXPECT_EQ(outputs.at("out")->GetBlobDesc().data_type, DATA_TYPE_FLOAT);
    DimsVector dims;
    const auto got = RunOnce(*instance, InputValues(6, 16, 16), &dims);
    EXPECT_EQ(Fnv1a(got), 0x95f1ff01a690239eull) << std::hex << Fnv1a(got);
  }
}

TEST(EngineNetwork, ReshapeLargerAndSmaller) {
  const mw::Model model = Demo("elementwise");
  ModelConfig config = ConfigOf(model);
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  NetworkConfig net;
  Status s;
  auto instance = vek.CreateInst(net, s, {{"data", {1, 6, 8, 8}}});
  ASSERT_TRUE(instance) << s.description();
  auto* network = dynamic_cast<DefaultNetwork*>(instance->GetNetwork());
  ASSERT_NE(network, nullptr);
  // A fresh instance starts with one memory plan.
  EXPECT_EQ(network->plan_count(), 1);
  const std::pair<int, int> sizes[] = {{20, 24}, {5, 5}, {20, 24}, {40, 30}};
  // Only the first 20x24 and the 40x30 are expected to add a plan. The smaller 5x5 and the
  // repeated 20x24 leave the count at 2.
  const int plans[] = {2, 2, 2, 3};
  for (size_t k = 0; k < 4; ++k) {
    const auto hw = sizes[k];
    SCOPED_TRACE(testing::Message() << hw.first << "x" << hw.second);
    // Each reshape is followed by a full run checked against the reference, so a reused plan must
    // still fit the new shape.
    ASSERT_EQ(instance->Reshape({{"data", {1, 6, hw.first, hw.second}}}), 0);
    EXPECT_EQ(network->plan_count(), plans[k]);
    const auto input = InputValues(6, hw.first, hw.second);
    DimsVector dims;
    const auto got = RunOnce(*instance, input, &dims);
    Tensor data = Make(6, hw.first, hw.second);
    std::copy(input.begin(), input.end(), data.v.begin());
    ExpectNear(got, ElementwiseReference(model, data));
  }
  // A name that is no input of the network is rejected with the message below.
  Status bad = instance->Reshape({{"nope", {1, 6, 4, 4}}});
  EXPECT_EQ(bad.code(), 0x1000);
  EXPECT_EQ(bad.message(), "DefaultNetwork reshape blob is empty, maybe the blob name is wrong");
}

TEST(EngineNetwork, FailedReshapeRefusesForwardUntilAGoodOne) {
  // The ReLU accepts the larger input, the addition then refuses it: the plan is
  // still the one of 4x4 blobs, so running now would read past it.
  mw::Model m;
  m.inputs = {{"a", {1, 4, 4, 4}, 0}, {"b", {1, 4, 4, 4}, 0}};
  m.outputs = {"out"};
  m.layers = {mw::Relu("relu", "a", "r"), mw::Add("add", {"r", "b"}, "out")};
  VEK vek;
  Status s;
  auto instance = InstanceOf(m, &vek, &s);
  ASSERT_TRUE(instance) << s.description();
  // Only "a" grows. "b" stays 4x4, so the addition rejects the shapes even though the ReLU before
  // it accepted them.
  EXPECT_EQ(instance->Reshape({{"a", {1, 4, 32, 32}}}).code(), 0x3000);
  Status refused = instance->Forward();
  EXPECT_EQ(refused.code(), 0x1000);
  EXPECT_EQ(refused.message(), "network shapes are invalid after a failed reshape");
  // The same failing dims again are refused again, not taken as unchanged.
  EXPECT_EQ(instance->Reshape({{"a", {1, 4, 32, 32}}}).code(), 0x3000);
  EXPECT_NE(instance->Forward(), 0);

  // Both inputs are reshaped together, which clears the refusal.
  ASSERT_EQ(instance->Reshape({{"a", {1, 4, 8, 8}}, {"b", {1, 4, 8, 8}}}), 0);
  // Both vectors have 256 values, the size of a 1x4x8x8 blob.
  const auto va = InputValues(4, 8, 8), vb = InputValues(4, 16, 4);
  const auto got = RunNamed(*instance, {{"a", va}, {"b", vb}}, "out");
  ASSERT_EQ(got.size(), va.size());
  // Compared exactly, since one maximum and one float addition leave no room for differing
  // rounding.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], std::max(0.f, va[i]) + vb[i]) << i;
}

TEST(EngineNetwork, InPlaceLayersMustBeElementwiseOfUnchangedShape) {
  // Each layer writes the blob it reads ("r"), after a ReLU that makes "r".
  struct Case {
    const char* what;
    mw::Layer layer;
    bool accepted;
  };
  // The first pooling grows the 5x5 blob and the second keeps it at 5x5, yet both are refused: an
  // unchanged size alone is not enough.
  const Case cases[] = {
      {"growing max pooling", mw::Pooling("p", "r", "r", 0, 2, 2, 1, 1, 1, 1), false},
      {"same-size max pooling", mw::Pooling("p", "r", "r", 0, 3, 3, 1, 1, 1, 1), false},
      {"concatenation", mw::Concat("c", {"r", "data"}, "r"), false},
      {"ReLU6", mw::Relu6("p", "r", "r"), true},
      {"batch norm", mw::BatchNorm("p", "r", "r", {2, 2, 2, 2}, {1, 1, 1, 1}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mw::Model m;
    m.inputs = {{"data", {1, 4, 5, 5}, 0}};
    m.outputs = {"r"};
    m.layers = {mw::Relu("relu", "data", "r"), c.layer};
    VEK vek;
    Status s;
    auto instance = InstanceOf(m, &vek, &s);
    // Refused cases must return no instance and the code and message below.
    if (!c.accepted) {
      EXPECT_EQ(instance, nullptr);
      EXPECT_EQ(s.code(), 0x3000);
      EXPECT_EQ(s.message(), "in-place layer must be element-wise of unchanged shape");
      continue;
    }
    ASSERT_TRUE(instance) << s.description();
    const auto v = InputValues(4, 5, 5);
    const auto got = RunNamed(*instance, {{"data", v}}, "r");
    ASSERT_EQ(got.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      const float r = std::max(0.f, v[i]);
      // The batch norm uses scale 2 and bias 1, so its expected value is r * 2 + 1; ReLU6 caps r
      // at 6.
      EXPECT_EQ(got[i], c.layer.type_name == "ReLU6" ? std::min(6.f, r) : r * 2 + 1) << i;
    }
  }
}

TEST(EngineNetwork, InstancesOfOneModelOnTwoThreads) {
  // Both instances share the model's weight records; each is created, reshaped and
  // run on its own thread.
  mw::Model m;
  m.inputs = {{"data", {1, 4, 4, 4}, 0}};
  m.outputs = {"out"};
  // Adds a constant per channel, then rectifies, so negative constants drive some outputs to zero.
  m.layers = {mw::AddConstant("add", "data", "sum", {1, -2, 3, -4}), mw::Relu("relu", "sum", "out")};
  ModelConfig config = ConfigOf(m);
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  // Each thread writes only its own failure counter, and both threads share the one engine `vek`.
  auto work = [&vek](int* failures) {
    for (int k = 1; k <= 3; ++k) {
      NetworkConfig net;
      Status s;
      // The instance is created at k x 3 and reshaped to 3 x k, so every creation and every
      // reshape runs alongside the other thread.
      auto instance = vek.CreateInst(net, s, {{"data", {1, 4, k, 3}}});
      if (!instance || instance->Reshape({{"data", {1, 4, 3, k}}}) != VEK_OK) {
        ++*failures;
        continue;
      }
      const auto v = InputValues(4, 3, k);
      const auto got = RunNamed(*instance, {{"data", v}}, "out");
      const float c[] = {1, -2, 3, -4};
      for (size_t i = 0; i < v.size(); ++i) {
        // Each channel holds 3 * k values, so i / (3 * k) picks the channel's constant. With k 2,
        // elements 6 to 11 use -2.
        if (got.size() != v.size() || got[i] != std::max(0.f, v[i] + c[i / (3 * k)])) ++*failures;
      }
    }
  };
  int failures_a = 0, failures_b = 0;
  std::thread a(work, &failures_a), b(work, &failures_b);
  a.join();
  b.join();
  EXPECT_EQ(failures_a, 0);
  EXPECT_EQ(failures_b, 0);
}

TEST(EngineNetwork, TwoInputAdditionAndChannelConcat) {
  // Two blob inputs added with broadcast, then joined with one of them.
  mw::Model m;
  // "a" has batch 2 and "b" batch 1, so the addition broadcasts "b" over both batches.
  m.inputs = {{"a", {2, 5, 3, 4}, 0}, {"b", {1, 5, 3, 4}, 0}};
  m.outputs = {"out"};
  m.layers = {mw::Add("add", {"a", "b"}, "sum"), mw::Concat("cat", {"sum", "a"}, "out")};
  ModelConfig config = ConfigOf(m);
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  NetworkConfig net;
  Status s;
  auto instance = vek.CreateInst(net, s);
  ASSERT_TRUE(instance) << s.description();
  // "a" takes 120 values (2 x 5 x 3 x 4), and "b" takes 60.
  const auto va = InputValues(5, 6, 4), vb = InputValues(5, 3, 4);
  const auto got = RunNamed(*instance, {{"a", va}, {"b", vb}}, "out");
  BlobMap outputs;
  instance->GetAllOutputBlobs(outputs);
  // The joined output has 5 channels from the sum plus 5 from "a".
  ASSERT_EQ(outputs.at("out")->GetBlobDesc().dims, (DimsVector{2, 10, 3, 4}));
  for (int n = 0; n < 2; ++n) {
    for (int i = 0; i < 60; ++i) {
      // Each output batch holds 120 values: the first 60 are the sum, the next 60 are "a"
      // unchanged.
      EXPECT_EQ(got[static_cast<size_t>(n * 120 + i)], va[static_cast<size_t>(n * 60 + i)] + vb[static_cast<size_t>(i)]);
      EXPECT_EQ(got[static_cast<size_t>(n * 120 + 60 + i)], va[static_cast<size_t>(n * 60 + i)]);
    }
  }
}

TEST(EngineNetwork, QuantisedConcatenationEndToEnd) {
  // A quantised concatenation: its blobs become int8 blobs bound to the scales the
  // store holds under "<blob>_scale_data_", and the values are converted to the
  // output's scale (input a scale 1, b scale 4, output 2).
  mw::Model m;
  m.inputs = {{"a", {1, 3, 1, 2}, 0}, {"b", {1, 2, 1, 2}, 0}};
  m.outputs = {"out"};
  m.layers = {mw::Concat("cat", {"a", "b"}, "out")};
  std::string text, weights;
  ASSERT_TRUE(mw::WriteModel(m, &text, &weights, nullptr));
  auto reader = std::make_shared<ModelInterpreter>();
  ASSERT_EQ(reader->ParseModelPair({text, weights}), 0);
  // The quantised flag is set on the parsed structure directly, before any instance is built from
  // it.
  reader->OwnedStructure()->layers[0]->param->quantized = true;
  // A scale resource is one float stored in a 4-byte raw buffer.
  auto scale = [](float value) {
    auto r = std::make_shared<IntScaleResource>();
    r->scale_handle = RawBuffer(4, reinterpret_cast<const char*>(&value));
    return r;
  };
  auto& resources = reader->OwnedConstantStore()->resources;
  resources["a_scale_data_"] = scale(1);
  resources["b_scale_data_"] = scale(4);
  resources["out_scale_data_"] = scale(2);
  NetworkConfig net;
  ModelConfig model_config;
  // The instance is built straight from the edited reader, not through the engine facade.
  Instance instance(net, model_config);
  Status s = instance.Init(reader, InputShapesMap());
  ASSERT_EQ(s, 0) << s.description();
  BlobMap inputs, outputs;
  instance.GetAllInputBlobs(inputs);
  instance.GetAllOutputBlobs(outputs);
  for (Blob* blob : {inputs.at("a"), inputs.at("b"), outputs.at("out")}) {
    ASSERT_NE(dynamic_cast<BlobInt8*>(blob), nullptr);
    EXPECT_EQ(blob->GetBlobDesc().data_format, DATA_FORMAT_NHWC4);
  }
  // In NHWC4, each pixel takes 4 slots. "a" fills 3 channels plus padding per pixel, and "b" fills
  // 2 channels plus padding.
  const int8_t va[8] = {5, -5, 3, 0, 1, 0, -1, 0}, vb[8] = {100, -100, 0, 0, 20, 4, 0, 0};
  std::memcpy(HandleAddress(inputs.at("a")->GetHandle()), va, 8);
  std::memcpy(HandleAddress(inputs.at("b")->GetHandle()), vb, 8);
  ASSERT_EQ(instance.Forward(), 0);
  const auto* got = static_cast<const int8_t*>(HandleAddress(outputs.at("out")->GetHandle()));
  // Each value is in * input scale / output scale, rounded half away from zero and saturated. For
  // "a": 5 / 2 = 2.5 gives 3, -5 gives -3, 3 gives 2. For "b": 100 * 4 / 2 = 200 saturates to 127,
  // and -200 saturates to -128.
  EXPECT_EQ(std::vector<int8_t>(got, got + 5), (std::vector<int8_t>{3, -3, 2, 127, -128}));
  // The second pixel starts at slot 8, since 5 channels pad to 8. Here 0.5 gives 1 and -0.5 gives
  // -1, while 20 * 2 = 40 and 4 * 2 = 8.
  EXPECT_EQ(std::vector<int8_t>(got + 8, got + 13), (std::vector<int8_t>{1, 0, -1, 40, 8}));
}

TEST(EngineFacade, Failures) {
  {
    VEK vek;
    ModelConfig config;
    // A refused model type leaves the facade without its implementation, and the calls after it
    // report that.
    config.model_type = 2;
    Status s = vek.Init(config);
    EXPECT_EQ(s.code(), 0x2000);
    EXPECT_EQ(s.message().rfind("unsupported mode type", 0), 0u);
    EXPECT_EQ(vek.AddOutput("x").message(), "vek impl_ is nil");
    NetworkConfig net;
    Status cs;
    EXPECT_EQ(vek.CreateInst(net, cs), nullptr);
    EXPECT_EQ(cs.message(), "vek impl_ is nil");
  }
  {
    VEK vek;
    ModelConfig config = ConfigOf(Demo("elementwise"));
    // This model type passes the type check, but no interpreter is made for it.
    config.model_type = 256;
    EXPECT_EQ(vek.Init(config).message(), "interpreter is nil");
  }
  ModelConfig config = ConfigOf(Demo("elementwise"));
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  InputShapesMap shapes;
  ASSERT_EQ(vek.GetModelInputShapesMap(shapes), 0);
  // The shape comes from the stored model, since no instance exists yet.
  EXPECT_EQ(shapes.at("data"), (DimsVector{1, 6, 16, 16}));
  struct Case {
    int device_type, network_type, code;
    const char* message;
  };
  // Two device types are refused outright. A supported device with network type 5 gets no network.
  const Case cases[] = {
      {0x40, -1, 0x9000, "device is nil or unsupported"},
      {0x1070, -1, 0x9000, "device is nil or unsupported"},
      {0x20, 5, 0x2000, "network_ is nil, network_type may not support"},
  };
  for (const auto& c : cases) {
    NetworkConfig net;
    net.device_type = c.device_type;
    net.network_type = c.network_type;
    Status s;
    EXPECT_EQ(vek.CreateInst(net, s), nullptr);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), c.message);
  }
  {
    NetworkConfig net;
    net.precision = 7;
    Status s;
    EXPECT_EQ(vek.CreateInst(net, s), nullptr);
    EXPECT_EQ(s.message(), "invalid precision");
  }
  // An output added after an instance exists changes only later instances.
  NetworkConfig net;
  Status s;
  auto before = vek.CreateInst(net, s);
  ASSERT_TRUE(before);
  // Adding the same name twice succeeds both times, yet the later instance has only two outputs,
  // "out" and "relu".
  EXPECT_EQ(vek.AddOutput("relu"), 0);
  EXPECT_EQ(vek.AddOutput("relu"), 0);
  auto after = vek.CreateInst(net, s);
  ASSERT_TRUE(after);
  BlobMap a, b;
  before->GetAllOutputBlobs(a);
  after->GetAllOutputBlobs(b);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 2u);
}

TEST(EngineFacade, LayersWithoutClassOrBlobsFail) {
  mw::Model m;
  m.inputs = {{"data", {1, 4, 2, 2}, 0}};
  m.outputs = {"p"};
  mw::Layer soft = mw::Relu("s", "data", "p");
  // The ReLU's description is reused under a type that has no layer class.
  soft.type_name = "Softmax";
  m.layers = {soft};
  ModelConfig config = ConfigOf(m);
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  NetworkConfig net;
  Status s;
  EXPECT_EQ(vek.CreateInst(net, s), nullptr);
  EXPECT_EQ(s.code(), 0x1000);
  EXPECT_EQ(s.message(), "CreateLayer failed");

  // A layer reading a blob that nothing produces is refused before it runs.
  mw::Model g;
  g.inputs = {{"data", {1, 4, 2, 2}, 0}};
  g.outputs = {"r"};
  // "ghost" is neither an input nor any layer's output.
  g.layers = {mw::Relu("r", "ghost", "r")};
  ModelConfig gc = ConfigOf(g);
  VEK gv;
  ASSERT_EQ(gv.Init(gc), 0);
  EXPECT_EQ(gv.CreateInst(net, s), nullptr);
  EXPECT_EQ(s.message(), "Input of layer are invalid");

  // A pooling whose description omits the strides is refused, not divided by.
  mw::Model p;
  p.inputs = {{"data", {1, 4, 8, 8}, 0}};
  p.outputs = {"p"};
  mw::Layer pool = mw::Pooling("p", "data", "p", 0, 2, 2, 2, 2, 0, 0);
  // Keeps only the first three description tokens, dropping the strides and the pads.
  pool.tokens = {0, 2, 2};
  p.layers = {pool};
  ModelConfig pc = ConfigOf(p);
  VEK pv;
  ASSERT_EQ(pv.Init(pc), 0);
  EXPECT_EQ(pv.CreateInst(net, s), nullptr);
  EXPECT_EQ(s.code(), 0x1000);
}


std::vector<double> FloatsOf(const mw::Buffer& b) {
  // Widens the stored floats to double for the reference.
  std::vector<float> v(b.bytes.size() / 4);
  std::memcpy(v.data(), b.bytes.data(), b.bytes.size());
  return std::vector<double>(v.begin(), v.end());
}

// A convolution layer of the model writer (explicit pads) computed plainly, with
// its activation; x * sigmoid(x) in the fast form the default precision uses.
Tensor ConvolutionReference(const Tensor& in, const mw::Layer& layer) {
  const auto& t = layer.tokens;
  // Token slots as read here: group, output channels, kernel, stride and pad; t[9] is the bias
  // flag, t[11] and t[12] the dilation, and t[13] the activation.
  const int group = t[0], oc = t[2], kh = t[3], kw = t[4], sh = t[5], sw = t[6], ph = t[7], pw = t[8];
  const int dh = t[11], dw = t[12], activation = t[13];
  const auto filter = FloatsOf(layer.buffers[0]);
  const auto bias = t[9] ? FloatsOf(layer.buffers[1]) : std::vector<double>(static_cast<size_t>(oc), 0.0);
  const int gic = in.c / group, goc = oc / group;
  // Output size (in + 2p - (k - 1)d - 1) / s + 1 with floor division. For input 20, k 3, p 1, d 1,
  // s 2, this is 19 / 2 + 1 = 10.
  Tensor out = Make(oc, (in.h + 2 * ph - (kh - 1) * dh - 1) / sh + 1, (in.w + 2 * pw - (kw - 1) * dw - 1) / sw + 1);
  for (int o = 0; o < oc; ++o) {
    for (int y = 0; y < out.h; ++y) {
      for (int x = 0; x < out.w; ++x) {
        double sum = bias[static_cast<size_t>(o)];
        for (int i = 0; i < gic; ++i) {
          for (int ky = 0; ky < kh; ++ky) {
            for (int kx = 0; kx < kw; ++kx) {
              const int iy = y * sh - ph + ky * dh, ix = x * sw - pw + kx * dw;
              if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w) continue;
              // Output channel o reads the gic input channels of its group. The filter is laid out
              // as [oc][gic][kh][kw].
              sum += in.at(o / goc * gic + i, iy, ix) * filter[static_cast<size_t>(((o * gic + i) * kh + ky) * kw + kx)];
            }
          }
        }
        if (activation == 1) sum = std::max(sum, 0.0);
        if (activation == 2) sum = std::min(std::max(sum, 0.0), 6.0);
        // (1 - x / 256)^256 stands in for e^-x, so this is x * sigmoid(x). At 0 it gives 0 / 2 =
        // 0. From 256 upward, the term is dropped and x passes through.
        if (activation == 256) sum = sum / (1 + (sum >= 256 ? 0.0 : std::pow(1 - sum / 256, 256)));
        out.at(o, y, x) = sum;
      }
    }
  }
  return out;
}

// Runs the model's convolution layers in order, each on the output of the one before.
Tensor ConvolutionChainReference(const mw::Model& m, const std::vector<float>& input, int c, int h, int w) {
  Tensor t = Make(c, h, w);
  std::copy(input.begin(), input.end(), t.v.begin());
  // Every layer must be a convolution reading the previous layer's output.
  for (const auto& layer : m.layers) t = ConvolutionReference(t, layer);
  return t;
}

TEST(EngineNetwork, ConvolutionKindsMatchReferenceAndBytesOnEveryBuild) {
  // Three-channel, depthwise and generic dilated convolutions with ReLU, ReLU6 and
  // x * sigmoid(x). Their arithmetic is fixed (fused sums in a set order, ARM's
  // reciprocal estimate), so the bytes are the same on x86 and aarch64.
  const mw::Model model = Demo("convolution_kinds");
  VEK vek;
  Status s;
  auto instance = InstanceOf(model, &vek, &s);
  ASSERT_TRUE(instance) << s.description();
  const auto input = InputValues(3, 20, 22);
  DimsVector dims;
  const auto got = RunOnce(*instance, input, &dims);
  const Tensor want = ConvolutionChainReference(model, input, 3, 20, 22);
  // Batch 1, the model's 6 output channels and the reference's height and width.
  EXPECT_EQ(dims, (DimsVector{1, 6, want.h, want.w}));
  ASSERT_EQ(got.size(), want.v.size());
  // A looser tolerance than the elementwise model, for the longer sums and the approximate
  // activation.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want.v[i], 1e-4 + 1e-4 * std::fabs(want.v[i])) << i;
  EXPECT_EQ(Fnv1a(got), 0x7ac7fadbfde1a278ull) << std::hex << Fnv1a(got);
}

// A stored model whose description and weight record disagree on the bias: the
// description's flag decides. Flagged without a bias record, the layer adds zero;
// a bias record under an unflagged layer is read past and not added.
TEST(EngineNetwork, ConvolutionBiasFollowsTheDescriptionFlag) {
  // The filter has 6 outputs x 4 inputs x 3 x 3 values.
  std::vector<float> filter(6 * 4 * 3 * 3);
  for (size_t i = 0; i < filter.size(); ++i) filter[i] = std::sin(0.37f * static_cast<float>(i)) * 0.3f;
  const std::vector<float> bias = {5, -4, 3, -2, 1, 7};
  for (bool record : {false, true}) {
    SCOPED_TRACE(record ? "bias record, layer not flagged" : "no bias record, layer flagged");
    mw::Model m;
    m.inputs = {{"data", {1, 4, 7, 9}, 0}};
    m.outputs = {"out"};
    m.layers = {mw::Convolution("conv", "data", "out", 4, 6, 3, 3, 1, 1, 1, 1, -1, filter,
                                record ? bias : std::vector<float>())};
    mw::Model reference = m;
    // The reference never adds a bias, which is what both cases expect from the engine.
    reference.layers[0].tokens[9] = 0;       // adds nothing
    m.layers[0].tokens[9] = record ? 0 : 1;  // the description's has_bias
    VEK vek;
    Status s;
    auto instance = InstanceOf(m, &vek, &s);
    ASSERT_TRUE(instance) << s.description();
    const auto input = InputValues(4, 7, 9);
    DimsVector dims;
    const auto got = RunOnce(*instance, input, &dims);
    const Tensor want = ConvolutionChainReference(reference, input, 4, 7, 9);
    ASSERT_EQ(got.size(), want.v.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want.v[i], 1e-5 + 1e-5 * std::fabs(want.v[i])) << i;
  }
}

// Weights of a layer with fan-in n: a wave scaled so that outputs stay near 1.
std::vector<float> Wave(int count, int fan_in, float phase) {
  std::vector<float> v(static_cast<size_t>(count));
  // Scale 1.5 / sqrt(fan_in): a fan-in of 9 gives 0.5 and a fan-in of 16 gives 0.375.
  const float scale = 1.5f / std::sqrt(static_cast<float>(fan_in));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = std::sin(0.61f * static_cast<float>(i) + phase) * scale;
  return v;
}

mw::Layer Conv(const std::string& name, const std::string& in, const std::string& out, int ic, int oc, int k,
               int stride, int group, int activation) {
  // A depthwise layer (group equal to ic) has a fan-in of k * k. A pad of k / 2 keeps the size for
  // odd k at stride 1.
  const int fan_in = ic / group * k * k;
  return mw::Convolution(name, in, out, ic, oc, k, k, stride, stride, k / 2, k / 2, -1,
                         Wave(oc * fan_in, fan_in, static_cast<float>(oc)), Wave(oc, 16, 0.5f), group, activation);
}

// A face-detector-sized network: a three-channel 160 x 120 image through pooling,
// 3x3, depthwise and 1x1 convolutions of 16 to 64 channels, two branches joined by
// a concatenation, and a last pooling and 3x3 head.
mw::Model DetectorSized() {
  mw::Model m;
  m.inputs = {{"data", {1, 3, 120, 160}, 0}};
  m.outputs = {"out"};
  // Sizes: 120x160, then 60x80 after conv1, 31x41 after pool1 and 16x21 after dw3. Two 16-channel
  // branches join into 32 channels, pool2 gives 9x11, and the head keeps 9x11.
  m.layers = {
      Conv("conv1", "data", "conv1", 3, 16, 3, 2, 1, 1),
      mw::Pooling("pool1", "conv1", "pool1", 0, 3, 3, 2, 2, 1, 1),
      Conv("conv2", "pool1", "conv2", 16, 32, 3, 1, 1, 1),
      Conv("dw3", "conv2", "dw3", 32, 32, 3, 2, 32, 2),
      Conv("pw3", "dw3", "pw3", 32, 64, 1, 1, 1, 1),
      Conv("dw4", "pw3", "dw4", 64, 64, 5, 1, 64, 1),
      Conv("pw4", "dw4", "pw4", 64, 32, 1, 1, 1, 0),
      Conv("conv5a", "pw4", "conv5a", 32, 16, 3, 1, 1, 1),
      Conv("conv5b", "pw4", "conv5b", 32, 16, 1, 1, 1, 1),
      mw::Concat("cat", {"conv5a", "conv5b"}, "cat"),
      mw::Pooling("pool2", "cat", "pool2", 1, 3, 3, 2, 2, 1, 1),
      Conv("head", "pool2", "out", 32, 24, 3, 1, 1, 0),
  };
  return m;
}

TEST(EngineNetwork, DetectorSizedNetworkMatchesReference) {
  const mw::Model model = DetectorSized();
  VEK vek;
  Status s;
  auto instance = InstanceOf(model, &vek, &s);
  ASSERT_TRUE(instance) << s.description();
  const auto input = InputValues(3, 120, 160);
  DimsVector dims;
  const auto got = RunOnce(*instance, input, &dims);

  std::map<std::string, Tensor> blobs;
  blobs["data"] = Make(3, 120, 160);
  std::copy(input.begin(), input.end(), blobs["data"].v.begin());
  // Walks the layers in model order; any layer other than a convolution or a pooling is taken as a
  // two-input channel concatenation.
  for (const auto& layer : model.layers) {
    const Tensor& in = blobs.at(layer.inputs[0]);
    if (layer.type_name == "Convolution") {
      blobs[layer.outputs[0]] = ConvolutionReference(in, layer);
    } else if (layer.type_name == "Pooling") {
      // A pooling type token of 1 selects averaging; every pooling here uses the reference's 3x3,
      // stride 2, pad 1 window.
      blobs[layer.outputs[0]] = Pool(in, layer.tokens[0] == 1);
    } else {
      const Tensor& b = blobs.at(layer.inputs[1]);
      Tensor cat = Make(in.c + b.c, in.h, in.w);
      std::copy(in.v.begin(), in.v.end(), cat.v.begin());
      std::copy(b.v.begin(), b.v.end(), cat.v.begin() + static_cast<long>(in.v.size()));
      blobs[layer.outputs[0]] = cat;
    }
  }
  const Tensor& want = blobs.at("out");
  EXPECT_EQ(dims, (DimsVector{1, 24, want.h, want.w}));
  ASSERT_EQ(got.size(), want.v.size());
  // The tolerance is 2e-4, looser again, for twelve layers of accumulated rounding.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want.v[i], 2e-4 + 2e-4 * std::fabs(want.v[i])) << i;
  // Every implementation's arithmetic is fixed: the same bytes on x86 and aarch64.
  EXPECT_EQ(Fnv1a(got), 0x3db842841a89cbe3ull) << std::hex << Fnv1a(got);
}

}  // namespace
}  // namespace vekliveness
