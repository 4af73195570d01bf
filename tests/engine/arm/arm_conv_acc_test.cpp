// Convolution accelerator: which implementation each layer gets, the failures of
// Init, and weights refused before anything is packed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <typeinfo>
#include <utility>

#include "engine/arm/arm_conv_layer_1x1.h"
#include "engine/arm/arm_conv_layer_3x3.h"
#include "engine/arm/arm_conv_layer_acc.h"
#include "engine/arm/arm_conv_layer_c3.h"
#include "engine/arm/arm_conv_layer_common.h"
#include "engine/arm/arm_conv_layer_depthwise.h"
#include "engine/model/model_interpreter.h"
#include "tests/engine/arm/conv_test_util.h"

namespace vekliveness {
namespace {

using namespace testing_util;

enum class Impl { kC3, kDepthwise, kCommon, kRefused };

// Labels are matched on the exact dynamic type with typeid rather than dynamic_cast, because the
// weights test below shows every implementation can be cast to ArmConvLayerCommon, so a cast would
// not tell them apart. A null implementation gives "none", and an unlisted type falls back to its
// compiler name so a failure still shows what was built.
const char* NameOf(ArmLayerAcc* impl) {
  if (!impl) return "none";
  if (typeid(*impl) == typeid(ArmConvLayerC3)) return "C3";
  if (typeid(*impl) == typeid(ArmConvLayer3x3)) return "winograd";
  if (typeid(*impl) == typeid(ArmConvLayer1x1)) return "1x1";
  if (typeid(*impl) == typeid(ArmConvLayerDepthwise)) return "depthwise";
  if (typeid(*impl) == typeid(ArmConvLayerCommon)) return "common";
  return typeid(*impl).name();
}

// Each row gets a fresh accelerator, and Init alone decides the implementation. For a refused row
// the accelerator keeps no implementation, so NameOf reports "none".
TEST(ArmConvChoice, LayerShapeToImplementation) {
  struct Row {
    ConvCase geometry;
    const char* impl;  // expected implementation, or "none" when Init refuses
    // Expected status code, 0 on success.
    int code;
  };
  // Geometry fields run as name, images, input channels, output channels, input height and width,
  // kernel height and width, then strides, pads, dilations, group and activation where given. For
  // example, an 8 x 8 input with a 3x3 kernel and no pads gives the 6 x 6 output the small
  // Winograd rows name.
  const Row rows[] = {
      {{"three channels, 3x3: before any other test", 1, 3, 8, 9, 9, 3, 3}, "C3", 0},
      {{"three channels, 1x1", 1, 3, 8, 9, 9, 1, 1}, "C3", 0},
      {{"three channels, 5x5 stride 2", 1, 3, 5, 11, 11, 5, 5, 2, 2, 2, 2, 2, 2}, "C3", 0},
      {{"group 4 of 4 channels", 1, 4, 4, 9, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4}, "depthwise", 0},
      {{"group 3 of 3 channels: the three-channel test needs group 1", 1, 3, 3, 9, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3},
       "depthwise", 0},
      {{"group 2 of 8 channels is refused", 1, 8, 8, 9, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2}, "none", 0x2000},
      {{"5 channels, 7x7: no test accepts", 1, 5, 6, 9, 9, 7, 7}, "common", 0},
      {{"8 channels, 5x5", 1, 8, 8, 9, 9, 5, 5}, "common", 0},
      {{"3x3 64 -> 64 at 56 x 56: Winograd wins", 1, 64, 64, 56, 56, 3, 3, 1, 1, 1, 1, 1, 1}, "winograd", 0},
      {{"3x3 16 -> 16 at 6 x 6: Winograd 2 wins", 1, 16, 16, 8, 8, 3, 3}, "winograd", 0},
      {{"3x3 8 -> 8 at 6 x 6: the cost model refuses", 1, 8, 8, 8, 8, 3, 3}, "common", 0},
      {{"3x3 12 output channels: not pairs of blocks", 1, 16, 12, 12, 12, 3, 3, 1, 1, 1, 1, 1, 1}, "common", 0},
      {{"3x3 stride 2", 1, 32, 32, 20, 20, 3, 3, 2, 2, 1, 1, 1, 1}, "common", 0},
      {{"3x3 dilation 2", 1, 32, 32, 20, 20, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2}, "common", 0},
      {{"1x1 16 -> 8", 1, 16, 8, 9, 9, 1, 1}, "1x1", 0},
      {{"1x1 5 -> 16, stride 2 with pads", 1, 5, 16, 9, 9, 1, 1, 2, 2, 1, 1, 1, 1}, "1x1", 0},
      {{"1x1 16 -> 12: not a multiple of 8", 1, 16, 12, 9, 9, 1, 1}, "common", 0},
      {{"1x1 8 -> 8 in groups of one channel", 1, 8, 8, 9, 9, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 8}, "depthwise", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.geometry);
    ConvRun r(row.geometry);
    ArmConvLayerAcc acc;
    Status s = r.Init(&acc);
    EXPECT_EQ(s.code(), row.code) << s.description();
    // Only the refused row pins the message text; the other rows check the code and the label.
    if (row.code == 0x2000) {
      EXPECT_EQ(s.message(), "Could not create conv impl_");
    }
    EXPECT_STREQ(NameOf(acc.implementation()), row.impl);
  }
}

// The same layer, which Winograd wins by default with tiles of 4, is run under each key in turn.
// This shows a key can switch the choice to the generic product or change the tile size.
TEST(ArmConvChoice, ConfigurationKeys) {
  const ConvCase geometry{"3x3 64 -> 64 at 56 x 56", 1, 64, 64, 56, 56, 3, 3, 1, 1, 1, 1, 1, 1};
  struct Row {
    const char* key;
    const char* impl;
    int unit;
  };
  const Row rows[] = {{"", "winograd", 4}, {"arm_fp32_gemm", "common", 0}, {"arm_fp32_winograd_unit2", "winograd", 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    ConvRun r(geometry);
    // An empty key adds no configuration entry, so that row sees the default choice.
    if (*row.key) r.param->config_keys.insert(row.key);
    ArmConvLayerAcc acc;
    ASSERT_EQ(r.Init(&acc), 0);
    EXPECT_STREQ(NameOf(acc.implementation()), row.impl);
    // The tile size is checked only when Winograd was chosen, so the gemm row's unit of 0 is never
    // compared.
    if (auto* winograd = dynamic_cast<ArmConvLayer3x3*>(acc.implementation())) {
      EXPECT_EQ(winograd->dst_unit(), row.unit);
    }
  }
  // The unit-2 key enables nothing the cost model refuses.
  ConvRun small({"3x3 8 -> 8 at 6 x 6", 1, 8, 8, 8, 8, 3, 3});
  // The 8 -> 8 layer is the one the cost model refuses in the first test, so it stays on the
  // generic code even with the key set.
  small.param->config_keys.insert("arm_fp32_winograd_unit2");
  ArmConvLayerAcc acc;
  ASSERT_EQ(small.Init(&acc), 0);
  EXPECT_STREQ(NameOf(acc.implementation()), "common");
}

// An int8 input is refused with the same code and message as an unsupported group, and no
// implementation is kept.
TEST(ArmConvChoice, Int8InputIsRefused) {
  ConvCase geometry{"int8 input", 1, 8, 8, 5, 5, 3, 3};
  ConvRun r(geometry);
  r.in = MakeBlob("in", {1, 8, 5, 5}, DATA_FORMAT_NHWC4, DATA_TYPE_INT8);
  // The run's input list still points at the float blob until it is repointed here, and Init reads
  // the list rather than r.in.
  r.run.inputs = {r.in.get()};
  ArmConvLayerAcc acc;
  Status s = r.Init(&acc);
  EXPECT_EQ(s.code(), 0x2000);
  EXPECT_EQ(s.message(), "Could not create conv impl_");
  EXPECT_EQ(acc.implementation(), nullptr);
}

TEST(ArmConvChoice, HalfInputPassesTheGateAndTheImplementationRefusesIt) {
  // Each implementation chosen for a float input; the input then holds half data. The
  // accelerator's data-type gate lets half through, the implementation refuses it with
  // 0x3000 and an empty message, and the output is left as it was.
  const ConvCase rows[] = {
      {"three channels", 1, 3, 8, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1},
      {"Winograd", 1, 16, 16, 8, 8, 3, 3},
      {"1x1", 1, 16, 8, 5, 5, 1, 1},
      {"depthwise", 1, 4, 4, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4},
      {"generic", 1, 5, 6, 6, 6, 7, 7, 1, 1, 3, 3, 3, 3},
  };
  // Expected labels, one per row of rows at the same index.
  const char* impls[] = {"C3", "winograd", "1x1", "depthwise", "common"};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << rows[i]);
    ConvRun r(rows[i]);
    ArmConvLayerAcc acc;
    ASSERT_EQ(r.Init(&acc), 0);
    ASSERT_STREQ(NameOf(acc.implementation()), impls[i]);
    // Reshape runs while the input is still float, so only Forward sees the half type.
    ASSERT_EQ(acc.Reshape(r.run.inputs, r.run.outputs), 0);
    r.in->GetBlobDesc().data_type = DATA_TYPE_HALF;
    float* out = BlobFloats(r.out.get());
    // The output holds whole blocks of 4 channels, so oc is rounded up. For example, the generic
    // row has oc 6, which becomes 8, and 6 x 6 output with pads 3 around a 7x7 kernel, giving 8 *
    // 6 * 6 = 288 floats.
    const int64_t out_floats = Count({1, (rows[i].oc + 3) / 4 * 4, rows[i].oh(), rows[i].ow()});
    // The -3 sentinel fills the padding channels too, so the count below detects a write to any of
    // them.
    std::fill(out, out + out_floats, -3.0f);
    Status s = acc.Forward(r.run.inputs, r.run.outputs);
    EXPECT_EQ(s.code(), 0x3000);
    EXPECT_EQ(s.message(), "");
    // Every sentinel must survive, so the refusing Forward wrote nothing.
    EXPECT_EQ(std::count(out, out + out_floats, -3.0f), out_floats);
  }
}

// A batch-norm resource, a plain LayerParam and a null resource each fail with the same code and
// the same text, even when the param is the right one and only the resource is wrong.
TEST(ArmConvChoice, ParamOrResourceOfAnotherClass) {
  ConvRun r({"other classes", 1, 8, 8, 5, 5, 3, 3});
  BatchNormLayerResource batch_norm;
  LayerParam plain;
  ArmConvLayerAcc a, b, c;
  // All three Init calls run while the initializer list is built, before the loop checks any of
  // them.
  for (Status s : {a.Init(&r.run.context, r.param.get(), &batch_norm, r.run.inputs, r.run.outputs),
                   b.Init(&r.run.context, &plain, r.resource.get(), r.run.inputs, r.run.outputs),
                   c.Init(&r.run.context, r.param.get(), nullptr, r.run.inputs, r.run.outputs)}) {
    EXPECT_EQ(s.code(), 0x1000);
    EXPECT_EQ(s.message(), "Error: param is nil");
  }
}

TEST(ArmConvChoice, ForwardWithoutImplementation) {
  ConvRun r({"no init", 1, 4, 4, 5, 5, 3, 3});
  ArmConvLayerAcc acc;
  // DoForward is called directly, with no Init, so no implementation exists to forward to.
  Status s = acc.DoForward(r.run.inputs, r.run.outputs);
  EXPECT_EQ(s.code(), 0x5004);
  EXPECT_EQ(s.message(), "conv_acc_impl_ is nil");
}

TEST(ArmConvChoice, RegisteredForConvolutionInChannelBlocks) {
  AbstractDevice* device = EnsureArmDeviceEntry(DEVICE_ARM);
  ASSERT_NE(device, nullptr);
  // AccForLayerType returns a new accelerator that the unique_ptr owns and frees.
  std::unique_ptr<AbstractLayerAcc> acc(device->AccForLayerType(LAYER_CONVOLUTION));
  EXPECT_NE(dynamic_cast<ArmConvLayerAcc*>(acc.get()), nullptr);
  // The registry records a single input layout for convolution: blocks of 4 channels.
  EXPECT_EQ(device->LayoutRecordFor(LAYER_CONVOLUTION)->layouts, std::vector<DataFormat>{DATA_FORMAT_NC4HW4});
}

// One layer shape per implementation, with the implementation it gets.
const std::pair<ConvCase, const char*> kOneShapePerImplementation[] = {
    {{"generic", 1, 8, 8, 6, 6, 5, 5}, "common"},
    {{"Winograd", 1, 16, 16, 8, 8, 3, 3}, "winograd"},
    {{"1x1", 1, 8, 8, 6, 6, 1, 1}, "1x1"},
    {{"three channels", 1, 3, 8, 6, 6, 3, 3}, "C3"},
    {{"depthwise", 1, 8, 8, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 8}, "depthwise"},
};

// Weights that do not fit their layer never reach a packer: Init fails and nothing
// is packed, whichever implementation the layer gets.
TEST(ArmConvWeights, BadWeightsAreRefusedAtInit) {
  struct Row {
    const char* what;
    // The spoiler gets the correct filter value count and the output channel count, so it can
    // build a buffer exactly one value off.
    void (*spoil)(ConvLayerResource* r, int64_t filter_values, int oc);
    int code;
  };
  const Row rows[] = {
      {"filter one value short",
       [](ConvLayerResource* r, int64_t n, int) {
         // For example, the depthwise shape has 8 channels of 3x3, which is 72 filter values, so
         // this stores 71.
         r->filter = FloatBuffer(std::vector<float>(static_cast<size_t>(n - 1), 0.5f), {});
       },
       0x1000},
      {"filter one value long",
       [](ConvLayerResource* r, int64_t n, int) {
         r->filter = FloatBuffer(std::vector<float>(static_cast<size_t>(n + 1), 0.5f), {});
       },
       0x1000},
      {"filter empty", [](ConvLayerResource* r, int64_t, int) { r->filter = RawBuffer(); }, 0x1000},
      {"int8 filter not dequantised",
       [](ConvLayerResource* r, int64_t n, int) {
         r->filter = RawBuffer(static_cast<int>(n));
         r->filter.RelabelType(DATA_TYPE_INT8);
       },
       0x4000},
      {"half filter",
       [](ConvLayerResource* r, int64_t n, int) {
         // n * 2 gives each of the n filter values two bytes, so the size fits and only the type
         // is wrong.
         r->filter = RawBuffer(static_cast<int>(n * 2));
         r->filter.RelabelType(DATA_TYPE_HALF);
       },
       0x4000},
      {"half bias",
       [](ConvLayerResource* r, int64_t, int oc) {
         r->bias = RawBuffer(oc * 2);
         r->bias.RelabelType(DATA_TYPE_HALF);
       },
       0x4000},
      {"bias one value short",
       [](ConvLayerResource* r, int64_t, int oc) { r->bias = FloatBuffer(std::vector<float>(oc - 1u), {}); }, 0x1000},
      {"bias one value long",
       [](ConvLayerResource* r, int64_t, int oc) { r->bias = FloatBuffer(std::vector<float>(oc + 1u), {}); }, 0x1000},
  };
  // Five shapes by eight spoilers make 40 Inits, each on a fresh run.
  for (const auto& shape : kOneShapePerImplementation) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << shape.first.what << ": " << row.what);
      ConvRun r(shape.first);
      // The count comes from the unspoiled data, so each spoiler is measured against what the
      // layer needs.
      row.spoil(r.resource.get(), static_cast<int64_t>(r.data.filter.size()), r.geometry.oc);
      ArmConvLayerAcc acc;
      Status s = r.Init(&acc);
      EXPECT_EQ(s.code(), row.code) << s.description();
      // The implementation is still chosen and kept after the failure, so the choice comes before
      // the weight check.
      EXPECT_STREQ(NameOf(acc.implementation()), shape.second);
      auto* impl = dynamic_cast<ArmConvLayerCommon*>(acc.implementation());
      ASSERT_NE(impl, nullptr);
      // The cast must succeed for every shape, and nothing may have been packed by the failed
      // Init.
      EXPECT_EQ(impl->packed_weights().StoredBytes(), 0);
    }
  }
}

// The layer's bias flag decides, whatever the weight record holds: a flagged layer
// without a bias record gets a zero bias, an unflagged one ignores a bias record.
TEST(ArmConvWeights, BiasFlagDecidesOverTheRecord) {
  struct Row {
    const char* what;
    // Layer's bias flag, set after the run is built and overriding what the geometry chose.
    int has_bias;
    void (*record)(ConvLayerResource* r, int oc);
  };
  const Row rows[] = {
      {"flagged, no bias record", 1, [](ConvLayerResource* r, int) { r->bias = RawBuffer(); }},
      {"flagged, empty float record",
       1, [](ConvLayerResource* r, int) { r->bias = FloatBuffer(std::vector<float>(), {}); }},
      {"not flagged, a bias record of its size",
       0, [](ConvLayerResource* r, int oc) { r->bias = FloatBuffer(std::vector<float>(static_cast<size_t>(oc), 9.f), {}); }},
      {"not flagged, a bias record of another size",
       0, [](ConvLayerResource* r, int) { r->bias = FloatBuffer(std::vector<float>(2, 9.f), {}); }},
  };
  for (const auto& shape : kOneShapePerImplementation) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << shape.first.what << ": " << row.what);
      ConvCase geometry = shape.first;
      // With the reference bias off, the flagged rows must behave as a zero bias, and the
      // unflagged rows must ignore the stored 9s.
      geometry.bias = false;  // the reference adds nothing
      ConvRun r(geometry);
      r.param->has_bias = row.has_bias;
      row.record(r.resource.get(), geometry.oc);
      ArmConvLayerAcc acc;
      // Run does Init, Reshape and Forward, so the record must be accepted and computed through,
      // not just checked.
      ASSERT_EQ(r.Run(&acc), 0);
      EXPECT_STREQ(NameOf(acc.implementation()), shape.second);
      ExpectMatchesReference(r);
    }
  }
}

}  // namespace
}  // namespace vekliveness
