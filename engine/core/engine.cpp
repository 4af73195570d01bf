/*
 * Maps model types to implementation factories, parses a model through the chosen implementation,
 * and creates Instance objects that each own one network. VEK::Init looks up the factory,
 * VEKImplDefault::Init parses the model with an interpreter, and CreateInst builds an Instance
 * that picks the device, copies the interpreter and initialises a network of the chosen type.
 * Instance methods refuse to run without a network and otherwise forward to it. SetInputMat and
 * GetOutputMat convert between images and blobs through per-name cached converters, and every
 * Forward clears the record of which outputs were already converted.
 */
#include "engine/core/engine.h"

#include <map>

#include "engine/core/abstract_device.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"
#include "engine/model/model_interpreter.h"

namespace vekliveness {

namespace {

// A function-local static is built on first use, so enrolments made from any static initialiser
// find the table ready regardless of initialisation order.
std::map<int, std::shared_ptr<AbstractVEKImplFactory>>& VEKImplFactoryTable() {
  static std::map<int, std::shared_ptr<AbstractVEKImplFactory>> table;
  return table;
}

struct VEKImplRegistrar {
  VEKImplRegistrar() {
    // Model types 1 and 256 each get their own factory object, both producing VEKImplDefault; this
    // runs when the global registrar below is constructed at load time.
    EnrollVEKImplFactory(1, new VEKImplFactory<VEKImplDefault>());
    EnrollVEKImplFactory(256, new VEKImplFactory<VEKImplDefault>());
  }
};
VEKImplRegistrar g_vek_impl_registrar;

const char kUnsupportedModelType[] =
    "unsupported mode type, If VEK is a static library, link it with option -Wl,--whole-archive vek "
    "-Wl,--no-whole-archive on android or add -force_load on iOS";

Status NoImpl() {
  VEK_LOGE("Error: impl_ is nil\n");
  return Status(VEKERR_MISSING_PART, "vek impl_ is nil");
}

}  // namespace

void EnrollVEKImplFactory(int model_type, AbstractVEKImplFactory* factory) {
  if (!factory) return;
  // The table takes ownership of the factory; a factory already enrolled for the type is released
  // when replaced.
  VEKImplFactoryTable()[model_type] = std::shared_ptr<AbstractVEKImplFactory>(factory);
}

// Each call makes a new implementation; an unknown type or an empty entry gives null.
std::shared_ptr<VEKImpl> ImplForModelType(int model_type) {
  auto& table = VEKImplFactoryTable();
  auto it = table.find(model_type);
  if (it == table.end() || !it->second) return nullptr;
  return it->second->MakeImpl();
}

Status VEKImpl::Init(ModelConfig& config) {
  // Only the model type is kept; this is the model config every instance created by the
  // implementation receives.
  model_config_.model_type = config.model_type;
  return Status(VEK_OK, "OK");
}

Status VEKImplDefault::Init(ModelConfig& config) {
  VEKImpl::Init(config);
  std::shared_ptr<AbstractModelInterpreter> reader(InterpreterForModelType(config.model_type));
  if (!reader) return Status(VEKERR_MISSING_PART, "interpreter is nil");
  // The interpreter is kept before parsing, so it stays set even when ParseModelPair fails and its
  // status is returned.
  interpreter_ = reader;
  return interpreter_->ParseModelPair(config.params);
}

Status VEKImplDefault::DeInit() {
  interpreter_.reset();
  return Status(VEK_OK, "OK");
}

Status VEKImplDefault::AddOutput(const std::string& name, int) {
  if (!interpreter_) return Status(VEKERR_MISSING_PART, "interpreter is nil");
  // Only the default interpreter exposes the structure whose output set is changed; any other
  // interpreter type is refused with a parameter error.
  auto* reader = dynamic_cast<DefaultModelInterpreter*>(interpreter_.get());
  if (!reader) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  // The index argument is not used.
  reader->OwnedStructure()->outputs.insert(name);
  return Status(VEK_OK, "OK");
}

Status VEKImplDefault::GetModelInputShapesMap(InputShapesMap& shapes) {
  if (!interpreter_) return Status(VEKERR_MISSING_PART, "interpreter is nil");
  auto* reader = dynamic_cast<DefaultModelInterpreter*>(interpreter_.get());
  if (!reader) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  shapes = reader->OwnedStructure()->input_shapes;
  return Status(VEK_OK, "OK");
}

std::shared_ptr<Instance> VEKImplDefault::CreateInst(NetworkConfig& config, Status& status,
                                                     InputShapesMap inputs) {
  // A single shapes map serves as both the minimum and the maximum input shapes.
  return CreateInst(config, status, inputs, inputs);
}

std::shared_ptr<Instance> VEKImplDefault::CreateInst(NetworkConfig& config, Status& status,
                                                     InputShapesMap min_inputs,
                                                     InputShapesMap max_inputs) {
  if (!interpreter_) {
    status = Status(VEKERR_MISSING_PART, "interpreter is nil");
    return nullptr;
  }
  auto instance = std::make_shared<Instance>(config, model_config_);
  // On failure the instance is dropped and only the status reports why.
  status = instance->Init(interpreter_, min_inputs, max_inputs);
  if (status != VEK_OK) return nullptr;
  return instance;
}

Status VEKImplDefault::AddAllLayerOutputs() {
  auto* reader = dynamic_cast<DefaultModelInterpreter*>(interpreter_.get());
  if (!reader) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  for (const auto& layer : reader->OwnedStructure()->layers) {
    // Each layer's outputs are added in turn; the status of each AddOutput is not checked.
    for (const auto& name : layer->outputs) AddOutput(name, 0);
  }
  return Status(VEK_OK, "OK");
}

VEK::~VEK() {
  DeInit();
  impl_.reset();
}

Status VEK::Init(ModelConfig& config) {
  // Replaces any implementation from an earlier Init, releasing it.
  impl_ = ImplForModelType(config.model_type);
  if (!impl_) {
    VEK_LOGE("Error: not support mode type: %d. If VEK is a static library, link it with option "
             "-Wl,--whole-archive vek -Wl,--no-whole-archive on android or add -force_load on iOS\n",
             config.model_type);
    return Status(VEKERR_MISSING_PART, kUnsupportedModelType);
  }
  return impl_->Init(config);
}

Status VEK::DeInit() {
  impl_.reset();
  return Status(VEK_OK, "OK");
}

Status VEK::AddOutput(const std::string& name, int index) {
  if (!impl_) return NoImpl();
  return impl_->AddOutput(name, index);
}

Status VEK::GetModelInputShapesMap(InputShapesMap& shapes) {
  if (!impl_) return NoImpl();
  return impl_->GetModelInputShapesMap(shapes);
}

std::shared_ptr<Instance> VEK::CreateInst(NetworkConfig& config, Status& status,
                                          InputShapesMap inputs) {
  if (!impl_) {
    status = Status(VEKERR_MISSING_PART, "vek impl_ is nil");
    return nullptr;
  }
  return impl_->CreateInst(config, status, inputs);
}

std::shared_ptr<Instance> VEK::CreateInst(NetworkConfig& config, Status& status,
                                          InputShapesMap min_inputs, InputShapesMap max_inputs) {
  if (!impl_) {
    status = Status(VEKERR_MISSING_PART, "vek impl_ is nil");
    return nullptr;
  }
  return impl_->CreateInst(config, status, min_inputs, max_inputs);
}

Instance::Instance(NetworkConfig& net_config, ModelConfig& model_config)
    : net_config_(net_config), model_config_(model_config) {}

Instance::~Instance() { DeInit(); }

Status Instance::Init(std::shared_ptr<AbstractModelInterpreter> interpreter, InputShapesMap inputs) {
  return Init(interpreter, inputs, inputs);
}

Status Instance::Init(std::shared_ptr<AbstractModelInterpreter> interpreter,
                      InputShapesMap min_inputs, InputShapesMap max_inputs) {
  int device_type = net_config_.device_type;
  // The alias device type is served by the generic CPU device.
  if (device_type == DEVICE_GENERIC_CPU_ALIAS) device_type = DEVICE_GENERIC_CPU;
  AbstractDevice* device = DeviceForType(static_cast<DeviceType>(device_type));
  if (!device) {
    VEK_LOGE("device is nil or unsupported for type: %d\n", device_type);
    return Status(VEKERR_DEVICE_UNSUPPORTED, "OK");
  }
  if (interpreter) {
    // Where the interpreter can copy itself, the instance works on its own copy; otherwise it
    // shares the caller's interpreter.
    interpreter_ = interpreter->Copy();
    if (!interpreter_) {
      VEK_LOGE("Interpreter Copy failed, use interpreter in params instead\n");
      interpreter_ = interpreter;
    }
  }
  int network_type = net_config_.network_type;
  // A network type of -1 lets the device choose its preferred one.
  if (network_type == -1) network_type = device->PreferredNetworkType();
  network_ = CreateNetworkForType(network_type);
  if (!network_) {
    VEK_LOGE("ERROR: network_ is nil, network_type may not support\n");
    return Status(VEKERR_MISSING_PART, "network_ is nil, network_type may not support");
  }
  // Compares the device type as given in the config, before the alias mapping above.
  if (net_config_.device_type == DEVICE_TWO_PASS_INIT) {
    Status status = network_->Init(net_config_, model_config_, interpreter_.get(), min_inputs,
                                   max_inputs, false);
    // The two-pass device first tries Init without constant folding; a failure falls through to a
    // second attempt with it.
    if (status == VEK_OK) return status;
    VEK_LOGE("Init network failed. Try to re-init it with const folder, and if succeed all of "
             "error info above can be ignored.\n");
    network_.reset();
  }
  // A fresh network object for the constant-folding Init; in the two-pass case the failed one was
  // released above.
  network_ = CreateNetworkForType(network_type);
  if (!network_) return Status(VEKERR_MISSING_PART, "network_ is nil, network_type may not support");
  Status status =
      network_->Init(net_config_, model_config_, interpreter_.get(), min_inputs, max_inputs, true);
  if (status != VEK_OK) return status;
  return Status(VEK_OK, "OK");
}

Status Instance::DeInit() {
  // The converters refer to the network's blobs: they go first.
  input_converters_.clear();
  output_converters_.clear();
  output_mats_converted_.clear();
  network_.reset();
  return Status(VEK_OK, "OK");
}

// Calls on an instance without a network (never initialised, or after DeInit) are
// refused instead of dereferencing nothing.
#define VEK_NEEDS_NETWORK() \
  if (!network_) return Status(VEKERR_MISSING_PART, "network_ is nil, network_type may not support")

Status Instance::Reshape(const InputShapesMap& inputs) {
  VEK_NEEDS_NETWORK();
  return network_->Reshape(inputs);
}

Status Instance::Forward() {
  VEK_NEEDS_NETWORK();
  // The converted flags are cleared before running, even if the forward then fails, so
  // GetOutputMat converts afresh afterwards.
  output_mats_converted_.clear();
  return network_->Forward();
}

Status Instance::ForwardAsync(std::function<void()> callback) {
  VEK_NEEDS_NETWORK();
  output_mats_converted_.clear();
  return network_->ForwardAsync(callback);
}

Status Instance::GetAllInputBlobs(BlobMap& blobs) {
  VEK_NEEDS_NETWORK();
  return network_->GetAllInputBlobs(blobs);
}

Status Instance::GetAllOutputBlobs(BlobMap& blobs) {
  VEK_NEEDS_NETWORK();
  return network_->GetAllOutputBlobs(blobs);
}

Status Instance::GetCommandQueue(void** command_queue) {
  VEK_NEEDS_NETWORK();
  return network_->GetCommandQueue(command_queue);
}

Status Instance::ShareCommandQueue(Instance* instance) {
  VEK_NEEDS_NETWORK();
  // A null instance passes a null network on to ShareCommandQueue.
  return network_->ShareCommandQueue(instance ? instance->GetNetwork() : nullptr);
}

Status Instance::SetCpuNumThreads(int num_threads) {
  VEK_NEEDS_NETWORK();
  return network_->SetCpuNumThreads(num_threads);
}

Status Instance::GetForwardMemorySize(int& memory_size) {
  VEK_NEEDS_NETWORK();
  return network_->GetForwardMemorySize(memory_size);
}

Status Instance::SetForwardMemory(void* memory) {
  VEK_NEEDS_NETWORK();
  return network_->SetForwardMemory(memory);
}

namespace {

// The blob of that name (the first of the map for an empty name); 0x4000 when the
// map has no such blob.
Status FindBlob(BlobMap& blobs, std::string& name, const char* kind, Blob** blob) {
  // `name` is a reference, so the caller's string becomes the resolved name; callers refuse an
  // empty map first, since begin() of an empty map has no key.
  if (name.empty()) name = blobs.begin()->first;
  auto it = blobs.find(name);
  if (it == blobs.end()) {
    VEK_LOGE((std::string("instance dont have the ") + kind + " with name: %s\n").c_str(),
             name.c_str());
    return Status(VEKERR_UNSUPPORTED, std::string("instance dont have the ") + kind + " with name");
  }
  *blob = it->second;
  return Status(VEK_OK, "OK");
}

// The cached converter of the blob, made anew when there is none or it was made for
// another blob object.
BlobConverter& ConverterFor(std::map<std::string, std::shared_ptr<BlobConverter>>& converters,
                            const std::string& name, Blob* blob) {
  // operator[] inserts an empty entry for a new name, which is then filled by the branch below.
  std::shared_ptr<BlobConverter>& converter = converters[name];
  if (converter == nullptr || converter->GetBlob() != blob) {
    converter = std::make_shared<BlobConverter>(blob);
  }
  return *converter;
}

}  // namespace

Status Instance::SetInputMat(std::shared_ptr<Mat> mat, MatConvertParam param,
                             std::string input_name) {
  if (mat == nullptr) {
    VEK_LOGE("input mat is empty ,please check!\n");
    return Status(VEKERR_PARAM_ERR, "input mat is empty ,please check!");
  }
  VEK_NEEDS_NETWORK();
  BlobMap blobs;
  Status status = network_->GetAllInputBlobs(blobs);
  if (status != VEK_OK || blobs.empty()) {
    VEK_LOGE("instance.GetAllInputBlobs Error: %s\n", status.description().c_str());
    return status;
  }
  Blob* blob = nullptr;
  // After this call input_name holds the resolved name, which is also the key of the cached
  // converter.
  status = FindBlob(blobs, input_name, "input", &blob);
  if (status != VEK_OK) return status;
  BlobConverter& converter = ConverterFor(input_converters_, input_name, blob);
  void* command_queue = nullptr;
  network_->GetCommandQueue(&command_queue);
  // The conversion is queued on the network's command queue; a null queue is passed when the
  // network supplies none.
  status = converter.ConvertFromMatAsync(*mat, param, command_queue);
  if (status != VEK_OK) {
    VEK_LOGE("input_blob_convert.ConvertFromMatAsync Error: %s\n", status.description().c_str());
    return status;
  }
  return Status(VEK_OK, "OK");
}

Status Instance::GetOutputMat(std::shared_ptr<Mat>& mat, MatConvertParam param,
                              std::string output_name, DeviceType device, MatType mat_type) {
  VEK_NEEDS_NETWORK();
  BlobMap blobs;
  Status status = network_->GetAllOutputBlobs(blobs);
  if (status != VEK_OK || blobs.empty()) {
    VEK_LOGE("instance.GetAllOutputBlobs Error: %s\n", status.description().c_str());
    return status;
  }
  Blob* blob = nullptr;
  status = FindBlob(blobs, output_name, "output", &blob);
  if (status != VEK_OK) return status;
  // The cached image is keyed by the resolved output name, so the empty name and the first
  // output's own name share one entry.
  std::shared_ptr<Mat>& image = output_mats_[output_name];
  const bool same_image = image != nullptr && image->GetData() != nullptr &&
                          image->GetDeviceType() == device && image->GetMatType() == mat_type;
  // The conversion parameters are not part of this check, so a second call with other parameters
  // before a forward still returns the cached image.
  if (same_image && output_mats_converted_.count(output_name) != 0) {
    mat = image;
    return Status(VEK_OK, "OK");
  }
  const DimsVector& dims = blob->GetBlobDesc().dims;
  // Short-circuiting keeps a null image from being dereferenced; an image with matching device,
  // type and dims is reused and overwritten in place.
  if (!same_image || !DimsVectorUtils::Equal(image->GetDims(), dims)) {
    image = std::make_shared<Mat>(device, mat_type, dims);
  }
  mat = image;
  BlobConverter& converter = ConverterFor(output_converters_, output_name, blob);
  void* command_queue = nullptr;
  network_->GetCommandQueue(&command_queue);
  // Unlike the input side, the output conversion is the blocking variant, so the image holds the
  // data when this returns.
  status = converter.ConvertToMat(*image, param, command_queue);
  if (status == VEK_OK) {
    // The converted flag is set only on success, so a failed conversion is retried on the next
    // call.
    output_mats_converted_[output_name] = 1;
  } else {
    VEK_LOGE("output_blob_convert.ConvertFromMat Error: %s\n", status.description().c_str());
  }
  return status;
}

#undef VEK_NEEDS_NETWORK

}  // namespace vekliveness
