// ARM accelerator of the convolution layer: checks the layer at Init, chooses one
// convolution implementation for it and hands Reshape and DoForward to that
// implementation. It computes nothing itself.
#pragma once

#include <memory>
#include <vector>

#include "engine/arm/arm_layer_acc.h"

namespace vekliveness {

class ArmConvLayerAcc : public ArmLayerAcc {
 public:
  ArmConvLayerAcc() = default;
  ~ArmConvLayerAcc() override;

  // Param and resource of the convolution classes (else 0x1000 "Error: param is
  // nil"), base Init, the group rule (1, or both channel counts), the choice by
  // data type, then the implementation's own Init. No implementation: 0x2000.
  Status Init(Context* context, LayerParam* param, LayerResource* resource,
              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  // The implementation's DoForward (the data-type gate of Forward has run); 0x5004
  // without an implementation.
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;

  // The first implementation whose test accepts the layer, in this order:
  // three input channels, Winograd 3x3, 1x1, depthwise; otherwise the generic one
  // (only when impl is empty). An impl of exactly the chosen class is kept.
  static void ChooseFloatConvVariant(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs,
                                     LayerParam* param, std::shared_ptr<ArmLayerAcc>& impl);
  // There is no int8 convolution: impl is left as it is.
  static void ChooseInt8ConvVariant(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs,
                                    LayerParam* param, std::shared_ptr<ArmLayerAcc>& impl);

  ArmLayerAcc* implementation() const { return conv_acc_impl_.get(); }

 private:
  std::shared_ptr<ArmLayerAcc> conv_acc_impl_;
};

}  // namespace vekliveness
