/*
 * Keeps one growable memory block per thread, device type and device id in a lazily built
 * process-wide map, along with the listeners placed in it. Acquire grows the block and raises its
 * share count, Relinquish undoes one Acquire and frees the block at zero, and Peek copies the
 * current entry. All three hold the same lock.
 */
#include "engine/core/shared_memory.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>

namespace vekliveness {
namespace {

struct RegistryState {
  // Recursive: a listener told of a relocation may itself reach the registry.
  std::recursive_mutex mutex;
  std::map<SharedBlockKey, SharedBlock> blocks;
  std::map<SharedBlockKey, std::list<ISharedMemoryChangeListener*>> listeners;
};

// Created on first use and never deleted, so it stays valid while other static objects are being
// destroyed.
RegistryState& State() {
  static RegistryState* state = new RegistryState();
  return *state;
}

}  // namespace

// Orders keys by thread id, then device type, then device id, which gives std::map the strict
// ordering it needs.
bool SharedBlockKey::operator<(const SharedBlockKey& other) const {
  if (thread_id != other.thread_id) return thread_id < other.thread_id;
  if (device_type != other.device_type) return device_type < other.device_type;
  return device_id < other.device_id;
}

SharedBlock SharedBlockRegistry::Acquire(int size, std::thread::id thread_id,
                                         AbstractDevice* device, int device_id,
                                         ISharedMemoryChangeListener* listener, Status& status) {
  if (device == nullptr) {
    status = Status(VEKERR_DEVICE_UNSUPPORTED, "OK");
    return SharedBlock();
  }
  RegistryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  const SharedBlockKey key{thread_id, device->GetDeviceType(), device_id};
  // operator[] adds a zero-sized entry for a new key, so the first Acquire with a positive size
  // always allocates.
  SharedBlock& block = state.blocks[key];
  std::list<ISharedMemoryChangeListener*>& listeners = state.listeners[key];
  // The block only grows: asking for 64 bytes when it already holds 128 reuses it unchanged.
  if (block.size < size) {
    void* data = nullptr;
    status = device->ObtainMemory(&data, StorageSpec{DATA_TYPE_INT8, {size}});
    if (status != VEK_OK) return SharedBlock();
    if (block.data != nullptr) device->ReturnMemory(block.data);
    block.size = size;
    block.data = data;
    // Runs before the new listener is appended, so only earlier sharers hear of the move; the
    // caller learns of it from the returned block.
    for (ISharedMemoryChangeListener* other : listeners) other->SharedMemoryRelocated(data);
  }
  ++block.share_count;
  listeners.push_back(listener);
  return block;
}

void SharedBlockRegistry::Relinquish(std::thread::id thread_id, AbstractDevice* device,
                                     int device_id, ISharedMemoryChangeListener* listener) {
  if (device == nullptr) return;
  RegistryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  const SharedBlockKey key{thread_id, device->GetDeviceType(), device_id};
  std::list<ISharedMemoryChangeListener*>& listeners = state.listeners[key];
  auto it = std::find(listeners.begin(), listeners.end(), listener);
  if (it != listeners.end()) listeners.erase(it);
  auto block = state.blocks.find(key);
  if (block == state.blocks.end()) return;
  // Returns early while other sharers remain.
  if (--block->second.share_count != 0) return;
  device->ReturnMemory(block->second.data);
  state.blocks.erase(block);
}

SharedBlock SharedBlockRegistry::Peek(std::thread::id thread_id, int device_type, int device_id) {
  RegistryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  auto it = state.blocks.find(SharedBlockKey{thread_id, device_type, device_id});
  return it == state.blocks.end() ? SharedBlock() : it->second;
}

}  // namespace vekliveness
