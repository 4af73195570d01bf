// ARM accelerators of the element-wise layers: addition with broadcast, batch
// normalisation, ReLU and ReLU6, on float NC4HW4 blobs.
#pragma once

#include <memory>

#include "engine/arm/arm_layer_acc.h"
#include "engine/arm/four_lane_float.h"

namespace vekliveness {

class ArmAddLayerAcc : public ArmLayerAcc {
 public:
  Status Init(Context* context, LayerParam* param, LayerResource* resource,
              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status PrepareBuffers(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);

  // The int8 scale buffers of Init with int8 data (round_up(C, 4) floats each).
  Status PrepareInt8Scales(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);
  const RawBuffer& input0_int8_scale() const { return input0_int8_scale_; }
  const RawBuffer& input1_int8_scale() const { return input1_int8_scale_; }
  const RawBuffer& output_int8_scale() const { return output_int8_scale_; }

  const RawBuffer& broadcast() const { return broadcast_; }
  const DimsVector& broadcast_dims() const { return broadcast_dims_; }

 private:
  RawBuffer input0_int8_scale_;
  RawBuffer input1_int8_scale_;
  RawBuffer output_int8_scale_;
  RawBuffer broadcast_;
  DimsVector broadcast_dims_;
};

class ArmBatchNormLayerAcc : public ArmLayerAcc {
 public:
  Status Init(Context* context, LayerParam* param, LayerResource* resource,
              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  // Makes the scale and bias buffers again when the channels outgrow them.
  Status Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  virtual Status PrepareScaleBias(const std::vector<Blob*>& inputs,
                                  const std::vector<Blob*>& outputs);

 private:
  bool shared_channel_ = false;
  RawBuffer scale_buffer_;
  RawBuffer bias_buffer_;
  int64_t channels_ = 0;  // the channels the per-channel buffers hold values for
};

class ArmReluLayerAcc : public ArmLayerAcc {
 public:
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
};

class arm_unary_operator {
 public:
  virtual ~arm_unary_operator() = default;
  virtual Status Init(LayerParam* param) {
    param_ = param;
    return Status(VEK_OK, "OK");
  }
  virtual float ApplyScalar(float x) { return x; }
  virtual FourLaneFloat Apply(const FourLaneFloat& v) { return v; }
  virtual FourLaneFloat ApplyFast(const FourLaneFloat& v) { return Apply(v); }

 protected:
  LayerParam* param_ = nullptr;
};

class arm_relu6_operator : public arm_unary_operator {
 public:
  FourLaneFloat Apply(const FourLaneFloat& v) override;
};

class ArmUnaryLayerAcc : public ArmLayerAcc {
 public:
  Status Init(Context* context, LayerParam* param, LayerResource* resource,
              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  bool ComputesInDataType(DataType data_type) override;

 protected:
  std::shared_ptr<arm_unary_operator> op_;
};

class ArmRelu6LayerAcc : public ArmUnaryLayerAcc {
 public:
  ArmRelu6LayerAcc() { op_ = std::make_shared<arm_relu6_operator>(); }
};

// out = in0 + in1 over NC4HW4 data, one operand broadcast; out may equal in0.
// Returns false (computing nothing) for operand shapes the kernel does not cover.
bool AddOperandsSupported(const DimsVector& dims0, const DimsVector& dims1, const DimsVector& out);
void _operator_add(float* out, const float* in0, const float* in1, const DimsVector& dims0,
                   const DimsVector& dims1);

}  // namespace vekliveness
