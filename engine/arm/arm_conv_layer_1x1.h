// 1x1 float convolution with one group and a multiple of 8 output channels, computed as a
// blocked, packed matrix product with the 12 x 8 tile kernel; bias and ReLU are fused
// into the kernel, ReLU6's upper clamp and x * sigmoid(x) follow over the output.
#pragma once

#include "engine/arm/arm_conv_layer_common.h"

namespace vekliveness {

class ArmConvLayer1x1 : public ArmConvLayerCommon {
 public:
  ArmConvLayer1x1() = default;
  ~ArmConvLayer1x1() override = default;

  // A ConvLayerParam with a 1x1 kernel, group 1 and output channels a multiple of 8.
  static bool Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                      const std::vector<Blob*>& outputs);

  // The generic packing re-blocked to 8 output lanes ([oc/8][ic/4][4][8]), once.
  Status allocateBufferWeight(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;

 protected:
  Status ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
};

}  // namespace vekliveness
