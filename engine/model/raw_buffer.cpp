/*
 * Allocates and fills the shared byte blocks of RawBuffer, either zero-filled with new[] or
 * zero-filled and aligned with calloc, and converts buffers for loading. A failed or refused
 * allocation leaves the block null while byte_count keeps the requested size, so the block
 * pointer, not the count, tells whether bytes exist.
 */
#include "engine/model/raw_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/core/log.h"

namespace vekliveness {

namespace {

std::shared_ptr<char> NewBlock(int bytes) {
  if (bytes <= 0) return nullptr;
  // The trailing () value-initialises, so a new block is all zero; nothrow makes failure return
  // null instead of throwing.
  char* p = new (std::nothrow) char[static_cast<size_t>(bytes)]();
  if (!p) return nullptr;
  return std::shared_ptr<char>(p, std::default_delete<char[]>());
}

}  // namespace

RawBuffer::RawBuffer() = default;

RawBuffer::RawBuffer(int bytes) : block(NewBlock(bytes)), byte_count(bytes) {}

RawBuffer::RawBuffer(int bytes, const std::vector<int>& d) : RawBuffer(bytes) { dims = d; }

RawBuffer::RawBuffer(int bytes, const char* data) : RawBuffer(bytes) {
  if (block && data) std::memcpy(block.get(), data, static_cast<size_t>(bytes));
}

RawBuffer::RawBuffer(int bytes, const char* data, const std::vector<int>& d)
    : RawBuffer(bytes, data) {
  dims = d;
}

RawBuffer::RawBuffer(int bytes, int alignment) : byte_count(bytes) {
  if (bytes <= 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0) return;
  // Over-allocates so at least 8 bytes precede the aligned start to hold the original pointer.
  // Example: raw 0x1003, alignment 16: start 0x100B rounds up to 0x1010, the pointer goes at
  // 0x1008, and the block ends within raw+total.
  const size_t total = static_cast<size_t>(bytes) + static_cast<size_t>(alignment) + 7;
  char* raw = static_cast<char*>(std::calloc(total, 1));
  if (!raw) return;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw) + 8;
  uintptr_t aligned = (start + static_cast<uintptr_t>(alignment) - 1) &
                      ~(static_cast<uintptr_t>(alignment) - 1);
  char* p = reinterpret_cast<char*>(aligned);
  std::memcpy(p - sizeof(char*), &raw, sizeof(char*));
  // The deleter reads the stored original pointer back and frees that, since p itself did not come
  // from calloc.
  block = std::shared_ptr<char>(p, [](char* q) {
    char* origin;
    std::memcpy(&origin, q - sizeof(char*), sizeof(char*));
    std::free(origin);
  });
}

void RawBuffer::buffer(const char* data, int n) {
  if (n > byte_count || n < 0) return;
  if (!block) {
    // Allocates byte_count bytes, the size fixed at construction, so the n already checked cannot
    // overrun it.
    block = NewBlock(byte_count);
    if (!block) return;
  }
  if (n > 0 && data) std::memcpy(block.get(), data, static_cast<size_t>(n));
}

int RawBuffer::ElementTotal() const {
  const int size = DataTypeUtils::GetBytesSize(static_cast<DataType>(data_type));
  if (size <= 0) return 0;
  // Example: 12 bytes labelled float (4-byte elements) give 3; a partial trailing element is
  // dropped.
  return byte_count / size;
}

Status ConvertHalfHandle(const RawBuffer& buffer, RawBuffer* out) {
  // An empty half buffer passes through like any other type.
  if (buffer.StoredBytes() > 0 && buffer.ElementKind() == DATA_TYPE_HALF) {
    VEK_LOGE("unsupport half raw buffer!\n");
    if (out) *out = RawBuffer();
    return Status(0x4000, "unsupport half raw buffer");
  }
  if (out) *out = buffer;
  return Status(0, "OK");
}

RawBuffer ConvertHalfHandle(const RawBuffer& buffer) {
  RawBuffer out;
  ConvertHalfHandle(buffer, &out);
  return out;
}

std::shared_ptr<float> GetFloatFromRawBuffer(const RawBuffer& buffer) {
  if (buffer.byte_count <= 0) return nullptr;
  switch (buffer.data_type) {
    case DATA_TYPE_FLOAT: {
      // Trailing bytes short of a whole float are dropped; without a block the result is n zeros.
      const size_t n = static_cast<size_t>(buffer.byte_count) / sizeof(float);
      float* p = new (std::nothrow) float[n]();
      if (!p) return nullptr;
      if (buffer.block) std::memcpy(p, buffer.block.get(), n * sizeof(float));
      return std::shared_ptr<float>(p, std::default_delete<float[]>());
    }
    case DATA_TYPE_HALF:
      VEK_LOGE("Not support HALF raw buffer\n");
      return nullptr;
    case DATA_TYPE_INT8:
      VEK_LOGE("Not support INT8 raw buffer\n");
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace vekliveness
