// Planned memory records and the per-rank pools that reuse them by best fit.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "engine/core/abstract_device.h"
#include "engine/core/blob.h"
#include "engine/core/status.h"

namespace vekliveness {

// One piece of memory that one or more blobs use in turn during a forward.
class BlobMemory {
 public:
  BlobMemory(AbstractDevice* device, const StorageSpec& spec, int use_count);
  // Returns the memory to the device when the record obtained it itself.
  virtual ~BlobMemory();
  BlobMemory(const BlobMemory&) = delete;
  BlobMemory& operator=(const BlobMemory&) = delete;

  // Grows the record so that it can hold `request`.
  virtual void GrowTo(const StorageSpec& request) = 0;

  StorageSpec Spec() const { return spec_; }
  void SetUseCount(int count) { use_count_ = count; }
  int UseCount() const { return use_count_; }
  // One use less; false (and no change) when no use is left.
  bool DropUse();
  // Memory of its own from the device; a failure leaves the handle empty.
  Status ObtainOwnMemory();
  // Points the record at memory it does not own.
  void PointAt(void* base, uint64_t bytes_offset);
  BlobHandle Handle() const { return handle_; }
  bool OwnsMemory() const { return allocated_by_itself_; }

 protected:
  void ReturnOwnMemory();

  StorageSpec spec_;
  AbstractDevice* device_;
  BlobHandle handle_;
  bool allocated_by_itself_ = false;
  int use_count_;
};

// Records of one-dim specs: growth takes the request's spec when it needs more bytes.
class Blob1DMemory : public BlobMemory {
 public:
  using BlobMemory::BlobMemory;
  void GrowTo(const StorageSpec& request) override;
};

// Records of two-dim specs: growth takes the request's data type and the
// element-wise maximum of both dims.
class Blob2DMemory : public BlobMemory {
 public:
  using BlobMemory::BlobMemory;
  void GrowTo(const StorageSpec& request) override;
};

// Gives the records of a pool their memory.
class MemoryAssignStrategy {
 public:
  virtual Status AssignAll(const std::set<BlobMemory*>& records) = 0;

 protected:
  ~MemoryAssignStrategy() = default;
};

struct BlobMemoryNode {
  BlobMemory* record;
  BlobMemoryNode* next;
};

class BlobMemoryPool {
 public:
  explicit BlobMemoryPool(AbstractDevice* device) : device_(device) {}
  virtual ~BlobMemoryPool();
  BlobMemoryPool(const BlobMemoryPool&) = delete;
  BlobMemoryPool& operator=(const BlobMemoryPool&) = delete;

  // Deletes every record and free-list node; the total becomes 0.
  virtual void DiscardAll();
  virtual BlobMemory* MakeRecord(int use_count, const StorageSpec& spec) = 0;
  virtual BlobMemoryNode* FreeListHead(DataType data_type) = 0;
  virtual void SetFreeListHead(DataType data_type, BlobMemoryNode* node) = 0;
  // Fit measure between the request and a free record; smaller is better.
  virtual int64_t Distance(const StorageSpec& request, BlobMemoryNode* node) = 0;
  // The best fitting free node, unlinked from its list; null when none fits. On equal
  // distances the node nearer the head (released later) wins.
  virtual BlobMemoryNode* TakeBestFit(const StorageSpec& request);

  // A reused record (best fit, grown to the request) when reuse is allowed and one
  // fits, else a new record.
  BlobMemory* Checkout(int use_count, const StorageSpec& request, bool new_record_required);
  // Puts the record at the head of its free list.
  void GiveBack(BlobMemory* record);
  Status ApplyStrategy(MemoryAssignStrategy& strategy);
  // Sum of the byte sizes of every record, free ones included.
  int TotalBytes();
  int64_t TotalBytes64() const;

  AbstractDevice* Device() const { return device_; }
  const std::set<BlobMemory*>& Records() const { return records_; }

 protected:
  static void FreeList(BlobMemoryNode* head);
  // Takes `node` out of the free list of the data type; `previous` is its
  // predecessor, null for the head.
  BlobMemoryNode* Unlink(DataType data_type, BlobMemoryNode* node, BlobMemoryNode* previous);

  AbstractDevice* device_;
  int total_bytes_ = 0;
  std::set<BlobMemory*> records_;
};

class Blob1DMemoryPool : public BlobMemoryPool {
 public:
  using BlobMemoryPool::BlobMemoryPool;
  ~Blob1DMemoryPool() override;
  void DiscardAll() override;
  BlobMemory* MakeRecord(int use_count, const StorageSpec& spec) override;
  // One list shared by every data type.
  BlobMemoryNode* FreeListHead(DataType data_type) override;
  void SetFreeListHead(DataType data_type, BlobMemoryNode* node) override;
  // |bytes(request) - bytes(record)|.
  int64_t Distance(const StorageSpec& request, BlobMemoryNode* node) override;

 private:
  BlobMemoryNode* head_ = nullptr;
};

class Blob2DMemoryPool : public BlobMemoryPool {
 public:
  using BlobMemoryPool::BlobMemoryPool;
  ~Blob2DMemoryPool() override;
  void DiscardAll() override;
  BlobMemory* MakeRecord(int use_count, const StorageSpec& spec) override;
  // One list per data type.
  BlobMemoryNode* FreeListHead(DataType data_type) override;
  void SetFreeListHead(DataType data_type, BlobMemoryNode* node) override;
  int64_t Distance(const StorageSpec& request, BlobMemoryNode* node) override;
  // A covering record (at least as large in both dims) with the smallest distance
  // wins; without one, a smaller record whose growth costs less than the request.
  BlobMemoryNode* TakeBestFit(const StorageSpec& request) override;

 private:
  std::map<DataType, BlobMemoryNode*> heads_;
};

// Device 0x1000: rank 2 a two-dim pool, rank 1 a one-dim pool, other ranks none;
// every other device: a one-dim pool. Owned by the caller.
BlobMemoryPool* MakeBlobMemoryPool(AbstractDevice* device, int storage_rank);

}  // namespace vekliveness
