// Layer objects: each infers the data types and dims of its outputs and hands its
// computation to the device's accelerator for its type.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/abstract_device.h"
#include "engine/core/abstract_layer_acc.h"
#include "engine/core/blob.h"
#include "engine/core/context.h"
#include "engine/core/status.h"
#include "engine/model/layer_param.h"

namespace vekliveness {

class BlobMemoryPool;

class BaseLayer {
 public:
  explicit BaseLayer(LayerType type) : type_(type) {}
  virtual ~BaseLayer();
  BaseLayer(const BaseLayer&) = delete;
  BaseLayer& operator=(const BaseLayer&) = delete;

  virtual Status Init(Context* context, LayerParam* param, LayerResource* resource,
                      std::vector<Blob*>& inputs, std::vector<Blob*>& outputs,
                      AbstractDevice* device, bool skip_constant_outputs = true);
  virtual Status Reshape();
  virtual Status Forward();
  virtual std::vector<Blob*> ConsumedBlobs() { return inputs_; }
  virtual std::vector<Blob*> ProducedBlobs() { return outputs_; }
  virtual Status PrepareShapes(std::vector<Blob*>& inputs, std::vector<Blob*>& outputs,
                               LayerParam* param, LayerResource* resource);
  virtual Status InferOutputShape(bool ignore_error = false);
  virtual Status InferOutputDataType();
  virtual Status OnConstantInputsResolved();

  void AdoptName(const std::string& name) { name_ = name; }
  std::string CopyName() const { return name_; }
  void AttachRuntimeBlobPool(BlobMemoryPool* pool);
  void AttachConstantTable(ConstantMap* table) { constant_table_ = table; }
  void AttachConstantFlagTable(ConstantFlagMap* table) { constant_flag_table_ = table; }
  void SelectRunMode(int mode) { run_mode_ = mode; }

  LayerType type() const { return type_; }
  AbstractLayerAcc* acc() const { return acc_; }

 protected:
  bool AllOutputsConstant() const;
  bool InConstantTable(const Blob* blob) const;
  // Logs only when the rule's errors are not ignored.
  bool first_output_has_negative_dims() const;

  LayerType type_;
  std::string name_;
  std::vector<Blob*> inputs_;
  std::vector<Blob*> outputs_;
  AbstractLayerAcc* acc_ = nullptr;
  LayerParam* param_ = nullptr;
  LayerResource* resource_ = nullptr;
  ConstantMap* constant_table_ = nullptr;
  ConstantFlagMap* constant_flag_table_ = nullptr;
  int run_mode_ = 0;
  bool skip_constant_outputs_ = true;
  DeviceType device_type_ = DEVICE_NAIVE;
};

class ElementwiseLayer : public BaseLayer {
 public:
  using BaseLayer::BaseLayer;
  Status InferOutputShape(bool ignore_error = false) override;
};

class MultidirBroadcastLayer : public ElementwiseLayer {
 public:
  using ElementwiseLayer::ElementwiseLayer;
  Status InferOutputShape(bool ignore_error = false) override;
};

class AddLayer : public MultidirBroadcastLayer {
 public:
  explicit AddLayer(LayerType = 38) : MultidirBroadcastLayer(38) {}
};

class BatchNormLayer : public ElementwiseLayer {
 public:
  explicit BatchNormLayer(LayerType = 2) : ElementwiseLayer(2) {}
};

class ReluLayer : public ElementwiseLayer {
 public:
  explicit ReluLayer(LayerType = 5) : ElementwiseLayer(5) {}
};

class Relu6Layer : public ElementwiseLayer {
 public:
  explicit Relu6Layer(LayerType = 125) : ElementwiseLayer(125) {}
};

class ConcatLayer : public BaseLayer {
 public:
  explicit ConcatLayer(LayerType = 8) : BaseLayer(8) {}
  Status InferOutputShape(bool ignore_error = false) override;
  Status InferOutputDataType() override { return BaseLayer::InferOutputDataType(); }
};

class ConvLayer : public BaseLayer {
 public:
  explicit ConvLayer(LayerType = 1) : BaseLayer(1) {}
  Status InferOutputShape(bool ignore_error = false) override;
  Status InferOutputDataType() override { return BaseLayer::InferOutputDataType(); }
};

class PoolingLayer : public BaseLayer {
 public:
  explicit PoolingLayer(LayerType = 4) : BaseLayer(4) {}
  Status InferOutputShape(bool ignore_error = false) override;
  Status InferOutputDataType() override { return BaseLayer::InferOutputDataType(); }

 private:
  // The explicit pads as the description gave them. The rule writes the end pads it
  // derives back into the parameters; reading those back on the next reshape would
  // let them grow from one input size to the next.
  std::vector<int> requested_pads_;
};

bool ConcatLayerCheckShape(const DimsVector& shape1, const DimsVector& shape2, int exclude_axis,
                           bool ignore_error);

// Broadcast code of an operand's dims (extended at the front with 1s) against the
// output dims.
int BroadcastCode(const DimsVector& out, const DimsVector& operand);

// The dims of an addition's stored constant, given the dims of the blob it is
// added to: the dims stored with the constant (their product must be its element
// count), or else dims derived from the element count alone: a scalar, one value
// per channel, one value per element of an image, one per column, one per plane
// position. 0x3000 "Error: unsupported broadcast type" when nothing matches. The
// shape rule and every device's addition classify the constant with this alone.
Status ConstantOperandDims(const DimsVector& in, const RawBuffer& constant, DimsVector* dims);

class LayerCreator {
 public:
  virtual ~LayerCreator() = default;
  virtual BaseLayer* CreateLayer() = 0;
};

template <typename T>
class TypeLayerCreator : public LayerCreator {
 public:
  explicit TypeLayerCreator(LayerType type) : type_(type) {}
  BaseLayer* CreateLayer() override { return new T(type_); }

 private:
  LayerType type_;
};

// Stores the creator under the type, replacing an earlier one.
void EnrollLayerCreator(LayerType type, std::shared_ptr<LayerCreator> creator);
// A new layer of the class registered for the type (owned by the caller), or null.
BaseLayer* CreateLayer(LayerType type);

}  // namespace vekliveness
