/*
 * Checks the SM3 routines against fixed digests, against a table of OpenSSL digests for every
 * message length from 0 to 300, and, when VISTREL_TEST_OPENSSL is defined, against the linked
 * OpenSSL's EVP digest. Small helpers turn a 32-byte digest into lower-case hex, hash a buffer in
 * one call, or feed a state in random-sized pieces before finalising it. The table and random
 * tests pass one state through many messages without calling Sm3Init again between them.
 */
#include "liveness/flash/sm3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "liveness/flash/integrity.h"
#include "tests/liveness/flash/sm3_messages.h"
#include "tests/liveness/flash/sm3_openssl_table.inc"

#ifdef VISTREL_TEST_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Every digest here is 32 bytes, so the hex text is always 64 characters.
std::string Hex(const uint8_t* d) { return ToLowerHex(d, 32); }

std::string OneShotHex(const void* data, size_t n) {
  uint8_t d[32];
  EXPECT_EQ(OneShotSm3(data, n, d), 0);
  return Hex(d);
}

// Feeds the message in pieces of random sizes (zero-length pieces included).
std::string ChunkedHex(Sm3State* s, const std::vector<uint8_t>& m, std::mt19937* rng) {
  // Pieces of 0 to 70 bytes, so one piece can cover more than a 64-byte block while others add
  // nothing.
  std::uniform_int_distribution<size_t> piece(0, 70);
  size_t pos = 0;
  while (pos < m.size()) {
    // The min keeps the last piece inside the message, e.g. 5 bytes left and a draw of 40 feeds 5;
    // a draw of 0 leaves pos unchanged and the loop draws again.
    const size_t n = std::min(piece(*rng), m.size() - pos);
    EXPECT_EQ(Sm3Update(s, m.data() + pos, n), 0);
    pos += n;
  }
  // A null pointer with zero length must succeed here, while NullArgumentsAreRefused expects null
  // with a nonzero length to fail.
  EXPECT_EQ(Sm3Update(s, nullptr, 0), 0);
  uint8_t d[32];
  EXPECT_EQ(Sm3Final(s, d), 0);
  return Hex(d);
}

struct Vector {
  std::string message;
  const char* digest;
};

TEST(Sm3, StandardVectorsOneShotAndIncremental) {
  std::string abcd;
  // Sixteen copies of "abcd" make a 64-byte message, exactly one block.
  for (int i = 0; i < 16; ++i) abcd += "abcd";
  const Vector vectors[] = {
      {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {abcd, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
      {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(OneShotHex(v.message.data(), v.message.size()), v.digest) << v.message;
    EXPECT_EQ(zv_reflection::md5(v.message), v.digest);
    Sm3State s;
    ASSERT_EQ(Sm3Init(&s), 0);
    // Feeding one byte at a time makes the state buffer a partial block at every offset.
    for (char c : v.message) ASSERT_EQ(Sm3Update(&s, &c, 1), 0);
    uint8_t d[32];
    ASSERT_EQ(Sm3Final(&s, d), 0);
    EXPECT_EQ(Hex(d), v.digest) << v.message;
  }
}

TEST(Sm3, EmptyMessageMayComeWithNullPointer) {
  EXPECT_EQ(OneShotHex(nullptr, 0), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b");
}

TEST(Sm3, NullArgumentsAreRefused) {
  uint8_t d[32];
  Sm3State s;
  // Same null pointer as in the test above, but with length 5 it is refused.
  EXPECT_EQ(OneShotSm3(nullptr, 5, d), -1);
  EXPECT_EQ(OneShotSm3("abc", 3, nullptr), -1);
  EXPECT_EQ(Sm3Init(nullptr), -1);
  ASSERT_EQ(Sm3Init(&s), 0);
  EXPECT_EQ(Sm3Update(&s, nullptr, 3), -1);
  EXPECT_EQ(Sm3Update(nullptr, "a", 1), -1);
  EXPECT_EQ(Sm3Final(&s, nullptr), -1);
  EXPECT_EQ(Sm3Final(nullptr, d), -1);
}

TEST(Sm3, ContextSize) { EXPECT_EQ(Sm3ContextSize(), 104); }

// Every length 0..300 (so 55, 56, 63, 64, 65, 119, 120, 128 ...) against the
// digests OpenSSL gave for the same bytes, one-shot and in random pieces, with
// one state reused across messages (Sm3Final leaves it ready).
TEST(Sm3, MatchesOpenSslTableForEveryLength) {
  // A fixed seed makes the piece sizes, and so any failure, the same on every run.
  std::mt19937 rng(12345);
  Sm3State reused;
  ASSERT_EQ(Sm3Init(&reused), 0);
  for (int len = 0; len <= sm3_messages::kMaxLength; ++len) {
    const auto m = sm3_messages::Message(len);
    // The table is indexed by length, so it needs kMaxLength + 1 entries.
    EXPECT_EQ(OneShotHex(m.data(), m.size()), kOpenSslSm3[len]) << "length " << len;
    EXPECT_EQ(ChunkedHex(&reused, m, &rng), kOpenSslSm3[len]) << "length " << len;
  }
}

#ifdef VISTREL_TEST_OPENSSL
std::string OpenSslHex(const std::vector<uint8_t>& m) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest returns 1 on success and writes the digest length to n.
  EXPECT_EQ(EVP_Digest(m.data(), m.size(), d, &n, EVP_sm3(), nullptr), 1);
  EXPECT_EQ(n, 32u);
  return Hex(d);
}

// Random messages straight against the linked OpenSSL.
TEST(Sm3, MatchesLinkedOpenSslOnRandomMessages) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> len_dist(0, 300);
  std::uniform_int_distribution<int> byte(0, 255);
  Sm3State s;
  ASSERT_EQ(Sm3Init(&s), 0);
  // The first five messages take these lengths, around the 56-byte point where padding spills into
  // a second block and the 64-byte block size.
  const int edges[] = {55, 56, 63, 64, 65};
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> m(size_t(i < 5 ? edges[i] : len_dist(rng)));
    for (auto& b : m) b = uint8_t(byte(rng));
    const std::string want = OpenSslHex(m);
    EXPECT_EQ(OneShotHex(m.data(), m.size()), want) << m.size();
    EXPECT_EQ(ChunkedHex(&s, m, &rng), want) << m.size();
  }
  // Several blocks, fed in large pieces too.
  std::vector<uint8_t> big(100000);
  // 100000 bytes span many blocks; this case is compared only in one shot.
  for (auto& b : big) b = uint8_t(byte(rng));
  EXPECT_EQ(OneShotHex(big.data(), big.size()), OpenSslHex(big));
}
#endif

}  // namespace
