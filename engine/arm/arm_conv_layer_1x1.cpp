/*
 * Runs 1x1 float convolution on the ARM device. Accepts selects the layer, and
 * allocateBufferWeight packs the weights once through the common path, then re-blocks them for 8
 * output lanes. ComputeFloat runs the fused product using the ARM context's scratch memory. It
 * then applies, over the output, the activation steps the kernel leaves out.
 */
#include "engine/arm/arm_conv_layer_1x1.h"
#include "engine/core/integer_utils.h"

#include "engine/arm/arm_context.h"
#include "engine/arm/packed_gemm.h"
#include "engine/arm/packers.h"
#include "engine/arm/post_operation_kernels.h"
#include "engine/core/dims_utils.h"

namespace vekliveness {

bool ArmConvLayer1x1::Accepts(const ConvLayerParam* param, const std::vector<Blob*>&,
                              const std::vector<Blob*>& outputs) {
  if (!param || outputs.empty() || !outputs[0] || param->kernel.size() < 2) return false;
  return param->kernel[0] == 1 && param->kernel[1] == 1 && param->group == 1 &&
         DimsFunctionUtils::GetDim(outputs[0]->GetBlobDesc().dims, 1) % 8 == 0;
}

Status ArmConvLayer1x1::allocateBufferWeight(const std::vector<Blob*>& inputs,
                                             const std::vector<Blob*>& outputs) {
  // Packed weights already present mean the work is done. A failed check or repack resets the
  // buffer, so the next call starts again.
  if (packed_weights_.StoredBytes() > 0) return Status(VEK_OK, "OK");
  Status s = ArmConvLayerCommon::allocateBufferWeight(inputs, outputs);
  if (s != VEK_OK) return s;
  const ConvLayerParam* param = conv_param();
  if (param->kernel[0] != 1 || param->kernel[1] != 1 || param->group != 1) {
    packed_weights_ = RawBuffer();
    return Status(VEKERR_PARAM_ERR, "Error: the 1x1 convolution needs a 1x1 kernel and one group");
  }
  // The tile kernel consumes output blocks in pairs: an odd count is refused here.
  s = RepackWeightO8(packed_weights_.GetData<float>(), uint64_t(inputs[0]->GetBlobDesc().dims[1]),
                     uint64_t(outputs[0]->GetBlobDesc().dims[1]));
  if (s != VEK_OK) packed_weights_ = RawBuffer();
  return s;
}

Status ArmConvLayer1x1::ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  const ConvLayerParam* param = conv_param();
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  auto* context = dynamic_cast<ArmContext*>(context_);
  if (!context) return Status(VEKERR_LAYER_ERR, "Error: convolution needs an ARM context");
  const ConvShape shape =
      ConvShapeOf(*k_param_, *param, outputs[0]->GetBlobDesc().dims[0], packed_ic_, packed_oc_);
  float* out = BlobFloats(outputs[0]);
  if (!Conv1x1Compute(out, BlobFloats(inputs[0]), packed_weights_.GetData<float>(), k_param_->bias_data,
                      shape, param->activation, context)) {
    return Status(VEKERR_LAYER_ERR, "Error: convolution scratch memory cannot be had");
  }
  // The kernel added the bias and, for 1 and 2, applied max(x, 0).
  // Channel-group planes of all images, one after another.
  const int64_t groups = shape.batch * CeilDiv(shape.oc, 4);
  if (param->activation == 2) {
    PostClampMax(out, groups * shape.oh * shape.ow, 6.0f);
  } else if (param->activation == 256) {
    // The bias is already added, so none is passed. High precision picks the exact swish, and any
    // other precision the fast one.
    const bool high = context_->RequestedPrecision() == PRECISION_HIGH;
    (high ? PostAddBiasSwish : PostAddBiasSwishFast)(out, nullptr, shape.oh * shape.ow, groups);
  }
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
