// Helpers of the image kernel tests: patterned sources of exact size (so that the
// address sanitizer sees any read past them) and destinations pre-filled with a
// sentinel, with guard bytes after them that must stay untouched.
#pragma once

#include <cstdint>
#include <vector>

namespace vekliveness {
namespace image_test {

const uint8_t kSentinel = 0xA5;
const size_t kGuard = 16;

inline std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  uint32_t s = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(s >> 24);
  }
  return v;
}

// n bytes of output followed by kGuard guard bytes, all holding the sentinel.
class Guarded {
 public:
  explicit Guarded(size_t n) : n_(n), bytes_(n + kGuard, kSentinel) {}
  uint8_t* data() { return bytes_.data(); }
  std::vector<uint8_t> out() const { return {bytes_.begin(), bytes_.begin() + n_}; }
  bool guard_intact() const {
    for (size_t i = n_; i < bytes_.size(); ++i)
      if (bytes_[i] != kSentinel) return false;
    return true;
  }

 private:
  size_t n_;
  std::vector<uint8_t> bytes_;
};

}  // namespace image_test
}  // namespace vekliveness
