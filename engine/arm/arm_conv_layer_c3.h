// Float convolution of a three-channel input with one group: only the three real
// lanes of the input's channel group are multiplied, by 3 x 4 weight blocks per tap.
#pragma once

#include "engine/arm/arm_conv_layer_common.h"

namespace vekliveness {

class ArmConvLayerC3 : public ArmConvLayerCommon {
 public:
  ArmConvLayerC3() = default;
  ~ArmConvLayerC3() override = default;

  // A ConvLayerParam, exactly 3 input channels and group 1; kernel, stride,
  // dilation and padding do not matter.
  static bool Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                      const std::vector<Blob*>& outputs);
};

}  // namespace vekliveness
