#include "engine/arm/arm_conv_layer_c3.h"

#include "engine/core/dims_utils.h"

namespace vekliveness {

bool ArmConvLayerC3::Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                             const std::vector<Blob*>&) {
  if (!param || inputs.empty() || !inputs[0]) return false;
  return DimsFunctionUtils::GetDim(inputs[0]->GetBlobDesc().dims, 1) == 3 && param->group == 1;
}

}  // namespace vekliveness
