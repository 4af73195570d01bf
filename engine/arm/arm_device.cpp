/*
 * Implements the ARM CPU device on plain host memory. Blob and image sizes are computed as element
 * counts, blocks come from malloc with spare bytes, and uploads and downloads are byte copies
 * between host addresses. Three process-wide registries keyed by layer type hold accelerator
 * creators, layout records and precision records, each behind its own mutex. Static registrar
 * objects fill them at load time and the device's lookups read them, and a load-time initialiser
 * enters the device itself in the device table.
 */
#include "engine/arm/arm_device.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/arm/arm_context.h"
#include "engine/core/dims_utils.h"
#include "engine/core/integer_utils.h"

namespace vekliveness {
namespace {

// One map per record type, guarded by the mutex that every lookup and store takes.
template <typename Record>
struct Registry {
  std::mutex mutex;
  std::map<LayerType, std::shared_ptr<Record>> entries;
};

template <typename Record>
Registry<Record>& RegistryOf() {
  // Never destroyed: accelerators may be created while other statics are torn down.
  static Registry<Record>* registry = new Registry<Record>();
  return *registry;
}

template <typename Record>
std::shared_ptr<Record> Lookup(LayerType type) {
  Registry<Record>& registry = RegistryOf<Record>();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Returns a copy of the stored pointer taken under the lock, so the record stays alive even if a
  // concurrent Store replaces it; an unregistered type gives null.
  auto it = registry.entries.find(type);
  return it == registry.entries.end() ? nullptr : it->second;
}

template <typename Record>
void Store(LayerType type, std::shared_ptr<Record> record) {
  Registry<Record>& registry = RegistryOf<Record>();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Assignment replaces any earlier record for the type and drops the registry's reference to it.
  registry.entries[type] = std::move(record);
}

Status Ok() { return Status(VEK_OK, "OK"); }

Status CopyBlock(BlobHandle* dst, BlobHandle* src, const BlobDesc& desc, ArmDevice* device) {
  if (dst == nullptr || src == nullptr || dst->base == nullptr || src->base == nullptr) {
    return Status(VEKERR_NULL_PARAM, "blob handle is null");
  }
  // The byte count comes from the same storage rule that allocation uses; memmove tolerates
  // overlapping source and destination.
  const int64_t bytes = StorageSpecBytes(device->SpecifyBlobStorage(desc));
  if (bytes < 0) return Status(VEKERR_SIZE_INVALID, "blob size is invalid");
  std::memmove(HandleAddress(*dst), HandleAddress(*src), static_cast<size_t>(bytes));
  return Ok();
}

// The ARM device exists from load time on.
[[maybe_unused]] const bool kArmDeviceEntered = EnsureArmDeviceEntry(DEVICE_ARM) != nullptr;

}  // namespace

ArmDevice::ArmDevice(DeviceType device_type) : AbstractDevice(device_type) {}

StorageSpec ArmDevice::SpecifyBlobStorage(const BlobDesc& desc) {
  StorageSpec spec;
  spec.data_type = desc.data_type;
  int64_t count = 0;
  // NCHW and automatic formats store exactly the product of the dims, while the packed formats
  // round channels up to the lane width. Example: float {1, 3, 224, 224} in NC4HW4 gives 1 x 4 x
  // 50176 = 200704 elements; half gives 1 x 8 x 50176 = 401408.
  if (desc.data_format == DATA_FORMAT_NCHW || desc.data_format == DATA_FORMAT_AUTO) {
    Status status = DimsVectorUtils::CheckedCount(desc.dims, &count);
    if (status != VEK_OK) count = -1;
  } else {
    const int64_t multiple = desc.data_type == DATA_TYPE_HALF ? 8 : 4;
    int64_t rest = 0;
    Status status = DimsVectorUtils::CheckedCount(desc.dims, &rest, 2);
    const int64_t d0 = DimsFunctionUtils::GetDim(desc.dims, 0);
    const int64_t d1 = DimsFunctionUtils::GetDim(desc.dims, 1);
    if (status != VEK_OK || d0 < 0 || d1 < 0) {
      count = -1;
    } else {
      count = d0 * RoundUp(d1, multiple);  // below 2^63: two int-sized factors
      // The multiplication by the plane size is overflow-checked, and any count above INT32_MAX
      // becomes -1 because spec.dims holds ints.
      if (__builtin_mul_overflow(count, rest, &count) || count > INT32_MAX) count = -1;
    }
  }
  // A count that does not fit an int is kept as -1: its byte size is negative and
  // every allocation refuses it.
  spec.dims = {static_cast<int>(count)};
  return spec;
}

Status ArmDevice::ObtainMemory(void** out, MatType mat_type, DimsVector dims) {
  BlobDesc desc;
  desc.device_type = GetDeviceType();
  desc.data_format = DATA_FORMAT_NCHW;
  desc.dims = dims;
  // Only the data type and, for image types, the channel entry are set. dims is this call's own
  // copy, so the caller's vector is untouched.
  switch (mat_type) {
    case NCHW_FLOAT: desc.data_type = DATA_TYPE_FLOAT; break;
    case RESERVED_BFP16_TEST: desc.data_type = DATA_TYPE_BFP16; break;
    case RESERVED_FP16_TEST: desc.data_type = DATA_TYPE_HALF; break;
    case NC_INT32: desc.data_type = DATA_TYPE_INT32; break;
    case N8UC3:
    case N8UC4:
    case NGRAY:
    case NNV21:
    case NNV12:
      // Sized by the type, never by the C entry (which YUV images do not use): 4
      // bytes per pixel, the rounded-up channel count of N8UC3 and N8UC4 and more
      // than NGRAY (1) and YUV 4:2:0 (1.5) take.
      desc.data_type = DATA_TYPE_INT8;
      if (desc.dims.size() < 2) return Status(VEKERR_PARAM_ERR, "image dims need a channel count");
      // Example: N8UC3 {1, 3, 480, 640} becomes int8 {1, 4, 480, 640}, 1228800 bytes.
      desc.dims[1] = 4;
      break;
    case RESERVED_INT8_TEST:
      desc.data_type = DATA_TYPE_INT8;
      if (desc.dims.size() < 2) return Status(VEKERR_PARAM_ERR, "image dims need a channel count");
      desc.dims[1] = static_cast<int>(RoundUp(desc.dims[1], 4));
      break;
    default: break;
  }
  return ObtainMemory(out, SpecifyBlobStorage(desc));
}

Status ArmDevice::ObtainMemory(void** out, const StorageSpec& spec) {
  // A null destination gets nothing allocated and still reports success.
  if (out == nullptr) return Ok();
  *out = nullptr;
  const int64_t bytes = StorageSpecBytes(spec);
  // The upper bound keeps the requested bytes plus the 64 extra bytes within an int.
  if (bytes < 0 || bytes > INT32_MAX - kArmBlockExtraBytes) {
    return Status(VEKERR_SIZE_INVALID, "memory size is invalid");
  }
  *out = std::malloc(static_cast<size_t>(bytes) + kArmBlockExtraBytes);
  if (*out == nullptr) return Status(VEKERR_SIZE_INVALID, "failed to allocate memory");
  return Ok();
}

Status ArmDevice::ObtainMemory(BlobHandle* handle, const StorageSpec& spec) {
  void* data = nullptr;
  Status status = ObtainMemory(&data, spec);
  if (status != VEK_OK) return status;
  // Without a handle the new block is freed at once, and the call still succeeds.
  if (handle == nullptr) {
    std::free(data);
    return Ok();
  }
  // base is the start of the block; bytes_offset places the data 16 bytes in, inside the 64 extra
  // bytes.
  handle->base = data;
  handle->bytes_offset = kArmBlobDataOffset;
  return Ok();
}

Status ArmDevice::ReturnMemory(void* data) {
  std::free(data);
  return Ok();
}

Status ArmDevice::UploadBlock(BlobHandle* dst, BlobHandle* src, const BlobDesc& desc, void*) {
  return CopyBlock(dst, src, desc, this);
}

Status ArmDevice::DownloadBlock(BlobHandle* dst, BlobHandle* src, const BlobDesc& desc, void*) {
  return CopyBlock(dst, src, desc, this);
}

AbstractLayerAcc* ArmDevice::AccForLayerType(LayerType type) {
  std::shared_ptr<LayerAccCreator> creator = Lookup<LayerAccCreator>(type);
  // A type with no registered creator yields null instead of an accelerator.
  return creator ? creator->NewAcc(type) : nullptr;
}

Context* ArmDevice::ContextForDeviceId(int) { return new ArmContext(); }

std::shared_ptr<ImplementedPrecision> ArmDevice::PrecisionRecordFor(LayerType type) {
  std::shared_ptr<ImplementedPrecision> record = Lookup<ImplementedPrecision>(type);
  // The default record is made per call and never stored, so a later registration still takes
  // effect.
  return record ? record : std::make_shared<ImplementedPrecision>();
}

std::shared_ptr<ImplementedLayout> ArmDevice::LayoutRecordFor(LayerType type) {
  std::shared_ptr<ImplementedLayout> record = Lookup<ImplementedLayout>(type);
  return record ? record : std::make_shared<ImplementedLayout>();
}

Status ArmDevice::EnrollAccCreator(LayerType type, LayerAccCreator* creator) {
  // The raw creator is wrapped here, so the registry owns it. A replacing entry releases it once
  // no lookup still holds a copy.
  Store(type, std::shared_ptr<LayerAccCreator>(creator));
  return Ok();
}

Status ArmDevice::EnrollLayoutRecord(LayerType type, std::shared_ptr<ImplementedLayout> record) {
  Store(type, std::move(record));
  return Ok();
}

Status ArmDevice::EnrollPrecisionRecord(LayerType type,
                                        std::shared_ptr<ImplementedPrecision> record) {
  Store(type, std::move(record));
  return Ok();
}

AbstractDevice* EnsureArmDeviceEntry(DeviceType device_type) {
  return EnsureDeviceEntry(device_type,
                           [device_type] { return std::make_shared<ArmDevice>(device_type); });
}

std::shared_ptr<ImplementedLayout> ExtendLayoutRecord(LayerType type, DataFormat format) {
  // Entering the device first lets this run from another unit's static initialiser, even before
  // kArmDeviceEntered has been set.
  EnsureArmDeviceEntry(DEVICE_ARM);
  AbstractDevice* device = DeviceForType(DEVICE_ARM);
  std::shared_ptr<ImplementedLayout> current = device ? device->LayoutRecordFor(type) : nullptr;
  auto record = std::make_shared<ImplementedLayout>();
  if (current) record->layouts = current->layouts;
  // The new format goes after the formats already registered. Example: no record gives {NC4HW4},
  // and {NC4HW4} extended by NCHW gives {NC4HW4, NCHW}.
  record->layouts.push_back(format);
  return record;
}

ArmLayoutRegistrar::ArmLayoutRegistrar(LayerType type, std::shared_ptr<ImplementedLayout> record) {
  // Enrolling replaces the type's record, so each registrar's record must already carry the
  // earlier formats.
  ArmDevice::EnrollLayoutRecord(type, std::move(record));
}

}  // namespace vekliveness
