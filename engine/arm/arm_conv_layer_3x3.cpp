/*
 * Winograd 3x3 float convolution. Accepts and WinogradTileSize judge from the layer's shape
 * whether this variant applies and which output tile it uses. The common Init calls this class's
 * allocateBufferWeight, which packs the filter once into transformed points sized by that tile and
 * records dst_unit_. Init then reads dst_unit_ to pick the matching source and destination
 * transforms, so the weights must be packed before the transforms are chosen. ComputeFloat hands
 * the blobs, packed weights and transforms to the shared Winograd routine, then runs the common
 * bias and activation pass.
 */
#include "engine/arm/arm_conv_layer_3x3.h"

#include "engine/arm/arm_context.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"

namespace vekliveness {

namespace {

// The shapes the transforms compute: one group, stride and dilation 1, a square kernel.
bool PlainSquareKernel(const ConvLayerParam* param) {
  // Each vector's size is tested before it is indexed, so a short kernel, stride or dilation list
  // gives false rather than a read past its end. The kernel size itself is not checked here.
  return param->group == 1 && param->kernel.size() >= 2 && param->stride.size() >= 2 &&
         param->dilation.size() >= 2 && param->kernel[0] == param->kernel[1] && param->stride[0] == 1 &&
         param->stride[1] == 1 && param->dilation[0] == 1 && param->dilation[1] == 1;
}

int64_t ChannelsR4(const std::vector<Blob*>& blobs) {
  // With no first blob the count is 0 instead of a null dereference.
  if (blobs.empty() || !blobs[0]) return 0;
  // Dim 1 is the channel count, rounded up to whole blocks of four: 3 channels give 4, and 10 give
  // 12.
  return RoundUp4(DimsFunctionUtils::GetDim(blobs[0]->GetBlobDesc().dims, 1));
}

}  // namespace

int ArmConvLayer3x3::WinogradTileSize(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                                      const std::vector<Blob*>& outputs) {
  // These cases return 0 before any shape work; the kernel must be non-empty because kernel[0] is
  // read below.
  if (!param || param->config_keys.count("arm_fp32_gemm") || param->kernel.empty()) return 0;
  if (outputs.empty() || !outputs[0]) return 0;
  const DimsVector& out = outputs[0]->GetBlobDesc().dims;
  // Output height and width are dims 2 and 3 of the first output, and the unit2 key is passed as a
  // flag.
  return WinogradTileSizeFor(ChannelsR4(inputs), ChannelsR4(outputs), DimsFunctionUtils::GetDim(out, 2),
                             DimsFunctionUtils::GetDim(out, 3), param->kernel[0],
                             param->config_keys.count("arm_fp32_winograd_unit2") != 0);
}

bool ArmConvLayer3x3::Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                              const std::vector<Blob*>& outputs) {
  // The cheap tests run first and short-circuit the cost model. Example: oc 12 rounds to 12 and
  // fails the test by 8, while oc 13 rounds to 16 and passes.
  return param && PlainSquareKernel(param) && ChannelsR4(outputs) % 8 == 0 &&
         WinogradTileSize(param, inputs, outputs) != 0;
}

Status ArmConvLayer3x3::allocateBufferWeight(const std::vector<Blob*>& inputs,
                                             const std::vector<Blob*>& outputs) {
  const ConvLayerParam* param = conv_param();
  ConvLayerResource* resource = conv_resource();
  if (!param || !resource) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  // Weights that are already packed are kept, and dst_unit_ and src_unit_ keep their earlier
  // values.
  if (packed_weights_.StoredBytes() > 0) return Status(VEK_OK, "OK");
  // This repeats the shape tests of Accepts and adds kernel exactly 3, because Init can reach this
  // without Accepts having run.
  if (!PlainSquareKernel(param) || param->kernel[0] != 3 || ChannelsR4(outputs) % 8 != 0) {
    return Status(VEKERR_PARAM_ERR, "Error: Winograd needs a 3x3 kernel, stride 1 and pairs of output blocks");
  }
  const int unit = WinogradTileSize(param, inputs, outputs);
  dst_unit_ = unit;
  // The input tile spans unit + 2 points: unit 2 gives 4 and unit 4 gives 6.
  src_unit_ = unit + param->kernel[0] - 1;
  const int64_t s = src_unit_, icR4 = ChannelsR4(inputs), ocR4 = ChannelsR4(outputs);
  // Example: unit 4, ic 3 (rounded to 4), oc 16 gives 6*6*4*16 = 2304 floats. The bound keeps
  // floats*4+64 inside the int size RawBuffer takes.
  const int64_t floats = s * s * icR4 * ocR4;
  if (floats <= 0 || floats > (INT32_MAX - 64) / 4) {
    return Status(VEKERR_PARAM_ERR, "Error: convolution filter is too large");
  }
  // The size is in bytes, with 64 bytes beyond the floats.
  RawBuffer buffer(static_cast<int>(floats * 4 + 64));
  if (!buffer.GetData<float>()) return Status(VEKERR_PARAM_ERR, "Error: convolution weights cannot be allocated");
  buffer.RelabelType(DATA_TYPE_FLOAT);
  if (unit == 2 || unit == 4) {
    // packed_ic_ and packed_oc_ are the unrounded channel counts stored by CheckWeights.
    WinogradPrepareWeights(resource->filter.GetData<float>(), buffer.GetData<float>(), packed_ic_,
                           packed_oc_, unit);
  } else {
    VEK_LOGE("Unsupport winograd dst unit\n");
  }
  // The buffer is stored only here, so a non-empty packed_weights_ is what marks packing as done.
  packed_weights_ = buffer;
  return Status(VEK_OK, "OK");
}

Status ArmConvLayer3x3::Init(Context* context, LayerParam* param, LayerResource* resource,
                             const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  Status s = ArmConvLayerCommon::Init(context, param, resource, inputs, outputs);
  if (s != VEK_OK) return s;
  // Only float input gets transforms; any other type fails Init.
  if (inputs[0]->GetBlobDesc().data_type != DATA_TYPE_FLOAT) return Status(VEKERR_LAYER_ERR, "OK");
  // dst_unit_ was just set by allocateBufferWeight inside the common Init; any value besides 2 or
  // 4 fails.
  if (dst_unit_ == 2) {
    src_transform_ = WinogradSourceTransform2;
    dst_transform_ = WinogradDestTransform2;
  } else if (dst_unit_ == 4) {
    src_transform_ = WinogradSourceTransform4;
    dst_transform_ = WinogradDestTransform4;
  } else {
    return Status(VEKERR_LAYER_ERR, "OK");
  }
  return Status(VEK_OK, "OK");
}

Status ArmConvLayer3x3::ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  const ConvLayerParam* param = conv_param();
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  // This guards a forward on a layer whose Init did not set both transforms.
  if (!src_transform_ || !dst_transform_) return Status(VEKERR_NOT_IMPLEMENTED, "OK");
  // The Winograd routine is given an ARM context, so any other context type stops here.
  auto* context = dynamic_cast<ArmContext*>(context_);
  if (!context) return Status(VEKERR_LAYER_ERR, "Error: convolution needs an ARM context");
  const ConvShape shape =
      ConvShapeOf(*k_param_, *param, outputs[0]->GetBlobDesc().dims[0], packed_ic_, packed_oc_);
  // A false return from the routine is reported as missing scratch memory.
  if (!WinogradConvCompute(BlobFloats(outputs[0]), BlobFloats(inputs[0]), packed_weights_.GetData<float>(),
                           shape, dst_unit_, src_transform_, dst_transform_, context)) {
    return Status(VEKERR_LAYER_ERR, "Error: convolution scratch memory cannot be had");
  }
  // Bias and activation run once over the whole output after every batch item is computed.
  ApplyPostOperation(outputs);
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
