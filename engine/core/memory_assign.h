// The two ways a pool's records get memory, and the memory-mode states that tell a
// forward whether memory is ready.
#pragma once

#include <thread>

#include "engine/core/blob_memory.h"

namespace vekliveness {

// Every record obtains its own device memory, in the set's order; the first failure
// is returned (earlier records keep their memory).
class MemorySeperateAssignStrategy : public MemoryAssignStrategy {
 public:
  Status AssignAll(const std::set<BlobMemory*>& records) override;
};

// Records are placed end to end in one memory from offset 0, in the set's order; the
// memory must hold at least the pool's total bytes.
class MemoryUnifyAssignStrategy : public MemoryAssignStrategy {
 public:
  explicit MemoryUnifyAssignStrategy(void* base) : base_(base) {}
  Status AssignAll(const std::set<BlobMemory*>& records) override;

 private:
  void* base_;
};

class MemoryModeState {
 public:
  virtual ~MemoryModeState() = default;
  virtual Status CheckReady() = 0;
  void MarkMemorySet() { memory_set_ = true; }

 protected:
  bool memory_set_ = false;
};

// share_memory_mode 0, 2 and any value but 1: ready once memory was set.
class OthersMemoryModeState : public MemoryModeState {
 public:
  Status CheckReady() override;
};

// share_memory_mode 1: ready once memory was set, and only on the thread that made
// the state.
class ShareOneThreadMemoryModeState : public MemoryModeState {
 public:
  ShareOneThreadMemoryModeState() : thread_id_(std::this_thread::get_id()) {}
  Status CheckReady() override;

 private:
  std::thread::id thread_id_;
};

// Owned by the caller.
MemoryModeState* MakeMemoryModeState(int share_memory_mode);

}  // namespace vekliveness
