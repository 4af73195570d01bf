// A network: one parsed model made runnable on one device, and the registry of
// network implementations by network type.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/network_config.h"
#include "engine/core/status.h"

namespace vekliveness {

class AbstractModelInterpreter;

class AbstractNetwork {
 public:
  virtual ~AbstractNetwork() = default;
  virtual Status Init(NetworkConfig& config, ModelConfig& model_config,
                      AbstractModelInterpreter* interpreter, InputShapesMap min_inputs_shape,
                      InputShapesMap max_inputs_shape, bool enable_const_folder) = 0;
  virtual Status DeInit() = 0;
  virtual Status GetForwardMemorySize(int& memory_size) = 0;
  virtual Status SetForwardMemory(void* memory) = 0;
  virtual Status Reshape(const InputShapesMap& inputs) = 0;
  virtual Status GetCommandQueue(void** command_queue) = 0;
  // Base: logs and returns 0x6000; a network that can share its queue overrides it.
  virtual Status ShareCommandQueue(AbstractNetwork* network);
  virtual Status Forward() = 0;
  virtual Status ForwardAsync(std::function<void()> callback) = 0;
  virtual Status GetAllInputBlobs(BlobMap& blobs) = 0;
  virtual Status GetAllOutputBlobs(BlobMap& blobs) = 0;
  // Base: OK without doing anything.
  virtual Status SetCpuNumThreads(int num_threads);
};

class AbstractNetworkImplFactory {
 public:
  virtual ~AbstractNetworkImplFactory() = default;
  virtual std::shared_ptr<AbstractNetwork> MakeNetwork() = 0;
};

template <typename T>
class NetworkImplFactory : public AbstractNetworkImplFactory {
 public:
  std::shared_ptr<AbstractNetwork> MakeNetwork() override { return std::make_shared<T>(); }
};

// A null factory is ignored; otherwise it replaces the entry of the type.
void EnrollNetworkImplFactory(int network_type, AbstractNetworkImplFactory* factory);
// A new network of the type, or an empty pointer when none is registered.
std::shared_ptr<AbstractNetwork> CreateNetworkForType(int network_type);

// Held while a network runs the network passes, which change resources that every
// network of one model shares.
std::mutex& NetworkPassMutex();

}  // namespace vekliveness
