// Working memory of the image kernels (resize and warp tables, row buffers), kept
// by each thread from one call to the next, so that a kernel call in steady state
// allocates nothing. Each thread has one block per slot: a call takes its slot's
// block, grown when it needs more, and gives it back at the end. Calls on other
// threads use blocks of their own, so concurrent calls never share memory. A call
// that finds its slot taken on its own thread (one kernel running inside another
// of the same slot), or that needs more than kKeptScratchBytes, gets a block of its
// own, freed when it is done.
#pragma once

#include <cstddef>

namespace vekliveness {

enum class ScratchSlot { kWarp = 0, kResize = 1 };
constexpr int kScratchSlots = 2;

// Blocks up to this size are kept; larger ones are freed after their call.
constexpr size_t kKeptScratchBytes = size_t{1} << 20;

class KernelScratch {
 public:
  KernelScratch(ScratchSlot slot, size_t bytes);
  ~KernelScratch();
  KernelScratch(const KernelScratch&) = delete;
  KernelScratch& operator=(const KernelScratch&) = delete;
  // At least the bytes asked for, aligned as malloc aligns; null when the memory
  // cannot be had. Its contents are whatever an earlier call left.
  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  bool* taken_ = nullptr;  // the thread's slot flag while the kept block is in use
};

}  // namespace vekliveness
