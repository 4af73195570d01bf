/*
 * Copies blob data into a RawBuffer and back on the host, sizing both sides from checked dims and
 * element bytes and replacing the destination when its byte count differs.
 */
#include "engine/core/raw_buffer_transfer.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_type_utils.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"

namespace vekliveness {
namespace {

// Byte size of `count` elements of the type; -1 when unknown or too large for a
// buffer.
int64_t BytesOf(int64_t count, DataType data_type) {
  const int64_t element = DataTypeUtils::GetBytesSize(data_type);
  if (element < 0 || count < 0) return -1;
  const int64_t bytes = count * element;  // count fits an int: no 64-bit overflow
  // A result above INT32_MAX is refused because the buffer is created from an int byte count.
  return bytes > INT32_MAX ? -1 : bytes;
}

}  // namespace

Status Blob2RawBuffer(Blob* blob, std::shared_ptr<RawBuffer>& buffer) {
  if (blob == nullptr) return Status(VEKERR_PARAM_ERR, "blob is null");
  const BlobDesc& desc = blob->GetBlobDesc();
  if (desc.device_type != DEVICE_NAIVE) {
    VEK_LOGE("Blob2RawBuffer dont support device type: %d", static_cast<int>(desc.device_type));
    return Status(VEKERR_PARAM_ERR, "Blob2RawBuffer dont support device type");
  }
  const BlobHandle handle = blob->GetHandle();
  int64_t count = 0;
  // A blob with neither dims nor data counts as zero elements; any other blob needs dims that
  // CheckedCount accepts.
  if (!(desc.dims.empty() && handle.base == nullptr)) {
    if (DimsVectorUtils::CheckedCount(desc.dims, &count) != VEK_OK) {
      return Status(VEKERR_PARAM_ERR, "blob dims are invalid");
    }
  }
  const int64_t bytes = BytesOf(count, desc.data_type);
  if (bytes < 0) return Status(VEKERR_PARAM_ERR, "blob size is invalid");
  // A null base is refused only when there are elements to copy.
  if (count > 0 && handle.base == nullptr) return Status(VEKERR_NULL_PARAM, "blob data is null");
  // A buffer of the same byte count is reused; its type and shape are rewritten either way.
  if (!buffer || buffer->StoredBytes() != bytes) {
    buffer = std::make_shared<RawBuffer>(static_cast<int>(bytes));
  }
  buffer->RelabelType(desc.data_type);
  buffer->ReplaceShape(desc.dims);
  if (count > 0) std::memcpy(buffer->GetData<char>(), HandleAddress(handle), static_cast<size_t>(bytes));
  return Status(VEK_OK, "OK");
}

Status RawBuffer2Blob(RawBuffer* buffer, std::shared_ptr<Blob>& blob) {
  if (buffer == nullptr) {
    VEK_LOGE("RawBuffer2Blob:: buffer is null \n");
    return Status(VEKERR_PARAM_ERR, "RawBuffer2Blob:: buffer is null");
  }
  const int64_t buffer_bytes = buffer->StoredBytes();
  auto blob_bytes = [&]() {
    int64_t count = 0;
    if (DimsVectorUtils::CheckedCount(blob->GetBlobDesc().dims, &count) != VEK_OK) return int64_t{-1};
    return BytesOf(count, blob->GetBlobDesc().data_type);
  };
  // A null blob is replaced before blob_bytes would dereference it; dims that CheckedCount rejects
  // give -1 and so never match a non-negative buffer size.
  if (!blob || blob_bytes() != buffer_bytes) {
    BlobDesc desc;
    desc.device_type = DEVICE_NAIVE;
    desc.data_type = static_cast<DataType>(buffer->ElementKind());
    desc.data_format = DATA_FORMAT_AUTO;
    desc.dims = buffer->ShapeCopy();
    blob = std::make_shared<Blob>(desc, buffer_bytes >= 1);
  }
  void* base = blob->GetHandle().base;
  const char* data = buffer->GetData<char>();
  if (base != nullptr && buffer_bytes >= 1 && data != nullptr) {
    // The buffer's dims may not match its byte count: never copy past the blob.
    const int64_t room = blob_bytes();
    // Example: a 16-byte buffer into a blob with room for 12 copies 12 bytes; a room of -1 copies
    // nothing.
    const int64_t bytes = std::min(buffer_bytes, room < 0 ? int64_t{0} : room);
    std::memcpy(HandleAddress(blob->GetHandle()), data, static_cast<size_t>(bytes));
  }
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
