/*
 * Generic float convolution and the shared base of the other ARM variants. Init runs the base
 * Init, then CheckWeights validates the layer and stores the channel counts. Next the virtual
 * allocateBufferWeight and preparePaddedBias fill their buffers once, and the activation selects
 * the post operation. DoForward gates on float input, CheckRunBlobs compares the blobs with what
 * was packed and with k_param_'s sizes, and the virtual ComputeFloat runs; every variant ends with
 * ApplyPostOperation. ComputeFloat here handles any group count and walks each output row in tiles
 * of up to 14 columns through a zero-padded window.
 */
#include "engine/arm/arm_conv_layer_common.h"
#include "engine/core/integer_utils.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/arm/arm_context.h"
#include "engine/arm/conv_common_kernel.h"
#include "engine/arm/packers.h"
#include "engine/arm/post_operation_kernels.h"
#include "engine/core/log.h"

namespace vekliveness {

namespace {


// Largest packed filter the generic layout needs: G x goc4 x gic4 x kh x kw x 16
// floats; every other implementation packs no more than this.
constexpr int64_t kMaxWeightBytes = INT_MAX - 64;

}  // namespace

ArmConvLayerCommon::ArmConvLayerCommon() = default;

ArmConvLayerCommon::~ArmConvLayerCommon() {
  padded_bias_ = RawBuffer();
  packed_weights_ = RawBuffer();
}

// This accepts every layer, which makes it the last fallback.
bool ArmConvLayerCommon::Accepts(const ConvLayerParam*, const std::vector<Blob*>&, const std::vector<Blob*>&) {
  return true;
}

// Gives null when param_ is of another class; every caller checks for it.
ConvLayerParam* ArmConvLayerCommon::conv_param() const { return dynamic_cast<ConvLayerParam*>(param_); }

ConvLayerResource* ArmConvLayerCommon::conv_resource() const {
  return dynamic_cast<ConvLayerResource*>(resource_);
}

Status ArmConvLayerCommon::CheckWeights(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  ConvLayerParam* param = conv_param();
  ConvLayerResource* resource = conv_resource();
  if (!param || !resource) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  // The list sizes are checked before kernel[0..1], stride, dilation and pads[0..3] are indexed
  // anywhere in these classes.
  if (param->kernel.size() < 2 || param->stride.size() < 2 || param->dilation.size() < 2 ||
      param->pads.size() < 4) {
    return Status(VEKERR_PARAM_ERR, "Error: convolution parameters are incomplete");
  }
  for (int i = 0; i < 2; ++i) {
    if (param->kernel[i] < 1 || param->stride[i] < 1 || param->dilation[i] < 1) {
      return Status(VEKERR_PARAM_ERR, "Error: convolution kernel, stride and dilation must be at least 1");
    }
  }
  if (inputs.empty() || outputs.empty() || !inputs[0] || !outputs[0] ||
      inputs[0]->GetBlobDesc().dims.size() != 4 || outputs[0]->GetBlobDesc().dims.size() != 4) {
    return Status(VEKERR_PARAM_ERR, "Error: convolution needs 4-D input and output");
  }
  const int64_t ic = inputs[0]->GetBlobDesc().dims[1];
  const int64_t oc = outputs[0]->GetBlobDesc().dims[1];
  const int64_t group = param->group;
  // Example: ic 6 with group 4 fails because 6 % 4 != 0.
  if (ic < 1 || oc < 1 || group < 1 || ic % group != 0 || oc % group != 0) {
    VEK_LOGE("Error: convolution group %d does not divide channels %d and %d\n", param->group,
             static_cast<int>(ic), static_cast<int>(oc));
    return Status(VEKERR_PARAM_ERR, "Error: convolution group does not divide the channel counts");
  }
  const int64_t kw = param->kernel[0], kh = param->kernel[1];
  // This counts 4-channel blocks per group. Example: ic 6 with group 2 gives gic 3, so gic4 is 1.
  const int64_t gic4 = CeilDiv(ic / group, 4), goc4 = CeilDiv(oc / group, 4);
  // Every factor is below 2^31: the products below stay far from overflow when
  // checked one step at a time.
  int64_t packed = group * goc4;
  for (int64_t f : {gic4, kh, kw, int64_t(64)}) {
    packed *= f;
    if (packed > kMaxWeightBytes) return Status(VEKERR_PARAM_ERR, "Error: convolution filter is too large");
  }

  const RawBuffer& filter = resource->filter;
  if (filter.ElementKind() != DATA_TYPE_FLOAT) {
    // Int8 filters must have been dequantised by the network pass; half filters are
    // not converted here.
    VEK_LOGE("Error: DataType %d not support\n", filter.ElementKind());
    return Status(VEKERR_UNSUPPORTED, "conv_res DataType is not supported");
  }
  // Example: oc 16, ic 3, group 1, 3x3 expects 16*3*9 = 432 values.
  const int64_t expected = oc * (ic / group) * kh * kw;
  if (!filter.GetData<float>() || filter.ElementTotal() != expected) {
    VEK_LOGE("Error: convolution filter holds %d values, %lld expected\n", filter.ElementTotal(),
             static_cast<long long>(expected));
    return Status(VEKERR_PARAM_ERR, "Error: convolution filter size does not match its layer");
  }
  // A flagged layer without bias values (no bias record in the weights) gets a zero
  // bias from preparePaddedBias; values that are there must be a whole float bias.
  if (param->has_bias != 0 && resource->bias.StoredBytes() > 0) {
    const RawBuffer& bias = resource->bias;
    if (bias.ElementKind() != DATA_TYPE_FLOAT) {
      VEK_LOGE("Error: DataType %d not support\n", bias.ElementKind());
      return Status(VEKERR_UNSUPPORTED, "conv_res DataType is not supported");
    }
    if (!bias.GetData<float>() || bias.ElementTotal() != oc) {
      VEK_LOGE("Error: convolution bias holds %d values, %d expected\n", bias.ElementTotal(),
               static_cast<int>(oc));
      return Status(VEKERR_PARAM_ERR, "Error: convolution bias size does not match its layer");
    }
  }
  // These record the channel counts the packed buffers were built for; CheckRunBlobs compares each
  // forward's blobs with them.
  packed_ic_ = ic;
  packed_oc_ = oc;
  return Status(VEK_OK, "OK");
}

Status ArmConvLayerCommon::Init(Context* context, LayerParam* param, LayerResource* resource,
                                const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  Status s = ArmLayerAcc::Init(context, param, resource, inputs, outputs);
  if (s != VEK_OK) return s;
  // Validation comes before packing because the packers index the filter by these dims without
  // checking.
  s = CheckWeights(inputs, outputs);
  if (s != VEK_OK) return s;
  s = allocateBufferWeight(inputs, outputs);
  if (s != VEK_OK) return s;
  s = preparePaddedBias(inputs, outputs);
  if (s != VEK_OK) return s;
  // These pointers are published only after both buffers exist.
  k_param_->weight_data = packed_weights_.GetData<float>();
  k_param_->bias_data = padded_bias_.GetData<float>();
  ConvLayerParam* conv = conv_param();
  if (!conv) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  // A post operation is chosen only for float input.
  if (inputs[0]->GetBlobDesc().data_type == DATA_TYPE_FLOAT) {
    // Activation 1 selects ReLU, 2 selects ReLU6, 256 selects swish, and any other value adds bias
    // only.
    if (conv->activation == 1) {
      post_operation_ = PostAddBiasRelu;
    } else if (conv->activation == 256) {
      // Only high requested precision takes the exact swish; otherwise the fast one is used.
      const bool high = context_ && context_->RequestedPrecision() == PRECISION_HIGH;
      post_operation_ = high ? PostAddBiasSwish : PostAddBiasSwishFast;
    } else if (conv->activation == 2) {
      post_operation_ = PostAddBiasRelu6;
    } else {
      post_operation_ = PostAddBias;
    }
  }
  return Status(VEK_OK, "OK");
}

Status ArmConvLayerCommon::allocateBufferWeight(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  ConvLayerParam* param = conv_param();
  ConvLayerResource* resource = conv_resource();
  if (!param || !resource) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  // Packing happens once; a later Init keeps the existing weights.
  if (packed_weights_.StoredBytes() > 0) return Status(VEK_OK, "OK");
  const int64_t ic = inputs[0]->GetBlobDesc().dims[1], oc = outputs[0]->GetBlobDesc().dims[1];
  const int64_t group = param->group, kw = param->kernel[0], kh = param->kernel[1];
  // Example: group 1, oc 64, ic 32, 3x3 gives 16*8*9*16 = 18432 floats, a size CheckWeights has
  // already bounded.
  const int64_t floats = group * CeilDiv(oc / group, 4) * CeilDiv(ic / group, 4) * kh * kw * 16;
  RawBuffer packed(static_cast<int>(floats * 4 + 64));
  if (!packed.GetData<float>()) return Status(VEKERR_PARAM_ERR, "Error: convolution weights cannot be allocated");
  packed.RelabelType(DATA_TYPE_FLOAT);
  PackConvWeightO4I4(resource->filter.GetData<float>(), packed.GetData<float>(), static_cast<uint64_t>(group),
                     static_cast<uint64_t>(ic), static_cast<uint64_t>(oc), static_cast<uint64_t>(kh),
                     static_cast<uint64_t>(kw));
  packed_weights_ = packed;
  return Status(VEK_OK, "OK");
}

Status ArmConvLayerCommon::preparePaddedBias(const std::vector<Blob*>&, const std::vector<Blob*>& outputs) {
  ConvLayerParam* param = conv_param();
  ConvLayerResource* resource = conv_resource();
  if (!param || !resource) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  if (padded_bias_.StoredBytes() > 0) return Status(VEK_OK, "OK");
  // The bias is padded to whole blocks: oc 10 gives 12 floats, or 48 bytes.
  const int64_t oc4 = RoundUp4(outputs[0]->GetBlobDesc().dims[1]);
  RawBuffer padded(static_cast<int>(oc4 * 4));
  if (!padded.GetData<float>()) return Status(VEKERR_PARAM_ERR, "Error: convolution bias cannot be allocated");
  padded.RelabelType(DATA_TYPE_FLOAT);
  const RawBuffer& bias = resource->bias;
  // Bias bytes are copied only for a flagged layer with float data present, and never more than
  // the padded buffer holds.
  if (param->has_bias != 0 && bias.ElementKind() == DATA_TYPE_FLOAT && bias.GetData<char>()) {
    const int bytes = std::min(bias.StoredBytes(), padded.StoredBytes());
    std::memcpy(padded.GetData<char>(), bias.GetData<char>(), static_cast<size_t>(bytes));
  }
  padded_bias_ = padded;
  return Status(VEK_OK, "OK");
}

Status ArmConvLayerCommon::CheckRunBlobs(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) const {
  // Built only on failure: a forward in steady state allocates nothing.
  auto mismatch = [] { return Status(VEKERR_LAYER_ERR, "convolution blobs do not match the packed weights"); };
  // Empty weight or bias buffers mean Init did not finish.
  if (inputs.empty() || outputs.empty() || !inputs[0] || !outputs[0] || !k_param_ ||
      packed_weights_.StoredBytes() <= 0 || padded_bias_.StoredBytes() <= 0) {
    return mismatch();
  }
  const BlobDesc& in = inputs[0]->GetBlobDesc();
  const BlobDesc& out = outputs[0]->GetBlobDesc();
  // The blobs must be NC4HW4 with float output, match the packed channel counts, share a batch of
  // at least 1, and match k_param_'s spatial sizes.
  if (in.dims.size() != 4 || out.dims.size() != 4 || in.data_format != DATA_FORMAT_NC4HW4 ||
      out.data_format != DATA_FORMAT_NC4HW4 || out.data_type != DATA_TYPE_FLOAT ||
      in.dims[1] != packed_ic_ || out.dims[1] != packed_oc_ || in.dims[0] != out.dims[0] ||
      in.dims[0] < 1 || in.dims[2] != k_param_->ih || in.dims[3] != k_param_->iw ||
      out.dims[2] != k_param_->oh || out.dims[3] != k_param_->ow) {
    return mismatch();
  }
  if (!BlobFloats(inputs[0]) || !BlobFloats(outputs[0])) {
    return Status(VEKERR_LAYER_ERR, "convolution blobs have no data");
  }
  return Status(VEK_OK, "OK");
}

Status ArmConvLayerCommon::DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  // Non-float input returns an error before any other check.
  if (inputs.empty() || !inputs[0] || inputs[0]->GetBlobDesc().data_type != DATA_TYPE_FLOAT) {
    return Status(VEKERR_LAYER_ERR, "OK");
  }
  Status s = CheckRunBlobs(inputs, outputs);
  if (s != VEK_OK) return s;
  return ComputeFloat(inputs, outputs);
}

float* ArmConvLayerCommon::ScratchFloats(int64_t floats) {
  auto* arm = dynamic_cast<ArmContext*>(context_);
  // Gives null for a non-ARM context or a count whose byte size would pass the int range.
  if (!arm || floats < 0 || floats > (INT_MAX - 64) / 4) return nullptr;
  return static_cast<float*>(arm->ScratchBuffer(static_cast<size_t>(floats) * 4));
}

void ArmConvLayerCommon::ApplyPostOperation(const std::vector<Blob*>& outputs) {
  if (!post_operation_ || outputs.empty() || !outputs[0]) return;
  float* out = BlobFloats(outputs[0]);
  const float* bias = k_param_->bias_data;
  if (!out) return;
  const int64_t batch = outputs[0]->GetBlobDesc().dims[0];
  const int64_t oc4 = k_param_->oc_r4, plane = k_param_->oh * k_param_->ow;
  for (int64_t n = 0; n < batch; ++n) {
    // c steps by 4 through the rounded channel count, one call per block. Example: oc4 12 and
    // plane 100 give three calls over 100 pixels each, per batch item.
    for (int64_t c = 0; c < oc4; c += 4) {
      post_operation_(out + (n * oc4 + c) * plane, bias + c, plane, 1);
    }
  }
}

Status ArmConvLayerCommon::ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  ConvLayerParam* param = conv_param();
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  const int64_t batch = outputs[0]->GetBlobDesc().dims[0];
  const int64_t ih = k_param_->ih, iw = k_param_->iw, oh = k_param_->oh, ow = k_param_->ow;
  const int64_t ic = packed_ic_, oc = packed_oc_, group = param->group;
  const int64_t gic = ic / group, goc = oc / group, gic4 = CeilDiv(gic, 4), goc4 = CeilDiv(goc, 4);
  const int64_t kw = param->kernel[0], kh = param->kernel[1];
  const int64_t sx = param->stride[0], sy = param->stride[1];
  const int64_t dx = param->dilation[0], dy = param->dilation[1];
  const int64_t pad_l = param->pads[0], pad_t = param->pads[2];
  // Window width for a full 14-column tile. Example: ow 56, sx 1, kw 3, dx 1 gives 13+1+2 = 16
  // columns, per kernel row and input block.
  const int64_t widest = (std::min<int64_t>(14, ow) - 1) * sx + 1 + dx * (kw - 1);
  float* window = ScratchFloats(widest * kh * gic4 * 4);
  if (!window) return Status(VEKERR_LAYER_ERR, "Error: convolution window cannot be allocated");

  // Each group can read and write the blob's 4-channel blocks directly only when its channels
  // start on a block boundary. With ic 6 and group 2, the second group sits in lanes 3 to 5 across
  // two blocks and must be regrouped.
  const bool in_place_in = group == 1 || gic % 4 == 0;
  const bool in_place_out = group == 1 || goc % 4 == 0;
  std::vector<float> planar_in, grouped_in, grouped_out, planar_out;
  // These vectors are sized once per call and reused for every batch item.
  if (!in_place_in) {
    planar_in.resize(static_cast<size_t>(ic * ih * iw));
    grouped_in.resize(static_cast<size_t>(group * gic4 * ih * iw * 4));
  }
  if (!in_place_out) {
    grouped_out.resize(static_cast<size_t>(group * goc4 * oh * ow * 4));
    planar_out.resize(grouped_out.size());
  }
  const float* weights = packed_weights_.GetData<float>();
  const int64_t weight_group_step = goc4 * gic4 * kh * kw * 16;
  for (int64_t n = 0; n < batch; ++n) {
    // The batch stride uses channels rounded up to blocks.
    const float* in = BlobFloats(inputs[0]) + n * RoundUp4(ic) * ih * iw;
    float* out = BlobFloats(outputs[0]) + n * RoundUp4(oc) * oh * ow;
    if (!in_place_in) {
      // The input is unpacked to planar order, then each group is repacked into its own gic4
      // blocks, padded to four lanes.
      FromChannelBlocks(planar_in.data(), in, static_cast<uint64_t>(ih * iw), static_cast<uint64_t>(ic));
      for (int64_t g = 0; g < group; ++g) {
        ToChannelBlocks(grouped_in.data() + g * gic4 * ih * iw * 4, planar_in.data() + g * gic * ih * iw,
                        static_cast<uint64_t>(ih * iw), static_cast<uint64_t>(gic));
      }
      in = grouped_in.data();
    }
    // Output goes straight into the blob when aligned, otherwise into the grouped buffer.
    float* group_out_base = in_place_out ? out : grouped_out.data();
    for (int64_t g = 0; g < group; ++g) {
      const float* group_in = in + g * gic4 * ih * iw * 4;
      float* group_out = group_out_base + g * goc4 * oh * ow * 4;
      const float* group_weights = weights + g * weight_group_step;
      // Columns are split into tiles of up to 14: ow 30 gives tiles of 14, 14 and 2.
      for (int64_t x0 = 0; x0 < ow; x0 += 14) {
        const int64_t tile = std::min<int64_t>(14, ow - x0);
        const int64_t width = (tile - 1) * sx + 1 + dx * (kw - 1);
        // src_x0 can be negative; window columns before input column 0 stay zero.
        const int64_t src_x0 = x0 * sx - pad_l;
        const int64_t col_begin = std::max<int64_t>(src_x0, 0);
        const int64_t col_end = std::min<int64_t>(src_x0 + width, iw);
        for (int64_t y = 0; y < oh; ++y) {
          const int64_t src_y0 = y * sy - pad_t;
          // This gives the same clipped kernel row range as in the three-channel variant: the
          // first and one-past-last kernel rows inside the input.
          const int64_t ky0 = std::max<int64_t>(0, (dy - src_y0 - 1) / dy);
          const int64_t ky1 = std::min<int64_t>(kh, (ih - src_y0 + dy - 1) / dy);
          // The window is zero wherever the tile reaches past the input: the padding.
          std::memset(window, 0, static_cast<size_t>(width * kh * gic4 * 4) * sizeof(float));
          if (col_begin < col_end) {
            for (int64_t z = 0; z < gic4; ++z) {
              for (int64_t ky = ky0; ky < ky1; ++ky) {
                const float* row = group_in + ((z * ih + src_y0 + ky * dy) * iw + col_begin) * 4;
                // The window is laid out as [input block z][kernel row][column][4 lanes].
                float* to = window + ((z * kh + ky) * width + (col_begin - src_x0)) * 4;
                std::memcpy(to, row, static_cast<size_t>((col_end - col_begin) * 4) * sizeof(float));
              }
            }
          }
          for (int64_t o = 0; o < goc4; ++o) {
            // Each output block starts at (o, y, x0), and its weights start o*gic4*kh*kw*16 floats
            // into the group's weights. All strides are in floats.
            ConvCommonKernel(group_out + ((o * oh + y) * ow + x0) * 4, window,
                             group_weights + o * gic4 * kh * kw * 16, tile, 4 * sx, gic4,
                             4 * width * kh, kw, kh, 4 * dx, 4 * width);
          }
        }
      }
    }
    // The reverse of the input path: each group is unpacked to planar order at its true channel
    // offset, then the whole output is repacked into the blob's blocks.
    if (!in_place_out) {
      for (int64_t g = 0; g < group; ++g) {
        FromChannelBlocks(planar_out.data() + g * goc * oh * ow, grouped_out.data() + g * goc4 * oh * ow * 4,
                          static_cast<uint64_t>(oh * ow), static_cast<uint64_t>(goc));
      }
      ToChannelBlocks(out, planar_out.data(), static_cast<uint64_t>(oh * ow), static_cast<uint64_t>(oc));
    }
  }
  // Bias and activation run after all batch items and groups are written.
  ApplyPostOperation(outputs);
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
