/*
 * Float convolution for an input with exactly three channels and one group. allocateBufferWeight
 * packs the filter once into per-block tap weights. For each output row, ComputeFloat copies the
 * input rows the kernel touches into one zero-padded window as wide as the whole row. It then runs
 * ConvC3Kernel over that window once per block of four output channels, and ends with the common
 * post operation.
 */
#include "engine/arm/arm_conv_layer_c3.h"

#include <algorithm>
#include <cstring>

#include "engine/arm/conv_c3_kernel.h"
#include "engine/arm/packers.h"
#include "engine/core/dims_utils.h"

namespace vekliveness {

bool ArmConvLayerC3::Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                             const std::vector<Blob*>&) {
  if (!param || inputs.empty() || !inputs[0]) return false;
  // Dim 1 is the channel count.
  return DimsFunctionUtils::GetDim(inputs[0]->GetBlobDesc().dims, 1) == 3 && param->group == 1;
}

Status ArmConvLayerC3::allocateBufferWeight(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  ConvLayerParam* param = conv_param();
  ConvLayerResource* resource = conv_resource();
  if (!param || !resource) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  if (packed_weights_.StoredBytes() > 0) return Status(VEK_OK, "OK");
  const int64_t ic = inputs[0]->GetBlobDesc().dims[1], oc = outputs[0]->GetBlobDesc().dims[1];
  if (ic != 3 || param->group != 1) return Status(VEKERR_PARAM_ERR, "Error: three-channel convolution needs 3 input channels");
  const int64_t kw = param->kernel[0], kh = param->kernel[1];
  // The size is in bytes. Example: oc 8 with a 3x3 kernel gives 8*9*16 = 1152 bytes, or 288
  // floats.
  RawBuffer packed(static_cast<int>(RoundUp4(oc) * kh * kw * 16));
  if (!packed.GetData<float>()) return Status(VEKERR_PARAM_ERR, "Error: convolution weights cannot be allocated");
  packed.RelabelType(DATA_TYPE_FLOAT);
  PackConvWeightC3(resource->filter.GetData<float>(), packed.GetData<float>(), static_cast<uint64_t>(ic),
                   static_cast<uint64_t>(oc), static_cast<uint64_t>(kh), static_cast<uint64_t>(kw));
  packed_weights_ = packed;
  return Status(VEK_OK, "OK");
}

Status ArmConvLayerC3::ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  ConvLayerParam* param = conv_param();
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  const int64_t batch = outputs[0]->GetBlobDesc().dims[0];
  const int64_t ih = k_param_->ih, iw = k_param_->iw, oh = k_param_->oh, ow = k_param_->ow;
  const int64_t oc4 = k_param_->oc_r4 / 4;
  const int64_t kw = param->kernel[0], kh = param->kernel[1];
  const int64_t sx = param->stride[0], sy = param->stride[1];
  const int64_t dx = param->dilation[0], dy = param->dilation[1];
  const int64_t pad_l = param->pads[0], pad_t = param->pads[2];
  // Input columns spanned by one output row. Example: ow 112, stride 2, kw 3, dilation 1 gives
  // 111*2+1+2 = 225.
  const int64_t width = (ow - 1) * sx + 1 + dx * (kw - 1);
  float* window = ScratchFloats(width * kh * 4);
  if (!window) return Status(VEKERR_LAYER_ERR, "Error: convolution window cannot be allocated");
  // The same columns are copied for every row: the window starts at input column -pad_l.
  const int64_t src_x0 = -pad_l;
  // The copied columns are clipped to [0, iw), so columns left of 0 or past iw stay zero in the
  // window.
  const int64_t col_begin = std::max<int64_t>(src_x0, 0), col_end = std::min<int64_t>(src_x0 + width, iw);
  const float* weights = packed_weights_.GetData<float>();
  for (int64_t n = 0; n < batch; ++n) {
    // The three channels sit in a single 4-lane block per pixel, so each batch item spans 4*ih*iw
    // floats.
    const float* in = BlobFloats(inputs[0]) + n * 4 * ih * iw;
    float* out = BlobFloats(outputs[0]) + n * k_param_->oc_r4 * oh * ow;
    for (int64_t y = 0; y < oh; ++y) {
      const int64_t src_y0 = y * sy - pad_t;
      // This is the first kernel row whose input row is at least 0. Example: src_y0 -1, dy 1 gives
      // (1+1-1)/1 = 1. For src_y0 >= 0 the quotient is 0 or below and is raised to 0.
      const int64_t ky0 = std::max<int64_t>(0, (dy - src_y0 - 1) / dy);
      // This is one past the last kernel row inside the input. Example: ih 10, src_y0 8, dy 1
      // gives 2 rows, so ky stops at 2.
      const int64_t ky1 = std::min<int64_t>(kh, (ih - src_y0 + dy - 1) / dy);
      // The whole window is cleared each row, because rows and columns outside the input must read
      // as zero padding.
      std::memset(window, 0, static_cast<size_t>(width * kh * 4) * sizeof(float));
      // If no column lies inside the input, nothing is copied and the window stays all zero.
      for (int64_t ky = ky0; ky < ky1 && col_begin < col_end; ++ky) {
        std::memcpy(window + (ky * width + col_begin - src_x0) * 4, in + ((src_y0 + ky * dy) * iw + col_begin) * 4,
                    static_cast<size_t>((col_end - col_begin) * 4) * sizeof(float));
      }
      for (int64_t o = 0; o < oc4; ++o) {
        // Strides are given in floats (four lanes per pixel), and each output block's weights
        // start o*kh*kw*12 floats in.
        ConvC3Kernel(out + (o * oh + y) * ow * 4, window, weights + o * kh * kw * 12, ow, 4 * sx, kw, kh, 4 * dx,
                     4 * width);
      }
    }
  }
  ApplyPostOperation(outputs);
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
