/*
 * Joins two or more blobs along one axis on the ARM device. DoForward sends int8 blobs to ExecInt8
 * and float or bfp16 blobs, by layout, to ExecNchw or ExecNC4HW4. Each of these checks the shapes
 * with ShapesFit before copying. Blocked data joined on channels is either appended per image,
 * when the channel counts allow it, or repacked through an ARM scratch buffer. Other axes go
 * through ConcatBlocked, which walks the blocked dims without building them, and int8 values are
 * rescaled only when every blob has one scale.
 */
#include "engine/arm/arm_concat_acc.h"

#include <cstring>

#include "engine/arm/arm_context.h"
#include "engine/arm/arm_device.h"
#include "engine/arm/packers.h"
#include "engine/core/data_type_utils.h"
#include "engine/core/saturate.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"
#include "engine/model/model_interpreter.h"
#include "vistrel_neon.h"

namespace vekliveness {

namespace {

// Registered at static initialization, so the layer is offered for both the blocked NC4HW4 and the
// planar NCHW layout.
ArmAccRegistrar<ArmConcatLayerAcc> g_concat_acc(LAYER_CONCAT);
ArmLayoutRegistrar g_concat_layout_blocks(LAYER_CONCAT, ExtendLayoutRecord(LAYER_CONCAT, DATA_FORMAT_NC4HW4));
ArmLayoutRegistrar g_concat_layout_planar(LAYER_CONCAT, ExtendLayoutRecord(LAYER_CONCAT, DATA_FORMAT_NCHW));

// The range is clipped to d's rank, and an empty range gives 1; for {2, 6, 3, 5}, from 2 to 4
// gives 15.
int64_t ProductFrom(const DimsVector& d, size_t from, size_t to) {
  int64_t p = 1;
  for (size_t i = from; i < to && i < d.size(); ++i) p *= d[i];
  return p;
}

// The inputs must agree with the output on every dim but the axis and fill the
// output's axis exactly; the copies below rely on it.
bool ShapesFit(const std::vector<Blob*>& inputs, const DimsVector& out, int axis) {
  // Example: output {1, 6, 4, 4} on axis 1 fits inputs {1, 2, 4, 4} and {1, 4, 4, 4}, since 2 + 4
  // = 6. An input with no data pointer, another rank or a negative dim is refused.
  if (axis < 0 || axis >= static_cast<int>(out.size())) return false;
  int64_t sum = 0;
  for (Blob* in : inputs) {
    const DimsVector& d = in->GetBlobDesc().dims;
    if (d.size() != out.size() || !BlobFloats(in)) return false;
    for (size_t i = 0; i < d.size(); ++i) {
      if (d[i] < 0 || (static_cast<int>(i) != axis && d[i] != out[i])) return false;
    }
    sum += d[static_cast<size_t>(axis)];
  }
  return sum == out[static_cast<size_t>(axis)];
}

// Chosen when every input but the last has a multiple of 4 channels, so each input image is whole
// blocks and can be appended. With 4 and 6 channels the copies are 4hw and 8hw floats, which fill
// the output's 12hw (round_up(10, 4) = 12).
void ConcatChannelC4(Blob* output, const std::vector<Blob*>& inputs) {
  const DimsVector& od = output->GetBlobDesc().dims;
  const int64_t hw = DimsVectorUtils::Count(od, 2);
  float* out = BlobFloats(output);
  for (int64_t b = 0; b < od[0]; ++b) {
    float* dst = out + b * hw * RoundUp4(od[1]);
    for (Blob* in : inputs) {
      const int64_t count = hw * RoundUp4(in->GetBlobDesc().dims[1]);
      std::memcpy(dst, BlobFloats(in) + b * count, static_cast<size_t>(count) * 4);
      dst += count;
    }
  }
}

// Per image, each input's c x hw values go planar into scratch one after another. The whole
// scratch is then written in blocks to the output image at stride hw x round_up(od[1], 4).
void ConcatChannel(Blob* output, const std::vector<Blob*>& inputs, float* scratch) {
  const DimsVector& od = output->GetBlobDesc().dims;
  const int64_t hw = DimsVectorUtils::Count(od, 2);
  float* out = BlobFloats(output);
  for (int64_t b = 0; b < od[0]; ++b) {
    float* pos = scratch;
    for (Blob* in : inputs) {
      const int64_t c = in->GetBlobDesc().dims[1];
      FromChannelBlocks(pos, BlobFloats(in) + b * hw * RoundUp4(c), static_cast<uint64_t>(hw),
                        static_cast<uint64_t>(c));
      pos += c * hw;
    }
    ToChannelBlocks(out + b * hw * RoundUp4(od[1]), scratch, static_cast<uint64_t>(hw),
                    static_cast<uint64_t>(od[1]));
  }
}

// Product of dims [from, to) of the blocked form of d, without building it:
// NC4HW4 is {N, ceil(C/4), H, W, ..., 4}; NHWC4 is {N, H, W, ..., C rounded up to 4}.
int64_t BlockedProduct(const DimsVector& d, size_t from, size_t to, bool channels_last) {
  // NC4HW4 has one dim more than d and NHWC4 the same count. For d = {2, 6, 3, 5}, NC4HW4 is {2,
  // 2, 3, 5, 4}, so [2, 5) gives 60; NHWC4 is {2, 3, 5, 8}, so [1, 4) gives 120.
  const size_t rank = channels_last ? d.size() : d.size() + 1;
  auto dim = [&](size_t i) -> int64_t {
    if (i == 0) return d[0];
    if (channels_last) return i + 1 < rank ? d[i + 1] : RoundUp4(d[1]);
    if (i == 1) return CeilDiv(d[1], 4);
    return i < d.size() ? d[i] : 4;
  };
  int64_t p = 1;
  for (size_t i = from; i < to && i < rank; ++i) p *= dim(i);
  return p;
}

// Joins along the batch, height or width axis: for each position of the dims
// before the axis, every input's block of the dims from the axis on, in turn.
template <typename T, typename Move>
void ConcatBlocked(Blob* output, const std::vector<Blob*>& inputs, size_t axis, bool channels_last,
                   Move move) {
  const DimsVector& od = output->GetBlobDesc().dims;
  // The end od.size() + 1 reaches the last blocked dim in either layout, because the product stops
  // at the rank. Example: NC4HW4 output {1, 8, 5, 3} on height with inputs of height 2 and 3 gives
  // outer 2, input blocks 24 and 36, and an output block of 60.
  const int64_t outer = BlockedProduct(od, 0, axis, channels_last);
  const int64_t inner_out = BlockedProduct(od, axis, od.size() + 1, channels_last);
  T* out = reinterpret_cast<T*>(BlobFloats(output));
  for (int64_t j = 0; j < outer; ++j) {
    T* dst = out + j * inner_out;
    for (Blob* in : inputs) {
      const DimsVector& d = in->GetBlobDesc().dims;
      const int64_t inner = BlockedProduct(d, axis, d.size() + 1, channels_last);
      move(dst, reinterpret_cast<const T*>(BlobFloats(in)) + j * inner, inner, in);
      dst += inner;
    }
  }
}

// In NC4HW4 the batch, height and width dims keep their index in the blocked form, so the axis is
// passed unchanged.
void ConcatAxis(Blob* output, const std::vector<Blob*>& inputs, int axis) {
  ConcatBlocked<float>(output, inputs, static_cast<size_t>(axis), false,
                       [](float* dst, const float* src, int64_t n, Blob*) {
                         std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(float));
                       });
}

int8_t* BlobBytes(Blob* blob) { return reinterpret_cast<int8_t*>(BlobFloats(blob)); }

// Moves n int8 values of `input` to the output: converted to the output's scale
// when `output_scale` is given, else copied unchanged.
void MoveInt8(int8_t* dst, const int8_t* src, int64_t n, Blob* input, const float* output_scale) {
  if (!output_scale) {
    std::memcpy(dst, src, static_cast<size_t>(n));
    return;
  }
  // The ratio is input scale over output scale: an input of 0.02 and an output of 0.04 give 0.5,
  // so 100 becomes 50.
  RescaleInt8(dst, src, BlobInt8Scales(input)->GetData<float>()[0] / *output_scale, n);
}

void ConcatChannelInt8(Blob* output, const std::vector<Blob*>& inputs, const float* output_scale) {
  const DimsVector& od = output->GetBlobDesc().dims;
  const int64_t hw = DimsVectorUtils::Count(od, 2);
  const int64_t c_out = RoundUp4(od[1]);
  int8_t* out = BlobBytes(output);
  for (int64_t b = 0; b < od[0]; ++b) {
    int64_t offset = 0;
    for (Blob* in : inputs) {
      const int64_t c = in->GetBlobDesc().dims[1];
      const int64_t c4 = RoundUp4(c);
      const int8_t* src = BlobBytes(in);
      // Input pixels hold round_up(c, 4) lanes and output pixels c_out. Only the c real channels
      // move, and offset grows by c, so with inputs of 3 and 5 channels the second lands in lanes
      // 3..7.
      for (int64_t j = 0; j < hw; ++j) {
        MoveInt8(out + b * hw * c_out + offset + j * c_out, src + b * c4 * hw + j * c4, c, in,
                 output_scale);
      }
      offset += c;
    }
  }
}

void ConcatAxisInt8(Blob* output, const std::vector<Blob*>& inputs, int axis, const float* output_scale) {
  // Height and width map to positions 1 and 2; the batch axis appends whole images.
  ConcatBlocked<int8_t>(output, inputs, axis == 0 ? 0 : static_cast<size_t>(axis - 1), true,
                        [output_scale](int8_t* dst, const int8_t* src, int64_t n, Blob* in) {
                          MoveInt8(dst, src, n, in, output_scale);
                        });
}

}  // namespace

void RescaleInt8(int8_t* dst, const int8_t* src, float ratio, int64_t n) {
  const float32x4_t r = vdupq_n_f32(ratio);
  int64_t i = 0;
  // Fewer than 8 values skip this loop. The narrowing saturates twice, first to 16 bits and then
  // to 8.
  for (; i + 8 <= n; i += 8) {
    const int16x8_t wide = vmovl_s8(vld1_s8(src + i));
    const float32x4_t lo = vmulq_f32(vcvtq_f32_s32(vmovl_s16(vget_low_s16(wide))), r);
    const float32x4_t hi = vmulq_f32(vcvtq_f32_s32(vmovl_s16(vget_high_s16(wide))), r);
    const int16x8_t narrow = vcombine_s16(vqmovn_s32(vcvtaq_s32_f32(lo)), vqmovn_s32(vcvtaq_s32_f32(hi)));
    vst1_s8(dst + i, vqmovn_s16(narrow));
  }
  for (; i < n; ++i) dst[i] = SaturateFloatToInt8(static_cast<float>(src[i]) * ratio);
}

bool AllPerTensorScales(const std::vector<Blob*>& inputs) {
  for (Blob* in : inputs) {
    const RawBuffer* scales = BlobInt8Scales(in);
    if (!scales || scales->ElementTotal() != 1) return false;
  }
  return true;
}

// Example: {1, 6, 3, 5} becomes {1, 2, 3, 5, 4}; a rank below 2 comes back unchanged.
DimsVector DimsToNC4HW4(const DimsVector& dims) {
  DimsVector d;
  if (dims.size() < 2) return dims;
  d.push_back(dims[0]);
  d.push_back(CeilDiv(dims[1], 4));
  for (size_t i = 2; i < dims.size(); ++i) d.push_back(dims[i]);
  d.push_back(4);
  return d;
}

// Example: {1, 6, 3, 5} becomes {1, 3, 5, 8}.
DimsVector DimsToNHWC4(const DimsVector& dims) {
  DimsVector d;
  if (dims.size() < 2) return dims;
  d.push_back(dims[0]);
  for (size_t i = 2; i < dims.size(); ++i) d.push_back(dims[i]);
  d.push_back(RoundUp(dims[1], 4));
  return d;
}

Status ArmConcatLayerAcc::DoForward(const std::vector<Blob*>& inputs,
                                    const std::vector<Blob*>& outputs) {
  if (inputs.size() < 2) {
    VEK_LOGE("Error: invalid inputs count\n");
    return Status(VEKERR_LAYER_ERR, "Concat layer's inputs size must >= 2");
  }
  const BlobDesc& desc = inputs[0]->GetBlobDesc();
  // The data type is tested before the format, so every int8 layout goes to ExecInt8, and NC8HW8
  // float data takes the NC4HW4 path as well.
  if (desc.data_type == DATA_TYPE_INT8) return ExecInt8(inputs, outputs);
  if (desc.data_type != DATA_TYPE_FLOAT && desc.data_type != DATA_TYPE_BFP16) {
    return Status(VEKERR_LAYER_ERR, "Unsupported data type in concat");
  }
  if (desc.data_format == DATA_FORMAT_NCHW) return ExecNchw(inputs, outputs);
  if (desc.data_format == DATA_FORMAT_NC4HW4 || desc.data_format == DATA_FORMAT_NC8HW8) {
    return ExecNC4HW4(inputs, outputs);
  }
  return Status(VEKERR_LAYER_ERR, "Unsupported data format in concat");
}

Status ArmConcatLayerAcc::ExecNchw(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  auto* param = dynamic_cast<ConcatLayerParam*>(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  const DimsVector& dims = inputs[0]->GetBlobDesc().dims;
  const int a = param->axis;
  if (a < 0 || a >= static_cast<int>(dims.size())) {
    VEK_LOGE("Error: Concat layer param invalid\n");
    return Status(VEKERR_PARAM_ERR, "Concat layer param invalid");
  }
  const DimsVector& od = outputs[0]->GetBlobDesc().dims;
  if (!ShapesFit(inputs, od, a) || !BlobFloats(outputs[0])) {
    return Status(VEKERR_LAYER_ERR, "Concat inputs do not fit the output");
  }
  const size_t axis = static_cast<size_t>(a);
  // For each outer index, an input holds ai x inner contiguous elements, placed at offset along
  // the output axis. Example: axis 1, output {2, 5, 4, 4} and inputs of 2 and 3 channels give
  // inner 16, and the second input's image 1 starts at element (5 + 2) x 16 = 112. Sizes are in
  // bytes through e.
  const int64_t outer = ProductFrom(dims, 0, axis);
  const int64_t inner = ProductFrom(dims, axis + 1, dims.size());
  const int64_t e = DataTypeUtils::GetBytesSize(inputs[0]->GetBlobDesc().data_type);
  const int64_t A = od[axis];
  char* out = static_cast<char*>(HandleAddress(outputs[0]->GetHandle()));
  int64_t offset = 0;
  for (Blob* in : inputs) {
    const int64_t ai = in->GetBlobDesc().dims[axis];
    const char* src = static_cast<const char*>(HandleAddress(in->GetHandle()));
    for (int64_t j = 0; j < outer; ++j) {
      std::memcpy(out + (j * A + offset) * inner * e, src + j * ai * inner * e,
                  static_cast<size_t>(ai * inner * e));
    }
    offset += ai;
  }
  return Status(VEK_OK, "OK");
}

Status ArmConcatLayerAcc::ExecNC4HW4(const std::vector<Blob*>& inputs,
                                     const std::vector<Blob*>& outputs) {
  auto* param = dynamic_cast<ConcatLayerParam*>(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  // Only float passes here, so blocked bfp16 data is refused.
  if (inputs[0]->GetBlobDesc().data_type != DATA_TYPE_FLOAT) return Status(VEKERR_LAYER_ERR, "");
  const DimsVector& od = outputs[0]->GetBlobDesc().dims;
  if (od.size() < 2 || !ShapesFit(inputs, od, param->axis) || !BlobFloats(outputs[0])) {
    return Status(VEKERR_LAYER_ERR, "Concat inputs do not fit the output");
  }
  if (param->axis != 1) {
    ConcatAxis(outputs[0], inputs, param->axis);
    return Status(VEK_OK, "OK");
  }
  bool aligned = true;
  // The last input is not checked, because its padding lanes fall at the end of the output's
  // channel blocks.
  for (size_t i = 0; i + 1 < inputs.size(); ++i) {
    if (inputs[i]->GetBlobDesc().dims[1] % 4 != 0) aligned = false;
  }
  if (aligned) {
    ConcatChannelC4(outputs[0], inputs);
    return Status(VEK_OK, "OK");
  }
  auto* arm = dynamic_cast<ArmContext*>(context_);
  const int64_t hw = DimsVectorUtils::Count(od, 2);
  // The scratch holds the padded output image, which is more than the od[1] x hw floats that
  // ConcatChannel writes.
  float* scratch =
      arm ? static_cast<float*>(arm->ScratchBuffer(static_cast<size_t>(hw * RoundUp4(od[1]) * 4))) : nullptr;
  if (!scratch) return Status(VEKERR_LAYER_ERR, "Concat has no scratch memory");
  ConcatChannel(outputs[0], inputs, scratch);
  return Status(VEK_OK, "OK");
}

Status ArmConcatLayerAcc::ExecInt8(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  auto* param = dynamic_cast<ConcatLayerParam*>(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  const DimsVector& od = outputs[0]->GetBlobDesc().dims;
  if (od.size() < 2 || !ShapesFit(inputs, od, param->axis) || !BlobFloats(outputs[0])) {
    return Status(VEKERR_LAYER_ERR, "Concat inputs do not fit the output");
  }
  // Per-tensor scales everywhere: every input's values are converted to the
  // output's scale; otherwise the bytes are copied unchanged.
  const RawBuffer* out_scales = BlobInt8Scales(outputs[0]);
  // Only the output's first scale is read.
  const float* output_scale =
      AllPerTensorScales(inputs) && out_scales && out_scales->ElementTotal() >= 1
          ? out_scales->GetData<float>()
          : nullptr;
  // Axis 1 places the channels side by side inside each pixel; the other axes move whole blocks.
  if (param->axis == 1) {
    ConcatChannelInt8(outputs[0], inputs, output_scale);
  } else {
    ConcatAxisInt8(outputs[0], inputs, param->axis, output_scale);
  }
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
