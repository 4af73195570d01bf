// ARM accelerator of the concatenation layer: NCHW, NC4HW4 and packed int8 data.
#pragma once

#include "engine/arm/arm_layer_acc.h"

namespace vekliveness {

class ArmConcatLayerAcc : public ArmLayerAcc {
 public:
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status ExecNchw(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);
  Status ExecNC4HW4(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);
  Status ExecInt8(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);
};

DimsVector DimsToNC4HW4(const DimsVector& dims);
DimsVector DimsToNHWC4(const DimsVector& dims);

}  // namespace vekliveness
