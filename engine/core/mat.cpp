/*
 * Builds Mats that either own device memory, released through a shared owner, or wrap caller
 * memory, and reads dims by index with a safe fallback.
 */
#include "engine/core/mat.h"

#include "engine/core/abstract_device.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"

namespace vekliveness {

Mat::Mat(DeviceType device_type, MatType mat_type, DimsVector dims) : dims_(std::move(dims)) {
  AbstractDevice* device = DeviceForType(device_type);
  // A negative count is only logged, and allocation is still attempted with these dims.
  if (DimsVectorUtils::Count(dims_) < 0) {
    VEK_LOG_ERROR("Mat", "Mat::Mat has invalid dims with count < 0\n");
  }
  device_type_ = device_type;
  mat_type_ = mat_type;
  if (device == nullptr) return;
  void* data = nullptr;
  Status status = device->ObtainMemory(&data, mat_type, dims_);
  // A failed or empty allocation leaves data_ and the owner unset.
  if (status != VEK_OK || data == nullptr) return;
  // The device is looked up again at release: a device that is gone by then keeps
  // the memory rather than freeing it through a dangling pointer.
  data_owner_ = std::shared_ptr<void>(data, [device_type](void* memory) {
    AbstractDevice* owner = DeviceForType(device_type);
    if (owner != nullptr) owner->ReturnMemory(memory);
  });
  data_ = data;
}

Mat::Mat(DeviceType device_type, MatType mat_type, DimsVector dims, void* data)
    : device_type_(device_type), mat_type_(mat_type), data_(data), dims_(std::move(dims)) {}

Mat::Mat(DeviceType device_type, MatType mat_type)
    : device_type_(device_type), mat_type_(mat_type) {}

void Mat::Wrap(DeviceType device_type, MatType mat_type, std::initializer_list<int> dims, void* data) {
  device_type_ = device_type;
  mat_type_ = mat_type;
  data_ = data;
  dims_.assign(dims);
  // Dropping the owner releases memory this Mat allocated once no copy still shares it; the
  // wrapped memory is never freed.
  data_owner_.reset();
}

int Mat::GetDim(int index) const {
  // Out-of-range indexes give 0, so a Mat with empty dims reports every size as 0.
  if (index < 0 || index >= static_cast<int>(dims_.size())) return 0;
  return dims_[static_cast<size_t>(index)];
}

}  // namespace vekliveness
