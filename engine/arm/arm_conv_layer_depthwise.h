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

  // The filter as [C/4][kh][kw][4 lanes], channels past C zero.
  Status allocateBufferWeight(const std::vector<Blob*>& inputs,
                              const std::vector<Blob*>& outputs) override;

 protected:
  // Per plane: the border strips with clipped windows, the inner rectangle with the
  // sliding lines (the 3x3 form for 3x3 kernels); then the post-operation.
  Status ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
};

}  // namespace vekliveness
