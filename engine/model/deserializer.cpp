/*
 * Reads and writes the weight file's little-endian items: 32-bit integers, length-prefixed
 * strings, dims lists and raw-buffer records. Before anything is allocated or read, each count
 * taken from the bytes is checked against Remaining(). A count that cannot fit sets the malformed
 * flag, and from then on NextInt32 returns 0, so later strings and records come out empty. Callers
 * can therefore check malformed() once after a group of reads. ModelStreamWriter writes integers
 * and strings in the byte order and prefix form that NextInt32 and NextString read.
 */
#include "engine/model/deserializer.h"

#include <cstring>

namespace vekliveness {

namespace {

// Assembles the bytes lowest first and copies the bits into a signed value: bytes 01 00 00 00 give
// 1, and FF FF FF FF give -1.
int32_t DecodeInt32(const unsigned char* b) {
  const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  int32_t v;
  std::memcpy(&v, &u, sizeof(v));
  return v;
}

}  // namespace

Deserializer::Deserializer(std::istream& in) : in_(in) {}

// Finds the end by seeking there and back, so the read position is left unchanged; a stream that
// is no longer good gives 0.
int64_t Deserializer::Remaining() {
  if (!in_.good()) return 0;
  const std::streampos here = in_.tellg();
  if (here < 0) return 0;
  in_.seekg(0, std::ios::end);
  const std::streampos end = in_.tellg();
  in_.seekg(here);
  if (end < here) return 0;
  return static_cast<int64_t>(end - here);
}

int32_t Deserializer::NextInt32() {
  if (malformed_ || !in_.good()) return 0;
  unsigned char b[4] = {0, 0, 0, 0};
  in_.read(reinterpret_cast<char*>(b), 4);
  // A partial value at the end of the bytes reads as 0, like a value past the end.
  if (in_.gcount() != 4) return 0;
  return DecodeInt32(b);
}

std::string Deserializer::NextString() {
  const int32_t len = NextInt32();
  // A zero length gives an empty string, and a negative one also marks the reader malformed.
  if (len <= 0) {
    if (len < 0) malformed_ = true;
    return std::string();
  }
  if (static_cast<int64_t>(len) > Remaining()) {
    malformed_ = true;
    return std::string();
  }
  std::string s(static_cast<size_t>(len), '\0');
  in_.read(&s[0], len);
  return s;
}

void Deserializer::NextDims(std::vector<int>& dims) {
  // Two leading fields are read and dropped before the count.
  NextInt32();
  NextInt32();
  const int32_t n = NextInt32();
  if (n <= 0) return;
  // Each dim takes 4 bytes, so a count of 3 needs at least 12 bytes left.
  if (static_cast<int64_t>(n) * 4 > Remaining()) {
    malformed_ = true;
    return;
  }
  for (int32_t i = 0; i < n; ++i) dims.push_back(NextInt32());
}

void Deserializer::NextRawBuffer(RawBuffer& buffer) {
  const uint32_t magic = static_cast<uint32_t>(NextInt32());
  const int32_t data_type = NextInt32();
  const int32_t count = NextInt32();
  if (count <= 0) return;
  std::vector<int> dims;
  if (magic == kRecordMagicWithDims) {
    const int32_t n = NextInt32();
    if (n > 0) {
      if (static_cast<int64_t>(n) * 4 > Remaining()) {
        malformed_ = true;
        return;
      }
      dims.reserve(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) dims.push_back(NextInt32());
    }
  }
  // The element bytes must all be present: a short record is a malformed file.
  if (static_cast<int64_t>(count) > Remaining()) {
    malformed_ = true;
    return;
  }
  // The caller's buffer is assigned only after the whole record has been set up, so on any failure
  // it keeps its earlier contents.
  RawBuffer fresh(count, dims);
  if (!fresh.block) {
    malformed_ = true;
    return;
  }
  fresh.data_type = data_type;
  in_.read(fresh.block.get(), count);
  buffer = fresh;
}

void ModelStreamWriter::PutInt32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  out_.write(b, 4);
}

void ModelStreamWriter::PutString(const std::string& s) {
  PutInt32(static_cast<int32_t>(s.size()));
  out_.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void res_header::Serialize(ModelStreamWriter& w) const {
  w.PutInt32(static_cast<int32_t>(layer_count));
}

void res_header::Deserialize(Deserializer& d) {
  // Only the low 29 bits are kept: FFFFFFFF reads as 0x1FFFFFFF.
  layer_count = static_cast<uint32_t>(d.NextInt32()) & 0x1FFFFFFFu;
}

void layer_header::Serialize(ModelStreamWriter& w) const {
  w.PutInt32(type);
  w.PutString(type_name);
  w.PutString(name);
}

}  // namespace vekliveness
