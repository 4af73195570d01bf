// ARM accelerator of the concatenation layer: NCHW, NC4HW4 and packed int8 data.
#pragma once

#include "engine/arm/arm_layer_acc.h"

namespace vekliveness {

class ArmConcatLayerAcc : public ArmLayerAcc {
 public:
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  bool AddressesPlanarBlobs() const override { return true; }
  Status ExecNchw(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);
  Status ExecNC4HW4(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);
  Status ExecInt8(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);
};

// n int8 values times ratio: in blocks of 8, rounded to nearest with halves away
// from zero and saturated to -128 .. 127; the last values (fewer than 8) through
// SaturateFloatToInt8(float(v) x ratio).
void RescaleInt8(int8_t* dst, const int8_t* src, float ratio, int64_t n);
// True when every input carries a single (per-tensor) int8 scale: the values are
// then converted to the output's scale. An input without scales counts as not
// per-tensor.
bool AllPerTensorScales(const std::vector<Blob*>& inputs);

DimsVector DimsToNC4HW4(const DimsVector& dims);
DimsVector DimsToNHWC4(const DimsVector& dims);

}  // namespace vekliveness
