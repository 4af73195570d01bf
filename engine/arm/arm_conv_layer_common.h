// The generic float convolution of the ARM device, and the base of every other
// convolution implementation: it owns the packed filter and the zero-padded bias,
// checks the layer's weights before anything is packed, and runs the post-operation
// (bias plus activation) over the output after the convolution.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/arm/arm_layer_acc.h"
#include "engine/model/layer_param.h"
#include "engine/model/raw_buffer.h"

namespace vekliveness {

// In place over `groups` consecutive channel-group planes of `plane` pixels x 4
// floats; `bias` holds 4 floats per group (null only for the x * sigmoid(x) forms).
using PostOperationKernel = void (*)(float* data, const float* bias, int64_t plane, int64_t groups);

class ArmConvLayerCommon : public ArmLayerAcc {
 public:
  ArmConvLayerCommon();
  ~ArmConvLayerCommon() override;

  // The generic convolution computes any kernel, stride, dilation, padding and
  // group count: true for any arguments.
  static bool Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                      const std::vector<Blob*>& outputs);

  // Base Init, then CheckWeights, allocateBufferWeight, preparePaddedBias; points
  // the kernel record at both buffers and chooses the post-operation from the
  // activation (for float input).
  Status Init(Context* context, LayerParam* param, LayerResource* resource,
              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  // A non-float first input: 0x3000 with an empty message. Blobs that no longer
  // match the packed weights: 0x3000. Otherwise ComputeFloat.
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;

  // Packs the filter into packed_weights_ (the generic layout
  // [G][goc/4][gic/4][kh][kw][4 input lanes][4 output lanes]) while it is empty.
  virtual Status allocateBufferWeight(const std::vector<Blob*>& inputs,
                                      const std::vector<Blob*>& outputs);
  // round_up(oc, 4) floats: the bias followed by zeros (all zeros without bias).
  virtual Status preparePaddedBias(const std::vector<Blob*>& inputs,
                                   const std::vector<Blob*>& outputs);

  const RawBuffer& packed_weights() const { return packed_weights_; }
  const RawBuffer& padded_bias() const { return padded_bias_; }
  PostOperationKernel post_operation() const { return post_operation_; }

 protected:
  // The convolution itself, after DoForward's checks; ends with ApplyPostOperation.
  // Subclasses computing another way override this (or DoForward).
  virtual Status ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);

  // Runs post_operation_ over every channel group of the first output.
  void ApplyPostOperation(const std::vector<Blob*>& outputs);

  // The checks every implementation runs before packing (Init calls it; a subclass
  // that overrides Init calls it before its own packing): a ConvLayerParam with
  // two kernel, stride and dilation values of at least 1 and four pads; a
  // ConvLayerResource; 4-D first input and output; a group that divides both
  // channel counts; a float filter (int8 must have been dequantised; half is
  // refused) of exactly oc x (ic / group) x kh x kw elements; with has_bias, either
  // no bias values (the bias is zero) or a float bias of exactly oc elements (a short
  // or long one is a malformed weight file); packed sizes that fit the buffers.
  // Records the channel counts the weights are packed for.
  Status CheckWeights(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);

  // The checks of every run: first input and output present, 4-D NC4HW4 float
  // blobs with data, the channel counts CheckWeights recorded, the batch equal on
  // both sides and the sizes of the kernel record.
  Status CheckRunBlobs(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) const;

  // Scratch buffer 0 of the network's ARM context, at least `floats` floats; null
  // when there is no ARM context or the size cannot be had.
  float* ScratchFloats(int64_t floats);

  ConvLayerParam* conv_param() const;
  ConvLayerResource* conv_resource() const;

  RawBuffer packed_weights_;
  RawBuffer padded_bias_;
  PostOperationKernel post_operation_ = nullptr;
  // Channel counts the filter was checked and packed for.
  int64_t packed_ic_ = 0;
  int64_t packed_oc_ = 0;
};

}  // namespace vekliveness
