/*
 * Describes engine tensors, owns their memory, and works out how much memory a device needs for
 * them. A Blob forwards every call to a heap BlobImpl. The impl holds the descriptor, the handle,
 * and whether the memory came from the descriptor's device, and it gives such memory back when its
 * handle is replaced or it is destroyed. The sizing functions turn a descriptor into a
 * StorageSpec: either one flat element count, or an image width and height. Upload and download
 * copy between two blobs through the device picked from one of them.
 */
#include "engine/core/blob.h"

#include <sstream>

#include "engine/core/abstract_device.h"
#include "engine/core/data_type_utils.h"
#include "engine/core/dims_utils.h"
#include "engine/core/integer_utils.h"
#include "engine/core/log.h"

namespace vekliveness {
namespace {

}  // namespace

// The bool argument is not read. The data type prints as its integer value and the dims print one
// by one, so dims {1,3,4} give "shape: [ 1 3 4 ]".
std::string BlobDesc::description(bool) const {
  std::ostringstream out;
  out << "name: " << name << " data type: " << static_cast<int>(data_type) << " shape: [ ";
  for (int d : dims) out << d << " ";
  out << "]";
  return out.str();
}

// A rank of 0 or above 2 leaves bytes at 0. Example: a two-dim spec {100, 50} with 4-byte elements
// gives an area of 5000 times 16, which is 80000 bytes.
int64_t StorageSpecBytes(const StorageSpec& spec) {
  const int64_t element = DataTypeUtils::GetBytesSize(spec.data_type);
  int64_t bytes = 0;
  if (spec.dims.size() == 1) {
    // The overflow builtin reports a product beyond int64_t instead of wrapping, and that is
    // turned into -1.
    if (__builtin_mul_overflow(static_cast<int64_t>(spec.dims[0]), element, &bytes)) return -1;
  } else if (spec.dims.size() == 2) {
    int64_t area = static_cast<int64_t>(spec.dims[0]) * spec.dims[1];  // fits: two ints
    if (__builtin_mul_overflow(area, 4 * element, &bytes)) return -1;
  }
  return bytes;
}

BlobImpl::BlobImpl(const BlobDesc& desc) : desc_(desc) {}

BlobImpl::BlobImpl(const BlobDesc& desc, bool allocate) : desc_(desc) {
  if (!allocate) return;
  // Ownership is set before the allocation is tried. ReturnOwnedMemory also requires a non-null
  // base, so a failed allocation gives nothing back later.
  owns_memory_ = true;
  AbstractDevice* device = DeviceForType(desc_.device_type);
  if (device == nullptr) return;
  // The device decides the shape of the request from the descriptor.
  const StorageSpec spec = device->SpecifyBlobStorage(desc_);
  if (StorageSpecBytes(spec) < 0) return;  // a size the device cannot hold
  void* data = nullptr;
  // The base is set only on success; otherwise it stays null and bytes_offset stays 0.
  if (device->ObtainMemory(&data, spec) == VEK_OK) handle_.base = data;
}

BlobImpl::BlobImpl(const BlobDesc& desc, BlobHandle handle) : desc_(desc), handle_(handle) {}

BlobImpl::~BlobImpl() { ReturnOwnedMemory(); }

void BlobImpl::ReturnOwnedMemory() {
  // Handles from the handle constructor or from SetHandle have owns_memory_ false, so they never
  // reach a device.
  if (owns_memory_ && handle_.base != nullptr) {
    AbstractDevice* device = DeviceForType(desc_.device_type);
    if (device != nullptr) device->ReturnMemory(handle_.base);
  }
  // Both fields are cleared on every path, so the destructor running after SetHandle gives nothing
  // back a second time.
  owns_memory_ = false;
  handle_.base = nullptr;
}

void BlobImpl::SetHandle(BlobHandle handle) {
  // The old memory goes back before the handle is overwritten, because its base would be lost
  // afterwards; the new handle is never owned.
  ReturnOwnedMemory();
  handle_ = handle;
}

Blob::Blob(const BlobDesc& desc) : impl_(new BlobImpl(desc)) {}
Blob::Blob(const BlobDesc& desc, bool allocate) : impl_(new BlobImpl(desc, allocate)) {}
Blob::Blob(const BlobDesc& desc, BlobHandle handle) : impl_(new BlobImpl(desc, handle)) {}
// impl_ is a plain owning pointer; copying is deleted in the header, so no two blobs delete the
// same impl.
Blob::~Blob() { delete impl_; }

// The descriptor is first copied into the impl, then its data type is forced to int8 whatever the
// caller passed.
BlobInt8::BlobInt8(const BlobDesc& desc) : Blob(desc) { GetBlobDesc().data_type = DATA_TYPE_INT8; }

BlobInt8::BlobInt8(const BlobDesc& desc, BlobHandle handle) : Blob(desc, handle) {
  GetBlobDesc().data_type = DATA_TYPE_INT8;
}

// Example: NC4HW4 {1,3,224,224} gives 1 x 4 x 224 x 224 = 200704 elements, and NHWC4 {1,3,5,7}
// gives 1 x 4 x round_up(35, 4) = 144.
StorageSpec CalculateFlatMemorySize(const BlobDesc& desc) {
  StorageSpec spec;
  spec.data_type = desc.data_type;
  const DimsVector& d = desc.dims;
  auto dim = [&](int i) { return DimsFunctionUtils::GetDim(d, i); };
  int64_t count = 0;
  if (desc.data_format == DATA_FORMAT_NC4HW4) {
    count = static_cast<int64_t>(dim(0)) * RoundUp(dim(1), 4) * dim(2) * dim(3);
  } else if (desc.data_format == DATA_FORMAT_NHWC4) {
    count = static_cast<int64_t>(dim(0)) * RoundUp(dim(1), 4) *
            RoundUp(static_cast<int>(static_cast<int64_t>(dim(2)) * dim(3)), 4);
  } else {
    count = DimsVectorUtils::Count(d);
  }
  // The 64-bit count is narrowed to the int dim through DataTypeUtils::SaturateCast.
  spec.dims = {DataTypeUtils::SaturateCast(count)};
  return spec;
}

// Example: IMAGE2D {1,6,8,10} gives width ceil(6/4) x 10 = 20 and height 1 x 8 = 8. Rank 5
// {2,5,3,4,6} gives width 2 x 6 = 12 and height 2 x 3 x 4 = 24.
StorageSpec Calculate2DCLImageMemorySize(const BlobDesc& desc) {
  StorageSpec spec;
  spec.data_type = desc.data_type;
  const DimsVector& d = desc.dims;
  auto dim = [&](int i) { return DimsFunctionUtils::GetDim(d, i); };
  int64_t width = 0;
  int64_t height = 0;
  if (desc.data_format == DATA_FORMAT_IMAGE2D || desc.data_format == DATA_FORMAT_AUTO) {
    const size_t rank = d.size();
    if (rank <= 4) {
      width = static_cast<int64_t>(CeilDiv(dim(1), 4)) * dim(3);
      height = static_cast<int64_t>(dim(0)) * dim(2);
    } else if (rank == 5) {
      width = static_cast<int64_t>(CeilDiv(dim(1), 4)) * dim(4);
      height = static_cast<int64_t>(dim(0)) * dim(2) * dim(3);
    } else if (rank == 6) {
      width = static_cast<int64_t>(CeilDiv(dim(1), 4)) * dim(4) * dim(5);
      height = static_cast<int64_t>(dim(0)) * dim(2) * dim(3);
    } else {
      VEK_LOGE("VEK Blob not support dims(%d)\n", static_cast<int>(rank));
      // An unsupported rank returns the spec with its data type set but with empty dims.
      return spec;
    }
  } else if (desc.data_format == 1000) {
    width = CeilDiv(dim(2), 4);
    height = static_cast<int64_t>(dim(1)) * dim(0);
  } else {
    VEK_LOGE("VEK Blob format(%d) not support on CLImage\n", static_cast<int>(desc.data_format));
    return spec;
  }
  spec.dims = {DataTypeUtils::SaturateCast(width), DataTypeUtils::SaturateCast(height)};
  return spec;
}

namespace {

// Copies src's data into dst through `device_blob`'s device: dst's for an upload,
// src's for a download.
Status TransferBlobData(Blob* dst, Blob* src, void* command_queue, bool upload) {
  if (dst == nullptr || src == nullptr) return Status(VEKERR_PARAM_ERR, "blob is null");
  // An upload goes through the destination's device and a download through the source's; both pass
  // the source's descriptor.
  Blob* device_blob = upload ? dst : src;
  AbstractDevice* device = DeviceForType(device_blob->GetBlobDesc().device_type);
  if (device == nullptr) return Status(VEKERR_DEVICE_UNSUPPORTED, "OK");
  // The handles are copied into locals, so the device gets pointers to those copies and cannot
  // change the blobs' own handles.
  BlobHandle dst_handle = dst->GetHandle();
  BlobHandle src_handle = src->GetHandle();
  if (dst_handle.base == nullptr || src_handle.base == nullptr) {
    return Status(VEKERR_NULL_PARAM, "blob data is null");
  }
  if (upload) return device->UploadBlock(&dst_handle, &src_handle, src->GetBlobDesc(), command_queue);
  return device->DownloadBlock(&dst_handle, &src_handle, src->GetBlobDesc(), command_queue);
}

}  // namespace

Status UploadBlobData(Blob* dst, Blob* src, void* command_queue) {
  return TransferBlobData(dst, src, command_queue, true);
}

Status DownloadBlobData(Blob* dst, Blob* src, void* command_queue) {
  return TransferBlobData(dst, src, command_queue, false);
}

}  // namespace vekliveness
