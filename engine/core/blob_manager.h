// Owns every blob of one network, builds their descriptors and plans their memory:
// blobs that are never alive at the same time share a memory record, and the
// records are bound to memory as the configured share_memory_mode says.
#pragma once

#include <map>
#include <string>
#include <thread>

#include "engine/core/abstract_device.h"
#include "engine/core/blob.h"
#include "engine/core/blob_memory.h"
#include "engine/core/memory_assign.h"
#include "engine/core/network_config.h"
#include "engine/core/shared_memory.h"
#include "engine/model/layer_param.h"

namespace vekliveness {

class BlobManager : public ISharedMemoryChangeListener {
 public:
  explicit BlobManager(AbstractDevice* device);
  ~BlobManager();
  BlobManager(const BlobManager&) = delete;
  BlobManager& operator=(const BlobManager&) = delete;

  // Re-places every record on the moved shared block and binds the blobs again.
  void SharedMemoryRelocated(void* new_base) override;
  // One blob per blob name of the description (no memory yet), the input and output
  // maps, and the memory-mode state. `shapes` replaces input dims (a single given
  // shape replaces a single input whatever the names); `data_type` is given to
  // inputs the description does not type.
  virtual Status Init(NetworkConfig& config, NetStructure* structure, InputShapesMap shapes,
                      int data_type);
  // Binds all records into caller memory of at least PooledByteTotal() bytes; only in
  // share_memory_mode 2.
  virtual Status SetForwardMemory(void* memory);
  virtual Status GetAllInputBlobs(BlobMap& blobs);
  virtual Status GetAllOutputBlobs(BlobMap& blobs);
  // Plans and binds the memory of every blob whose flag volatility equals that of
  // `flag` and that does not take its memory during forward.
  virtual Status AllocateBlobMemory(int flag);

  // Sum of the pools' bytes: the memory SetForwardMemory needs (-1 past the int range).
  int PooledByteTotal();
  Blob* BlobByName(const std::string& name) const;
  // Deletes the blob of that name and puts `replacement` in its place (and in the
  // input and output maps where the name is there). Before planning only.
  void RebindName(const std::string& name, Blob* replacement);
  // The mode state's readiness: 0x8001 before binding, 0x8003 from another thread in
  // share_memory_mode 1.
  Status EnsureMemoryReady();
  // Binds every assigned blob to its record's memory.
  void PointBlobsAtMemory();
  // True when every planned blob still fits its record, e.g. after a reshape. A
  // network reshaped beyond its plan must re-plan (ReleasePlan, AllocateBlobMemory)
  // or refuse to run.
  bool PlanCoversBlobs() const;
  // Forgets the plan: records, their memory and a shared block go back; blobs keep
  // their descriptors but lose their memory. AllocateBlobMemory may then run again.
  void ReleasePlan();

  static bool NetHasQuantizedLayer(NetStructure* structure);
  static bool FirstConsumerQuantized(NetStructure* structure, const std::string& name);
  static void ChooseBlobDataFormat(const NetworkConfig& config, Blob* blob, int device_type,
                                   bool quantised_consumer);
  // Later readers of the name after layer i (every occurrence counts), plus one for a
  // network output or a blob that no later layer reads.
  int UseCountAfter(int layer_index, const std::string& name) const;

 private:
  bool TakesPart(Blob* blob, int flag) const;
  BlobMemoryPool* PoolForRank(size_t rank) const;
  Status BindSeparately();
  Status BindShared();

  NetworkConfig config_;
  NetStructure* structure_ = nullptr;
  std::map<int, BlobMemoryPool*> pools_;
  AbstractDevice* device_;
  BlobMap input_blobs_;
  BlobMap output_blobs_;
  std::map<std::string, Blob*> blobs_;
  std::map<Blob*, BlobMemory*> assignments_;
  bool shared_block_acquired_ = false;
  std::thread::id init_thread_;
  MemoryModeState* memory_state_ = nullptr;
};

}  // namespace vekliveness
