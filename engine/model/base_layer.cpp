/*
 * Creates layers by type and drives each through set-up, reshape and forward, inferring output
 * data types and shapes here while a device-specific acc object does the computing. Static
 * registrars fill a registry that maps each layer type to a creator, and CreateLayer looks types
 * up in it. Init stores the blobs and parameters, infers output data type and then shape, and asks
 * the device for an acc that it initialises; Reshape and Forward re-run shape inference and
 * delegate to that acc. The layer subclasses shown override InferOutputShape and each first calls
 * the base version, which copies constant-table types and dims onto constant inputs.
 */
#include "engine/model/base_layer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/core/dims_utils.h"
#include "engine/core/log.h"
#include "engine/model/model_interpreter.h"

namespace vekliveness {

namespace {

// The map is created on first use under std::call_once and never freed, so registrars in any
// translation unit can enroll during static initialisation whatever their order, and it remains
// valid until program exit.
std::map<LayerType, std::shared_ptr<LayerCreator>>& LayerCreatorRegistry() {
  static std::once_flag once;
  static std::map<LayerType, std::shared_ptr<LayerCreator>>* registry = nullptr;
  std::call_once(once, [] { registry = new std::map<LayerType, std::shared_ptr<LayerCreator>>(); });
  return *registry;
}

// Defining a global of this type enrolls a TypeLayerCreator<T> for the given type during static
// initialisation.
template <typename T>
struct LayerRegistrar {
  explicit LayerRegistrar(LayerType type) {
    EnrollLayerCreator(type, std::make_shared<TypeLayerCreator<T>>(type));
  }
};

LayerRegistrar<ConvLayer> g_conv_layer(LAYER_CONVOLUTION);
LayerRegistrar<BatchNormLayer> g_batch_norm_layer(LAYER_BATCH_NORM);
LayerRegistrar<PoolingLayer> g_pooling_layer(LAYER_POOLING);
LayerRegistrar<ReluLayer> g_relu_layer(LAYER_RELU);
LayerRegistrar<ConcatLayer> g_concat_layer(LAYER_CONCAT);
// LAYER_SCALE is served by BatchNormLayer as well.
LayerRegistrar<BatchNormLayer> g_scale_layer(LAYER_SCALE);
LayerRegistrar<AddLayer> g_add_layer(LAYER_ADD);
LayerRegistrar<Relu6Layer> g_relu6_layer(LAYER_RELU6);

// Extends the shorter of a and b at the front with 1s to the other's rank.
void PadFront(DimsVector* a, DimsVector* b) {
  while (a->size() < b->size()) a->insert(a->begin(), 1);
  while (b->size() < a->size()) b->insert(b->begin(), 1);
}

// Product of d from index `from` to the end, 1 when nothing is left; e.g. {1,3,4,5} from 1 gives
// 60.
int64_t Product(const DimsVector& d, size_t from) {
  int64_t p = 1;
  for (size_t i = from; i < d.size(); ++i) p *= d[i];
  return p;
}

// Checked before indexing a parameter vector so a short vector is refused instead of read past its
// end.
bool HasPairs(const std::vector<int>& v, size_t n) { return v.size() >= n; }

}  // namespace

void EnrollLayerCreator(LayerType type, std::shared_ptr<LayerCreator> creator) {
  // Assignment replaces any creator already enrolled for the same type.
  LayerCreatorRegistry()[type] = std::move(creator);
}

BaseLayer* CreateLayer(LayerType type) {
  auto& registry = LayerCreatorRegistry();
  auto it = registry.find(type);
  // Unknown types and null creators give nullptr, which callers must check.
  if (it == registry.end() || !it->second) return nullptr;
  return it->second->CreateLayer();
}

BaseLayer::~BaseLayer() {
  // acc_ comes from the device in Init and is deleted with the layer.
  delete acc_;
  acc_ = nullptr;
}

void BaseLayer::AttachRuntimeBlobPool(BlobMemoryPool* pool) {
  // A layer that returned from Init without an acc gets no pool attached.
  if (acc_) acc_->AttachRuntimeBlobPool(pool);
}

bool BaseLayer::InConstantTable(const Blob* blob) const {
  if (!constant_table_ || !blob) return false;
  // Membership is decided by the blob's name.
  return constant_table_->count(const_cast<Blob*>(blob)->GetBlobDesc().name) != 0;
}

bool BaseLayer::AllOutputsConstant() const {
  for (Blob* b : outputs_) {
    if (!b->IsConstant()) return false;
  }
  return true;
}

// Reads only outputs_[0]; both callers run after checks that outputs_ is not empty.
bool BaseLayer::first_output_has_negative_dims() const {
  for (int d : outputs_[0]->GetBlobDesc().dims) {
    if (d < 0) return true;
  }
  return false;
}

Status BaseLayer::Init(Context* context, LayerParam* param, LayerResource* resource,
                       std::vector<Blob*>& inputs, std::vector<Blob*>& outputs,
                       AbstractDevice* device, bool skip_constant_outputs) {
  // Stored before validation, so even a failed Init leaves these members set.
  inputs_ = inputs;
  outputs_ = outputs;
  param_ = param;
  resource_ = resource;
  skip_constant_outputs_ = skip_constant_outputs;
  // Every rule reads the first input and writes the first output.
  if (inputs_.empty() || outputs_.empty() || !device ||
      std::find(inputs_.begin(), inputs_.end(), nullptr) != inputs_.end() ||
      std::find(outputs_.begin(), outputs_.end(), nullptr) != outputs_.end()) {
    VEK_LOGE("Error: layer(%s) needs inputs, outputs and a device\n", name_.c_str());
    return Status(VEKERR_PARAM_ERR, "layer needs inputs, outputs and a device");
  }
  // Every layer kind computes one output: a further one would be handed on with
  // memory that nothing writes.
  if (outputs_.size() > 1) {
    VEK_LOGE("Error: layer(%s) names %d outputs, its kind computes one\n", name_.c_str(),
             static_cast<int>(outputs_.size()));
    return Status(VEKERR_LAYER_ERR, "layer has more outputs than it computes");
  }
  device_type_ = device->GetDeviceType();

  // Types and flags come before shapes: this step marks constant inputs as never changing, and the
  // base shape rule copies dims only for inputs with that flag.
  Status status = InferOutputDataType();
  if (status != VEK_OK) {
    VEK_LOGE("InferOutputDataType failed\n");
    return status;
  }
  // An output whose memory is allocated during forward gets no shape here.
  if (!outputs_[0]->NeedAllocateInForward()) {
    status = InferOutputShape(false);
    if (status != VEK_OK) {
      VEK_LOGE("InferOutputShape failed\n");
      return status;
    }
  }
  // Negative dims are an error only in run mode 0; in other modes Forward infers shapes again.
  if (run_mode_ == 0 && first_output_has_negative_dims()) {
    VEK_LOGE("Error: layer(%s) output dims is invalid\n", name_.c_str());
    return Status(VEKERR_LAYER_ERR, "layer output dims is invalid");
  }
  // Layers whose outputs are all constant return here without an acc on any device other than
  // DEVICE_NAIVE, unless the device is DEVICE_TWO_PASS_INIT and constant outputs are not skipped;
  // Reshape and Forward then return the nil-acc error for such a layer.
  if (device_type_ != DEVICE_NAIVE && AllOutputsConstant() &&
      !(device_type_ == DEVICE_TWO_PASS_INIT && !skip_constant_outputs_)) {
    return Status(VEK_OK, "OK");
  }
  acc_ = device->AccForLayerType(type_);
  if (!acc_) {
    VEK_LOGE("layer acc of type(%d) is nil\n", type_);
    return Status(VEKERR_LAYER_ERR, "layer acc is nil");
  }
  // Run mode and both constant tables are handed over before acc_->Init so the acc has them during
  // its own set-up.
  acc_->SelectRunMode(run_mode_);
  acc_->AttachConstantTable(constant_table_);
  acc_->AttachConstantFlagTable(constant_flag_table_);
  return acc_->Init(context, param_, resource_, inputs_, outputs_);
}

Status BaseLayer::Reshape() {
  // Needs the blobs stored by Init or PrepareShapes.
  if (outputs_.empty() || inputs_.empty()) return Status(VEKERR_LAYER_ERR, "layer acc is nil");
  if (!outputs_[0]->NeedAllocateInForward()) {
    Status status = InferOutputShape(false);
    if (status != VEK_OK) return status;
    if (first_output_has_negative_dims()) {
      VEK_LOGE("Error: layer(%s) output dims is invalid\n", name_.c_str());
      return Status(VEKERR_LAYER_ERR, "layer output dims is invalid");
    }
  }
  if (!acc_) {
    VEK_LOGE("layer acc is nil\n");
    return Status(VEKERR_LAYER_ERR, "layer acc is nil");
  }
  // Constant inputs are handled by the acc before its Reshape, and a failure stops the reshape.
  Status status = acc_->MaterializeConstants(inputs_, true);
  if (status != VEK_OK) return status;
  return acc_->Reshape(inputs_, outputs_);
}

Status BaseLayer::Forward() {
  if (!acc_) {
    VEK_LOGE("layer acc is nil\n");
    return Status(VEKERR_LAYER_ERR, "layer acc is nil");
  }
  Status status;
  // Run mode 0: the prologue runs, then the acc computes unless every output is constant; even
  // then it computes when the first input lives on DEVICE_TWO_PASS_INIT and constant outputs are
  // not skipped.
  if (run_mode_ == 0) {
    status = acc_->ForwardPrologue(inputs_, outputs_);
    if (status != VEK_OK) return status;
    const DeviceType input_device = inputs_[0]->GetBlobDesc().device_type;
    const bool skip =
        AllOutputsConstant() && (input_device != DEVICE_TWO_PASS_INIT || skip_constant_outputs_);
    if (!skip) {
      status = acc_->Forward(inputs_, outputs_);
      if (status != VEK_OK) return status;
    }
  } else {
    // Other run modes: shapes are inferred with errors ignored and the result discarded;
    // all-constant outputs are then computed into memory from BorrowOutputMemory, while for other
    // outputs shapes are only re-inferred with errors reported and the acc's Forward is not
    // called.
    InferOutputShape(true);
    status = acc_->ForwardPrologue(inputs_, outputs_);
    if (status != VEK_OK) return status;
    if (AllOutputsConstant()) {
      status = acc_->BorrowOutputMemory(inputs_, outputs_);
      if (status != VEK_OK) return status;
      status = acc_->Forward(inputs_, outputs_);
      if (status != VEK_OK) return status;
    } else {
      status = InferOutputShape(false);
      if (status != VEK_OK) return status;
    }
  }
  // The epilogue runs in every mode once the chosen path succeeded.
  return acc_->ForwardEpilogue(inputs_, outputs_);
}

Status BaseLayer::InferOutputDataType() {
  // Starts from never-changing and folds in each input's flag through BlobFlagMerge.
  int merged = DATA_FLAG_CHANGE_NEVER;
  for (Blob* blob : inputs_) {
    // Inputs named in the constant table are flagged never-changing and, when their buffer exists,
    // take its data type.
    if (InConstantTable(blob)) {
      const auto& buffer = constant_table_->at(blob->GetBlobDesc().name);
      blob->SetFlag(blob->GetFlag() | DATA_FLAG_CHANGE_NEVER);
      if (buffer) blob->GetBlobDesc().data_type = static_cast<DataType>(buffer->data_type);
    }
    merged = BlobFlagMerge(merged, blob->GetFlag());
  }
  // The first input not in the constant table sets every output's data type; when all inputs are
  // constant, inputs_[0] is used.
  Blob* reference = inputs_[0];
  for (Blob* blob : inputs_) {
    if (!InConstantTable(blob)) {
      reference = blob;
      break;
    }
  }
  for (Blob* out : outputs_) out->GetBlobDesc().data_type = reference->GetBlobDesc().data_type;
  for (Blob* out : outputs_) {
    // In run mode 0 an output that is itself in the constant table reduces merged through
    // BlobFlagVolatility; in other modes any non-zero volatility marks the outputs to be allocated
    // in forward.
    if (run_mode_ == 0) {
      if (InConstantTable(out)) merged = BlobFlagVolatility(merged);
    } else if (BlobFlagVolatility(merged) != 0) {
      merged |= DATA_FLAG_ALLOCATE_IN_FORWARD;
    }
    out->SetFlag(merged);
  }
  return Status(VEK_OK, "OK");
}

// The bool is ignored here; it only matters to the subclass overrides.
Status BaseLayer::InferOutputShape(bool) {
  for (Blob* blob : inputs_) {
    if (!InConstantTable(blob)) continue;
    const auto& buffer = constant_table_->at(blob->GetBlobDesc().name);
    if (!buffer) continue;
    blob->GetBlobDesc().data_type = static_cast<DataType>(buffer->data_type);
    // Dims are copied only for never-changing inputs; the data type is copied for every constant
    // input with a buffer.
    if (BlobFlagVolatility(blob->GetFlag()) == DATA_FLAG_CHANGE_NEVER) {
      blob->GetBlobDesc().dims = buffer->dims;
    }
  }
  // In non-zero run modes the hook is skipped while the outputs' merged flags are volatile.
  if (run_mode_ != 0) {
    int merged = DATA_FLAG_CHANGE_NEVER;
    for (Blob* out : outputs_) merged = BlobFlagMerge(merged, out->GetFlag());
    if (BlobFlagVolatility(merged) != DATA_FLAG_CHANGE_NEVER) return Status(VEK_OK, "OK");
  }
  return OnConstantInputsResolved();
}

// Default hook: nothing to do.
Status BaseLayer::OnConstantInputsResolved() { return Status(VEK_OK, "OK"); }

Status BaseLayer::PrepareShapes(std::vector<Blob*>& inputs, std::vector<Blob*>& outputs,
                                LayerParam* param, LayerResource* resource) {
  inputs_ = inputs;
  outputs_ = outputs;
  param_ = param;
  resource_ = resource;
  // Returns OK even when shape inference fails; empty blob lists skip inference altogether.
  if (!inputs_.empty() && !outputs_.empty()) InferOutputShape(run_mode_ != 0);
  return Status(VEK_OK, "OK");
}

Status ElementwiseLayer::InferOutputShape(bool ignore_error) {
  // The base result is ignored; the output dims come from DimsVectorUtils::Max folded over every
  // input.
  BaseLayer::InferOutputShape(ignore_error);
  DimsVector out = inputs_[0]->GetBlobDesc().dims;
  for (Blob* in : inputs_) out = DimsVectorUtils::Max(in->GetBlobDesc().dims, out);
  outputs_[0]->GetBlobDesc().dims = out;
  return Status(VEK_OK, "OK");
}

// Classifies operand against out after front-padding it with 1s: 0, 3 and 4 when
// DimsVectorUtils::Equal matches from 0, 1 or 2, 5 or 8 when it matches from 3 (chosen by d[1]), 1
// for a single element, 2 when the element count and d[1] both equal out[1], and 6 otherwise.
int BroadcastCode(const DimsVector& out, const DimsVector& operand) {
  DimsVector d = operand;
  while (d.size() < out.size()) d.insert(d.begin(), 1);
  // Only an operand of higher rank than out still differs in size after padding.
  if (d.size() != out.size()) return 6;
  if (DimsVectorUtils::Equal(out, d, 0)) return 0;
  if (DimsVectorUtils::Equal(out, d, 1)) return 3;
  if (DimsVectorUtils::Equal(out, d, 2)) return 4;
  if (DimsVectorUtils::Equal(out, d, 3)) return d[1] == 1 ? 5 : 8;
  const int64_t count = Product(d, 0);
  if (count == 1) return 1;
  if (out.size() >= 2 && count == out[1] && d[1] == out[1]) return 2;
  return 6;
}

Status ConstantOperandDims(const DimsVector& in, const RawBuffer& constant, DimsVector* dims) {
  const Status unsupported(VEKERR_LAYER_ERR, "Error: unsupported broadcast type");
  const int64_t n = constant.ElementTotal();
  DimsVector c = constant.ShapeCopy();
  // Stored dims are used only when their element count equals the number of values: {1,3,1,1} with
  // 3 values passes, with 4 values it fails.
  if (!c.empty()) {
    // Stored dims must describe exactly the values present.
    int64_t count = 0;
    if (DimsVectorUtils::CheckedCount(c, &count) != VEK_OK || count != n) return unsupported;
    *dims = c;
    return Status(VEK_OK, "OK");
  }
  // Without stored dims the shape is matched by count against the input, in order: one value,
  // in[1], all of in[1..], in[3], all of in[2..]. For input {1,3,8,8}: 3 values give {1,3,1,1},
  // 192 give {1,3,8,8}, 8 give {1,1,1,8}, 64 give {1,1,8,8}.
  c.assign(in.size(), 1);
  bool matched = n == 1;
  // The cases below read positions 1 and 3 only when the input has them.
  if (!matched && in.size() >= 2 && n == in[1]) {
    c[1] = static_cast<int>(n);
    matched = true;
  }
  if (!matched && in.size() >= 2 && n == Product(in, 1)) {
    for (size_t i = 1; i < in.size(); ++i) c[i] = in[i];
    matched = true;
  }
  if (!matched && in.size() >= 4 && n == in[3]) {
    c[3] = in[3];
    matched = true;
  }
  if (!matched && in.size() >= 3 && n == Product(in, 2)) {
    for (size_t i = 2; i < in.size(); ++i) c[i] = in[i];
    matched = true;
  }
  if (!matched) return unsupported;
  *dims = c;
  return Status(VEK_OK, "OK");
}

Status MultidirBroadcastLayer::InferOutputShape(bool ignore_error) {
  BaseLayer::InferOutputShape(ignore_error);
  auto* param = dynamic_cast<MultidirBroadcastLayerParam*>(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");

  // With a constant weight resource the second operand is that constant; otherwise both operands
  // come from input blobs.
  if (auto* resource = dynamic_cast<EltwiseLayerResource*>(resource_)) {
    if (param->weight_input_index != 0 && param->weight_input_index != 1) {
      if (!ignore_error) VEK_LOGE("Error: unsupported weight_input_index\n");
      return Status(VEKERR_LAYER_ERR, "Error: unsupported weight_input_index");
    }
    DimsVector in = inputs_[0]->GetBlobDesc().dims;
    DimsVector c;
    // A rank-0 input with an unshaped constant passes its empty dims straight to the output.
    if (in.empty() && resource->constant.ShapeCopy().empty()) {
      outputs_[0]->GetBlobDesc().dims = in;
      return Status(VEK_OK, "OK");
    }
    Status status = ConstantOperandDims(in, resource->constant, &c);
    if (status != VEK_OK) {
      if (!ignore_error) VEK_LOGE("Error: unsupported broadcast type\n");
      return status;
    }
    {
      // Every instance of a model shares its weight records: the dims are written
      // under a lock, and only when they change.
      static std::mutex mutex;
      std::lock_guard<std::mutex> lock(mutex);
      if (resource->constant_dims != c) resource->constant_dims = c;
    }
    // Both shapes are front-padded to one rank before DimsVectorUtils::Max gives the output dims.
    PadFront(&in, &c);
    const DimsVector out = DimsVectorUtils::Max(in, c);
    outputs_[0]->GetBlobDesc().dims = out;
    const int code_in = BroadcastCode(out, in);
    const int code_c = BroadcastCode(out, c);
    // weight_input_index picks the constant's slot: with 1 the input is operand 0 and the constant
    // operand 1, with 0 the other way round.
    param->operand0_broadcast = param->weight_input_index == 1 ? code_in : code_c;
    param->operand1_broadcast = param->weight_input_index == 1 ? code_c : code_in;
    return Status(VEK_OK, "OK");
  }

  // Without a resource the first two inputs, or the first one against itself, are compared after
  // padding: each position must be equal or 1 on one side, so {2,3} with {4,1,3} passes and {2,3}
  // with {4,3} fails.
  const DimsVector a = inputs_[0]->GetBlobDesc().dims;
  const DimsVector b = inputs_.size() > 1 ? inputs_[1]->GetBlobDesc().dims : a;
  {
    DimsVector pa = a, pb = b;
    PadFront(&pa, &pb);
    for (size_t i = 0; i < pa.size(); ++i) {
      if (pa[i] != pb[i] && pa[i] != 1 && pb[i] != 1) {
        if (!ignore_error) {
          VEK_LOGE("Error: operands could not be broadcast together with wrong shape (name: %s)\n",
                   name_.c_str());
        }
        return Status(VEKERR_LAYER_ERR,
                      "Error: operands could not be broadcast together with wrong shape");
      }
    }
  }
  // The output dims are folded over every input with front padding.
  DimsVector out = a;
  for (Blob* input : inputs_) {
    DimsVector d = input->GetBlobDesc().dims;
    PadFront(&out, &d);
    out = DimsVectorUtils::Max(out, d);
  }
  outputs_[0]->GetBlobDesc().dims = out;
  // The codes come from the unpadded a and b, which BroadcastCode pads itself.
  param->operand0_broadcast = BroadcastCode(out, a);
  param->operand1_broadcast = BroadcastCode(out, b);
  return Status(VEK_OK, "OK");
}

// True only for equal ranks, non-negative dims, dims equal everywhere except exclude_axis, and
// exclude_axis inside the rank.
bool ConcatLayerCheckShape(const DimsVector& shape1, const DimsVector& shape2, int exclude_axis,
                           bool ignore_error) {
  if (shape1.size() != shape2.size()) {
    if (!ignore_error) {
      VEK_LOGE("shape1 dim size %d  shape2 dim size %d\n", static_cast<int>(shape1.size()),
               static_cast<int>(shape2.size()));
    }
    return false;
  }
  for (size_t i = 0; i < shape1.size(); ++i) {
    if ((static_cast<int>(i) != exclude_axis && shape1[i] != shape2[i]) || shape1[i] < 0 ||
        shape2[i] < 0) {
      if (!ignore_error) {
        VEK_LOGE("dim[%d] not match (shape1:%d, shape2:%d)\n", static_cast<int>(i), shape1[i],
                 shape2[i]);
      }
      return false;
    }
  }
  if (exclude_axis < 0 || exclude_axis >= static_cast<int>(shape1.size())) {
    if (!ignore_error) {
      VEK_LOGE("exclude_axis:%d out of shape size:%d\n", exclude_axis,
               static_cast<int>(shape1.size()));
    }
    return false;
  }
  return true;
}

Status ConcatLayer::InferOutputShape(bool ignore_error) {
  BaseLayer::InferOutputShape(ignore_error);
  auto* param = dynamic_cast<ConcatLayerParam*>(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  const int rank = static_cast<int>(inputs_[0]->GetBlobDesc().dims.size());
  int axis = param->axis;
  // A negative axis counts from the end and is written back to the param, e.g. -1 on rank 4
  // becomes 3.
  if (axis < 0) {
    axis += rank;
    param->axis = axis;
  }
  // axis == rank passes here but fails ConcatLayerCheckShape's range test, so d[axis] is never
  // read out of range.
  if (axis < 0 || axis > rank) {
    if (!ignore_error) VEK_LOGE("Error: ConcatLayer (%s) axis(%d) is invalid\n", name_.c_str(), axis);
    return Status(VEKERR_PARAM_ERR, "ConcatLayer axis is invalid");
  }
  DimsVector out = inputs_[0]->GetBlobDesc().dims;
  // Summed in 64 bits so a total past the int range can be refused; the first input is checked
  // against itself and counted once. {1,3,8,8} and {1,5,8,8} on axis 1 give {1,8,8,8}.
  int64_t sum = 0;
  for (Blob* input : inputs_) {
    const DimsVector& d = input->GetBlobDesc().dims;
    if (!ConcatLayerCheckShape(out, d, axis, ignore_error)) {
      if (!ignore_error) {
        VEK_LOGE("Error: ConcatLayer's (layer name: %s) inputs can not be concatenated with axis=%d\n",
                 name_.c_str(), axis);
      }
      return Status(VEKERR_PARAM_ERR, "ConcatLayer's inputs can not be concatenated");
    }
    sum += d[static_cast<size_t>(axis)];
  }
  if (sum > 0x7FFFFFFF) return Status(VEKERR_PARAM_ERR, "ConcatLayer's inputs can not be concatenated");
  out[static_cast<size_t>(axis)] = static_cast<int>(sum);
  outputs_[0]->GetBlobDesc().dims = out;
  return Status(VEK_OK, "OK");
}

Status ConvLayer::InferOutputShape(bool ignore_error) {
  BaseLayer::InferOutputShape(ignore_error);
  auto* param = dynamic_cast<ConvLayerParam*>(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  const DimsVector in = inputs_[0]->GetBlobDesc().dims;
  // Shapes the rule cannot divide by or index into are refused before any use.
  if (in.size() < 4 || !HasPairs(param->kernel, 2) || !HasPairs(param->stride, 2) ||
      !HasPairs(param->dilation, 2) || !HasPairs(param->pads, 4)) {
    if (!ignore_error) VEK_LOGE("Error: ConvLayer (%s) has incomplete shapes\n", name_.c_str());
    return Status(VEKERR_PARAM_ERR, "ConvLayer param is invalid");
  }
  for (int i = 0; i < 2; ++i) {
    if (param->kernel[i] < 1 || param->stride[i] < 1 || param->dilation[i] < 1) {
      if (!ignore_error) {
        VEK_LOGE("Error: ConvLayer (%s) kernel, stride and dilation must be at least 1\n",
                 name_.c_str());
      }
      return Status(VEKERR_PARAM_ERR, "ConvLayer param is invalid");
    }
  }
  // Kernel, stride and dilation hold width at [0] and height at [1]; pads hold two width entries,
  // then two height entries.
  const int H = in[2], W = in[3];
  // Span of a dilated kernel, e.g. kernel 3 with dilation 2 spans 5.
  const int64_t extent_h = int64_t(param->dilation[1]) * (param->kernel[1] - 1) + 1;
  const int64_t extent_w = int64_t(param->dilation[0]) * (param->kernel[0] - 1) + 1;
  int64_t out_h = 0, out_w = 0;
  std::vector<int>& pads = param->pads;
  // Pad mode -1 keeps the given pads and divides with truncation: H 8, height pads 1 and 1, extent
  // 3, stride 2 give (8 + 2 - 3) / 2 + 1 = 4.
  if (param->pad_mode == -1) {
    out_h = (H + int64_t(pads[2]) + pads[3] - extent_h) / param->stride[1] + 1;
    out_w = (W + int64_t(pads[0]) + pads[1] - extent_w) / param->stride[0] + 1;
  } else if (param->pad_mode == 0 || param->pad_mode == 1) {
    // Mode 0 gives ceil(H / stride) and mode 1 gives ceil((H - extent + 1) / stride); both then
    // rewrite pads from the total needed, the odd unit going to the second entry. H 8, stride 2,
    // extent 3 in mode 0: out 4, total 1, pads 0 and 1.
    if (param->pad_mode == 0) {
      out_h = static_cast<int64_t>(std::ceil(float(H) / float(param->stride[1])));
      out_w = static_cast<int64_t>(std::ceil(float(W) / float(param->stride[0])));
    } else {
      out_h = static_cast<int64_t>(std::ceil(float(H - extent_h + 1) / float(param->stride[1])));
      out_w = static_cast<int64_t>(std::ceil(float(W - extent_w + 1) / float(param->stride[0])));
    }
    const int64_t along_h = (out_h - 1) * param->stride[1] + extent_h - H;
    const int64_t along_w = (out_w - 1) * param->stride[0] + extent_w - W;
    // Only the second entry of each pair is clamped at 0; the first can be negative when the total
    // is -3 or below.
    pads = {static_cast<int>(along_w / 2), static_cast<int>(std::max<int64_t>(0, along_w - along_w / 2)),
            static_cast<int>(along_h / 2), static_cast<int>(std::max<int64_t>(0, along_h - along_h / 2))};
  } else {
    if (!ignore_error) VEK_LOGE("Error: ConvLayer dont support pad type: %d\n", param->pad_mode);
    return Status(VEKERR_PARAM_ERR, "Error: ConvLayer dont support pad type");
  }
  // Only a group of 0 is refused here, with its own code.
  if (param->group == 0) {
    if (!ignore_error) VEK_LOGE("Error: ConvLayer Error: invalid group param\n");
    return Status(VEKERR_INVALID_GROUP, "ConvLayer Error: invalid group param");
  }
  // Sizes below 1 or past the int range are refused before narrowing to int.
  if (out_h < 1 || out_w < 1 || out_h > 0x7FFFFFFF || out_w > 0x7FFFFFFF) {
    if (!ignore_error) {
      VEK_LOGE("Error: invalid conv param, height_out(%d) or width_out(%d) is less than zero\n",
               static_cast<int>(out_h), static_cast<int>(out_w));
    }
    return Status(VEKERR_PARAM_ERR, "invalid conv param, height_out or width_out is less than zero");
  }
  // The channel count comes from output_channels; in[1] is not used.
  outputs_[0]->GetBlobDesc().dims = {in[0], param->output_channels, static_cast<int>(out_h),
                                     static_cast<int>(out_w)};
  return Status(VEK_OK, "OK");
}

Status PoolingLayer::InferOutputShape(bool ignore_error) {
  BaseLayer::InferOutputShape(ignore_error);
  auto* param = dynamic_cast<PoolingLayerParam*>(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  const DimsVector in = inputs_[0]->GetBlobDesc().dims;
  if (in.size() < 4) {
    if (!ignore_error) VEK_LOGE("Error: PoolingLayer (%s) needs a 4-D input\n", name_.c_str());
    return Status(VEKERR_PARAM_ERR, "PoolingLayer param is invalid");
  }
  const int N = in[0], C = in[1], H = in[2], W = in[3];
  // Adaptive pooling sets every output to adaptive_size, width first, whatever the input's height
  // and width.
  if (param->adaptive) {
    if (!HasPairs(param->adaptive_size, 2) || param->adaptive_size[0] < 1 || param->adaptive_size[1] < 1) {
      if (!ignore_error) VEK_LOGE("Error: PoolingLayer (%s) needs adaptive sizes of at least 1\n", name_.c_str());
      return Status(VEKERR_PARAM_ERR, "PoolingLayer param is invalid");
    }
    for (Blob* out : outputs_) {
      out->GetBlobDesc().dims = {N, C, param->adaptive_size[1], param->adaptive_size[0]};
    }
    return Status(VEK_OK, "OK");
  }
  if (!HasPairs(param->requested_kernel, 2) || !HasPairs(param->stride, 2) ||
      !HasPairs(param->pads, 4) || !HasPairs(param->kernel_dim_index, 2) ||
      param->stride[0] < 1 || param->stride[1] < 1 || param->requested_kernel[0] < 0 ||
      param->requested_kernel[1] < 0) {
    if (!ignore_error) {
      VEK_LOGE("Error: PoolingLayer (%s) needs strides of at least 1 and kernels of at least 0\n",
               name_.c_str());
    }
    return Status(VEKERR_PARAM_ERR, "PoolingLayer param is invalid");
  }
  const int rank = static_cast<int>(in.size());
  int k[2];
  for (int axis = 0; axis < 2; ++axis) {
    int kk = param->requested_kernel[axis];
    // A requested kernel of 0 spans the whole extent, W for axis 0 and H for axis 1; a
    // kernel_dim_index other than -1 takes the kernel from that input dim instead.
    if (kk == 0) kk = axis == 0 ? W : H;
    const int index = param->kernel_dim_index[axis];
    if (index != -1) {
      if (index < 0 || index >= rank) {
        if (!ignore_error) VEK_LOGE("Error: PoolingLayer (%s) kernel dim index %d\n", name_.c_str(), index);
        return Status(VEKERR_PARAM_ERR, "PoolingLayer param is invalid");
      }
      kk = in[static_cast<size_t>(index)];
    }
    k[axis] = kk;
  }
  // The resolved kernel is written back to param->kernel, width first.
  param->kernel.resize(2);
  param->kernel[0] = k[0];
  param->kernel[1] = k[1];
  const int kw = k[0], kh = k[1];
  const int sw = param->stride[0], sh = param->stride[1];
  int64_t out_h = 0, out_w = 0;
  std::vector<int>& pads = param->pads;
  // Description values can be anything: the arithmetic runs in 64 bits and results
  // that do not fit an int are refused.
  auto fits = [](int64_t v) { return v >= -0x7FFFFFFFLL && v <= 0x7FFFFFFFLL; };
  if (param->pad_mode == -1) {
    // The first pads seen in this mode are kept in requested_pads_, so later reshapes start from
    // the requested values rather than the ones rewritten below.
    if (requested_pads_.empty()) requested_pads_ = pads;
    const std::vector<int>& asked = requested_pads_;
    auto sizes = [&](int64_t right, int64_t bottom, int64_t* oh, int64_t* ow) {
      // Computed in float as (H + asked[2] + bottom - kh) / sh + 1, rounded up when round_up is 1
      // and down otherwise.
      const float fh = float(H + int64_t(asked[2]) + bottom - kh) / float(sh) + 1.0f;
      const float fw = float(W + int64_t(asked[0]) + right - kw) / float(sw) + 1.0f;
      *oh = static_cast<int64_t>(param->round_up == 1 ? std::ceil(fh) : std::floor(fh));
      *ow = static_cast<int64_t>(param->round_up == 1 ? std::ceil(fw) : std::floor(fw));
    };
    sizes(asked[1], asked[3], &out_h, &out_w);
    // The second pads that make the last window end at the padded edge: H 7, kh 2, sh 2, pads 0,
    // round_up 1 give out_h = ceil(3.5) = 4 and bottom2 = 3 * 2 + 2 - 7 - 0 = 1.
    int64_t bottom2 = (out_h - 1) * sh + kh - H - asked[2];
    int64_t right2 = (out_w - 1) * sw + kw - W - asked[0];
    // A negative second pad is clamped to 0, and the clamped pads must give the same output size
    // or the layer is refused.
    if (bottom2 < 0 || right2 < 0) {
      bottom2 = std::max<int64_t>(bottom2, 0);
      right2 = std::max<int64_t>(right2, 0);
      int64_t h2 = 0, w2 = 0;
      sizes(right2, bottom2, &h2, &w2);
      if (h2 != out_h || w2 != out_w) {
        if (!ignore_error) VEK_LOGE("Error: PoolingLayer, maybe it is the case for global pooling\n");
        return Status(VEKERR_PARAM_ERR, "Error: PoolingLayer, maybe it is the case for global pooling");
      }
    }
    if (!fits(bottom2) || !fits(right2) || !fits(out_h) || !fits(out_w)) {
      return Status(VEKERR_PARAM_ERR, "PoolingLayer param is invalid");
    }
    // Only pads[1] and pads[3] change; pads[0] and pads[2] keep the requested values.
    pads = asked;
    pads[1] = static_cast<int>(right2);
    pads[3] = static_cast<int>(bottom2);
  } else if (param->pad_mode == 0 || param->pad_mode == 1) {
    if (param->pad_mode == 0) {
      out_h = static_cast<int64_t>(std::ceil(float(H) / float(sh)));
      out_w = static_cast<int64_t>(std::ceil(float(W) / float(sw)));
    } else {
      out_h = static_cast<int64_t>(std::ceil(float(int64_t(H) - kh + 1) / float(sh)));
      out_w = static_cast<int64_t>(std::ceil(float(int64_t(W) - kw + 1) / float(sw)));
    }
    const int64_t along_h = (out_h - 1) * sh + kh - H;
    const int64_t along_w = (out_w - 1) * sw + kw - W;
    if (!fits(along_h) || !fits(along_w)) return Status(VEKERR_PARAM_ERR, "PoolingLayer param is invalid");
    // Same split as in ConvLayer, but here neither entry is clamped at 0.
    pads = {static_cast<int>(along_w / 2), static_cast<int>(along_w - along_w / 2),
            static_cast<int>(along_h / 2), static_cast<int>(along_h - along_h / 2)};
  } else {
    if (!ignore_error) {
      VEK_LOGE("Error: PoolingLayer %s, maybe it is the case for global pooling\n", name_.c_str());
    }
    return Status(VEKERR_PARAM_ERR, "Error: PoolingLayer, maybe it is the case for global pooling");
  }
  if (!fits(out_h) || !fits(out_w)) return Status(VEKERR_PARAM_ERR, "PoolingLayer param is invalid");
  // Each output keeps N and C from the input and takes the computed height and width.
  for (Blob* out : outputs_) {
    out->GetBlobDesc().dims = {N, C, static_cast<int>(out_h), static_cast<int>(out_w)};
  }
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
