#include "engine/arm/kernel_scratch.h"

#include <cstdlib>

namespace vekliveness {
namespace {

struct KeptBlock {
  void* data = nullptr;
  size_t bytes = 0;
  bool taken = false;
};

// The calling thread's blocks, freed when the thread ends.
struct ThreadBlocks {
  KeptBlock slots[kScratchSlots];
  ~ThreadBlocks() {
    for (KeptBlock& block : slots) std::free(block.data);
  }
};

thread_local ThreadBlocks t_blocks;

}  // namespace

KernelScratch::KernelScratch(ScratchSlot slot, size_t bytes) {
  if (bytes == 0) bytes = 1;
  KeptBlock& block = t_blocks.slots[static_cast<int>(slot)];
  if (!block.taken && bytes <= kKeptScratchBytes) {
    if (block.bytes < bytes) {
      // Grown at least twofold, so that calls of slowly growing sizes settle soon.
      size_t grown = block.bytes * 2 < kKeptScratchBytes ? block.bytes * 2 : kKeptScratchBytes;
      if (grown < bytes) grown = bytes;
      std::free(block.data);
      block.data = std::malloc(grown);
      block.bytes = block.data == nullptr ? 0 : grown;
    }
    if (block.data != nullptr) {
      block.taken = true;
      taken_ = &block.taken;
      data_ = block.data;
      return;
    }
  }
  data_ = std::malloc(bytes);
}

KernelScratch::~KernelScratch() {
  if (taken_ != nullptr) {
    *taken_ = false;
  } else {
    std::free(data_);
  }
}

}  // namespace vekliveness
