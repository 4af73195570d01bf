// Per-network context of the ARM device: one thread, and scratch buffers that the
// layers of one network borrow one after another.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/core/context.h"

namespace vekliveness {

class ArmContext : public Context {
 public:
  ArmContext() = default;
  ~ArmContext() override = default;

  Status AcceptLibraryPaths(std::vector<std::string> paths) override;
  // OK; the device has no command queue and leaves *command_queue untouched.
  Status GetCommandQueue(void** command_queue) override;
  Status ShareCommandQueue(Context* other) override;
  Status EnterForward() override;
  Status LeaveForward() override;
  Status EnterReshape() override;
  Status LeaveReshape() override;
  Status AwaitDevice() override;
  // The thread count stays 1 whatever is asked.
  Status ApplyThreadCount(int num_threads) override;
  virtual int ThreadCount() const { return thread_count_; }

  // The data of scratch buffer `index`, at least `bytes` long (rounded up to 64),
  // zero-filled when it is made or replaced; a buffer that is large enough is
  // returned as the last user left it. Null when the size cannot be held or the
  // memory cannot be had.
  void* ScratchBuffer(size_t bytes, int index = 0);

 private:
  struct Scratch {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
  };

  int thread_count_ = 1;
  std::vector<Scratch> scratch_buffers_;
};

}  // namespace vekliveness
