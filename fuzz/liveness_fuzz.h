// Shared by the liveness fuzz targets: a reader that takes values off the input,
// a plain face of 90 landmark points, and the fixed clock of the action check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "liveness/action/action_support.h"

namespace liveness_fuzz {

// Takes values off the front of the input; past its end every value is 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return int32_t(v);
  }
  // Any float bit pattern: NaN, infinities and huge values included.
  float RawFloat() {
    const uint32_t bits = uint32_t(Int());
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // Text up to the next newline (or the end).
  std::string Line() {
    std::string s;
    while (pos_ < size_ && data_[pos_] != '\n') s.push_back(char(data_[pos_++]));
    if (pos_ < size_) ++pos_;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// 90 landmark points (180 values) spread over a face box at (x, y) of w x h, the
// rows moved by `open` (mouth and eye rows apart), as x, y pairs.
inline std::vector<float> PlainFace(float x, float y, float w, float h, float open) {
  std::vector<float> shape;
  for (int i = 0; i < 90; ++i) {
    const float row = float(i / 10), col = float(i % 10);
    shape.push_back(x + w * (col + 0.5f) / 10.f);
    shape.push_back(y + h * (row + 0.5f) / 9.f + (i % 2 ? open : -open));
  }
  return shape;
}

// The action check's clock: 33 ms per reading, never sleeping.
inline int64_t& FuzzClockMs() {
  static int64_t ms = 0;
  return ms;
}
inline void InstallFuzzClock() {
  FuzzClockMs() = 1700000000000;
  pelko::setWallClockForTesting([] { return FuzzClockMs() += 33; });
}

}  // namespace liveness_fuzz
