/*
 * Supplies the ARM device's context. The queue, forward, reshape and wait hooks return OK, and the
 * thread count is held at 1. ScratchBuffer keeps a growing list of zero-filled buffers that
 * callers borrow by index.
 */
#include "engine/arm/arm_context.h"

#include <algorithm>
#include <climits>
#include <new>

namespace vekliveness {
namespace {

Status Ok() { return Status(VEK_OK, "OK"); }

}  // namespace

Status ArmContext::AcceptLibraryPaths(std::vector<std::string>) { return Ok(); }
Status ArmContext::GetCommandQueue(void**) { return Ok(); }
Status ArmContext::ShareCommandQueue(Context*) { return Ok(); }
Status ArmContext::EnterForward() {
  Context::EnterForward();
  return Ok();
}
Status ArmContext::LeaveForward() { return Ok(); }
Status ArmContext::EnterReshape() { return Context::EnterReshape(); }
Status ArmContext::LeaveReshape() { return Context::LeaveReshape(); }
Status ArmContext::AwaitDevice() { return Ok(); }

Status ArmContext::ApplyThreadCount(int num_threads) {
  thread_count_ = std::min(std::max(num_threads, 1), 1);
  return Ok();
}

void* ArmContext::ScratchBuffer(size_t bytes, int index) {
  // The bound keeps bytes + 63 from wrapping, and 100 bytes round up to 128. New indexes get
  // buffers of this size, and moving the unique_ptrs as the vector grows leaves earlier buffers at
  // the same addresses.
  if (index < 0 || bytes > static_cast<size_t>(INT_MAX) - 63) return nullptr;
  const size_t rounded = (bytes + 63) / 64 * 64;
  auto make = [rounded](Scratch* scratch) {
    scratch->data.reset(new (std::nothrow) unsigned char[rounded]());
    scratch->size = scratch->data ? rounded : 0;
  };
  while (scratch_buffers_.size() < static_cast<size_t>(index) + 1) {
    scratch_buffers_.emplace_back();
    make(&scratch_buffers_.back());
  }
  Scratch& scratch = scratch_buffers_[static_cast<size_t>(index)];
  if (scratch.size < bytes || !scratch.data) make(&scratch);
  return scratch.data.get();
}

}  // namespace vekliveness
