// The engine's tensor: a descriptor, a handle to its memory and a data flag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/common.h"
#include "engine/core/status.h"

namespace vekliveness {

struct LayerResource;  // per-layer weights of the model reader

struct BlobDesc {
  DeviceType device_type = DEVICE_NAIVE;
  DataType data_type = DATA_TYPE_FLOAT;
  DataFormat data_format = DATA_FORMAT_AUTO;
  DimsVector dims;
  std::string name;

  // "name: <name> data type: <n> shape: [ d0 d1 ... ]".
  std::string description(bool all_message = false) const;
};

// The data of a blob lives at base + bytes_offset.
struct BlobHandle {
  void* base = nullptr;
  uint64_t bytes_offset = 0;
};

// A device's memory request for a blob: one dim is a flat element count, two dims a
// two-dimensional image size.
struct StorageSpec {
  DataType data_type = DATA_TYPE_FLOAT;
  DimsVector dims;
};

// Byte size of a storage spec: one dim: d0 x element bytes; two dims: d0 x d1 x 4 x
// element bytes; any other rank 0. An unknown data type gives a negative size, and
// so does a product that does not fit 64 bits (-1).
int64_t StorageSpecBytes(const StorageSpec& spec);

class BlobImpl {
 public:
  explicit BlobImpl(const BlobDesc& desc);
  BlobImpl(const BlobDesc& desc, bool allocate);
  BlobImpl(const BlobDesc& desc, BlobHandle handle);
  virtual ~BlobImpl();
  BlobImpl(const BlobImpl&) = delete;
  BlobImpl& operator=(const BlobImpl&) = delete;

  BlobDesc& GetBlobDesc() { return desc_; }
  void SetBlobDesc(const BlobDesc& desc) { desc_ = desc; }
  BlobHandle GetHandle() const { return handle_; }
  void SetHandle(BlobHandle handle);
  int GetFlag() const { return flag_; }
  void SetFlag(int flag) { flag_ = flag; }
  bool OwnsMemory() const { return owns_memory_; }

 private:
  void ReturnOwnedMemory();

  BlobDesc desc_;
  BlobHandle handle_;
  bool owns_memory_ = false;
  int flag_ = DATA_FLAG_CHANGE_ALWAYS;
};

class Blob {
 public:
  // A blob without memory.
  explicit Blob(const BlobDesc& desc);
  // With `allocate` set the blob takes memory from the device registered for the
  // descriptor's device type; without a device, or when the allocation fails, the
  // base stays null.
  Blob(const BlobDesc& desc, bool allocate);
  // A blob on memory it does not own.
  Blob(const BlobDesc& desc, BlobHandle handle);
  virtual ~Blob();
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  // The descriptor, for reading and changing in place.
  BlobDesc& GetBlobDesc() { return impl_->GetBlobDesc(); }
  // Replaces the descriptor; memory is not touched.
  void SetBlobDesc(BlobDesc desc) { impl_->SetBlobDesc(desc); }
  BlobHandle GetHandle() const { return impl_->GetHandle(); }
  // Memory the blob took itself goes back to its device first; afterwards the blob
  // owns no memory.
  void SetHandle(BlobHandle handle) { impl_->SetHandle(handle); }
  int GetFlag() const { return impl_->GetFlag(); }
  void SetFlag(int flag) { impl_->SetFlag(flag); }
  bool NeedAllocateInForward() const { return BlobFlagNeedsForwardMemory(impl_->GetFlag()); }
  bool IsConstant() const { return BlobFlagVolatility(impl_->GetFlag()) > 0; }
  bool OwnsMemory() const { return impl_->OwnsMemory(); }

 private:
  BlobImpl* impl_;
};

// An int8 blob of a quantised network; its scales live in a layer resource.
class BlobInt8 : public Blob {
 public:
  explicit BlobInt8(const BlobDesc& desc);
  BlobInt8(const BlobDesc& desc, BlobHandle handle);
  ~BlobInt8() override = default;

  LayerResource* QuantScales() const { return scale_resource_; }
  void BindQuantScales(LayerResource* resource) { scale_resource_ = resource; }

 private:
  LayerResource* scale_resource_ = nullptr;
};

// Element count of a blob's flat memory: data format 4: d0 x round_up(d1, 4) x d2 x
// d3; data format 2: d0 x round_up(d1, 4) x round_up(d2 x d3, 4); otherwise the
// product of the dims. The result has one dim and the descriptor's data type.
StorageSpec CalculateFlatMemorySize(const BlobDesc& desc);

// {width, height} of a two-dimensional image for the descriptor; empty dims (and a
// log line) for a rank or data format it cannot hold.
StorageSpec Calculate2DCLImageMemorySize(const BlobDesc& desc);

// Copy between blobs through the device of dst's (upload) or src's (download) device
// type; 0x9000 without device, 0x1000 for a null blob.
Status UploadBlobData(Blob* dst, Blob* src, void* command_queue);
Status DownloadBlobData(Blob* dst, Blob* src, void* command_queue);

}  // namespace vekliveness

namespace vekliveness {

// A blob's data pointer: the handle's base advanced by its byte offset.
inline void* HandleAddress(const BlobHandle& handle) {
  return static_cast<char*>(handle.base) + handle.bytes_offset;
}

}  // namespace vekliveness
