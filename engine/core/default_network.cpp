/*
 * Builds a network for one device from a model reader's structure and constant store, and runs it.
 * A global table maps network types to factories, and DefaultNetwork is enrolled as type 0 during
 * static initialisation. Init follows a fixed order: device and context setup, graph passes under
 * a process-wide mutex, creation of the blob manager, three passes over the layers (constant
 * flags, then formats and data types, then layer objects), memory allocation, and a first reshape
 * that may replan the memory. Reshape and Forward share shapes_valid_, so a failed reshape blocks
 * forward until a later reshape succeeds. DeInit frees the layers, the blob manager and the
 * context.
 */
#include "engine/core/default_network.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "engine/core/blob_manager.h"
#include "engine/core/cpu_utils.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"
#include "engine/model/model_interpreter.h"
#include "engine/model/net_optimizer.h"

namespace vekliveness {

namespace {

// A function-local static, so the table exists before the registrar below uses it during static
// initialisation, whatever the order of translation units.
std::map<int, std::shared_ptr<AbstractNetworkImplFactory>>& NetworkImplFactoryTable() {
  static std::map<int, std::shared_ptr<AbstractNetworkImplFactory>> table;
  return table;
}

struct DefaultNetworkRegistrar {
  // Registers DefaultNetwork as network type 0 when this file's statics are initialised; the table
  // takes ownership of the raw factory.
  DefaultNetworkRegistrar() { EnrollNetworkImplFactory(0, new NetworkImplFactory<DefaultNetwork>()); }
};
DefaultNetworkRegistrar g_default_network_registrar;

// The CPU query runs once and is cached. CpuSupportFp16 returns false, so the normal and auto
// precision paths never choose half blobs.
bool SupportsHalf() {
  static const bool fp16 = CpuUtils::CpuSupportFp16();
  return fp16;
}

}  // namespace

void EnrollNetworkImplFactory(int network_type, AbstractNetworkImplFactory* factory) {
  // A null factory is ignored. A second factory for the same type replaces the earlier one, and
  // the shared pointer releases it.
  if (!factory) return;
  NetworkImplFactoryTable()[network_type] = std::shared_ptr<AbstractNetworkImplFactory>(factory);
}

std::shared_ptr<AbstractNetwork> CreateNetworkForType(int network_type) {
  auto& table = NetworkImplFactoryTable();
  auto it = table.find(network_type);
  // An unknown type or an empty entry gives nullptr rather than an error status; each call makes a
  // new network.
  if (it == table.end() || !it->second) return nullptr;
  return it->second->MakeNetwork();
}

Status AbstractNetwork::ShareCommandQueue(AbstractNetwork*) {
  VEK_LOGE("Subclass of AbstractNetwork must implement this func ShareCommandQueue\n");
  return Status(VEKERR_NOT_IMPLEMENTED,
                "Subclass of AbstractNetwork must implement this func ShareCommandQueue");
}

Status AbstractNetwork::SetCpuNumThreads(int) { return Status(VEK_OK, "OK"); }

// One mutex for the whole process serialises RunNetworkPasses across every network that is
// initialising.
std::mutex& NetworkPassMutex() {
  static std::mutex mutex;
  return mutex;
}

// Reports half when any convolution resource holds a half filter, and float otherwise, including
// for a null store. Only convolution resources are inspected.
int WeightStoreDataType(NetConstantStore* store) {
  if (!store) return DATA_TYPE_FLOAT;
  for (const auto& entry : store->resources) {
    auto* conv = dynamic_cast<ConvLayerResource*>(entry.second.get());
    if (conv && conv->filter.ElementKind() == DATA_TYPE_HALF) return DATA_TYPE_HALF;
  }
  return DATA_TYPE_FLOAT;
}

DefaultNetwork::~DefaultNetwork() { DeInit(); }

Status DefaultNetwork::Init(NetworkConfig& config, ModelConfig& model_config,
                            AbstractModelInterpreter* interpreter, InputShapesMap,
                            InputShapesMap max_inputs_shape, bool) {
  // Both configs are copied; the later steps read config_ and not the caller's objects.
  config_ = config;
  model_config_ = model_config;
  // Only the default model interpreter is accepted. Any other interpreter, or null, gives a
  // parameter error before any state except the configs is set.
  auto* reader = dynamic_cast<DefaultModelInterpreter*>(interpreter);
  if (!reader) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  interpreter_ = reader;
  NetStructure* structure = reader->OwnedStructure();
  NetConstantStore* store = reader->OwnedConstantStore();
  if (!structure || !store) {
    VEK_LOGE("ERROR: network_ is nil, network_type may not support\n");
    return Status(VEKERR_NULL_PARAM, "network_ is nil, network_type may not support");
  }
  device_ = DeviceForType(static_cast<DeviceType>(config_.device_type));
  if (!device_) return Status(VEKERR_DEVICE_UNSUPPORTED, "OK");
  // From here the network owns the context: DeInit deletes it, including after an early return
  // below.
  context_ = device_->ContextForDeviceId(config_.device_id);
  if (!context_) return Status(VEKERR_CONTEXT_ERR, "OK");
  context_->AdoptPrecision(config_.precision);
  context_->AdoptContextFlag(config_.context_flag);
  // An empty cache path leaves the context's own path untouched.
  if (!config_.cache_path.empty()) context_->AdoptCachePath(config_.cache_path);
  Status status = context_->AcceptLibraryPaths(config_.library_path);
  if (status != VEK_OK) return status;
  {
    std::lock_guard<std::mutex> lock(NetworkPassMutex());
    // The passes rewrite the structure and the store in place, so they must run before the blob
    // manager and the layers read them.
    status = RunNetworkPasses(structure, store);
  }
  if (status != VEK_OK) return status;
  blob_manager_ = new BlobManager(device_);
  // The blob manager receives the weights' data type (half when any convolution filter is half)
  // along with the maximum input shapes.
  status = blob_manager_->Init(config_, structure, max_inputs_shape, WeightStoreDataType(store));
  if (status != VEK_OK) return status;
  status = InitLayers(structure, store);
  if (status != VEK_OK) return status;
  // Memory is planned before the first reshape, so ReplanIfOutgrown below can check that plan
  // against the shapes the layers infer.
  status = AllocateBlobMemory();
  if (status != VEK_OK) return status;
  status = context_->EnterReshape();
  if (status != VEK_OK) return status;
  status = ReshapeLayers();
  if (status != VEK_OK) return status;
  // The reshape pass infers the shapes again after the memory was planned: a plan
  // that no longer covers them is made again, never overrun.
  ++plan_count_;
  status = ReplanIfOutgrown();
  if (status != VEK_OK) return status;
  status = context_->LeaveReshape();
  if (status != VEK_OK) return status;
  return status;
}

Status DefaultNetwork::RunNetworkPasses(NetStructure* structure, NetConstantStore* store) {
  // Mode 0 runs the full optimiser list. Mode 1 runs only the dynamic-range dequantisation pass,
  // and skips it for the network type without dequantisation. Any other mode runs nothing.
  if (run_mode_ == 0) return optimizer::RunNetOptimizers(structure, store, config_);
  if (run_mode_ == 1 && config_.network_type != kNetworkTypeWithoutDequant) {
    // A constant-folding run turns dynamic-range weights to float whatever the
    // pass's own choice.
    std::shared_ptr<optimizer::NetOptimizer> pass =
        optimizer::OptimizerNamed(optimizer::kDynamicRangeDequantPassName);
    // A pass that cannot be found is not an error.
    if (pass) return pass->Optimize(structure, store);
  }
  return Status(VEK_OK, "OK");
}

bool DefaultNetwork::SkipsLayer(const NetConstantStore& store, const LayerInfo& layer) const {
  // Constant layers are dropped only in mode 0; in other modes every layer is built and run.
  return run_mode_ == 0 && store.constant_layers.count(layer.name) != 0;
}

// Only reformat layers with a reformat parameter are touched. Both of their data types are set to
// the first input's type, unless there is no input. The output format becomes the parameter's
// format, overriding the format carried over from the inputs.
void DefaultNetwork::SettleReformat(LayerInfo* layer, Blob* input, DataFormat* output_format) {
  auto* param = dynamic_cast<ReformatLayerParam*>(layer->param.get());
  if (layer->type != LAYER_REFORMAT || param == nullptr) return;
  if (input != nullptr) {
    param->input_data_type = input->GetBlobDesc().data_type;
    param->output_data_type = input->GetBlobDesc().data_type;
  }
  *output_format = static_cast<DataFormat>(param->output_format);
}

Status DefaultNetwork::SettleBlobDataType(LayerInfo* layer, bool, bool quantised,
                                          const std::string& name, NetConstantStore* store,
                                          Blob** blob) {
  // Data types are adjusted only on the naive, generic CPU and ARM devices; other devices keep
  // whatever the blob manager chose.
  const DeviceType type = device_->GetDeviceType();
  if (type != DEVICE_NAIVE && type != DEVICE_GENERIC_CPU && type != DEVICE_ARM) {
    return Status(VEK_OK, "OK");
  }
  if (quantised) {
    // In a quantised net, blobs of quantized layers are swapped once for int8 blobs, and a blob
    // that is already int8 stays. Blobs of other layers keep their type. The input/output flag is
    // not consulted.
    if (layer->param && layer->param->quantized && !dynamic_cast<BlobInt8*>(*blob)) {
      return GenerateInt8Blob(name, store, blob);
    }
    return Status(VEK_OK, "OK");
  }
  BlobDesc& desc = (*blob)->GetBlobDesc();
  // Only floating-point blobs are retyped; int8, int32 and int64 blobs keep their type.
  if (desc.data_type != DATA_TYPE_FLOAT && desc.data_type != DATA_TYPE_HALF &&
      desc.data_type != DATA_TYPE_BFP16) {
    return Status(VEK_OK, "OK");
  }
  switch (config_.precision) {
    case PRECISION_HIGH:
      desc.data_type = DATA_TYPE_FLOAT;
      break;
    case PRECISION_LOW: {
      // Lower precision only where the device computes the layer in it; every other
      // layer keeps float blobs, so the network runs either way.
      auto record = type == DEVICE_ARM ? device_->PrecisionRecordFor(layer->type) : nullptr;
      // Only the ARM device is asked for a record, so every other device gets float under
      // PRECISION_LOW.
      desc.data_type = record && record->bfp16_implemented ? DATA_TYPE_BFP16 : DATA_TYPE_FLOAT;
      break;
    }
    case PRECISION_NORMAL:
    case PRECISION_AUTO: {
      // Half is picked only when the CPU supports it and the device records a half kernel for this
      // layer type; a type without a record gets float.
      auto record = device_->PrecisionRecordFor(layer->type);
      desc.data_type =
          SupportsHalf() && record && record->fp16_implemented ? DATA_TYPE_HALF : DATA_TYPE_FLOAT;
      break;
    }
    default:
      // An unknown precision value stops InitLayers with a parameter error.
      return Status(VEKERR_PARAM_ERR, "invalid precision");
  }
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::GenerateInt8Blob(const std::string& name, NetConstantStore* store,
                                        Blob** blob) {
  // The replacement shares the old blob's description and memory handle and only changes the data
  // type to int8.
  auto* replacement = new BlobInt8((*blob)->GetBlobDesc(), (*blob)->GetHandle());
  replacement->GetBlobDesc().data_type = DATA_TYPE_INT8;
  // Scales are looked up in the resources as "<blob name>_scale_data_". Without them the
  // replacement is deleted and the original blob stays bound to the name.
  const std::string scale_name = name + "_scale_data_";
  auto it = store->resources.find(scale_name);
  if (it == store->resources.end()) {
    VEK_LOGE("Error Init layer, can not get output blob scale %s \n", scale_name.c_str());
    delete replacement;
    return Status(VEKERR_NULL_PARAM, "");
  }
  replacement->BindQuantScales(it->second.get());
  // From here the manager resolves the name to the replacement, and the caller's pointer is
  // updated to match.
  blob_manager_->RebindName(name, replacement);
  *blob = replacement;
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::InitLayers(NetStructure* structure, NetConstantStore* store) {
  // Layers named as constant layers are left out of every pass in a normal run.
  // Pass A: blobs fed from stored constants never change.
  for (const auto& layer : structure->layers) {
    // Pass A: only inputs that are both stored constants and named blobs get the never-changing
    // flag and the constant's data type; a constant entry without data is skipped.
    if (SkipsLayer(*store, *layer)) continue;
    for (const auto& name : layer->inputs) {
      auto c = store->constants.find(name);
      Blob* blob = blob_manager_->BlobByName(name);
      if (c == store->constants.end() || !blob || !c->second) continue;
      blob->SetFlag(DATA_FLAG_CHANGE_NEVER);
      blob->GetBlobDesc().data_type = static_cast<DataType>(c->second->data_type);
    }
  }
  // Pass B: data formats travel along the layers; data types follow the precision.
  const bool quantised = BlobManager::NetHasQuantizedLayer(structure);
  for (const auto& layer : structure->layers) {
    if (SkipsLayer(*store, *layer)) continue;
    // The format carried to the outputs is that of the last non-constant input found, and
    // DATA_FORMAT_AUTO when there is none. Example: inputs in NC4HW4 and then NCHW give NCHW
    // outputs.
    DataFormat format = DATA_FORMAT_AUTO;
    for (const auto& name : layer->inputs) {
      // Constant inputs neither set the format nor get retyped, so the data type set in Pass A
      // stands.
      if (store->constants.count(name)) continue;
      Blob* blob = blob_manager_->BlobByName(name);
      if (!blob) continue;
      format = blob->GetBlobDesc().data_format;
      Status s = SettleBlobDataType(layer.get(), true, quantised, name, store, &blob);
      if (s != VEK_OK) return s;
    }
    // The first input is looked up after the inputs were settled, so a reformat layer copies the
    // type decided just above.
    Blob* first_input = layer->inputs.empty() ? nullptr : blob_manager_->BlobByName(layer->inputs[0]);
    SettleReformat(layer.get(), first_input, &format);
    for (const auto& name : layer->outputs) {
      if (store->constants.count(name)) continue;
      Blob* blob = blob_manager_->BlobByName(name);
      if (!blob) continue;
      // Outputs take the carried format before their data type is settled.
      blob->GetBlobDesc().data_format = format;
      Status s = SettleBlobDataType(layer.get(), false, quantised, name, store, &blob);
      if (s != VEK_OK) return s;
    }
  }
  // Pass C: the layer objects. A layer may only read blobs that exist by the time
  // it runs: network inputs, stored constants and outputs of earlier layers.
  std::set<std::string> available;
  // The set starts with the network inputs and the stored constants. Each layer adds its outputs
  // only after its inputs pass the check, so a layer cannot feed itself and the layers must be
  // listed in execution order.
  for (const auto& entry : structure->input_shapes) available.insert(entry.first);
  for (const auto& entry : store->constants) available.insert(entry.first);
  for (const auto& info : structure->layers) {
    if (SkipsLayer(*store, *info)) continue;
    for (const auto& name : info->inputs) {
      if (!available.count(name)) {
        VEK_LOGE("Input of layer(%s) are invalid", info->name.c_str());
        return Status(VEKERR_PARAM_ERR, "Input of layer are invalid");
      }
    }
    available.insert(info->outputs.begin(), info->outputs.end());
    // A created layer is owned by layers_ once it is pushed; on any failure before that it is
    // deleted here.
    BaseLayer* layer = CreateLayer(info->type);
    if (!layer) {
      VEK_LOGE("Error: CreateLayer failed, type:%d\n", info->type);
      return Status(VEKERR_PARAM_ERR, "CreateLayer failed");
    }
    layer->AdoptName(info->name);
    // Every named blob must exist; `side` names the list in the log and status.
    auto gather = [&](const std::vector<std::string>& names, const char* side,
                      std::vector<Blob*>* blobs) {
      for (const auto& name : names) {
        Blob* blob = blob_manager_->BlobByName(name);
        if (!blob) {
          VEK_LOGE("%s of layer(%s) are invalid", side, info->name.c_str());
          return Status(VEKERR_PARAM_ERR, std::string(side) + " of layer are invalid");
        }
        blobs->push_back(blob);
      }
      return Status(VEK_OK, "OK");
    };
    std::vector<Blob*> inputs, outputs;
    Status gathered = gather(info->inputs, "Input", &inputs);
    if (gathered == VEK_OK) gathered = gather(info->outputs, "Output", &outputs);
    if (gathered != VEK_OK) {
      delete layer;
      return gathered;
    }
    LayerResource* resource = nullptr;
    // Resources are keyed by layer name; a layer without one gets nullptr.
    auto r = store->resources.find(info->name);
    if (r != store->resources.end()) resource = r->second.get();
    layer->SelectRunMode(run_mode_);
    layer->AttachConstantTable(&store->constants);
    layer->AttachConstantFlagTable(&store->constant_flags);
    std::vector<DimsVector> input_dims;
    // Input dims are copied before Init, so CheckInPlace can tell whether Init resized a blob that
    // the layer also writes.
    for (Blob* blob : inputs) input_dims.push_back(blob->GetBlobDesc().dims);
    Status status = layer->Init(context_, info->param.get(), resource, inputs, outputs, device_, true);
    if (status == VEK_OK) status = CheckInPlace(layer, inputs, input_dims, outputs);
    if (status != VEK_OK) {
      VEK_LOGE("Error Init layer %s (err: %d or 0x%X)\n", info->name.c_str(), status.code(),
               status.code());
      delete layer;
      return status;
    }
    layer->AttachRuntimeBlobPool(nullptr);
    layers_.push_back(layer);
  }
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::CheckInPlace(BaseLayer* layer, const std::vector<Blob*>& inputs,
                                    const std::vector<DimsVector>& input_dims,
                                    const std::vector<Blob*>& outputs) {
  // A layer that writes the blob it reads is sound only when every output value
  // depends on the input value at the same position alone (element-wise) and the
  // blob keeps its size: anything else reads values it has already overwritten, and
  // a growing blob would grow again at every shape pass, past its planned memory.
  const bool elementwise = dynamic_cast<ElementwiseLayer*>(layer) != nullptr;
  // Example: an element-wise layer that lists blob X as both input and output passes only while
  // X's dims equal those recorded before Init; a non-element-wise layer doing the same fails with
  // a layer error.
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (std::find(outputs.begin(), outputs.end(), inputs[i]) == outputs.end()) continue;
    if (!elementwise || !DimsVectorUtils::Equal(inputs[i]->GetBlobDesc().dims, input_dims[i])) {
      VEK_LOGE("Error: layer(%s) writes its own input in place\n", layer->CopyName().c_str());
      return Status(VEKERR_LAYER_ERR, "in-place layer must be element-wise of unchanged shape");
    }
  }
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::AllocateBlobMemory() { return blob_manager_->AllocateBlobMemory(0); }

Status DefaultNetwork::ReshapeLayers() {
  // Layers reshape in creation order, and the first failure stops the pass with that status.
  for (BaseLayer* layer : layers_) {
    Status status = layer->Reshape();
    if (status != VEK_OK) return status;
  }
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::Reshape(const InputShapesMap& inputs) {
  if (!blob_manager_) return Status(VEKERR_PARAM_ERR, "network is not initialised");
  bool changed = false;
  // Every named input must exist. An unknown name returns a parameter error, but the dims of
  // entries before it have already been written.
  for (const auto& entry : inputs) {
    Blob* blob = blob_manager_->BlobByName(entry.first);
    if (!blob) {
      VEK_LOGE("DefaultNetwork reshape blob is empty, maybe the blob name is wrong\n");
      return Status(VEKERR_PARAM_ERR,
                    "DefaultNetwork reshape blob is empty, maybe the blob name is wrong");
    }
    if (!DimsVectorUtils::Equal(blob->GetBlobDesc().dims, entry.second)) {
      blob->GetBlobDesc().dims = entry.second;
      changed = true;
    }
  }
  // A failed reshape before this one left some blobs with dims that no plan
  // matches: shapes are inferred again even when the given dims are the same.
  if (!changed && shapes_valid_) return Status(VEK_OK, "OK");
  // Until this reshape succeeds, the blobs may hold dims that the memory plan does
  // not cover: Forward refuses to run on them.
  shapes_valid_ = false;
  Status status = context_->EnterReshape();
  if (status != VEK_OK) return status;
  status = ReshapeLayers();
  // Replanning runs only after every layer has reshaped successfully.
  if (status == VEK_OK) status = ReplanIfOutgrown();
  if (status != VEK_OK) return status;
  status = context_->LeaveReshape();
  // shapes_valid_ becomes true only when entering, reshaping, replanning and leaving all
  // succeeded.
  if (status == VEK_OK) shapes_valid_ = true;
  return status;
}

Status DefaultNetwork::ReplanIfOutgrown() {
  // A plan that still covers every blob is kept as it is.
  if (blob_manager_->PlanCoversBlobs()) return Status(VEK_OK, "OK");
  // The memory was planned for smaller blobs: plan it again for the new dims
  // instead of letting a forward write past the planned records. Blobs stay the
  // same objects; only their memory moves.
  blob_manager_->ReleasePlan();
  Status status = AllocateBlobMemory();
  // plan_count_ counts the plans made; Init adds one for the first plan before it checks.
  if (status == VEK_OK) ++plan_count_;
  return status;
}

Status DefaultNetwork::CheckRunnable() const {
  if (!blob_manager_ || !context_) return Status(VEKERR_PARAM_ERR, "network is not initialised");
  if (!shapes_valid_) {
    return Status(VEKERR_PARAM_ERR, "network shapes are invalid after a failed reshape");
  }
  // Besides an initialised network with valid shapes, running also needs the blob manager to
  // report its memory ready.
  return blob_manager_->EnsureMemoryReady();
}

Status DefaultNetwork::Forward() {
  Status status = CheckRunnable();
  if (status != VEK_OK) return status;
  status = context_->EnterForward();
  if (status != VEK_OK) return status;
  // Layers run in creation order. A failing layer returns at once, without LeaveForward or
  // AwaitDevice.
  for (BaseLayer* layer : layers_) {
    status = layer->Forward();
    if (status != VEK_OK) {
      VEK_LOGE("Forward error %s, exit\n", status.description().c_str());
      return status;
    }
  }
  // Only after the last layer is the context left and the device awaited; their statuses do not
  // change the result.
  context_->LeaveForward();
  context_->AwaitDevice();
  return Status(VEK_OK, "OK");
}

// Runs the same layers as Forward but does not use the callback, does not check the EnterForward
// status and does not call AwaitDevice.
Status DefaultNetwork::ForwardAsync(std::function<void()>) {
  Status status = CheckRunnable();
  if (status != VEK_OK) return status;
  context_->EnterForward();
  for (BaseLayer* layer : layers_) {
    status = layer->Forward();
    if (status != VEK_OK) return status;
  }
  context_->LeaveForward();
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::DeInit() {
  // Layers are deleted before the blob manager and the context that were handed to them in Init.
  for (BaseLayer* layer : layers_) delete layer;
  layers_.clear();
  // The network only ever makes a plain BlobManager, so deleting it through its own
  // (non-virtual) destructor is exact.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
  delete blob_manager_;
#pragma GCC diagnostic pop
  // Clearing the pointers means a second DeInit, such as the destructor's after an explicit call,
  // deletes nothing again.
  blob_manager_ = nullptr;
  delete context_;
  context_ = nullptr;
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::GetForwardMemorySize(int& memory_size) {
  // 0 before Init; otherwise the pooled byte total the blob manager reports.
  memory_size = blob_manager_ ? blob_manager_->PooledByteTotal() : 0;
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::SetForwardMemory(void* memory) {
  if (!blob_manager_) return Status(VEKERR_PARAM_ERR, "network is not initialised");
  return blob_manager_->SetForwardMemory(memory);
}

Status DefaultNetwork::GetAllInputBlobs(BlobMap& blobs) {
  // Before Init the map is left untouched and success is still returned.
  if (blob_manager_) blob_manager_->GetAllInputBlobs(blobs);
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::GetAllOutputBlobs(BlobMap& blobs) {
  if (blob_manager_) blob_manager_->GetAllOutputBlobs(blobs);
  return Status(VEK_OK, "OK");
}

Status DefaultNetwork::GetCommandQueue(void** command_queue) {
  if (!context_) return Status(VEKERR_CONTEXT_ERR, "OK");
  return context_->GetCommandQueue(command_queue);
}

Status DefaultNetwork::ShareCommandQueue(AbstractNetwork* network) {
  if (!context_) return Status(VEKERR_CONTEXT_ERR, "OK");
  auto* peer = dynamic_cast<DefaultNetwork*>(network);
  // Only another DefaultNetwork can be a peer. Its context goes to this context's
  // ShareCommandQueue, which the base Context refuses.
  if (!peer) return Status(VEKERR_CONTEXT_ERR, "inpute network is DefaultNetwork");
  return context_->ShareCommandQueue(peer->GetContext());
}

Status DefaultNetwork::SetCpuNumThreads(int num_threads) {
  // The thread count goes to the context; the base Context accepts it and does nothing.
  if (!context_) return Status(VEKERR_NO_IMPLEMENTATION, "context is nil");
  return context_->ApplyThreadCount(num_threads);
}

}  // namespace vekliveness
