/*
 * Builds the blobs of one network from its description and plans their memory by liveness. Init
 * creates every blob, sets input dims, data types and formats, and fills the input and output
 * maps. AllocateBlobMemory then walks the layers in order: it checks out a record for each output
 * from the pool matching its storage rank, with a count of later reads, and gives the record back
 * to that pool's free list once its last reader has run. The records are then bound by
 * share_memory_mode: the separate-assign strategy in mode 0, one registry block per pool in mode
 * 1, or caller memory through SetForwardMemory in mode 2. After binding, PointBlobsAtMemory hands
 * each blob its record's handle, and ReleasePlan undoes the plan so that Init or
 * AllocateBlobMemory can run again.
 */
#include "engine/core/blob_manager.h"

#include "engine/core/dims_utils.h"
#include "engine/core/log.h"

namespace vekliveness {
namespace {

// Shared success status returned by every successful path in this file.
Status Ok() { return Status(VEK_OK, "OK"); }

}  // namespace

// A rank-1 pool is always made, even for a null device. Only a DEVICE_IMAGE2D device also gets a
// rank-2 pool, so elsewhere PoolForRank(2) is null and AllocateBlobMemory refuses two-dim specs.
BlobManager::BlobManager(AbstractDevice* device) : device_(device) {
  pools_[1] = MakeBlobMemoryPool(device, 1);
  if (device != nullptr && device->GetDeviceType() == DEVICE_IMAGE2D) {
    pools_[2] = MakeBlobMemoryPool(device, 2);
  }
}

// The shared block is relinquished first, while config_ and init_thread_ still identify the
// registration. Blobs, the mode state and the pools are deleted after it, and deleting a pool
// deletes its records.
BlobManager::~BlobManager() {
  if (shared_block_acquired_) {
    SharedBlockRegistry::Relinquish(init_thread_, device_, config_.device_id, this);
  }
  for (auto& entry : blobs_) delete entry.second;
  delete memory_state_;
  for (auto& entry : pools_) delete entry.second;
}

Status BlobManager::Init(NetworkConfig& config, NetStructure* structure, InputShapesMap shapes,
                         int data_type) {
  if (structure == nullptr) return Status(VEKERR_NULL_PARAM, "net_structure is null");
  if (structure->blobs.empty()) {
    VEK_LOGE("net_structure blobs is empty\n");
    return Status(VEKERR_PARAM_ERR, "net_structure blobs is empty");
  }
  // The old plan is dropped before the old blobs are deleted, because ReleasePlan clears the
  // handle of each assigned blob and assignments_ is keyed by those blob pointers.
  ReleasePlan();
  for (auto& entry : blobs_) delete entry.second;
  blobs_.clear();
  input_blobs_.clear();
  output_blobs_.clear();

  structure_ = structure;
  // This is a copy, so the description's own shapes stay unchanged. Example: description input
  // "data" and given {"img": [1,3,224,224]} gives data the dims [1,3,224,224]; with two inputs,
  // given names that are not inputs are ignored.
  InputShapesMap input_shapes = structure->input_shapes;
  if (input_shapes.size() == 1 && shapes.size() == 1) {
    input_shapes.begin()->second = shapes.begin()->second;
  } else {
    for (const auto& given : shapes) {
      auto it = input_shapes.find(given.first);
      if (it != input_shapes.end()) it->second = given.second;
    }
  }
  config_ = config;
  // Acquire and Relinquish on the shared-block registry are keyed by this thread, the device,
  // device_id and this manager.
  init_thread_ = std::this_thread::get_id();
  shared_block_acquired_ = false;
  delete memory_state_;
  memory_state_ = MakeMemoryModeState(config.share_memory_mode);

  // Every blob starts as float in the configured format, and only inputs get dims here; the next
  // loop fixes the data type and format of each input.
  for (const std::string& name : structure->blobs) {
    BlobDesc desc;
    desc.device_type = static_cast<DeviceType>(config.device_type);
    desc.data_type = DATA_TYPE_FLOAT;
    desc.data_format = static_cast<DataFormat>(config.data_format);
    desc.name = name;
    auto shape = input_shapes.find(name);
    if (shape != input_shapes.end()) desc.dims = shape->second;
    blobs_[name] = new Blob(desc, BlobHandle());
  }

  // Computed once. On ARM an input becomes NHWC4 only when the network has a quantized layer and
  // the first layer reading that input is quantized.
  const bool quantised = NetHasQuantizedLayer(structure);
  for (const auto& input : input_shapes) {
    auto it = blobs_.find(input.first);
    // An input shape whose name has no blob gets neither a type nor an entry in input_blobs_.
    if (it == blobs_.end()) continue;
    Blob* blob = it->second;
    auto typed = structure->input_data_types.find(input.first);
    blob->GetBlobDesc().data_type =
        static_cast<DataType>(typed != structure->input_data_types.end() ? typed->second : data_type);
    ChooseBlobDataFormat(config, blob, config.device_type,
                         quantised && FirstConsumerQuantized(structure, input.first));
    input_blobs_[input.first] = blob;
  }
  // An output name that is not among the blobs maps to null.
  for (const std::string& name : structure->outputs) output_blobs_[name] = BlobByName(name);
  return Ok();
}

// An explicit configured format always wins; only DATA_FORMAT_AUTO lets the device choose. Other
// devices under AUTO keep the format already in the descriptor.
void BlobManager::ChooseBlobDataFormat(const NetworkConfig& config, Blob* blob, int device_type,
                                       bool quantised_consumer) {
  if (blob == nullptr) return;
  DataFormat& format = blob->GetBlobDesc().data_format;
  if (config.data_format != DATA_FORMAT_AUTO) {
    format = static_cast<DataFormat>(config.data_format);
  } else if (device_type == DEVICE_ARM) {
    format = quantised_consumer ? DATA_FORMAT_NHWC4 : DATA_FORMAT_NC4HW4;
  } else if (device_type == DEVICE_BLOCKED) {
    format = DATA_FORMAT_NC4HW4;
  } else if (device_type == DEVICE_IMAGE2D) {
    format = DATA_FORMAT_IMAGE2D;
  }
}

bool BlobManager::NetHasQuantizedLayer(NetStructure* structure) {
  if (structure == nullptr) return false;
  for (const auto& layer : structure->layers) {
    if (layer && layer->param && layer->param->quantized) return true;
  }
  return false;
}

// Only the first layer in list order that reads the name decides; later readers are not checked,
// and null layers are skipped.
bool BlobManager::FirstConsumerQuantized(NetStructure* structure, const std::string& name) {
  if (structure == nullptr) return false;
  for (const auto& layer : structure->layers) {
    if (!layer) continue;
    for (const std::string& input : layer->inputs) {
      if (input == name) return layer->param && layer->param->quantized;
    }
  }
  return false;
}

// Example: a blob read after layer 2 by layer 3 once and by layer 5 twice, and not an output,
// gives 3. A blob no later layer reads gives 1. An output read once later gives 2, so one use
// remains after that read and its record is never given back. Needs Init to have set structure_.
int BlobManager::UseCountAfter(int layer_index, const std::string& name) const {
  int count = 0;
  const auto& layers = structure_->layers;
  for (size_t i = static_cast<size_t>(layer_index) + 1; i < layers.size(); ++i) {
    if (!layers[i]) continue;
    for (const std::string& input : layers[i]->inputs) {
      if (input == name) ++count;
    }
  }
  if (structure_->outputs.count(name) > 0 || count == 0) ++count;
  return count;
}

// Copies the map; the blobs stay owned by this manager.
Status BlobManager::GetAllInputBlobs(BlobMap& blobs) {
  blobs = input_blobs_;
  return Ok();
}

Status BlobManager::GetAllOutputBlobs(BlobMap& blobs) {
  blobs = output_blobs_;
  return Ok();
}

Blob* BlobManager::BlobByName(const std::string& name) const {
  auto it = blobs_.find(name);
  return it == blobs_.end() ? nullptr : it->second;
}

// An assignment keyed by the old blob is erased before that blob is deleted, and its record stays
// in its pool. The replacement becomes owned here and is deleted with the manager.
void BlobManager::RebindName(const std::string& name, Blob* replacement) {
  auto it = blobs_.find(name);
  if (it != blobs_.end()) {
    assignments_.erase(it->second);
    delete it->second;
  }
  blobs_[name] = replacement;
  auto in = input_blobs_.find(name);
  if (in != input_blobs_.end()) in->second = replacement;
  auto out = output_blobs_.find(name);
  if (out != output_blobs_.end()) out->second = replacement;
}

// Sums in 64 bits so that several pools near the int limit report -1 instead of wrapping; a single
// pool reporting -1 makes the whole total -1.
int BlobManager::PooledByteTotal() {
  int64_t total = 0;
  for (auto& entry : pools_) {
    if (entry.second == nullptr) continue;
    const int bytes = entry.second->TotalBytes();
    if (bytes < 0) return -1;
    total += bytes;
  }
  return total > INT32_MAX ? -1 : static_cast<int>(total);
}

Status BlobManager::EnsureMemoryReady() {
  if (memory_state_ == nullptr) return Status(VEKERR_MEMORY_NOT_SET, "memory is not set");
  return memory_state_->CheckReady();
}

// The volatility of the flag, not the flag itself, selects the group, so one call plans every blob
// of one volatility. Blobs that take their memory during forward are left out entirely.
bool BlobManager::TakesPart(Blob* blob, int flag) const {
  return blob != nullptr && !blob->NeedAllocateInForward() &&
         BlobFlagVolatility(blob->GetFlag()) == BlobFlagVolatility(flag);
}

// Keys are storage ranks, so a spec whose rank has no pool yields null.
BlobMemoryPool* BlobManager::PoolForRank(size_t rank) const {
  auto it = pools_.find(static_cast<int>(rank));
  return it == pools_.end() ? nullptr : it->second;
}

// Inputs first get records of their own. Each layer then checks out records for its outputs before
// it releases its inputs, so a layer's outputs never share memory with that layer's own inputs. A
// blob already in assignments_ keeps its record, so a call with another flag extends the same
// plan.
Status BlobManager::AllocateBlobMemory(int flag) {
  if (structure_ == nullptr || memory_state_ == nullptr || device_ == nullptr) {
    return Status(VEKERR_PARAM_ERR, "blob manager is not initialised");
  }
  // The memory a blob needs, refused when its dims are negative or too large.
  auto checked_spec = [&](Blob* blob, const std::string& name, StorageSpec* spec) {
    int64_t count = 0;
    Status dims_status = DimsVectorUtils::CheckedCount(blob->GetBlobDesc().dims, &count);
    *spec = device_->SpecifyBlobStorage(blob->GetBlobDesc());
    if (dims_status != VEK_OK || StorageSpecBytes(*spec) < 0) {
      VEK_LOGE("Got empty blob, name:%s\n", name.c_str());
      return Status(VEKERR_LAYER_ERR, "blob dims is invaid");
    }
    // Refused here so that Checkout is never called on a missing pool.
    if (PoolForRank(spec->dims.size()) == nullptr) {
      return Status(VEKERR_LAYER_ERR, "blob storage rank is unsupported");
    }
    return Ok();
  };

  // An input is checked out with new_record_required and is skipped by the read step below, so its
  // record is never reused or given back.
  for (const auto& input : structure_->input_shapes) {
    Blob* blob = BlobByName(input.first);
    if (!TakesPart(blob, flag)) continue;
    StorageSpec spec;
    Status status = checked_spec(blob, input.first, &spec);
    // Two-dim input storage is accepted only in share_memory_mode 0.
    if (spec.dims.size() > 1 && config_.share_memory_mode != 0) {
      return Status(VEKERR_SHARE_MEMORY_MODE, "share_memory_mode option is unsupported");
    }
    if (status != VEK_OK) return status;
    if (assignments_.count(blob) == 0) {
      assignments_[blob] = PoolForRank(spec.dims.size())->Checkout(1, spec, true);
    }
  }

  const auto& layers = structure_->layers;
  for (size_t i = 0; i < layers.size(); ++i) {
    if (!layers[i]) continue;
    for (const std::string& name : layers[i]->outputs) {
      Blob* blob = BlobByName(name);
      if (!TakesPart(blob, flag)) continue;
      StorageSpec spec;
      Status status = checked_spec(blob, name, &spec);
      if (status != VEK_OK) return status;
      // Example: a blob made at layer 2 and read by layers 3 and 4 gets a use count of 2. It
      // returns to the free list after layer 4's read step, and outputs of layer 5 may then reuse
      // it.
      if (assignments_.count(blob) == 0) {
        const int uses = UseCountAfter(static_cast<int>(i), name);
        assignments_[blob] = PoolForRank(spec.dims.size())->Checkout(uses, spec, false);
      }
    }
    for (const std::string& name : layers[i]->inputs) {
      Blob* blob = BlobByName(name);
      // Blobs without a record, such as another volatility or memory taken during forward, are
      // ignored.
      if (!TakesPart(blob, flag) || structure_->input_shapes.count(name) > 0) continue;
      auto assigned = assignments_.find(blob);
      if (assigned == assignments_.end()) continue;
      BlobMemory* record = assigned->second;
      record->DropUse();
      // The record is given back at the read that takes its count to zero. It stays in the pool's
      // records_, so it still counts toward TotalBytes and keeps any growth.
      if (record->UseCount() == 0) {
        BlobMemoryPool* pool = PoolForRank(record->Spec().dims.size());
        if (pool != nullptr) pool->GiveBack(record);
      }
    }
  }

  // In other modes the records stay unbound and the mode state is not marked set until
  // SetForwardMemory runs PointBlobsAtMemory.
  if (config_.share_memory_mode == 0) return BindSeparately();
  if (config_.share_memory_mode == 1) return BindShared();
  return Ok();  // memory comes through SetForwardMemory
}

// A failing pool stops the bind before any blob is pointed at memory, while pools already handled
// keep what the strategy gave them.
Status BlobManager::BindSeparately() {
  MemorySeperateAssignStrategy strategy;
  for (auto& entry : pools_) {
    if (entry.second == nullptr) continue;
    Status status = entry.second->ApplyStrategy(strategy);
    if (status != VEK_OK) return status;
  }
  PointBlobsAtMemory();
  return Ok();
}

// There is one registry block per pool, sized to that pool's total bytes. The flag is set after
// each successful Acquire, so ReleasePlan and the destructor relinquish it even when a later pool
// fails.
Status BlobManager::BindShared() {
  for (auto& entry : pools_) {
    if (entry.second == nullptr) continue;
    const int size = entry.second->TotalBytes();
    if (size < 0) return Status(VEKERR_SIZE_INVALID, "blob memory size is invalid");
    Status status;
    SharedBlock block =
        SharedBlockRegistry::Acquire(size, init_thread_, device_, config_.device_id, this, status);
    if (status != VEK_OK) return status;
    shared_block_acquired_ = true;
    MemoryUnifyAssignStrategy strategy(block.data);
    status = entry.second->ApplyStrategy(strategy);
    if (status != VEK_OK) return status;
  }
  PointBlobsAtMemory();
  return Ok();
}

Status BlobManager::SetForwardMemory(void* memory) {
  if (config_.share_memory_mode != 2) {
    return Status(VEKERR_EXTERNAL_MEMORY_UNSUPPORTED, "set memory from external is unsupported");
  }
  // The buffer must be non-null, and blobs are pointed into it only when the final status is OK.
  if (memory == nullptr) return Status(VEKERR_NULL_PARAM, "forward memory is null");
  Status status;
  for (auto& entry : pools_) {
    if (entry.second == nullptr) continue;
    MemoryUnifyAssignStrategy strategy(memory);
    status = entry.second->ApplyStrategy(strategy);
  }
  if (status == VEK_OK) PointBlobsAtMemory();
  return status;
}

// Called when the registry moves the shared block. Every record is placed again from new_base and
// every blob handle is refreshed, so no blob keeps a pointer into the old block.
void BlobManager::SharedMemoryRelocated(void* new_base) {
  for (auto& entry : pools_) {
    if (entry.second == nullptr) continue;
    MemoryUnifyAssignStrategy strategy(new_base);
    entry.second->ApplyStrategy(strategy);
  }
  PointBlobsAtMemory();
}

// On an image device, a blob whose record is one-dim gets DATA_FORMAT_NCHW, replacing the IMAGE2D
// format chosen at Init.
void BlobManager::PointBlobsAtMemory() {
  if (memory_state_ != nullptr) memory_state_->MarkMemorySet();
  for (auto& entry : assignments_) {
    entry.first->SetHandle(entry.second->Handle());
    if (device_ != nullptr && device_->GetDeviceType() == DEVICE_IMAGE2D &&
        entry.second->Spec().dims.size() == 1) {
      entry.first->GetBlobDesc().data_format = DATA_FORMAT_NCHW;
    }
  }
}

// Each blob is checked only against its own record, so a record shared by several blobs has to
// cover each of them separately.
bool BlobManager::PlanCoversBlobs() const {
  if (device_ == nullptr) return false;
  for (const auto& entry : assignments_) {
    const int64_t needed = StorageSpecBytes(device_->SpecifyBlobStorage(entry.first->GetBlobDesc()));
    if (needed < 0 || needed > StorageSpecBytes(entry.second->Spec())) return false;
  }
  return true;
}

// Blob handles are cleared before DiscardAll deletes the records, so no blob keeps a handle from a
// deleted record. The mode state is recreated so that readiness starts over.
void BlobManager::ReleasePlan() {
  for (auto& entry : assignments_) entry.first->SetHandle(BlobHandle());
  assignments_.clear();
  for (auto& entry : pools_) {
    if (entry.second != nullptr) entry.second->DiscardAll();
  }
  if (shared_block_acquired_) {
    SharedBlockRegistry::Relinquish(init_thread_, device_, config_.device_id, this);
    shared_block_acquired_ = false;
  }
  if (memory_state_ != nullptr) {
    delete memory_state_;
    memory_state_ = MakeMemoryModeState(config_.share_memory_mode);
  }
}

}  // namespace vekliveness
