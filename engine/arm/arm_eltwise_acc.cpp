/*
 * Implements the ARM element-wise layers on NC4HW4 float data, four channels per float group. The
 * layers are addition with broadcasting, batch norm and scale as a per-channel multiply-add, relu,
 * the relu6 clamp, and a unary layer that applies op_ one group at a time. Static registrars enter
 * the accelerators and some layouts when the library loads. Each Init runs the base Init and then
 * prepares the layer's packed buffers (the constant addend, int8 scales, or scale and bias), which
 * DoForward only reads. Batch norm rebuilds its buffers in Reshape when the channel count grows.
 */
#include "engine/arm/arm_eltwise_acc.h"

#include <algorithm>
#include <cstring>

#include "engine/arm/arm_device.h"
#include "engine/core/data_type_utils.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"
#include "engine/model/base_layer.h"
#include "engine/model/model_interpreter.h"

namespace vekliveness {

namespace {

// Batch norm and scale share one accelerator class; batch norm, relu and relu6 also declare NC4HW4
// as a layout.
ArmAccRegistrar<ArmBatchNormLayerAcc> g_bn_acc(LAYER_BATCH_NORM);
ArmAccRegistrar<ArmReluLayerAcc> g_relu_acc(LAYER_RELU);
ArmAccRegistrar<ArmBatchNormLayerAcc> g_scale_acc(LAYER_SCALE);
ArmAccRegistrar<ArmAddLayerAcc> g_add_acc(LAYER_ADD);
ArmAccRegistrar<ArmRelu6LayerAcc> g_relu6_acc(LAYER_RELU6);
ArmLayoutRegistrar g_bn_layout(LAYER_BATCH_NORM, ExtendLayoutRecord(LAYER_BATCH_NORM, DATA_FORMAT_NC4HW4));
ArmLayoutRegistrar g_relu_layout(LAYER_RELU, ExtendLayoutRecord(LAYER_RELU, DATA_FORMAT_NC4HW4));
ArmLayoutRegistrar g_relu6_layout(LAYER_RELU6, ExtendLayoutRecord(LAYER_RELU6, DATA_FORMAT_NC4HW4));

// count floats: RawBuffer takes a byte size, so count x 4, relabelled as float.
RawBuffer ZeroFloats(int64_t count) {
  RawBuffer b(static_cast<int>(count * 4));
  b.RelabelType(DATA_TYPE_FLOAT);
  return b;
}

bool NonNegative(const DimsVector& d) {
  for (int v : d) {
    if (v < 0) return false;
  }
  return true;
}

}  // namespace

bool AddOperandsSupported(const DimsVector& d0, const DimsVector& d1, const DimsVector& out) {
  if (d0.size() != 4 || d1.size() != 4 || out.size() != 4) return false;
  if (!NonNegative(d0) || !NonNegative(d1)) return false;
  // The output is the element-wise larger of the operands' dims.
  for (size_t i = 0; i < 4; ++i) {
    if (std::max(d0[i], d1[i]) != out[i]) return false;
  }
  // Same plane size: the full operand is the one whose batch and channels match the output. The
  // other may equal it, have batch 1 (one image for every batch), or have batch 1 and one channel
  // (one value per plane position). Example with output {2, 8, 4, 4} and a full first operand: {1,
  // 8, 4, 4} and {1, 1, 4, 4} pass, {2, 1, 4, 4} fails.
  if (DimsVectorUtils::Equal(d0, d1, 2)) {
    const bool first_full = d0[0] == out[0] && d0[1] == out[1];
    const DimsVector& full = first_full ? d0 : d1;
    const DimsVector& other = first_full ? d1 : d0;
    if (full[0] != out[0] || full[1] != out[1]) return false;
    if (d0[0] == d1[0] && d0[1] == d1[1]) return true;
    if (d0[1] == d1[1]) return other[0] == 1;
    return other[0] == 1 && other[1] == 1;
  }
  // Different plane sizes: the full operand must equal the output. The other must be a single
  // value (one channel, count 1) or one value per channel (batch 1, the output's channels, a 1x1
  // plane). Example with output {2, 8, 4, 4}: {1, 1, 1, 1} and {1, 8, 1, 1} pass, {2, 8, 1, 1}
  // fails.
  const bool first_full = DimsVectorUtils::Equal(d0, out, 1);
  const DimsVector& full = first_full ? d0 : d1;
  const DimsVector& bd = first_full ? d1 : d0;
  if (full != out) return false;
  if (bd[1] == 1) return DimsVectorUtils::Count(bd) == 1;
  return bd[0] == 1 && bd[1] == out[1] && bd[2] * bd[3] == 1;
}

// Adds two operands into out under the shapes AddOperandsSupported accepts, swapping first so that
// p0 names the full-size operand. out may be the same buffer as the full operand, because each
// group is read before it is written at the same index.
void _operator_add(float* out, const float* in0, const float* in1, const DimsVector& dims0,
                   const DimsVector& dims1) {
  const float* p0 = in0;
  const float* p1 = in1;
  int dims[4];
  for (size_t i = 0; i < 4; ++i) dims[i] = std::max(dims0[i], dims1[i]);
  // type 1 is a scalar addend and type 2 one addend value per channel. Type 3 means the same plane
  // size, with the addend per element, per batch image or per plane position.
  int type = 0;
  if (DimsVectorUtils::Equal(dims0, dims1, 2)) {
    type = 3;
    if (!(dims0[0] == dims[0] && dims0[1] == dims[1])) std::swap(p0, p1);
  } else {
    const bool first_full = dims0[1] == dims[1] && dims0[2] == dims[2] && dims0[3] == dims[3];
    const DimsVector& bd = first_full ? dims1 : dims0;
    if (!first_full) std::swap(p0, p1);
    type = bd[1] == 1 ? 1 : 2;
  }
  // G channel groups of four, HW pixels per plane and P groups of four floats per batch image;
  // each loop index i is one group of four floats in the output.
  const int64_t G = CeilDiv(dims[1], 4);
  const int64_t HW = int64_t(dims[2]) * dims[3];
  const int64_t P = G * HW;
  const int64_t N = dims[0];
  switch (type) {
    case 1: {
      // The scalar sits at p1[0] and is spread over all four lanes.
      const FourLaneFloat b(p1[0]);
      for (int64_t i = 0; i < P * N; ++i) {
        FourLaneFloat::toFloats(out + 4 * i, FourLaneFloat::fromFloats(p0 + 4 * i) + b);
      }
      break;
    }
    case 2:
      for (int64_t i = 0; i < P * N; ++i) {
        // Batch b and channel group g of index i; the per-channel addend holds four floats per
        // group. Example: G = 2, HW = 3, i = 7 gives b = 1 and g = 7 / 3 - 2 = 0.
        const int64_t b = i / (HW * G);
        const int64_t g = i / HW - b * G;
        FourLaneFloat::toFloats(out + 4 * i, FourLaneFloat::fromFloats(p0 + 4 * i) +
                                                 FourLaneFloat::fromFloats(p1 + 4 * g));
      }
      break;
    case 3:
      if (dims0[0] == dims1[0] && dims0[1] == dims1[1]) {
        for (int64_t i = 0; i < P * N; ++i) {
          FourLaneFloat::toFloats(out + 4 * i, FourLaneFloat::fromFloats(p0 + 4 * i) +
                                                   FourLaneFloat::fromFloats(p1 + 4 * i));
        }
      } else if (dims0[1] == dims1[1]) {
        // Batch-1 addend: every batch reuses the addend's single image, indexed by k within the
        // image.
        for (int64_t b = 0; b < N; ++b) {
          for (int64_t k = 0; k < P; ++k) {
            const int64_t i = b * P + k;
            FourLaneFloat::toFloats(out + 4 * i, FourLaneFloat::fromFloats(p0 + 4 * i) +
                                                     FourLaneFloat::fromFloats(p1 + 4 * k));
          }
        }
      } else {
        // One channel and batch 1: the value for plane position k % HW sits in lane 0 of its group
        // and is spread over all four lanes of every channel group.
        for (int64_t b = 0; b < N; ++b) {
          for (int64_t k = 0; k < P; ++k) {
            const int64_t i = b * P + k;
            FourLaneFloat::toFloats(out + 4 * i, FourLaneFloat::fromFloats(p0 + 4 * i) +
                                                     FourLaneFloat(p1[(k % HW) * 4]));
          }
        }
      }
      break;
    default:
      VEK_LOGE("Error: invalid add type\n");
      break;
  }
}

Status ArmAddLayerAcc::Init(Context* context, LayerParam* param, LayerResource* resource,
                            const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  Status status = ArmLayerAcc::Init(context, param, resource, inputs, outputs);
  if (status != VEK_OK) return status;
  return PrepareBuffers(inputs, outputs);
}

Status ArmAddLayerAcc::PrepareBuffers(const std::vector<Blob*>& inputs,
                                      const std::vector<Blob*>& outputs) {
  // Int8 scales are prepared once, only while the first scale buffer is still empty.
  if (inputs[0]->GetBlobDesc().data_type == DATA_TYPE_INT8 && input0_int8_scale_.StoredBytes() == 0) {
    Status status = PrepareInt8Scales(inputs, outputs);
    if (status != VEK_OK) return status;
  }
  auto* resource = dynamic_cast<EltwiseLayerResource*>(resource_);
  // The constant is packed once, and only when the resource is an eltwise resource; without one
  // the layer adds blobs only.
  if (broadcast_.StoredBytes() != 0 || !resource) return Status(VEK_OK, "OK");

  const DimsVector& d = outputs[0]->GetBlobDesc().dims;
  const Status unsupported(VEKERR_UNSUPPORTED, "Error: unsupported broadcast type");
  if (d.size() != 4) return unsupported;
  // The constant's dims, classified as the shape rule classifies them; the kernel
  // covers a scalar, one value per channel, one per plane position and one per
  // element of an image.
  DimsVector bdims;
  Status status = ConstantOperandDims(inputs[0]->GetBlobDesc().dims, resource->constant, &bdims);
  // More than four dims are refused. Fewer are padded with leading 1s, so the constant lines up
  // with the output's trailing dims.
  if (status != VEK_OK || bdims.size() > 4) return unsupported;
  while (bdims.size() < 4) bdims.insert(bdims.begin(), 1);
  const bool channels = bdims[1] == d[1], plane = bdims[2] == d[2] && bdims[3] == d[3];
  const bool one_channel = bdims[1] == 1, one_position = bdims[2] == 1 && bdims[3] == 1;
  // Example with output {1, 8, 4, 4}: {1, 8, 1, 1}, {1, 1, 4, 4}, {1, 8, 4, 4} and {1, 1, 1, 1}
  // are packed; a batch other than 1 or a plane of another size is refused.
  if (bdims[0] != 1 || !((one_channel || channels) && (one_position || plane))) return unsupported;
  RawBuffer source;
  status = ConvertHalfHandle(resource->constant, &source);
  if (status != VEK_OK) return status;
  // After the half-to-float conversion the values must be float and exactly as many as the dims
  // count, because the loop below reads every one of them.
  if (source.ElementKind() != DATA_TYPE_FLOAT || !source.GetData<float>() ||
      source.ElementTotal() != DimsVectorUtils::Count(bdims)) {
    return unsupported;
  }
  const int64_t c = bdims[1];
  const int64_t hw = int64_t(bdims[2]) * bdims[3];
  RawBuffer packed = ZeroFloats(RoundUp4(c) * hw);
  if (!packed.GetData<float>()) return Status(VEKERR_PARAM_ERR, "broadcast operand allocation failed");
  const float* src = source.GetData<float>();
  float* dst = packed.GetData<float>();
  for (int64_t ch = 0; ch < c; ++ch) {
    // Planar C x HW values go to NC4HW4: channel ch at position j lands in block ch / 4, slot j,
    // lane ch % 4. Example: c = 6, hw = 2, ch = 5, j = 1 gives dst[8 + 4 + 1] = dst[13] of 16
    // floats. A single channel uses lane 0, where _operator_add reads it.
    for (int64_t j = 0; j < hw; ++j) dst[(ch / 4) * 4 * hw + j * 4 + (ch % 4)] = src[ch * hw + j];
  }
  broadcast_ = packed;
  broadcast_dims_ = bdims;
  return Status(VEK_OK, "OK");
}

Status ArmAddLayerAcc::PrepareInt8Scales(const std::vector<Blob*>& inputs,
                                         const std::vector<Blob*>& outputs) {
  // Per output channel i: the inputs' scales and the reciprocal of the output's,
  // each at k = 0 when the first input has a single scale, else at k = i. A single
  // int8 input added to a constant has no second scales: that buffer stays zero.
  const RawBuffer* first = BlobInt8Scales(inputs[0]);
  const RawBuffer* second = inputs.size() > 1 ? BlobInt8Scales(inputs[1]) : nullptr;
  const RawBuffer* output = BlobInt8Scales(outputs[0]);
  if (!first || !output || (inputs.size() > 1 && !second)) {
    return Status(VEKERR_NULL_PARAM, "int8 blob has no scales");
  }
  const int64_t c = DimsFunctionUtils::GetDim(outputs[0]->GetBlobDesc().dims, 1);
  const int64_t n = first->ElementTotal();
  const int64_t needed = n == 1 ? 1 : c;
  // With a single scale on the first input every channel reads index 0, so one value suffices.
  // Otherwise the first input's, any second input's and the output's scales must each reach c
  // entries.
  if (c < 0 || first->ElementTotal() < needed || output->ElementTotal() < needed ||
      (second && second->ElementTotal() < needed)) {
    return Status(VEKERR_PARAM_ERR, "int8 scales do not cover the channels");
  }
  RawBuffer in0 = ZeroFloats(RoundUp4(c)), in1 = ZeroFloats(RoundUp4(c)), out = ZeroFloats(RoundUp4(c));
  float* d0 = in0.GetData<float>();
  float* d1 = in1.GetData<float>();
  float* dout = out.GetData<float>();
  // With zero channels nothing is written, so missing buffers are not an error then.
  if (c > 0 && (!d0 || !d1 || !dout)) return Status(VEKERR_PARAM_ERR, "int8 scale allocation failed");
  for (int64_t i = 0; i < c; ++i) {
    const int64_t k = n == 1 ? 0 : i;
    d0[i] = first->GetData<float>()[k];
    if (second) d1[i] = second->GetData<float>()[k];
    // The output scale is stored as its reciprocal, computed in double and narrowed to float.
    dout[i] = static_cast<float>(1.0 / static_cast<double>(output->GetData<float>()[k]));
  }
  input0_int8_scale_ = in0;
  input1_int8_scale_ = in1;
  output_int8_scale_ = out;
  return Status(VEK_OK, "OK");
}

Status ArmAddLayerAcc::DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  auto* resource = dynamic_cast<EltwiseLayerResource*>(resource_);
  // Fewer than two inputs is allowed only for one input with an eltwise resource, the
  // blob-plus-constant form.
  if (inputs.size() < 2 && !(inputs.size() == 1 && resource)) {
    VEK_LOGE("Error: ArmAddLayerAcc invalid inputs count\n");
    return Status(VEKERR_LAYER_ERR, "ArmAddLayerAcc invalid inputs count");
  }
  // Operand k: its data and dims. A single blob input is added to the stored
  // constant that Init packed, and is read with the output's dims.
  const bool with_constant = inputs.size() == 1 && broadcast_.StoredBytes() > 0;
  // One input with no packed constant leaves a single operand and is refused below.
  const size_t operands = with_constant ? 2 : inputs.size();
  if (operands < 2) {
    VEK_LOGE("Error: invalid inputs count\n");
    return Status(VEKERR_LAYER_ERR, "Add layer's inputs size must >= 2");
  }
  const DimsVector& out_dims = outputs[0]->GetBlobDesc().dims;
  // In the constant form the input is read with the output's dims, so the two must be equal.
  if (with_constant && inputs[0]->GetBlobDesc().dims != out_dims) {
    return Status(VEKERR_LAYER_ERR, "Error: operands could not be broadcast together with wrong shape");
  }
  auto data = [&](size_t k) -> const float* {
    return with_constant && k == 1 ? broadcast_.GetData<float>() : BlobFloats(inputs[k]);
  };
  auto dims = [&](size_t k) -> const DimsVector& {
    if (with_constant) return k == 1 ? broadcast_dims_ : out_dims;
    return inputs[k]->GetBlobDesc().dims;
  };
  if (outputs[0]->GetBlobDesc().data_type != DATA_TYPE_FLOAT) {
    VEK_LOGE("Error: layer acc dont support datatype: %d\n",
             static_cast<int>(outputs[0]->GetBlobDesc().data_type));
    return Status(VEKERR_LAYER_ERR, "");
  }
  float* out = BlobFloats(outputs[0]);
  // Every operand pair is checked before the kernel reads it.
  for (size_t k = 0; k < operands; ++k) {
    if (!data(k)) return Status(VEKERR_LAYER_ERR, "Add operand has no data");
    // The first pair is checked as given. From the third operand on, the left side is the running
    // sum already in out, with the output's dims.
    if (k > 0 && !AddOperandsSupported(k == 1 ? dims(0) : out_dims, dims(k), out_dims)) {
      return Status(VEKERR_LAYER_ERR,
                    "Error: operands could not be broadcast together with wrong shape");
    }
  }
  if (!out) return Status(VEKERR_LAYER_ERR, "Add output has no data");
  // The first two operands are summed into out, then each further operand is added in place onto
  // out. Because out has the output's dims, _operator_add keeps it as the full operand.
  _operator_add(out, data(0), data(1), dims(0), dims(1));
  for (size_t k = 2; k < operands; ++k) _operator_add(out, out, data(k), out_dims, dims(k));
  return Status(VEK_OK, "OK");
}

Status ArmBatchNormLayerAcc::Init(Context* context, LayerParam* param, LayerResource* resource,
                                  const std::vector<Blob*>& inputs,
                                  const std::vector<Blob*>& outputs) {
  Status status = ArmLayerAcc::Init(context, param, resource, inputs, outputs);
  if (status != VEK_OK) return status;
  return PrepareScaleBias(inputs, outputs);
}

Status ArmBatchNormLayerAcc::PrepareScaleBias(const std::vector<Blob*>& inputs,
                                              const std::vector<Blob*>& outputs) {
  // Batch norm and scale layers alike must carry a BatchNormLayerResource; any other resource is
  // refused.
  auto* resource = dynamic_cast<BatchNormLayerResource*>(resource_);
  if (!resource) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  RawBuffer scale, bias;
  Status status = ConvertHalfHandle(resource->scale, &scale);
  if (status != VEK_OK) return status;
  status = ConvertHalfHandle(resource->bias, &bias);
  if (status != VEK_OK) return status;
  // Scale and bias are float values, one shared or one per channel; anything
  // shorter would be read past its end.
  if (scale.ElementKind() != DATA_TYPE_FLOAT || scale.StoredBytes() < 4 || !scale.GetData<char>() ||
      (bias.StoredBytes() > 0 && bias.ElementKind() != DATA_TYPE_FLOAT)) {
    return Status(VEKERR_PARAM_ERR, "batch norm scale or bias is invalid");
  }
  // One scale value applies to every channel. The shared form keeps one slot and
  // needs at most one bias; biases per channel give every channel its slot.
  const int64_t e = 4;
  // Counts are bytes / 4 after conversion. shared_channel_ holds for exactly one scale and at most
  // one bias, e.g. scale {0.5} with bias {1}. One scale with eight biases is the per-channel form,
  // with the scale copied into every channel.
  const int64_t scales = scale.StoredBytes() / e, biases = bias.StoredBytes() / e;
  shared_channel_ = scales == 1 && biases <= 1;
  // Half input returns after setting shared_channel_: no float buffers are built, and DoForward
  // refuses non-float input.
  if (inputs[0]->GetBlobDesc().data_type == DATA_TYPE_HALF) return Status(VEK_OK, "OK");
  const int64_t c = DimsFunctionUtils::GetDim(outputs[0]->GetBlobDesc().dims, 1);
  const int64_t count = shared_channel_ ? 1 : c;
  const int64_t slots = shared_channel_ ? 1 : RoundUp4(c);
  // A single scale covers any channel count. Otherwise the scales, and any biases, must reach
  // count values, or the copies below would read past their end.
  if ((scales != 1 && scales < count) || (biases > 0 && biases < count)) {
    return Status(VEKERR_PARAM_ERR, "batch norm scale or bias is shorter than the channels");
  }
  // Each buffer is built only while empty; Reshape empties both to force a rebuild.
  if (scale_buffer_.StoredBytes() == 0) {
    RawBuffer b = ZeroFloats(slots);
    float* k = b.GetData<float>();
    if (!k && slots > 0) return Status(VEKERR_PARAM_ERR, "batch norm scale allocation failed");
    for (int64_t i = 0; i < count; ++i) k[i] = scale.GetData<float>()[scales == 1 ? 0 : i];
    scale_buffer_ = b;
  }
  if (bias_buffer_.StoredBytes() == 0) {
    RawBuffer b = ZeroFloats(slots);
    if (!b.GetData<char>() && slots > 0) return Status(VEKERR_PARAM_ERR, "batch norm bias allocation failed");
    // Bias bytes are copied for count channels only; without bias values nothing is copied, and
    // slots past count are never written.
    if (count > 0 && biases > 0 && bias.GetData<char>()) {
      std::memcpy(b.GetData<char>(), bias.GetData<char>(), static_cast<size_t>(count * e));
    }
    bias_buffer_ = b;
  }
  // channels_ records how many channels the buffers cover (1 in the shared form); Reshape and
  // DoForward compare the blob's channels with it.
  channels_ = count;
  return Status(VEK_OK, "OK");
}

Status ArmBatchNormLayerAcc::Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  Status status = ArmLayerAcc::Reshape(inputs, outputs);
  if (status != VEK_OK) return status;
  // More channels than the buffers hold: made again from the stored values, which
  // must cover the new count as they had to at initialisation.
  const int64_t c = DimsFunctionUtils::GetDim(outputs[0]->GetBlobDesc().dims, 1);
  // The shared form covers any channel count, and fewer channels reuse the larger buffers. Empty
  // buffers, such as those the half-input path leaves, are always rebuilt.
  if (scale_buffer_.StoredBytes() == 0 || (!shared_channel_ && c > channels_)) {
    scale_buffer_ = RawBuffer();
    bias_buffer_ = RawBuffer();
    return PrepareScaleBias(inputs, outputs);
  }
  return Status(VEK_OK, "OK");
}

Status ArmBatchNormLayerAcc::DoForward(const std::vector<Blob*>& inputs,
                                       const std::vector<Blob*>& outputs) {
  if (inputs[0]->GetBlobDesc().data_type != DATA_TYPE_FLOAT) return Status(VEKERR_LAYER_ERR, "");
  const DimsVector& in_dims = inputs[0]->GetBlobDesc().dims;
  const DimsVector& out_dims = outputs[0]->GetBlobDesc().dims;
  const int64_t g_in = CeilDiv(DimsFunctionUtils::GetDim(in_dims, 1), 4);
  const int64_t g_out = CeilDiv(DimsFunctionUtils::GetDim(out_dims, 1), 4);
  const int64_t hw_in = DimsVectorUtils::Count(in_dims, 2);
  const int64_t hw_out = DimsVectorUtils::Count(out_dims, 2);
  const int64_t n = DimsFunctionUtils::GetDim(out_dims, 0);
  const float* src = BlobFloats(inputs[0]);
  float* dst = BlobFloats(outputs[0]);
  const float* k = scale_buffer_.GetData<float>();
  const float* b = bias_buffer_.GetData<float>();
  // The output may be smaller than the input in channel groups, plane size and batch, since each
  // side is indexed with its own strides; a smaller input is refused.
  if (!src || !dst || !k || !b || g_out > g_in || hw_out > hw_in ||
      n > DimsFunctionUtils::GetDim(in_dims, 0) ||
      (!shared_channel_ && DimsFunctionUtils::GetDim(out_dims, 1) > channels_)) {
    return Status(VEKERR_LAYER_ERR, "batch norm blobs do not match");
  }
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t z = 0; z < g_out; ++z) {
      // Per group: four per-channel scales and biases, or the single shared pair spread over all
      // lanes. Each output lane is the bias plus the input times the scale.
      const FourLaneFloat kk = shared_channel_ ? FourLaneFloat(k[0]) : FourLaneFloat::fromFloats(k + 4 * z);
      const FourLaneFloat bb = shared_channel_ ? FourLaneFloat(b[0]) : FourLaneFloat::fromFloats(b + 4 * z);
      for (int64_t s = 0; s < hw_out; ++s) {
        FourLaneFloat acc = bb;
        FourLaneFloat::accumulateProduct(acc, FourLaneFloat::fromFloats(src + ((i * g_in + z) * hw_in + s) * 4), kk);
        FourLaneFloat::toFloats(dst + ((i * g_out + z) * hw_out + s) * 4, acc);
      }
    }
  }
  return Status(VEK_OK, "OK");
}

Status ArmReluLayerAcc::DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  if (inputs[0]->GetBlobDesc().data_type != DATA_TYPE_FLOAT) return Status(VEKERR_LAYER_ERR, "");
  const DimsVector& d = outputs[0]->GetBlobDesc().dims;
  // The input is read with the output's dims.
  if (inputs[0]->GetBlobDesc().dims != d) return Status(VEKERR_LAYER_ERR, "input and output dims differ");
  // Float count of the padded NC4HW4 tensor, batch x RoundUp4(C) x plane, always a multiple of 4.
  // Example: {1, 3, 2, 2} gives 16 floats in four groups, padding lanes included.
  const int64_t count = DimsFunctionUtils::GetDim(d, 0) * RoundUp4(DimsFunctionUtils::GetDim(d, 1)) *
                        DimsVectorUtils::Count(d, 2);
  const float* src = BlobFloats(inputs[0]);
  float* dst = BlobFloats(outputs[0]);
  if (!src || !dst) return Status(VEKERR_LAYER_ERR, "relu blobs have no data");
  const FourLaneFloat zero(0.f);
  for (int64_t i = 0; i < count; i += 4) {
    FourLaneFloat::toFloats(dst + i, FourLaneFloat::larger(FourLaneFloat::fromFloats(src + i), zero));
  }
  return Status(VEK_OK, "OK");
}

FourLaneFloat arm_relu6_operator::Apply(const FourLaneFloat& v) {
  // Clamps each lane to [0, 6]: the larger of 0 and the value, then the smaller of 6 and that.
  return FourLaneFloat::smaller(FourLaneFloat(6.f), FourLaneFloat::larger(FourLaneFloat(0.f), v));
}

Status ArmUnaryLayerAcc::Init(Context* context, LayerParam* param, LayerResource* resource,
                              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  Status status = ArmLayerAcc::Init(context, param, resource, inputs, outputs);
  if (status != VEK_OK) return status;
  // The operator is initialised from the layer param only after the base Init succeeds.
  return op_->Init(param);
}

bool ArmUnaryLayerAcc::ComputesInDataType(DataType t) {
  return t == DATA_TYPE_FLOAT || t == DATA_TYPE_HALF || t == DATA_TYPE_BFP16;
}

Status ArmUnaryLayerAcc::DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  if (inputs[0]->GetBlobDesc().data_type != DATA_TYPE_FLOAT) return Status(VEKERR_LAYER_ERR, "");
  const DimsVector& d = outputs[0]->GetBlobDesc().dims;
  // The input is read with the output's dims.
  if (inputs[0]->GetBlobDesc().dims != d) return Status(VEKERR_LAYER_ERR, "input and output dims differ");
  const int64_t count = DimsFunctionUtils::GetDim(d, 0) * RoundUp4(DimsFunctionUtils::GetDim(d, 1)) *
                        DimsVectorUtils::Count(d, 2);
  const int64_t groups = CeilDiv(count, 4);
  const float* src = BlobFloats(inputs[0]);
  float* dst = BlobFloats(outputs[0]);
  if (!src || !dst) return Status(VEKERR_LAYER_ERR, "unary blobs have no data");
  // PRECISION_HIGH selects Apply; any other precision, or no context at all, uses ApplyFast.
  const bool high = context_ && context_->RequestedPrecision() == PRECISION_HIGH;
  for (int64_t g = 0; g < groups; ++g) {
    const FourLaneFloat v = FourLaneFloat::fromFloats(src + 4 * g);
    FourLaneFloat::toFloats(dst + 4 * g, high ? op_->Apply(v) : op_->ApplyFast(v));
  }
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
