// A 64-bit FNV-1a digest of output bytes: tests pin the digest of fixed-arithmetic
// kernels so that the host and the aarch64 build must produce the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vekliveness {
namespace testing_util {

inline uint64_t Digest(const void* data, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace testing_util
}  // namespace vekliveness
