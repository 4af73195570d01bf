// The public face of the inference engine: a VEK object parses a model and creates
// instances, each a runnable network of that model on a device.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/core/abstract_network.h"
#include "engine/core/blob_converter.h"
#include "engine/core/mat.h"
#include "engine/core/network_config.h"
#include "engine/core/status.h"

namespace vekliveness {

class AbstractModelInterpreter;
class Instance;

class VEKImpl {
 public:
  virtual ~VEKImpl() = default;
  virtual Status Init(ModelConfig& config);
  virtual Status DeInit() { return Status(VEK_OK, "OK"); }
  virtual Status AddOutput(const std::string& name, int index) = 0;
  virtual Status GetModelInputShapesMap(InputShapesMap& shapes) = 0;
  virtual std::shared_ptr<Instance> CreateInst(NetworkConfig& config, Status& status,
                                               InputShapesMap inputs) = 0;
  virtual std::shared_ptr<Instance> CreateInst(NetworkConfig& config, Status& status,
                                               InputShapesMap min_inputs,
                                               InputShapesMap max_inputs) = 0;

 protected:
  ModelConfig model_config_;
};

class VEKImplDefault : public VEKImpl {
 public:
  Status Init(ModelConfig& config) override;
  Status DeInit() override;
  Status AddOutput(const std::string& name, int index) override;
  Status GetModelInputShapesMap(InputShapesMap& shapes) override;
  std::shared_ptr<Instance> CreateInst(NetworkConfig& config, Status& status,
                                       InputShapesMap inputs) override;
  std::shared_ptr<Instance> CreateInst(NetworkConfig& config, Status& status,
                                       InputShapesMap min_inputs,
                                       InputShapesMap max_inputs) override;
  Status AddAllLayerOutputs();

 private:
  std::shared_ptr<AbstractModelInterpreter> interpreter_;
};

class AbstractVEKImplFactory {
 public:
  virtual ~AbstractVEKImplFactory() = default;
  virtual std::shared_ptr<VEKImpl> MakeImpl() = 0;
};

template <typename T>
class VEKImplFactory : public AbstractVEKImplFactory {
 public:
  std::shared_ptr<VEKImpl> MakeImpl() override { return std::make_shared<T>(); }
};

// A null factory is ignored; otherwise it replaces the entry of the model type.
void EnrollVEKImplFactory(int model_type, AbstractVEKImplFactory* factory);
std::shared_ptr<VEKImpl> ImplForModelType(int model_type);

class VEK {
 public:
  VEK() = default;
  ~VEK();
  VEK(const VEK&) = delete;
  VEK& operator=(const VEK&) = delete;

  Status Init(ModelConfig& config);
  Status DeInit();
  Status AddOutput(const std::string& name, int index = 0);
  Status GetModelInputShapesMap(InputShapesMap& shapes);
  std::shared_ptr<Instance> CreateInst(NetworkConfig& config, Status& status,
                                       InputShapesMap inputs = InputShapesMap());
  std::shared_ptr<Instance> CreateInst(NetworkConfig& config, Status& status,
                                       InputShapesMap min_inputs, InputShapesMap max_inputs);

 private:
  std::shared_ptr<VEKImpl> impl_;
};

// One runnable network, fed and read through the blobs of GetAllInputBlobs and
// GetAllOutputBlobs (NC4HW4 float data on the ARM device). A Reshape that outgrows
// the planned memory plans it again: a blob's data pointer must be read after the
// reshape, not kept from before.
class Instance {
 public:
  Instance(NetworkConfig& net_config, ModelConfig& model_config);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  Status Init(std::shared_ptr<AbstractModelInterpreter> interpreter, InputShapesMap inputs);
  Status Init(std::shared_ptr<AbstractModelInterpreter> interpreter, InputShapesMap min_inputs,
              InputShapesMap max_inputs);
  Status DeInit();
  Status Reshape(const InputShapesMap& inputs);
  Status Forward();
  Status ForwardAsync(std::function<void()> callback);
  Status GetAllInputBlobs(BlobMap& blobs);
  Status GetAllOutputBlobs(BlobMap& blobs);
  Status GetCommandQueue(void** command_queue);
  Status ShareCommandQueue(Instance* instance);
  AbstractNetwork* GetNetwork() { return network_.get(); }
  Status SetCpuNumThreads(int num_threads);
  Status GetForwardMemorySize(int& memory_size);
  Status SetForwardMemory(void* memory);

  // Converts the image into the named input blob (the first input for an empty
  // name) with value = scale[c] x pixel + bias[c].
  Status SetInputMat(std::shared_ptr<Mat> mat, MatConvertParam param,
                     std::string input_name = "");
  // Converts the named output blob (the first output for an empty name) into an
  // image of the given device and type, kept by the instance: `mat` shares it, and
  // the next conversion of the same output after a forward overwrites it. A second
  // call without a forward in between returns the same image without converting.
  Status GetOutputMat(std::shared_ptr<Mat>& mat, MatConvertParam param = MatConvertParam(),
                      std::string output_name = "", DeviceType device = DEVICE_ARM,
                      MatType mat_type = NCHW_FLOAT);

 private:
  std::shared_ptr<AbstractModelInterpreter> interpreter_;
  std::shared_ptr<AbstractNetwork> network_;
  NetworkConfig net_config_;
  ModelConfig model_config_;
  std::map<std::string, std::shared_ptr<BlobConverter>> input_converters_;
  std::map<std::string, std::shared_ptr<BlobConverter>> output_converters_;
  std::map<std::string, std::shared_ptr<Mat>> output_mats_;
  std::map<std::string, int> output_mats_converted_;
};

}  // namespace vekliveness
