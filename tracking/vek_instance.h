// One network of the face tracker on the inference engine: configuration from a
// model configuration map ("compute", "precision", "cache_path"), an engine
// instance from a description text and weight bytes, reshaping of the first input,
// one forward pass from an engine image with the network's normalisation, and
// every output converted into a float image read by name. Outcomes are engine
// statuses; every failure is logged. Not thread-safe: its users serialise calls.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/blob_converter.h"
#include "engine/core/engine.h"
#include "engine/core/mat.h"
#include "engine/core/status.h"
#include "tracking/model_config.h"

namespace VEK_V2 {

using vekliveness::DimsVector;
using vekliveness::Mat;
using vekliveness::MatConvertParam;
using vekliveness::Status;

class ZVVEKInstance {
 public:
  // image_type: the pixel layout the network was trained on, in zv_image_t
  // format numbers (0 B, G, R; 1 R, G, B; anything else: taken as it comes).
  ZVVEKInstance(std::string name, MatConvertParam normalisation, int image_type,
                vistrel::tracking::ModelConfig config);

  Status Init(const std::string& description, const std::string& weights, const std::string& path,
              const std::map<std::string, int>& outputs);
  // The first input to height x width; nothing happens when the size is current.
  Status Reshape(int width, int height);
  // The image into the first input (normalised, channels reversed when the
  // input format's order differs from the network's), then every output.
  Status Forward(Mat& image, int input_format);
  Status UpdateOutputs();

  std::vector<std::string> GetOutputNames() const;
  // The same names, kept by the instance (valid until the next reshape).
  const std::vector<std::string>& OutputNames() const { return output_names_; }
  // The dims of the output of that name, or null; the first input's dims, or null.
  const DimsVector* OutputDims(const std::string& name) const;
  const DimsVector* InputDims() const;
  // An empty name becomes the first name (and is written back).
  DimsVector GetOutputShape(std::string& name) const;
  Mat* GetOutputMatByName(std::string& name);
  DimsVector GetInputShape(std::string& name) const;
  static int GetMatDeviceType() { return 0x20; }

  const std::string& compute() const { return compute_; }
  int precision() const { return precision_; }
  const std::string& cache_path() const { return cache_path_; }
  const vekliveness::NetworkConfig& network_config() const { return network_config_; }

 private:
  void SetupNetworkConfig(const std::string& path);
  Status CheckInputImageType(int input_format);
  Status Fail(const char* operation, Status status);

  vistrel::tracking::ModelConfig config_;
  std::string name_ = "Instance";
  std::string cache_path_;
  std::string compute_ = "cpu";
  int image_type_;
  std::shared_ptr<vekliveness::Instance> instance_;
  vekliveness::NetworkConfig network_config_;
  MatConvertParam normalisation_;
  int precision_ = 1;
  std::map<std::string, DimsVector> input_shapes_;
  std::map<std::string, DimsVector> output_shapes_;
  std::map<std::string, std::shared_ptr<vekliveness::BlobConverter>> output_converters_;
  std::map<std::string, std::shared_ptr<Mat>> output_mats_;
  std::vector<std::string> output_names_;
  std::map<std::string, MatConvertParam> output_params_;  // what each output converts with
  // Kept from one forward pass to the next, so that a pass allocates no maps and
  // no converter: the blob maps the network fills in, and the converter of the
  // first input with the blob it was made for.
  vekliveness::BlobMap forward_inputs_, forward_outputs_;
  std::unique_ptr<vekliveness::BlobConverter> input_converter_;
};

}  // namespace VEK_V2

namespace vistrel {
namespace tracking {

// `image` as an image of one batch, that type and size on that device: kept when
// it is one already (its pixels are then overwritten by the caller), made anew
// otherwise. Images kept by a handle from frame to frame go through it; never
// one that wraps memory of the caller.
void ReuseImage(vekliveness::Mat& image, vekliveness::DeviceType device, vekliveness::MatType type,
                int channels, int height, int width);

}  // namespace tracking
}  // namespace vistrel
