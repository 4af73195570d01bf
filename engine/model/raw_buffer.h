// The byte buffer that holds weights and constants of a parsed model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/common.h"
#include "engine/core/data_type_utils.h"
#include "engine/core/status.h"

namespace vekliveness {

// Bytes shared by every copy (copying never duplicates bytes), plus a byte count, an
// element-type label and dims that each copy keeps for itself.
class RawBuffer {
 public:
  RawBuffer();
  explicit RawBuffer(int bytes);
  RawBuffer(int bytes, const std::vector<int>& dims);
  RawBuffer(int bytes, const char* data);
  RawBuffer(int bytes, const char* data, const std::vector<int>& dims);
  // Zero-filled block whose address is a multiple of alignment (a power of two).
  RawBuffer(int bytes, int alignment);

  RawBuffer(const RawBuffer&) = default;
  RawBuffer& operator=(const RawBuffer&) = default;
  ~RawBuffer() = default;

  // Copies n bytes of data to the start of the block, making the block (of
  // byte_count bytes) when there is none; n above byte_count changes nothing.
  void buffer(const char* data, int n);

  int StoredBytes() const { return byte_count; }
  int ElementKind() const { return data_type; }
  void RelabelType(int t) { data_type = t; }
  // byte_count divided by the element size of data_type; 0 when that size is unknown.
  int ElementTotal() const;
  std::vector<int> ShapeCopy() const { return dims; }
  void ReplaceShape(const std::vector<int>& d) { dims = d; }

  template <typename T>
  T* GetData() const {
    return reinterpret_cast<T*>(block.get());
  }

  std::shared_ptr<char> block;
  int byte_count = 0;
  int data_type = 0;
  std::vector<int> dims;
};

// Returns a copy of buffer (sharing its block); a non-empty half buffer is refused
// with a failure status and an empty result, which callers treat as a failed load.
Status ConvertHalfHandle(const RawBuffer& buffer, RawBuffer* out);
RawBuffer ConvertHalfHandle(const RawBuffer& buffer);

// The whole floats of a float buffer as a new array; empty for other types.
std::shared_ptr<float> GetFloatFromRawBuffer(const RawBuffer& buffer);

}  // namespace vekliveness
