/*
 * Gives a pool's records their memory, either each on its own or packed into one base, and tracks
 * whether memory was set for a network's memory mode; CheckReady succeeds only after
 * MarkMemorySet.
 */
#include "engine/core/memory_assign.h"

namespace vekliveness {

Status MemorySeperateAssignStrategy::AssignAll(const std::set<BlobMemory*>& records) {
  for (BlobMemory* record : records) {
    Status status = record->ObtainOwnMemory();
    if (status != VEK_OK) return status;
  }
  return Status(VEK_OK, "OK");
}

Status MemoryUnifyAssignStrategy::AssignAll(const std::set<BlobMemory*>& records) {
  uint64_t offset = 0;
  for (BlobMemory* record : records) {
    // Each record points at the running offset before its size is added; a spec of zero or
    // negative bytes adds nothing, so the next record shares that offset.
    record->PointAt(base_, offset);
    const int64_t bytes = StorageSpecBytes(record->Spec());
    if (bytes > 0) offset += static_cast<uint64_t>(bytes);
  }
  return Status(VEK_OK, "OK");
}

Status OthersMemoryModeState::CheckReady() {
  if (!memory_set_) return Status(VEKERR_MEMORY_NOT_SET, "memory is not set");
  return Status(VEK_OK, "OK");
}

Status ShareOneThreadMemoryModeState::CheckReady() {
  if (!memory_set_) return Status(VEKERR_MEMORY_NOT_SET, "memory is not set");
  if (std::this_thread::get_id() != thread_id_) {
    return Status(VEKERR_SHARED_MEMORY_THREAD, "memory canbe shared only in the same thread");
  }
  return Status(VEK_OK, "OK");
}

MemoryModeState* MakeMemoryModeState(int share_memory_mode) {
  if (share_memory_mode == 1) return new ShareOneThreadMemoryModeState();
  return new OthersMemoryModeState();
}

}  // namespace vekliveness
