// The compute-device interface and the process-wide device table.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "engine/core/blob.h"
#include "engine/core/common.h"
#include "engine/core/status.h"

namespace vekliveness {

class AbstractLayerAcc;
class Context;

// Data formats a layer type's accelerator runs in on a device, preferred first.
class ImplementedLayout {
 public:
  std::vector<DataFormat> layouts;
};

// Precision flags of a layer type on a device; all false by default. The second
// flag says that a half-precision implementation exists.
class ImplementedPrecision {
 public:
  bool fp32_implemented = false;
  bool fp16_implemented = false;
  bool bfp16_implemented = false;
};

class AbstractDevice {
 public:
  explicit AbstractDevice(DeviceType device_type) : device_type_(device_type) {}
  virtual ~AbstractDevice() = default;
  AbstractDevice(const AbstractDevice&) = delete;
  AbstractDevice& operator=(const AbstractDevice&) = delete;

  // The memory a blob of that descriptor needs.
  virtual StorageSpec SpecifyBlobStorage(const BlobDesc& desc) = 0;
  // Memory for an image.
  virtual Status ObtainMemory(void** out, MatType mat_type, DimsVector dims) = 0;
  // Raw memory for a storage spec.
  virtual Status ObtainMemory(void** out, const StorageSpec& spec) = 0;
  // Base: the raw form into the handle's base with byte offset 0; a failure is
  // returned and the handle is left as it was.
  virtual Status ObtainMemory(BlobHandle* handle, const StorageSpec& spec);
  // Frees memory of any ObtainMemory form; null is ignored.
  virtual Status ReturnMemory(void* data) = 0;
  // Copies the data of a blob of that descriptor between two handles.
  virtual Status UploadBlock(BlobHandle* dst, BlobHandle* src, const BlobDesc& desc,
                             void* command_queue) = 0;
  virtual Status DownloadBlock(BlobHandle* dst, BlobHandle* src, const BlobDesc& desc,
                               void* command_queue) = 0;
  // A new accelerator owned by the caller, or null.
  virtual AbstractLayerAcc* AccForLayerType(LayerType type) = 0;
  // A new context owned by the caller, or null.
  virtual Context* ContextForDeviceId(int device_id) = 0;
  // Base bodies: a new default record.
  virtual std::shared_ptr<ImplementedPrecision> PrecisionRecordFor(LayerType type);
  virtual std::shared_ptr<ImplementedLayout> LayoutRecordFor(LayerType type);
  // Network type used when a configuration asks for -1.
  virtual int PreferredNetworkType() = 0;

  DeviceType GetDeviceType() const { return device_type_; }

 private:
  DeviceType device_type_;
};

typedef std::map<DeviceType, std::shared_ptr<AbstractDevice>> DeviceTable;

// The process-wide device table, created once on first use. It is filled at load
// time; lookups afterwards are serialised by DeviceForType.
DeviceTable& AccessDeviceTable();

// The device registered for the type, or null. Looking up a type without a device
// leaves an empty entry for that type.
AbstractDevice* DeviceForType(DeviceType device_type);

// Adds `make()` under the type when the table has no entry for it (an empty entry
// left by a lookup counts as an entry). Returns the device now stored, maybe null.
template <typename MakeDevice>
AbstractDevice* EnsureDeviceEntry(DeviceType device_type, MakeDevice make);

// The lock that guards the device table's map.
std::mutex& DeviceTableMutex();

template <typename MakeDevice>
AbstractDevice* EnsureDeviceEntry(DeviceType device_type, MakeDevice make) {
  std::lock_guard<std::mutex> lock(DeviceTableMutex());
  DeviceTable& table = AccessDeviceTable();
  auto it = table.find(device_type);
  if (it == table.end()) it = table.emplace(device_type, make()).first;
  return it->second.get();
}

}  // namespace vekliveness
