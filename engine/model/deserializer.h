// Little-endian readers and writers of the weight file's items.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/model/raw_buffer.h"

namespace vekliveness {

constexpr uint32_t kRecordMagicWithDims = 0xFABC0004u;

// Reads items from a stream it does not own. Reading past the end gives zeros and
// empty items. A length or count that the remaining bytes cannot hold marks the
// reader malformed (the stream is not read further) instead of allocating.
class Deserializer {
 public:
  explicit Deserializer(std::istream& in);
  virtual ~Deserializer() = default;

  virtual void NextDims(std::vector<int>& dims);
  virtual void NextRawBuffer(RawBuffer& buffer);
  int32_t NextInt32();
  std::string NextString();

  // Bytes between the read position and the end (0 once the end was passed).
  int64_t Remaining();
  bool malformed() const { return malformed_; }
  void MarkMalformed() { malformed_ = true; }

 private:
  std::istream& in_;
  bool malformed_ = false;
};

class ModelStreamWriter {
 public:
  explicit ModelStreamWriter(std::ostream& out) : out_(out) {}
  void PutInt32(int32_t v);
  void PutString(const std::string& s);

 private:
  std::ostream& out_;
};

class Serializable {
 public:
  virtual ~Serializable() = default;
  virtual void Serialize(ModelStreamWriter& w) const = 0;
  virtual void Deserialize(Deserializer& d) = 0;
};

struct res_header : Serializable {
  uint32_t layer_count = 0;
  void Serialize(ModelStreamWriter& w) const override;
  void Deserialize(Deserializer& d) override;
};

struct layer_header : Serializable {
  int type = 0;
  std::string type_name;
  std::string name;
  void Serialize(ModelStreamWriter& w) const override;
  void Deserialize(Deserializer& d) override;
};

}  // namespace vekliveness
