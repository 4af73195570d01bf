// The 1x1 (packed matrix product) and Winograd 3x3 implementations as layers: against a
// double-accumulation reference through Init, Reshape and Forward, with every activation,
// strides and pads, both tile sizes and partial tiles; and the layers they refuse.
#include <gtest/gtest.h>

#include "engine/arm/arm_conv_layer_1x1.h"
#include "engine/arm/arm_conv_layer_3x3.h"
#include "engine/arm/arm_conv_layer_acc.h"
#include "tests/engine/arm/conv_test_util.h"

namespace vekliveness {
namespace {

using namespace testing_util;

// Shapes are sized in output pixels to hit the tiling: 7 x 7 is 49, which is four tiles of 12 and
// one pixel. The 10 x 13 row gives 130 pixels. A 3 x 3 input with pads 1 and stride 2 gives (3 + 2
// - 1) / 2 + 1 = 3, so the output is as large as the input.
TEST(ArmConvLayer1x1, MatchesReference) {
  const ConvCase rows[] = {
      {"49 pixels: tiles of 12 and one pixel", 1, 5, 8, 7, 7, 1, 1},
      {"15 pixels, ReLU", 1, 4, 16, 3, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1},
      {"ReLU6", 1, 9, 8, 6, 7, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 2},
      {"ReLU6 over two images", 2, 9, 8, 6, 7, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 2},
      {"x sigmoid(x) over two images", 2, 9, 16, 6, 7, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 256},
      {"x sigmoid(x), fast", 1, 9, 8, 6, 7, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 256},
      {"x sigmoid(x), accurate", 1, 9, 8, 6, 7, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 256, true, true},
      {"no bias", 1, 6, 8, 4, 4, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, false},
      {"stride 2", 2, 6, 16, 9, 9, 1, 1, 2, 2},
      {"stride 2 with pads: output as large as the input", 1, 7, 8, 3, 3, 1, 1, 2, 2, 1, 1, 1, 1},
      {"pads only: the border ring is bias, then ReLU", 1, 5, 8, 5, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {"end pads only", 1, 4, 8, 4, 6, 1, 1, 1, 1, 0, 0, 1, 1},
      {"130 pixels in two passes", 1, 64, 8, 10, 13, 1, 1},
      {"plane below the channels: groups of 8", 1, 8, 32, 2, 2, 1, 1},
  };
  for (const ConvCase& geometry : rows) {
    SCOPED_TRACE(testing::Message() << geometry);
    ConvRun r(geometry);
    // Used directly, without the accelerator, so the 1x1 code runs even where the cost choice
    // would differ.
    ArmConvLayer1x1 acc;
    Status s = r.Run(&acc);
    ASSERT_EQ(s, 0) << s.description();
    ExpectMatchesReference(r);
  }
}

TEST(ArmConvLayer3x3, MatchesReferenceWithBothTileSizes) {
  struct Row {
    ConvCase geometry;
    const char* key;  // configuration key, or ""
    // Tile size the Winograd layer must have chosen, with or without the key.
    int unit;
  };
  // For example, a 9 x 9 input with no pads gives a 7 x 7 output, so tiles of 4 leave a right and
  // bottom tile covering only 3 pixels.
  const Row rows[] = {
      {{"7 x 7 output: partial right and bottom tiles", 1, 32, 32, 9, 9, 3, 3}, "", 4},
      {{"pads 1: border patches take zeros", 1, 16, 16, 12, 12, 3, 3, 1, 1, 1, 1, 1, 1}, "", 4},
      {{"6 x 6 output with tiles of 2", 1, 16, 16, 8, 8, 3, 3}, "", 2},
      {{"5 input channels in a block of 8", 1, 5, 16, 14, 14, 3, 3, 1, 1, 1, 1, 1, 1}, "", 2},
      {{"13 tiles: groups of 12 and 1", 1, 16, 16, 28, 4, 3, 3, 1, 1, 1, 1, 1, 1}, "arm_fp32_winograd_unit2", 2},
      {{"ReLU", 2, 16, 24, 10, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "", 4},
      {{"ReLU6, tiles of 2", 1, 16, 16, 10, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}, "arm_fp32_winograd_unit2", 2},
      {{"x sigmoid(x)", 1, 16, 16, 10, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 256}, "", 4},
      {{"6 output channels in two blocks", 1, 16, 6, 12, 12, 3, 3, 1, 1, 1, 1, 1, 1}, "", 4},
      {{"pads 4, tiles of 2: the corner patches lie wholly in the padding", 1, 16, 16, 5, 6, 3, 3, 1, 1, 4, 4, 4, 4},
       "arm_fp32_winograd_unit2",
       2},
      {{"pads 6, tiles of 4: whole patch rows and columns in the padding", 1, 16, 16, 4, 5, 3, 3, 1, 1, 6, 6, 6, 6},
       "",
       4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.geometry);
    ConvRun r(row.geometry);
    // Only a non-empty key is added to the configuration.
    if (*row.key) r.param->config_keys.insert(row.key);
    ArmConvLayerAcc acc;
    Status s = r.Run(&acc);
    ASSERT_EQ(s, 0) << s.description();
    // The accelerator must have picked Winograd for every row here, or the tile check has no
    // object.
    auto* winograd = dynamic_cast<ArmConvLayer3x3*>(acc.implementation());
    ASSERT_NE(winograd, nullptr);
    EXPECT_EQ(winograd->dst_unit(), row.unit);
    ExpectMatchesReference(r, row.unit);
  }
}

TEST(ArmConvLayer3x3, LayerTheCostModelRefusesFailsInit) {
  // Used directly on a layer with no winning tile size: the weights stay zero and Init fails.
  ConvRun r({"3x3 8 -> 8 at 6 x 6", 1, 8, 8, 8, 8, 3, 3});
  ArmConvLayer3x3 acc;
  // The failure comes from Init itself and carries a fixed code.
  EXPECT_EQ(r.Init(&acc).code(), 0x3000);
}

TEST(ArmConvLayer1x1And3x3, ShapesTheyCannotComputeFailInit) {
  // An odd number of output blocks would make the tile kernel write past the output.
  ConvRun oneByOne({"1x1 with 12 output channels", 1, 8, 12, 4, 4, 1, 1});
  // 12 output channels make three blocks of 4, an odd count. Only a nonzero status is required,
  // with no particular code.
  ArmConvLayer1x1 a;
  EXPECT_NE(oneByOne.Init(&a), 0);
  ConvRun strided({"3x3 stride 2", 1, 16, 16, 12, 12, 3, 3, 2, 2, 1, 1, 1, 1});
  // Winograd used directly on a strided layer must refuse it at Init.
  ArmConvLayer3x3 b;
  EXPECT_NE(strided.Init(&b), 0);
}

TEST(ArmConvLayer1x1And3x3, ReshapeToAnotherSizeRecomputesTheTiling) {
  for (const ConvCase& geometry : {ConvCase{"1x1", 1, 8, 16, 6, 6, 1, 1}, ConvCase{"3x3", 1, 16, 16, 10, 10, 3, 3}}) {
    SCOPED_TRACE(geometry.what);
    ConvRun first(geometry);
    ArmConvLayerAcc acc;
    // The first run does Init, Reshape and Forward at the original size.
    ASSERT_EQ(first.Run(&acc), 0);
    ConvCase larger = geometry;
    larger.ih = larger.iw = 17;
    ConvRun second(larger);
    // The accelerator keeps its Init from the first run; only Reshape and Forward see the 17 x 17
    // blobs, so the tiling must be recomputed from them.
    ASSERT_EQ(acc.Reshape(second.run.inputs, second.run.outputs), 0);
    ASSERT_EQ(acc.Forward(second.run.inputs, second.run.outputs), 0);
    ExpectMatchesReference(second);
  }
}

}  // namespace
}  // namespace vekliveness
