// A device for tests: plain heap memory of the requested size, a count of every
// block handed out and returned, and an allocation that can be made to fail.
#pragma once

#include <cstdlib>
#include <set>

#include "engine/core/abstract_device.h"
#include "engine/core/dims_utils.h"

namespace vekliveness {
namespace testing_support {

class CountingDevice : public AbstractDevice {
 public:
  // Devices made without a type get 0x77, which differs from the shared test type 0x7A.
  explicit CountingDevice(DeviceType type = static_cast<DeviceType>(0x77)) : AbstractDevice(type) {}
  // Blocks a test never returned are freed here, so they do not outlive the device.
  ~CountingDevice() override {
    for (void* block : live_) std::free(block);
  }

  // Flattens the dims into one element count with the same data type: {2, 3} float becomes {6}.
  StorageSpec SpecifyBlobStorage(const BlobDesc& desc) override {
    return StorageSpec{desc.data_type, {DimsVectorUtils::Count(desc.dims)}};
  }
  // The mat type is ignored and the size is treated as a byte count: an INT8 spec of Count(dims)
  // elements.
  Status ObtainMemory(void** out, MatType, DimsVector dims) override {
    return ObtainMemory(out, StorageSpec{DATA_TYPE_INT8, {DimsVectorUtils::Count(dims)}});
  }
  Status ObtainMemory(void** out, const StorageSpec& spec) override {
    // A refusal is checked before the size, and neither a refusal nor a negative size changes the
    // counters or last_bytes.
    if (fail_allocations) return Status(VEKERR_SIZE_INVALID, "allocation refused");
    const int64_t bytes = StorageSpecBytes(spec);
    if (bytes < 0) return Status(VEKERR_SIZE_INVALID, "negative size");
    *out = std::malloc(static_cast<size_t>(bytes) + 1);
    // Every block handed out is tracked, so ReturnMemory can tell its own blocks from foreign or
    // repeated ones.
    live_.insert(*out);
    ++obtained;
    last_bytes = bytes;
    return Status();
  }
  Status ReturnMemory(void* data) override {
    if (data == nullptr) return Status();
    // erase returns 0 for a pointer not in the set; such a pointer is counted but not freed, and
    // the call still succeeds.
    if (live_.erase(data) == 0) {
      ++foreign_returns;  // not ours, or returned twice
      return Status();
    }
    std::free(data);
    ++returned;
    return Status();
  }
  Status UploadBlock(BlobHandle*, BlobHandle*, const BlobDesc&, void*) override { return Status(); }
  Status DownloadBlock(BlobHandle*, BlobHandle*, const BlobDesc&, void*) override { return Status(); }
  AbstractLayerAcc* AccForLayerType(LayerType) override { return nullptr; }
  Context* ContextForDeviceId(int) override { return nullptr; }
  int PreferredNetworkType() override { return 0; }

  // Blocks handed out and not yet returned.
  size_t Live() const { return live_.size(); }

  bool fail_allocations = false;
  int obtained = 0;
  int returned = 0;
  int foreign_returns = 0;
  int64_t last_bytes = 0;

 private:
  std::set<void*> live_;
};

}  // namespace testing_support
}  // namespace vekliveness
