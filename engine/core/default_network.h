// The engine's network implementation (network type 0): layers in description
// order over blobs whose memory the blob manager plans.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/abstract_device.h"
#include "engine/core/abstract_network.h"
#include "engine/core/context.h"
#include "engine/model/base_layer.h"
#include "engine/model/layer_param.h"

namespace vekliveness {

class BlobManager;
class DefaultModelInterpreter;

// 1 (half) when a convolution filter of the store is half, else 0 (float); 0 for
// no store.
int WeightStoreDataType(NetConstantStore* store);

// The network type whose constant-folding run leaves dynamic-range weights as they are.
inline constexpr int kNetworkTypeWithoutDequant = 0x2000;

class DefaultNetwork : public AbstractNetwork {
 public:
  DefaultNetwork() = default;
  ~DefaultNetwork() override;
  DefaultNetwork(const DefaultNetwork&) = delete;
  DefaultNetwork& operator=(const DefaultNetwork&) = delete;

  Status Init(NetworkConfig& config, ModelConfig& model_config,
              AbstractModelInterpreter* interpreter, InputShapesMap min_inputs_shape,
              InputShapesMap max_inputs_shape, bool enable_const_folder) override;
  Status DeInit() override;
  Status GetForwardMemorySize(int& memory_size) override;
  Status SetForwardMemory(void* memory) override;
  // New input dims. When a blob outgrows the memory planned for it, the memory is
  // planned again for the new dims (the blobs stay the same objects). After a failed
  // reshape Forward refuses to run until a reshape succeeds.
  Status Reshape(const InputShapesMap& inputs) override;
  Status GetCommandQueue(void** command_queue) override;
  Status ShareCommandQueue(AbstractNetwork* network) override;
  Status Forward() override;
  Status ForwardAsync(std::function<void()> callback) override;
  Status GetAllInputBlobs(BlobMap& blobs) override;
  Status GetAllOutputBlobs(BlobMap& blobs) override;
  Status SetCpuNumThreads(int num_threads) override;

  Context* GetContext() const { return context_; }
  const std::vector<BaseLayer*>& layers() const { return layers_; }
  // How many times the blob memory was planned (1 after Init, more after a reshape
  // that outgrew the plan).
  int plan_count() const { return plan_count_; }

 protected:
  // The network passes, under the pass lock: all that apply in a normal run (run
  // mode 0); in a constant-folding run (run mode 1) only the dynamic-range
  // dequantisation, unless the network type is kNetworkTypeWithoutDequant.
  Status RunNetworkPasses(NetStructure* structure, NetConstantStore* store);
  // Three passes over the layers (constant inputs, blob data types and formats, layer
  // objects); in a normal run the layers named in the store's constant layers are
  // left out of all three.
  virtual Status InitLayers(NetStructure* structure, NetConstantStore* store);
  bool SkipsLayer(const NetConstantStore& store, const LayerInfo& layer) const;
  // A "Reformat" layer with its own parameter: both data types of the parameter
  // become the input blob's, and its outputs take the parameter's output format.
  static void SettleReformat(LayerInfo* layer, Blob* input, DataFormat* output_format);
  virtual Status AllocateBlobMemory();
  Status SettleBlobDataType(LayerInfo* layer, bool input_side, bool quantised,
                            const std::string& name, NetConstantStore* store, Blob** blob);
  Status GenerateInt8Blob(const std::string& name, NetConstantStore* store, Blob** blob);
  Status ReshapeLayers();
  // Refuses a layer that writes one of its inputs unless it is element-wise and left
  // that blob's dims (given before its Init) as they were.
  static Status CheckInPlace(BaseLayer* layer, const std::vector<Blob*>& inputs,
                             const std::vector<DimsVector>& input_dims,
                             const std::vector<Blob*>& outputs);
  // Plans the memory again when a blob no longer fits its record.
  Status ReplanIfOutgrown();
  // Initialised, shapes consistent with the plan, memory bound.
  Status CheckRunnable() const;

  int run_mode_ = 0;
  AbstractDevice* device_ = nullptr;
  Context* context_ = nullptr;
  std::vector<BaseLayer*> layers_;
  BlobManager* blob_manager_ = nullptr;
  NetworkConfig config_;
  ModelConfig model_config_;
  DefaultModelInterpreter* interpreter_ = nullptr;
  int plan_count_ = 0;
  bool shapes_valid_ = true;
};

}  // namespace vekliveness
