/*
 * Checks the keyed integrity string from pelko_utils: its key table, the memdecode step that turns
 * a table entry into a key, and the hex formatter. It also checks that KeyedIntegrityString and
 * SplitIntegrityString agree. Each string is rebuilt here from md5 and the decoded key, so the
 * layout is pinned independently of the builder. Tampering tests show that a changed payload byte,
 * time, version or key changes the result.
 */
#include "liveness/flash/integrity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "liveness/flash/sm3.h"

namespace {

using pelko_utils::IntegrityParts;

// Recomputes a string from its parts with the library's own pieces.
std::string Recompute(int k, const std::string& v, const std::string& t, const std::string& a,
                      const std::string& b) {
  // H is md5 over version, time text, decoded key and both payloads, in that order. The string is
  // "000", the one-digit key index, version, time, H, then the first ten characters of md5(H).
  const std::string h = zv_reflection::md5(v + t + pelko_utils::memdecode(pelko_utils::IntegrityKeyEntry(k)) + a + b);
  return "000" + std::to_string(k) + v + t + h + zv_reflection::md5(h).substr(0, 10);
}

TEST(Integrity, KeyTableEntriesAreTwentyHexCharactersAndDistinctKeys) {
  std::set<std::string> keys;
  for (int k = 0; k < pelko_utils::kIntegrityKeyCount; ++k) {
    const std::string& e = pelko_utils::IntegrityKeyEntry(k);
    // Each entry is twenty lower-case hex digits, that is ten byte pairs, and the ten decoded keys
    // must all differ.
    ASSERT_EQ(e.size(), 20u);
    EXPECT_EQ(e.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string key = pelko_utils::memdecode(e);
    EXPECT_EQ(key.size(), 10u);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 10u);
  // Indexes outside 0..9 give an empty entry.
  EXPECT_TRUE(pelko_utils::IntegrityKeyEntry(-1).empty());
  EXPECT_TRUE(pelko_utils::IntegrityKeyEntry(10).empty());
}

// Byte j is 16 x hi + lo plus an adjustment that depends on j only.
TEST(Integrity, MemdecodeAddsAPositionOnlyAdjustment) {
  // Decoding twenty '0' digits yields only the per-position adjustment, so subtracting it byte by
  // byte modulo 256 must leave each pair's plain hex value.
  const std::string zero = pelko_utils::memdecode(std::string(20, '0'));
  ASSERT_EQ(zero.size(), 10u);
  const std::string entry = "0f1e2d3c4b5a69788796";
  const std::string key = pelko_utils::memdecode(entry);
  ASSERT_EQ(key.size(), 10u);
  for (size_t j = 0; j < 10; ++j) {
    const int plain = std::stoi(entry.substr(2 * j, 2), nullptr, 16);
    EXPECT_EQ(uint8_t(uint8_t(key[j]) - uint8_t(zero[j])), uint8_t(plain)) << j;
  }
  // Malformed entries: odd length, no digits, nothing at all.
  EXPECT_EQ(pelko_utils::memdecode("abc").size(), 1u);
  EXPECT_EQ(pelko_utils::memdecode("zz"), zero.substr(0, 1));
  EXPECT_TRUE(pelko_utils::memdecode("").empty());
}

TEST(Integrity, ToLowerHexAlwaysFormatsThirtyTwoBytes) {
  unsigned char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(i * 9);
  // The length argument does not shorten the output; 32 bytes are still formatted. Byte i is 9i,
  // so the first four are 00 09 12 1b and the last is 279 mod 256 = 0x17.
  const std::string h = ToLowerHex(bytes, 3);
  ASSERT_EQ(h.size(), 64u);
  EXPECT_EQ(h.substr(0, 8), "0009121b");
  EXPECT_EQ(h.substr(62), "17");
  EXPECT_TRUE(ToLowerHex(nullptr, 32).empty());
}

struct StringCase {
  std::string v;
  int64_t t;
  std::string ts;
  std::string a, b;
};

TEST(Integrity, StringParsesBackAndRecomputes) {
  const StringCase cases[] = {
      {"3.7.5", 0, "0", "", ""},
      {"3.7.5", 1702546200123, "1702546200123", "", std::string("\xff\xd8\x00jpeg", 7)},
      {"", -42, "-42", "first", "second"},
      {"version-x", 7, "7", std::string(1, '\0'), ""},
  };
  for (const auto& c : cases) {
    for (int k = 0; k < 10; ++k) {
      const std::string s = pelko_utils::KeyedIntegrityString(k, c.v, c.t, c.a, c.b);
      // 78 is 4 for "000" plus the key digit, 64 for H and 10 for the tail; the rest is the
      // version and the time text.
      EXPECT_EQ(s.size(), 78 + c.v.size() + c.ts.size());
      IntegrityParts p;
      ASSERT_TRUE(pelko_utils::SplitIntegrityString(s, c.v.size(), &p)) << s;
      EXPECT_EQ(p.key_index, k);
      EXPECT_EQ(p.version, c.v);
      EXPECT_EQ(p.timestamp, c.ts);
      EXPECT_EQ(s, Recompute(k, c.v, c.ts, c.a, c.b));
      // The tail is over H's 64 hex characters, not over the 32 digest bytes.
      EXPECT_EQ(p.tail, zv_reflection::md5(p.digest).substr(0, 10));
    }
  }
  // Key indexes outside 0..9 give an empty string.
  EXPECT_TRUE(pelko_utils::KeyedIntegrityString(10, "v", 0, "", "").empty());
  EXPECT_TRUE(pelko_utils::KeyedIntegrityString(-1, "v", 0, "", "").empty());
}

TEST(Integrity, EmptyInputsDigestVersionTimeAndKeyOnly) {
  const std::string s = pelko_utils::KeyedIntegrityString(4, "3.7.5", 0, "", "");
  // With both payloads empty, the digest covers "3.7.5", "0" and the key only.
  const std::string h = zv_reflection::md5("3.7.50" + pelko_utils::memdecode(pelko_utils::IntegrityKeyEntry(4)));
  EXPECT_EQ(s.substr(0, 10), "00043.7.50");
  EXPECT_EQ(s.substr(10, 64), h);
}

TEST(Integrity, AnyTamperedByteOrOtherKeyChangesTheString) {
  const std::string a = "head";
  const std::string b(300, 'x');
  const std::string base = pelko_utils::KeyedIntegrityString(3, "3.7.5", 99, a, b);
  for (size_t i = 0; i < a.size(); ++i) {
    std::string t = a;
    t[i] ^= 1;
    EXPECT_NE(pelko_utils::KeyedIntegrityString(3, "3.7.5", 99, t, b), base);
  }
  // Flips fall on both sides of the 63/64 byte boundary and at each end of b.
  for (size_t i : {size_t(0), size_t(63), size_t(64), size_t(299)}) {
    std::string t = b;
    t[i] ^= 0x80;
    EXPECT_NE(pelko_utils::KeyedIntegrityString(3, "3.7.5", 99, a, t), base);
  }
  EXPECT_NE(pelko_utils::KeyedIntegrityString(3, "3.7.5", 100, a, b), base);
  EXPECT_NE(pelko_utils::KeyedIntegrityString(3, "3.7.6", 99, a, b), base);
  // The first four characters hold the key index, so only the rest is compared when the key
  // differs.
  EXPECT_NE(pelko_utils::KeyedIntegrityString(2, "3.7.5", 99, a, b).substr(4), base.substr(4));
}

TEST(Integrity, SplitRefusesMalformedText) {
  IntegrityParts p;
  const std::string good = pelko_utils::KeyedIntegrityString(1, "ab", 5, "", "");
  EXPECT_TRUE(pelko_utils::SplitIntegrityString(good, 2, &p));
  // Fifty characters cannot hold the 78 fixed characters.
  EXPECT_FALSE(pelko_utils::SplitIntegrityString(good.substr(0, 50), 2, &p));
  // A prefix changed to "0010" is refused.
  EXPECT_FALSE(pelko_utils::SplitIntegrityString("0010" + good.substr(4), 2, &p));
  EXPECT_FALSE(pelko_utils::SplitIntegrityString(good, 3, &p));  // no room left for a time stamp
  // A null output pointer is refused.
  EXPECT_FALSE(pelko_utils::SplitIntegrityString(good, 2, nullptr));
}

}  // namespace
