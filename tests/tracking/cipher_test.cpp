/*
 * Checks the XTEA block cipher used on model descriptions. One 64-bit block enciphers to a known
 * result and deciphers back. Text is split into independent 8-byte little-endian blocks and
 * zero-padded to whole blocks. A key is parsed from four hex words joined by bars.
 */
#include <gtest/gtest.h>

#include "tracking/model_cipher.h"

using namespace vistrel::tracking;

namespace {

TEST(CipherTest, PublishedVector) {
  // Key 00010203 04050607 08090a0b 0c0d0e0f, plain text 41424344 45464748.
  const CipherKey key = {0x00010203u, 0x04050607u, 0x08090a0bu, 0x0c0d0e0fu};
  uint32_t v[2] = {0x41424344u, 0x45464748u};
  XteaEncipherBlock(v, key);
  EXPECT_EQ(v[0], 0x497df3d0u);
  EXPECT_EQ(v[1], 0x72612cb5u);
  XteaDecipherBlock(v, key);
  EXPECT_EQ(v[0], 0x41424344u);
  EXPECT_EQ(v[1], 0x45464748u);
}

TEST(CipherTest, BlocksAreLittleEndianAndIndependent) {
  const CipherKey key = {1, 2, 3, 4};
  const std::string block = "ABCDEFGH";
  const std::string enciphered = EncipherModelDescription(block + block, key);
  ASSERT_EQ(enciphered.size(), 16u);
  EXPECT_EQ(enciphered.substr(0, 8), enciphered.substr(8, 8));  // no chaining
  // The eight bytes are read as two little-endian words, so byte 0 of the cipher text is the low
  // byte of v[0] and byte 7 is the high byte of v[1].
  uint32_t v[2] = {0x44434241u, 0x48474645u};
  XteaEncipherBlock(v, key);
  EXPECT_EQ(static_cast<uint8_t>(enciphered[0]), v[0] & 0xff);
  EXPECT_EQ(static_cast<uint8_t>(enciphered[7]), v[1] >> 24);
}

TEST(CipherTest, LengthsAreExtendedToWholeBlocks) {
  const CipherKey key = ModelDescriptionKey();
  const struct {
    size_t in, out;
  } cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}};
  for (const auto& c : cases) {
    std::string text(c.in, 'x');
    const std::string enciphered = EncipherModelDescription(text, key);
    EXPECT_EQ(enciphered.size(), c.out) << c.in;
    // Both directions pad to whole blocks, and a round trip returns the text plus zero bytes, so 9
    // bytes come back as 16.
    EXPECT_EQ(DecipherModelDescription(text, key).size(), c.out) << c.in;
    text.resize(c.out, '\0');
    EXPECT_EQ(DecipherModelDescription(enciphered, key), text) << c.in;
  }
}

TEST(CipherTest, KeyMaterialParsing) {
  CipherKey key{};
  EXPECT_TRUE(AssembleKey("00000001|0000000a|FFFFFFFF|12345678", key));
  EXPECT_EQ(key, (CipherKey{1, 10, 0xffffffffu, 0x12345678u}));
  // Rejected inputs: empty, short words, only three words, a non-hex digit, a trailing bar, and a
  // nine-digit word.
  for (const char* bad : {"", "1|2|3|4", "00000001|0000000a|FFFFFFFF", "00000001|0000000a|FFFFFFFF|1234567g",
                          "00000001|0000000a|FFFFFFFF|12345678|", "00000001|0000000a|FFFFFFFF|123456789"}) {
    EXPECT_FALSE(AssembleKey(bad, key)) << bad;
  }
  EXPECT_NE(ModelDescriptionKey(), (CipherKey{0, 0, 0, 0}));
}

}  // namespace
