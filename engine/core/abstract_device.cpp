/*
 * Base bodies of the device interface, plus the process-wide device table and its lock; the handle
 * form of ObtainMemory delegates to the raw form, and DeviceForType reads the table under the
 * lock.
 */
#include "engine/core/abstract_device.h"

namespace vekliveness {

Status AbstractDevice::ObtainMemory(BlobHandle* handle, const StorageSpec& spec) {
  void* data = nullptr;
  Status status = ObtainMemory(&data, spec);
  if (status != VEK_OK) return status;
  if (handle != nullptr) {
    handle->base = data;
    handle->bytes_offset = 0;
  }
  return Status(VEK_OK, "OK");
}

std::shared_ptr<ImplementedPrecision> AbstractDevice::PrecisionRecordFor(LayerType) {
  return std::make_shared<ImplementedPrecision>();
}

std::shared_ptr<ImplementedLayout> AbstractDevice::LayoutRecordFor(LayerType) {
  return std::make_shared<ImplementedLayout>();
}

std::mutex& DeviceTableMutex() {
  static std::mutex mutex;
  return mutex;
}

DeviceTable& AccessDeviceTable() {
  // Never destroyed: blobs and images held by static objects may return memory
  // to their device during exit.
  static DeviceTable* table = new DeviceTable();
  return *table;
}

AbstractDevice* DeviceForType(DeviceType device_type) {
  std::lock_guard<std::mutex> lock(DeviceTableMutex());
  // operator[] inserts an empty entry for an unregistered type, which is why the lookup holds the
  // same lock as EnsureDeviceEntry.
  return AccessDeviceTable()[device_type].get();
}

}  // namespace vekliveness
