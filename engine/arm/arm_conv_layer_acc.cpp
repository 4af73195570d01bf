/*
 * Convolution accelerator that chooses and owns one implementation per layer. Init checks the
 * param and resource types, runs the base Init and applies the group rule. It then lets the
 * chooser for the input's data type fill conv_acc_impl_ and forwards Init to it; Reshape and
 * DoForward only delegate. The static registrars tie this accelerator and the NC4HW4 layout to
 * LAYER_CONVOLUTION.
 */
#include "engine/arm/arm_conv_layer_acc.h"

#include <typeinfo>

#include "engine/arm/arm_conv_layer_1x1.h"
#include "engine/arm/arm_conv_layer_3x3.h"
#include "engine/arm/arm_conv_layer_c3.h"
#include "engine/arm/arm_conv_layer_common.h"
#include "engine/arm/arm_conv_layer_depthwise.h"
#include "engine/arm/arm_device.h"
#include "engine/core/dims_utils.h"
#include "engine/model/model_interpreter.h"

namespace vekliveness {

namespace {

// These objects are built during static initialisation, so registration happens before any network
// is loaded.
ArmAccRegistrar<ArmConvLayerAcc> g_conv_acc(LAYER_CONVOLUTION);
ArmLayoutRegistrar g_conv_layout(LAYER_CONVOLUTION,
                                 ExtendLayoutRecord(LAYER_CONVOLUTION, DATA_FORMAT_NC4HW4));

// Puts a new T into impl unless impl already holds exactly a T.
template <typename T>
void Adopt(std::shared_ptr<ArmLayerAcc>& impl) {
  // A null impl skips straight to creating a T.
  if (const ArmLayerAcc* held = impl.get()) {
    const ArmLayerAcc& object = *held;
    // typeid of the dereferenced object gives its dynamic type, so a subclass of T is replaced
    // rather than kept.
    if (typeid(object) == typeid(T)) return;
  }
  impl = std::make_shared<T>();
}

}  // namespace

ArmConvLayerAcc::~ArmConvLayerAcc() { conv_acc_impl_.reset(); }

void ArmConvLayerAcc::ChooseFloatConvVariant(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs,
                                             LayerParam* param, std::shared_ptr<ArmLayerAcc>& impl) {
  auto* conv = dynamic_cast<ConvLayerParam*>(param);
  // The checks run in priority order: a three-channel 3x3 layer goes to ArmConvLayerC3 even when
  // Winograd would accept it.
  if (ArmConvLayerC3::Accepts(conv, inputs, outputs)) {
    Adopt<ArmConvLayerC3>(impl);
  } else if (ArmConvLayer3x3::Accepts(conv, inputs, outputs)) {
    Adopt<ArmConvLayer3x3>(impl);
  } else if (ArmConvLayer1x1::Accepts(conv, inputs, outputs)) {
    Adopt<ArmConvLayer1x1>(impl);
  } else if (ArmConvLayerDepthwise::Accepts(conv, inputs, outputs)) {
    Adopt<ArmConvLayerDepthwise>(impl);
  } else if (!impl) {
    impl = std::make_shared<ArmConvLayerCommon>();
  }
}

void ArmConvLayerAcc::ChooseInt8ConvVariant(const std::vector<Blob*>&, const std::vector<Blob*>&, LayerParam*,
                                            std::shared_ptr<ArmLayerAcc>&) {}

Status ArmConvLayerAcc::Init(Context* context, LayerParam* param, LayerResource* resource,
                             const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  // dynamic_cast yields null for a missing param or one of another class, so both checks also
  // reject null pointers.
  auto* conv = dynamic_cast<ConvLayerParam*>(param);
  if (!conv || !dynamic_cast<ConvLayerResource*>(resource)) {
    return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  }
  Status s = ArmLayerAcc::Init(context, param, resource, inputs, outputs);
  if (s != VEK_OK) return s;
  if (inputs.empty() || outputs.empty() || !inputs[0] || !outputs[0]) {
    return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  }
  const int ic = DimsFunctionUtils::GetDim(inputs[0]->GetBlobDesc().dims, 1);
  const int oc = DimsFunctionUtils::GetDim(outputs[0]->GetBlobDesc().dims, 1);
  // Grouped layers run only as depthwise convolutions.
  if (conv->group == 1 || (conv->group == ic && conv->group == oc)) {
    if (inputs[0]->GetBlobDesc().data_type == DATA_TYPE_INT8) {
      // The int8 chooser changes nothing, so int8 input on a fresh accelerator also ends at that
      // error.
      ChooseInt8ConvVariant(inputs, outputs, param_, conv_acc_impl_);
    } else {
      ChooseFloatConvVariant(inputs, outputs, param_, conv_acc_impl_);
    }
  }
  if (!conv_acc_impl_) return Status(VEKERR_MISSING_PART, "Could not create conv impl_");
  // The stored members from the base Init are passed, not the arguments.
  return conv_acc_impl_->Init(context_, param_, resource_, inputs, outputs);
}

Status ArmConvLayerAcc::Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  if (!conv_acc_impl_) return Status(VEKERR_NO_IMPLEMENTATION, "conv_acc_impl_ is nil");
  return conv_acc_impl_->Reshape(inputs, outputs);
}

Status ArmConvLayerAcc::DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  if (!conv_acc_impl_) return Status(VEKERR_NO_IMPLEMENTATION, "conv_acc_impl_ is nil");
  return conv_acc_impl_->DoForward(inputs, outputs);
}

}  // namespace vekliveness
