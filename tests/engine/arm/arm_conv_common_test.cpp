// Generic convolution: the whole layer against a double-accumulation reference on
// shapes that hit the 14/8/4-pixel tiles, channel tails, groups, strides with pads
// and dilation, and every post-operation.
#include <gtest/gtest.h>

#include "engine/arm/arm_conv_layer_common.h"
#include "tests/engine/arm/conv_test_util.h"

namespace vekliveness {
namespace {

using namespace testing_util;

// Each shape runs through ArmConvLayerCommon directly, bypassing the accelerator's choice, so 1x1
// and three-channel shapes reach the generic code too. For example, the two-tile row has a 43-wide
// input with pads 1 on the sides and a 1x3 kernel, so 43 output pixels: 14 + 14 + 8 + 4 + 3
// singles. The "14 + single pixel" row gives 15 output columns from 15 input columns with pads 1.
TEST(ArmConvCommon, MatchesReference) {
  const ConvSpec rows[] = {
      {"one 14-pixel tile", 1, 4, 4, 5, 14, 3, 3, 1, 1, 1, 1, 1, 1},
      {"14 + single pixel", 1, 5, 6, 4, 15, 3, 3, 1, 1, 1, 1, 1, 1},
      {"8 + 4 + single", 1, 6, 5, 3, 13, 3, 3, 1, 1, 1, 1, 1, 1},
      {"two tiles, 8 + 4 + 3 singles", 1, 7, 9, 3, 29 + 14, 1, 3, 1, 1, 0, 1, 0, 1},
      {"widths 1..3: singles only", 1, 3, 2, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1},
      {"one channel, 7x7", 1, 1, 1, 9, 10, 7, 7, 1, 1, 3, 3, 3, 3},
      {"stride 2 with pads", 2, 8, 12, 11, 17, 3, 3, 2, 2, 1, 1, 1, 1},
      {"stride 2, 5x5, uneven pads", 1, 5, 7, 12, 31, 5, 5, 2, 2, 2, 1, 1, 2},
      {"dilation 2", 1, 4, 8, 12, 20, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
      {"dilation 3 by 1, stride 1 by 2", 1, 9, 4, 13, 21, 3, 5, 1, 2, 3, 2, 3, 2, 3, 1},
      {"right pad wider than the kernel reach", 1, 4, 4, 4, 4, 3, 3, 1, 1, 0, 0, 0, 18},
      {"rows wholly in the top and bottom pads", 1, 4, 5, 2, 6, 3, 3, 1, 1, 4, 1, 4, 1},
      {"groups of 3 channels: repacked in and out", 1, 6, 6, 5, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2},
      {"groups of 4 channels: in place", 2, 8, 8, 5, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2},
      {"3 groups, 2 in and 5 out each", 1, 6, 15, 6, 7, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 3},
      {"ReLU", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {"ReLU6", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
      {"x sigmoid(x), fast", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 256},
      {"x sigmoid(x), accurate at high precision", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 256, true, true},
      {"activation 3 means none", 1, 5, 6, 6, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3},
  };
  for (const ConvSpec& spec : rows) {
    SCOPED_TRACE(testing::Message() << spec);
    ConvRun r(spec);
    ArmConvLayerCommon acc;
    Status s = r.Run(&acc);
    // The status description is printed only if the layer fails.
    ASSERT_EQ(s, 0) << s.description();
    ExpectMatchesReference(r);
  }
}

}  // namespace
}  // namespace vekliveness
