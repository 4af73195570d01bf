// Process-wide registry of the memory blocks that the networks of one thread,
// device type and device id share (share_memory_mode 1).
#pragma once

#include <thread>

#include "engine/core/abstract_device.h"
#include "engine/core/status.h"

namespace vekliveness {

// Told when the shared block it was placed in has been replaced by a larger one.
class ISharedMemoryChangeListener {
 public:
  virtual void SharedMemoryRelocated(void* new_base) = 0;

 protected:
  ~ISharedMemoryChangeListener() = default;
};

struct SharedBlockKey {
  std::thread::id thread_id;
  int device_type;
  int device_id;
  bool operator<(const SharedBlockKey& other) const;
};

struct SharedBlock {
  int size = 0;
  void* data = nullptr;
  int share_count = 0;
};

class SharedBlockRegistry {
 public:
  // Grows the key's block to at least `size` bytes (the old block goes back to the
  // device and the listeners already there are told of the new one), counts one
  // more sharer and adds the listener. A failed growth leaves everything as it was,
  // puts the device's status into `status` and returns an empty block.
  static SharedBlock Acquire(int size, std::thread::id thread_id, AbstractDevice* device,
                             int device_id, ISharedMemoryChangeListener* listener,
                             Status& status);
  // Removes the listener once and counts one sharer less; the last one returns the
  // block to the device and erases the entry.
  static void Relinquish(std::thread::id thread_id, AbstractDevice* device, int device_id,
                         ISharedMemoryChangeListener* listener);
  // The key's current block ({0, null, 0} when there is none), for inspection.
  static SharedBlock Peek(std::thread::id thread_id, int device_type, int device_id);
};

}  // namespace vekliveness
