/*
 * Checks the ZVVEKInstance wrapper around the inference engine, using small networks that
 * WriteModel builds in memory. A wrapper is built from a name, conversion parameters, an image
 * type and key-value configuration. Init then loads a description and weights, and only after it
 * can Forward convert an image by its format and run it. The results are read with
 * GetOutputMatByName and the shape getters, and Reshape changes the input width and height between
 * runs. Logger::ScopedSink captures or silences the lines the wrapper logs.
 */
#include <gtest/gtest.h>

#include "tools/model_writer.h"
#include "tracking/logger.h"
#include "tracking/vek_instance.h"

using namespace vistrel::modelwriter;
using VEK_V2::ZVVEKInstance;
using vekliveness::Mat;

namespace {

// data {1, 3, 4, 4} -> out {1, 2, 4, 4}: out0 = channel 0, out1 = channel 2.
void PickModel(std::string* description, std::string* weights) {
  Model m;
  m.inputs = {{"data", {1, 3, 4, 4}}};
  m.outputs = {"out"};
  // A 1x1 convolution from three channels to two with no bias: the weight rows {1, 0, 0} and {0,
  // 0, 1} copy input channel 0 to output 0 and channel 2 to output 1, so the outputs show both the
  // scaling and the channel order.
  m.layers = {Convolution("pick", "data", "out", 3, 2, 1, 1, 1, 1, 0, 0, -1, {1, 0, 0, 0, 0, 1}, {0, 0})};
  std::string error;
  // ASSERT_TRUE returns from this void helper on failure, leaving both strings as they were.
  ASSERT_TRUE(WriteModel(m, description, weights, &error)) << error;
}

// Default conversion parameters, for tests that do not check scaling.
vekliveness::MatConvertParam Unit() { return vekliveness::MatConvertParam(); }

TEST(VekInstanceTest, ConfigurationKeys) {
  // An empty configuration gives cpu, precision 1 and no cache path; PRECISION_HIGH also gives 1,
  // while LOW, NORMAL and AUTO map to 2, 0 and -1.
  const struct {
    vistrel::tracking::ModelConfig config;
    std::string compute;
    int precision;
    std::string cache;
  } cases[] = {
      {{}, "cpu", 1, ""},
      {{{"precision", "PRECISION_LOW"}}, "cpu", 2, ""},
      {{{"precision", "PRECISION_AUTO"}}, "cpu", -1, ""},
      {{{"precision", "PRECISION_NORMAL"}}, "cpu", 0, ""},
      {{{"precision", "PRECISION_HIGH"}}, "cpu", 1, ""},
      {{{"compute", "gpu"}, {"cache_path", "/c"}}, "gpu", 1, "/c"},
  };
  for (const auto& c : cases) {
    // Init is never called, so the getters report the configuration as read at construction.
    ZVVEKInstance net("n", Unit(), 0, c.config);
    EXPECT_EQ(net.compute(), c.compute);
    EXPECT_EQ(net.precision(), c.precision);
    EXPECT_EQ(net.cache_path(), c.cache);
  }
}

TEST(VekInstanceTest, ForwardNormalisesAndReversesChannels) {
  std::string description, weights;
  PickModel(&description, &weights);
  vekliveness::MatConvertParam half;
  // Scale 0.5 on the three colour channels halves each byte before the network sees it.
  half.scale = {0.5f, 0.5f, 0.5f, 0.f};
  ZVVEKInstance net("pick", half, 0, {});
  ASSERT_EQ(net.Init(description, weights, "", {}).code(), 0);
  std::string name;
  EXPECT_EQ(net.GetInputShape(name), (vekliveness::DimsVector{1, 3, 4, 4}));
  EXPECT_EQ(name, "data");
  EXPECT_EQ(net.GetOutputNames(), std::vector<std::string>{"out"});

  std::vector<uint8_t> pixels(4 * 4 * 3);
  // Every pixel is the byte triple 10, 20, 30.
  for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 10, pixels[i + 1] = 20, pixels[i + 2] = 30;
  Mat image(vekliveness::DEVICE_ARM, vekliveness::N8UC3, {1, 3, 4, 4}, pixels.data());
  const struct {
    int format;
    int code;
    float out0, out1;
  } cases[] = {{0, 0, 5.f, 15.f}, {4, 0, 5.f, 15.f}, {1, 0, 15.f, 5.f}, {2, -110, 0, 0}, {6, -110, 0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(net.Forward(image, c.format).code(), c.code) << c.format;
    if (c.code != 0) continue;
    std::string out;
    // An empty name yields an output matrix here, while the unknown name "none" yields null
    // further on.
    Mat* mat = net.GetOutputMatByName(out);
    ASSERT_NE(mat, nullptr);
    const float* data = static_cast<const float*>(mat->GetData());
    EXPECT_FLOAT_EQ(data[0], c.out0) << c.format;
    // Index 16 is the first value of the second output channel, after the 4 x 4 values of the
    // first.
    EXPECT_FLOAT_EQ(data[16], c.out1) << c.format;
  }
  // A network of image type 2 takes any format as it comes.
  ZVVEKInstance any("pick", Unit(), 2, {});
  ASSERT_EQ(any.Init(description, weights, "", {}).code(), 0);
  EXPECT_EQ(any.Forward(image, 6).code(), 0);
}

TEST(VekInstanceTest, ReshapeAndOrder) {
  std::string description, weights;
  PickModel(&description, &weights);
  ZVVEKInstance net("pick", Unit(), 0, {});
  std::vector<uint8_t> pixels(3 * 8 * 6, 7);
  Mat image(vekliveness::DEVICE_ARM, vekliveness::N8UC3, {1, 3, 6, 8}, pixels.data());
  // Forward before Init fails with -23.
  EXPECT_EQ(net.Forward(image, 0).code(), -23);
  ASSERT_EQ(net.Init(description, weights, "", {}).code(), 0);
  std::string out;
  Mat* before = net.GetOutputMatByName(out);
  ASSERT_EQ(net.Reshape(4, 4).code(), 0);
  EXPECT_EQ(net.GetOutputMatByName(out), before);  // the current size changes nothing
  // Reshape takes the width, then the height: (8, 6) makes the input {1, 3, 6, 8}.
  ASSERT_EQ(net.Reshape(8, 6).code(), 0);           // larger than at initialisation
  std::string first;
  EXPECT_EQ(net.GetInputShape(first), (vekliveness::DimsVector{1, 3, 6, 8}));
  EXPECT_EQ(net.GetOutputShape(out), (vekliveness::DimsVector{1, 2, 6, 8}));
  ASSERT_EQ(net.Forward(image, 0).code(), 0);
  const float* data = static_cast<const float*>(net.GetOutputMatByName(out)->GetData());
  // Index 2 * 48 - 1 = 95 is the last value of output channel 1, which with unit scaling holds
  // input channel 2's byte, 7.
  EXPECT_FLOAT_EQ(data[2 * 48 - 1], 7.f);
  std::string unknown = "none";
  EXPECT_EQ(net.GetOutputMatByName(unknown), nullptr);
  EXPECT_TRUE(net.GetOutputShape(unknown).empty());
}

// A failed reshape must not leave the wrapper believing in a size the engine no
// longer has: reshaping back to the size before it reaches the engine, and the
// network runs again.
TEST(VekInstanceTest, ReshapeBackAfterAFailedReshape) {
  // data {1, 3, 4, 4} -> 3 x 3 convolution without pads -> out {1, 1, 2, 2}: an
  // input under 3 x 3 has no output and cannot be reshaped to.
  Model m;
  m.inputs = {{"data", {1, 3, 4, 4}}};
  m.outputs = {"out"};
  // Three input channels, one output channel, a 3x3 kernel of 27 ones and zero bias: each output
  // value sums 27 inputs, so an all-ones image gives 27.
  m.layers = {Convolution("sum", "data", "out", 3, 1, 3, 3, 1, 1, 0, 0, -1,
                          std::vector<float>(27, 1.f), {0.f})};
  std::string description, weights, error;
  ASSERT_TRUE(WriteModel(m, &description, &weights, &error)) << error;
  // Silences any lines logged by the reshape that fails.
  const Logger::ScopedSink quiet(0, [](int, const std::string&) {});
  ZVVEKInstance net("sum", Unit(), 2, {});
  ASSERT_EQ(net.Init(description, weights, "", {}).code(), 0);
  std::vector<uint8_t> pixels(3 * 4 * 4, 1);
  Mat image(vekliveness::DEVICE_ARM, vekliveness::N8UC3, {1, 3, 4, 4}, pixels.data());
  std::string out;
  ASSERT_EQ(net.Forward(image, 0).code(), 0);
  EXPECT_FLOAT_EQ(static_cast<const float*>(net.GetOutputMatByName(out)->GetData())[0], 27.f);
  // Without pads a 2 x 2 input is smaller than the 3 x 3 kernel, so this reshape fails.
  EXPECT_NE(net.Reshape(2, 2).code(), 0);
  ASSERT_EQ(net.Reshape(4, 4).code(), 0);
  std::string first;
  EXPECT_EQ(net.GetInputShape(first), (vekliveness::DimsVector{1, 3, 4, 4}));
  ASSERT_EQ(net.Forward(image, 0).code(), 0);
  // Index 3 is the last of the 2 x 2 output values.
  EXPECT_FLOAT_EQ(static_cast<const float*>(net.GetOutputMatByName(out)->GetData())[3], 27.f);
}

TEST(VekInstanceTest, ComputeUnitsOtherThanTheCpu) {
  std::string description, weights;
  PickModel(&description, &weights);
  std::vector<std::pair<int, std::string>> lines;
  const Logger::ScopedSink capture(0, [&lines](int l, const std::string& t) { lines.emplace_back(l, t); });
  ZVVEKInstance gpu("g", Unit(), 0, {{"compute", "gpu"}});
  ASSERT_EQ(gpu.Init(description, weights, "", {}).code(), 0);
  // The gpu request is downgraded: after Init the wrapper reports cpu, and its first log line, at
  // level 40, says so.
  EXPECT_EQ(gpu.compute(), "cpu");
  EXPECT_EQ(gpu.network_config().device_type, 0x20);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].first, 40);
  EXPECT_EQ(lines[0].second,
            "Init(): can't create VEK instance with compute unit gpu, automatic downgrade to cpu "
            "with high precision.");
  lines.clear();
  ZVVEKInstance npu("n", Unit(), 0, {{"compute", "rknpu"}});
  EXPECT_NE(npu.Init(description, "", "", {}).code(), 0);  // model type no engine serves
  ZVVEKInstance npu2("n", Unit(), 0, {{"compute", "rknpu"}});
  EXPECT_NE(npu2.Init(description, weights, "", {}).code(), 0);  // device not registered
  // Even though Init fails, network_config keeps the network type chosen for rknpu.
  EXPECT_EQ(npu2.network_config().network_type, 0x7000);
  ZVVEKInstance other("o", Unit(), 0, {{"compute", "dsp"}});
  EXPECT_NE(other.Init(description, weights, "", {}).code(), 0);
  ASSERT_FALSE(lines.empty());
  // Another compute unit fails Init, and the failure is logged at level 50 in a line that starts
  // with the wrapper's name and a hex code.
  EXPECT_EQ(lines.back().first, 50);
  EXPECT_EQ(lines.back().second.rfind("Init(): [VEK] [o] code: 0x", 0), 0u);
  ZVVEKInstance broken("b", Unit(), 0, {});
  // A description that cannot be parsed fails Init.
  EXPECT_NE(broken.Init("not a description", weights, "", {}).code(), 0);
}

}  // namespace
