// Float convolution with one group per channel: every channel filtered by its own
// kernel, four channels at a time, straight from the NC4HW4 input.
#pragma once

#include "engine/arm/arm_conv_layer_common.h"

namespace vekliveness {

class ArmConvLayerDepthwise : public ArmConvLayerCommon {
 public:
  ArmConvLayerDepthwise() = default;
  ~ArmConvLayerDepthwise() override = default;

  // A param whose group equals the input and the output channel count.
  static bool Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                      const std::vector<Blob*>& outputs);
};

}  // namespace vekliveness
