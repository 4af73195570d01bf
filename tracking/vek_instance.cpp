/*
 * Wraps one network of the vekliveness engine. The constructor reads the compute unit, precision
 * and cache path from the model configuration. Init builds the engine from a description and
 * weights, creates an instance (retrying on cpu when gpu creation fails) and records the input and
 * output shapes. Forward converts an image into the first input blob, runs the network and
 * converts each output into a float Mat kept per name. Shapes, mats, converters and conversion
 * parameters live in maps keyed by blob name and are refilled by UpdateOutputs after Init and
 * after each reshape that reaches the engine, so Init must come before Reshape and Forward.
 */
#include "tracking/vek_instance.h"

#include "tracking/logger.h"

namespace VEK_V2 {

using vistrel::tracking::ConfigValue;

// A missing key leaves the member's default. Precision maps PRECISION_LOW to 2, PRECISION_AUTO to
// -1, PRECISION_NORMAL to 0 and any other value to 1.
ZVVEKInstance::ZVVEKInstance(std::string name, MatConvertParam normalisation, int image_type,
                             vistrel::tracking::ModelConfig config)
    : config_(std::move(config)),
      name_(std::move(name)),
      image_type_(image_type),
      normalisation_(std::move(normalisation)) {
  if (config_.count("compute")) compute_ = config_["compute"];
  if (config_.count("precision")) {
    const std::string& p = config_["precision"];
    precision_ = p == "PRECISION_LOW" ? 2 : p == "PRECISION_AUTO" ? -1 : p == "PRECISION_NORMAL" ? 0 : 1;
  }
  if (config_.count("cache_path")) cache_path_ = config_["cache_path"];
}

// Logs the operation, this network's name and the status text, then returns the status unchanged
// so callers can return it directly.
Status ZVVEKInstance::Fail(const char* operation, Status status) {
  ::logger(0, 50, "%s(): [VEK] [%s] %s", operation, name_.c_str(),
                            status.description().c_str());
  return status;
}

// device_type follows compute_: cpu, gpu and rknpu each have a code, and anything else gives 0.
// Only rknpu sets network_type and takes cache_path_ from the configuration instead of `path`.
void ZVVEKInstance::SetupNetworkConfig(const std::string& path) {
  network_config_.precision = precision_;
  network_config_.device_type = compute_ == "cpu"     ? 0x20
                                : compute_ == "gpu"   ? 0x1000
                                : compute_ == "rknpu" ? 0x1060
                                                      : 0;
  network_config_.cache_path = path;
  if (compute_ == "rknpu") {
    network_config_.network_type = 0x7000;
    network_config_.cache_path = cache_path_;
  }
}

Status ZVVEKInstance::Init(const std::string& description, const std::string& weights,
                           const std::string& path, const std::map<std::string, int>& outputs) {
  vekliveness::ModelConfig model;
  // With rknpu and no weights, the description alone is the model, under a different model type;
  // otherwise both description and weights are given.
  if (compute_ == "rknpu" && weights.empty()) {
    model.model_type = 0x6000;
    model.params = {description};
  } else {
    model.model_type = 1;
    model.params = {description, weights};
  }
  vekliveness::VEK vek;
  Status status = vek.Init(model);
  if (status != 0) return Fail("Init", status);
  SetupNetworkConfig(path);
  // Outputs are added before the instance is created; each pair's int is passed to AddOutput as
  // given.
  for (const auto& output : outputs) {
    status = vek.AddOutput(output.first, output.second);
    if (status != 0) return Fail("Init", status);
  }
  instance_ = vek.CreateInst(network_config_, status, vekliveness::InputShapesMap());
  // When gpu creation fails, the compute unit becomes cpu with precision 1 and creation is tried
  // once more; the change stays for later calls of SetupNetworkConfig.
  if (compute_ == "gpu" && (status != 0 || instance_ == nullptr)) {
    ::logger(0, 40,
                              "%s(): can't create VEK instance with compute unit %s, automatic "
                              "downgrade to cpu with high precision.",
                              "Init", compute_.c_str());
    compute_ = "cpu";
    precision_ = 1;
    SetupNetworkConfig(path);
    instance_ = vek.CreateInst(network_config_, status, vekliveness::InputShapesMap());
  }
  // An OK status without an instance still fails: a status is made so the log line has text, and
  // instance_ is reset so that Reshape and Forward refuse.
  if (status != 0 || instance_ == nullptr) {
    instance_.reset();
    if (status == 0) status = Status(vekliveness::VEKERR_INVALID_NETCFG, "no instance");
    return Fail("Init", status);
  }
  vekliveness::BlobMap inputs;
  status = instance_->GetAllInputBlobs(inputs);
  if (status != 0) return Fail("Init", status);
  for (const auto& input : inputs) {
    // A description can name an input that no blob stands for.
    if (input.second == nullptr) return Fail("Init", Status(vekliveness::VEKERR_INVALID_NETCFG, "input blob is null"));
    // Input shapes are recorded by blob name; Reshape resizes the first entry, and InputDims
    // returns it.
    input_shapes_[input.first] = input.second->GetBlobDesc().dims;
  }
  return UpdateOutputs();
}

Status ZVVEKInstance::UpdateOutputs() {
  vekliveness::BlobMap outputs;
  Status status = instance_->GetAllOutputBlobs(outputs);
  if (status != 0) return Fail("UpdateOutputs", status);
  for (const auto& output : outputs) {
    if (output.second == nullptr) {
      return Fail("UpdateOutputs", Status(vekliveness::VEKERR_INVALID_NETCFG, "output blob is null"));
    }
    // For each output: its shape, a float NCHW mat of that shape on DEVICE_ARM for Forward to
    // fill, and a converter bound to the blob.
    const DimsVector dims = output.second->GetBlobDesc().dims;
    output_shapes_[output.first] = dims;
    output_mats_[output.first] =
        std::make_shared<Mat>(vekliveness::DEVICE_ARM, vekliveness::NCHW_FLOAT, dims);
    output_converters_[output.first] = std::make_shared<vekliveness::BlobConverter>(output.second);
    // The default parameter as the conversion widens it to the output's channels
    // (scale 1 and bias 0 on each): the same values, without widening it again on
    // every pass.
    MatConvertParam identity;
    // For example, an output with 4 channels and a default parameter with fewer entries gets scale
    // {1,1,1,1} and bias {0,0,0,0}; a missing or non-positive channel dimension keeps the default.
    const int channels = dims.size() > 1 ? dims[1] : 0;
    if (channels > 0 && static_cast<size_t>(channels) > identity.scale.size()) {
      identity.scale.assign(static_cast<size_t>(channels), 1.0f);
      identity.bias.assign(static_cast<size_t>(channels), 0.0f);
    }
    output_params_[output.first] = std::move(identity);
    // Rebuilt from the keys of output_mats_ after each output, so that after the loop it lists
    // every output seen so far.
    output_names_ = GetOutputNames();
  }
  return Status(vekliveness::VEK_OK, "OK");
}

Status ZVVEKInstance::Reshape(int width, int height) {
  // Refuses before a successful Init, or when the network recorded no input.
  if (instance_ == nullptr || input_shapes_.empty()) {
    return Fail("Reshape", Status(-23, "vek instance not Init, did you forget call ZVVEKInstance.Init()?"));
  }
  auto first = input_shapes_.begin();
  const DimsVector& dims = first->second;
  if (dims.size() != 4) return Fail("Reshape", Status(vekliveness::VEKERR_INVALID_NETCFG, "input is not 4-dimensional"));
  // For example, dims {1,3,120,160} with Reshape(160, 120) return at once; Reshape(320, 240) gives
  // {1,3,240,320}, keeping batch and channels.
  if (dims[2] == height && dims[3] == width) return Status(vekliveness::VEK_OK, "OK");
  // The entry changes before the engine is asked: a failed reshape leaves the
  // engine's blobs at the refused size, and only a later reshape that reaches the
  // engine (the old size included) makes the network runnable again.
  first->second = {dims[0], dims[1], height, width};
  Status status = instance_->Reshape(input_shapes_);
  if (status != 0) return Fail("Reshape", status);
  return UpdateOutputs();
}

Status ZVVEKInstance::CheckInputImageType(int input_format) {
  // For image type 0, formats 0 and 4 keep the channel order and formats 1 and 5 are converted
  // with red and blue swapped; type 1 is the reverse. Any other format fails with -110. Other
  // image types never swap and accept any format.
  if (image_type_ == 0 || image_type_ == 1) {
    const bool same = image_type_ == 0 ? (input_format == 0 || input_format == 4)
                                       : (input_format == 1 || input_format == 5);
    const bool swapped = image_type_ == 0 ? (input_format == 1 || input_format == 5)
                                          : (input_format == 0 || input_format == 4);
    if (!same && !swapped) return Status(-110, "error input image type");
    normalisation_.swap_red_blue = swapped;
  } else {
    normalisation_.swap_red_blue = false;
  }
  return Status(vekliveness::VEK_OK, "OK");
}

Status ZVVEKInstance::Forward(Mat& image, int input_format) {
  if (instance_ == nullptr) {
    return Fail("Forward", Status(-23, "vek instance not Init, did you forget call ZVVEKInstance.Init()?"));
  }
  Status status = CheckInputImageType(input_format);
  if (status != 0) return Fail("Forward", status);
  // The command queue is fetched on each pass and handed to every conversion.
  void* queue = nullptr;
  status = instance_->GetCommandQueue(&queue);
  if (status != 0) return Fail("Forward", status);
  // The blob maps are members reused from pass to pass; the first blob in map order is the input,
  // as in Reshape.
  vekliveness::BlobMap& inputs = forward_inputs_;
  status = instance_->GetAllInputBlobs(inputs);
  if (status != 0) return Fail("Forward", status);
  if (inputs.empty() || inputs.begin()->second == nullptr) {
    return Fail("Forward", Status(vekliveness::VEKERR_INVALID_NETCFG, "network has no input"));
  }
  vekliveness::Blob* input_blob = inputs.begin()->second;
  // The input converter is rebuilt only when the engine hands back a different first input blob.
  if (input_converter_ == nullptr || input_converter_->GetBlob() != input_blob) {
    input_converter_.reset(new vekliveness::BlobConverter(input_blob));
  }
  status = input_converter_->ConvertFromMatRef(image, normalisation_, queue);
  if (status != 0) return Fail("Forward", status);
  status = instance_->Forward();
  if (status != 0) return Fail("Forward", status);
  vekliveness::BlobMap& outputs = forward_outputs_;
  status = instance_->GetAllOutputBlobs(outputs);
  if (status != 0) return Fail("Forward", status);
  for (const auto& output : outputs) {
    auto mat = output_mats_.find(output.first);
    auto converter = output_converters_.find(output.first);
    // Outputs without a mat or converter from UpdateOutputs are skipped, so an output is read only
    // once Init or Reshape has recorded it.
    if (output.second == nullptr || mat == output_mats_.end() || converter == output_converters_.end()) continue;
    auto param = output_params_.find(output.first);
    // Each output converts with its stored per-channel parameter; the default parameter is used
    // only when none is stored.
    status = param == output_params_.end()
                 ? converter->second->ConvertToMat(*mat->second, MatConvertParam(), queue)
                 : converter->second->ConvertToMatRef(*mat->second, param->second, queue);
    if (status != 0) return Fail("Forward", status);
  }
  return Status(vekliveness::VEK_OK, "OK");
}

std::vector<std::string> ZVVEKInstance::GetOutputNames() const {
  std::vector<std::string> names;
  for (const auto& output : output_mats_) names.push_back(output.first);
  return names;
}

DimsVector ZVVEKInstance::GetOutputShape(std::string& name) const {
  // An empty name selects the first output and is written back so the caller learns it; an unknown
  // name gives an empty shape.
  if (name.empty() && !output_shapes_.empty()) name = output_shapes_.begin()->first;
  auto it = output_shapes_.find(name);
  return it == output_shapes_.end() ? DimsVector() : it->second;
}

Mat* ZVVEKInstance::GetOutputMatByName(std::string& name) {
  // As in GetOutputShape, an empty name picks the first output mat and is written back; an unknown
  // name gives null.
  if (name.empty() && !output_mats_.empty()) name = output_mats_.begin()->first;
  auto it = output_mats_.find(name);
  return it == output_mats_.end() ? nullptr : it->second.get();
}

// No fallback here: an empty or unknown name gives null.
const DimsVector* ZVVEKInstance::OutputDims(const std::string& name) const {
  auto it = output_shapes_.find(name);
  return it == output_shapes_.end() ? nullptr : &it->second;
}

const DimsVector* ZVVEKInstance::InputDims() const {
  return input_shapes_.empty() ? nullptr : &input_shapes_.begin()->second;
}

DimsVector ZVVEKInstance::GetInputShape(std::string& name) const {
  if (name.empty() && !input_shapes_.empty()) name = input_shapes_.begin()->first;
  auto it = input_shapes_.find(name);
  return it == input_shapes_.end() ? DimsVector() : it->second;
}

}  // namespace VEK_V2

namespace vistrel {
namespace tracking {

void ReuseImage(vekliveness::Mat& image, vekliveness::DeviceType device, vekliveness::MatType type,
                int channels, int height, int width) {
  // The existing Mat is kept when it has data of the same device and type and a
  // 1×channels×height×width shape with GetDim(4) at 0; otherwise a new Mat of that shape replaces
  // it.
  if (image.GetData() != nullptr && image.GetDeviceType() == device && image.GetMatType() == type &&
      image.GetDim(4) == 0 && image.GetBatch() == 1 && image.GetChannel() == channels &&
      image.GetHeight() == height && image.GetWidth() == width) {
    return;
  }
  image = vekliveness::Mat(device, type, {1, channels, height, width});
}

}  // namespace tracking
}  // namespace vistrel
