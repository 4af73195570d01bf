#include "engine/arm/arm_conv_layer_depthwise.h"

#include "engine/core/dims_utils.h"

namespace vekliveness {

bool ArmConvLayerDepthwise::Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                                    const std::vector<Blob*>& outputs) {
  if (!param || inputs.empty() || outputs.empty() || !inputs[0] || !outputs[0]) return false;
  return param->group == DimsFunctionUtils::GetDim(inputs[0]->GetBlobDesc().dims, 1) &&
         param->group == DimsFunctionUtils::GetDim(outputs[0]->GetBlobDesc().dims, 1);
}

}  // namespace vekliveness
