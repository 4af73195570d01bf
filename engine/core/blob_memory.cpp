/*
 * Implements the memory records of a plan and the pools that hand them out. A pool creates records
 * through MakeRecord and keeps every record in records_ until DiscardAll; released records are
 * threaded onto free lists of BlobMemoryNode. Checkout takes the best-fitting node through the
 * subclass's Distance and TakeBestFit and grows that record to the request. Records receive memory
 * later, when ApplyStrategy hands records_ to a strategy; ObtainOwnMemory and PointAt are the two
 * ways a record takes memory. One-dim pools keep a single free list and compare byte sizes, while
 * two-dim pools keep a list per data type and compare dims element-wise.
 */
#include "engine/core/blob_memory.h"

#include <climits>
#include <limits>

#include "engine/core/data_type_utils.h"
#include "engine/core/dims_utils.h"

namespace vekliveness {

BlobMemory::BlobMemory(AbstractDevice* device, const StorageSpec& spec, int use_count)
    : spec_(spec), device_(device), use_count_(use_count) {}

// Only memory the record obtained itself is returned; memory set through PointAt belongs to
// someone else.
BlobMemory::~BlobMemory() { ReturnOwnMemory(); }

void BlobMemory::ReturnOwnMemory() {
  // The flag is cleared first, so a repeated call does nothing.
  if (allocated_by_itself_) {
    allocated_by_itself_ = false;
    if (device_ != nullptr) device_->ReturnMemory(handle_.base);
    handle_ = BlobHandle();
  }
}

// The count never goes below zero, so an extra read after it reached zero changes nothing.
bool BlobMemory::DropUse() {
  if (use_count_ <= 0) return false;
  --use_count_;
  return true;
}

Status BlobMemory::ObtainOwnMemory() {
  if (device_ == nullptr) return Status(VEKERR_DEVICE_UNSUPPORTED, "OK");
  // The size is checked before the old memory is released, so an invalid spec leaves earlier own
  // memory in place.
  if (StorageSpecBytes(spec_) < 0) {
    return Status(VEKERR_SIZE_INVALID, "blob memory size is invalid");
  }
  ReturnOwnMemory();  // a record obtains memory once; a second call replaces it
  BlobHandle handle;
  Status status = device_->ObtainMemory(&handle, spec_);
  if (status != VEK_OK) return status;
  // A success with a null base is reported as a size failure, and the record is not marked as the
  // owner.
  if (handle.base == nullptr) return Status(VEKERR_SIZE_INVALID, "failed to allocate blob memory");
  handle_ = handle;
  allocated_by_itself_ = true;
  return Status(VEK_OK, "OK");
}

// Own memory is returned first so that switching to borrowed memory does not keep it. Afterwards
// the record never owns its memory.
void BlobMemory::PointAt(void* base, uint64_t bytes_offset) {
  ReturnOwnMemory();
  handle_.base = base;
  handle_.bytes_offset = bytes_offset;
}

// Byte counts are saturated to int before the comparison, and a larger request replaces the whole
// spec, dims and data type alike. Example: a 4096-byte record and a 6144-byte request take the
// request's spec; a 2048-byte request leaves the record unchanged.
void Blob1DMemory::GrowTo(const StorageSpec& request) {
  const int request_bytes = DataTypeUtils::SaturateCast(StorageSpecBytes(request));
  const int own_bytes = DataTypeUtils::SaturateCast(StorageSpecBytes(spec_));
  if (request_bytes > own_bytes) spec_ = request;
}

// Example: record dims [64, 32] and request [48, 40] become [64, 40], and the data type always
// follows the request.
void Blob2DMemory::GrowTo(const StorageSpec& request) {
  spec_.data_type = request.data_type;
  spec_.dims = DimsVectorUtils::Max(spec_.dims, request.dims);
}

BlobMemoryPool::~BlobMemoryPool() { BlobMemoryPool::DiscardAll(); }

// Subclasses own the free-list nodes and free them in their own DiscardAll before calling this.
void BlobMemoryPool::DiscardAll() {
  for (BlobMemory* record : records_) delete record;
  records_.clear();
  total_bytes_ = 0;
}

void BlobMemoryPool::FreeList(BlobMemoryNode* head) {
  while (head != nullptr) {
    BlobMemoryNode* next = head->next;
    delete head;
    head = next;
  }
}

// Only unlinks; the caller deletes the node, as Checkout does.
BlobMemoryNode* BlobMemoryPool::Unlink(DataType data_type, BlobMemoryNode* node,
                                       BlobMemoryNode* previous) {
  if (node == nullptr) return nullptr;
  if (previous == nullptr) {
    SetFreeListHead(data_type, node->next);
  } else {
    previous->next = node->next;
  }
  return node;
}

// The comparison is strict, so the first node at the minimal distance wins. A smaller record can
// be chosen, and GrowTo then enlarges it.
BlobMemoryNode* BlobMemoryPool::TakeBestFit(const StorageSpec& request) {
  BlobMemoryNode* head = FreeListHead(request.data_type);
  if (head == nullptr) return nullptr;
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  BlobMemoryNode* best = nullptr;
  BlobMemoryNode* best_previous = nullptr;
  BlobMemoryNode* previous = nullptr;
  for (BlobMemoryNode* node = head; node != nullptr; previous = node, node = node->next) {
    const int64_t distance = Distance(request, node);
    if (distance < best_distance) {
      best_distance = distance;
      best = node;
      best_previous = previous;
    }
  }
  return Unlink(request.data_type, best, best_previous);
}

// A reused record keeps its place in records_ and gets the new use count; the node that carried it
// is deleted here. A new record is added to records_ and owned by the pool.
BlobMemory* BlobMemoryPool::Checkout(int use_count, const StorageSpec& request,
                                     bool new_record_required) {
  if (!new_record_required) {
    BlobMemoryNode* node = TakeBestFit(request);
    if (node != nullptr) {
      BlobMemory* record = node->record;
      record->GrowTo(request);
      record->SetUseCount(use_count);
      delete node;
      return record;
    }
  }
  BlobMemory* record = MakeRecord(use_count, request);
  records_.insert(record);
  return record;
}

// The node is allocated here and freed by Checkout or by the subclass's DiscardAll. The list is
// chosen by the record's current data type.
void BlobMemoryPool::GiveBack(BlobMemory* record) {
  if (record == nullptr) return;
  const DataType data_type = record->Spec().data_type;
  SetFreeListHead(data_type, new BlobMemoryNode{record, FreeListHead(data_type)});
}

Status BlobMemoryPool::ApplyStrategy(MemoryAssignStrategy& strategy) {
  return strategy.AssignAll(records_);
}

// Returns -1 for a negative record size or when the int64 sum overflows.
int64_t BlobMemoryPool::TotalBytes64() const {
  int64_t total = 0;
  for (BlobMemory* record : records_) {
    const int64_t bytes = StorageSpecBytes(record->Spec());
    if (bytes < 0 || __builtin_add_overflow(total, bytes, &total)) return -1;
  }
  return total;
}

// The result is cached in total_bytes_; a value beyond INT_MAX becomes -1.
int BlobMemoryPool::TotalBytes() {
  const int64_t total = TotalBytes64();
  total_bytes_ = total < 0 || total > INT_MAX ? -1 : static_cast<int>(total);
  return total_bytes_;
}

Blob1DMemoryPool::~Blob1DMemoryPool() { Blob1DMemoryPool::DiscardAll(); }

void Blob1DMemoryPool::DiscardAll() {
  FreeList(head_);
  head_ = nullptr;
  BlobMemoryPool::DiscardAll();
}

BlobMemory* Blob1DMemoryPool::MakeRecord(int use_count, const StorageSpec& spec) {
  return new Blob1DMemory(device_, spec, use_count);
}

BlobMemoryNode* Blob1DMemoryPool::FreeListHead(DataType) { return head_; }

void Blob1DMemoryPool::SetFreeListHead(DataType, BlobMemoryNode* node) { head_ = node; }

// Example: a request of 1000 bytes against a record of 1200 gives 200, and a record of 800 also
// gives 200, so smaller and larger records can tie.
int64_t Blob1DMemoryPool::Distance(const StorageSpec& request, BlobMemoryNode* node) {
  const int64_t difference = StorageSpecBytes(request) - StorageSpecBytes(node->record->Spec());
  return difference < 0 ? -difference : difference;
}

Blob2DMemoryPool::~Blob2DMemoryPool() { Blob2DMemoryPool::DiscardAll(); }

void Blob2DMemoryPool::DiscardAll() {
  for (auto& entry : heads_) FreeList(entry.second);
  heads_.clear();
  BlobMemoryPool::DiscardAll();
}

BlobMemory* Blob2DMemoryPool::MakeRecord(int use_count, const StorageSpec& spec) {
  return new Blob2DMemory(device_, spec, use_count);
}

// A data type with no list yet reads as empty.
BlobMemoryNode* Blob2DMemoryPool::FreeListHead(DataType data_type) {
  auto it = heads_.find(data_type);
  return it == heads_.end() ? nullptr : it->second;
}

void Blob2DMemoryPool::SetFreeListHead(DataType data_type, BlobMemoryNode* node) {
  heads_[data_type] = node;
}

namespace {

// The record is smaller than the request in dims[0] or dims[1].
bool SmallerThan(const StorageSpec& record, const StorageSpec& request) {
  return DimsFunctionUtils::GetDim(record.dims, 0) < DimsFunctionUtils::GetDim(request.dims, 0) ||
         DimsFunctionUtils::GetDim(record.dims, 1) < DimsFunctionUtils::GetDim(request.dims, 1);
}

}  // namespace

// Example: record [64,32] and request [48,40] merge to [64,40]. The record is smaller in dims[1],
// so the distance is the growth, bytes([64,40]) - bytes(record). A record [64,64] covers the
// request and scores its waste, bytes([64,64]) - bytes([48,40]).
int64_t Blob2DMemoryPool::Distance(const StorageSpec& request, BlobMemoryNode* node) {
  const StorageSpec own = node->record->Spec();
  StorageSpec merged;
  merged.data_type = request.data_type;
  merged.dims = DimsVectorUtils::Max(request.dims, own.dims);
  if (SmallerThan(own, request)) return StorageSpecBytes(merged) - StorageSpecBytes(own);
  return StorageSpecBytes(merged) - StorageSpecBytes(request);
}

// A null head leaves both candidates null, and Unlink then returns null, so Checkout makes a new
// record.
BlobMemoryNode* Blob2DMemoryPool::TakeBestFit(const StorageSpec& request) {
  BlobMemoryNode* head = FreeListHead(request.data_type);
  const int64_t request_bytes = StorageSpecBytes(request);
  BlobMemoryNode *cover = nullptr, *cover_previous = nullptr;
  BlobMemoryNode *grow = nullptr, *grow_previous = nullptr;
  int64_t cover_distance = std::numeric_limits<int64_t>::max();
  int64_t grow_distance = std::numeric_limits<int64_t>::max();
  BlobMemoryNode* previous = nullptr;
  for (BlobMemoryNode* node = head; node != nullptr; previous = node, node = node->next) {
    const int64_t distance = Distance(request, node);
    if (!SmallerThan(node->record->Spec(), request)) {
      if (distance < cover_distance) {
        cover_distance = distance;
        cover = node;
        cover_previous = previous;
      }
    } else if (distance < request_bytes && distance < grow_distance) {
      grow_distance = distance;
      grow = node;
      grow_previous = previous;
    }
  }
  BlobMemoryNode* chosen = cover != nullptr ? cover : grow;
  BlobMemoryNode* chosen_previous = cover != nullptr ? cover_previous : grow_previous;
  return Unlink(request.data_type, chosen, chosen_previous);
}

// With a null device the one-dim pool is made whatever the rank.
BlobMemoryPool* MakeBlobMemoryPool(AbstractDevice* device, int storage_rank) {
  if (device != nullptr && device->GetDeviceType() == DEVICE_IMAGE2D) {
    if (storage_rank == 2) return new Blob2DMemoryPool(device);
    if (storage_rank == 1) return new Blob1DMemoryPool(device);
    return nullptr;
  }
  return new Blob1DMemoryPool(device);
}

}  // namespace vekliveness
