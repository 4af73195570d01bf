// Deterministic test messages shared by the SM3 tests and the program that
// records OpenSSL's digests of them (built for the build machine).
#pragma once

#include <cstdint>
#include <vector>

namespace sm3_messages {

constexpr int kMaxLength = 300;

// Bytes of the message of the given length: a xorshift stream seeded by it.
inline std::vector<uint8_t> Message(int length) {
  std::vector<uint8_t> m(static_cast<size_t>(length));
  uint32_t x = 0x9e3779b9u ^ static_cast<uint32_t>(length * 2654435761u);
  for (auto& b : m) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return m;
}

}  // namespace sm3_messages
