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

  // The filter as [oc/4][kh][kw][3 input channels][4 output lanes].
  Status allocateBufferWeight(const std::vector<Blob*>& inputs,
                              const std::vector<Blob*>& outputs) override;

 protected:
  // Per output row: the kernel rows it needs copied into one zero-padded window as
  // wide as the row, then the kernel once per output channel block.
  Status ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
};

}  // namespace vekliveness
