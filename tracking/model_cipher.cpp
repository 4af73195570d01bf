/*
 * Enciphers and deciphers model descriptions with XTEA, each 8-byte block on its own. EachBlock
 * pads a copy of the input and hands each block, as two little-endian words, to the block
 * function. The key comes from the build's material through AssembleKey and a mask per word.
 */
#include "tracking/model_cipher.h"

#include <cstring>

#include "tracking/model_key.inc"

namespace vistrel {
namespace tracking {

namespace {

// The XTEA round constant; ModelDescriptionKey also uses it to mask the key words.
constexpr uint32_t kDelta = 0x9E3779B9u;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint32_t LoadLe(const unsigned char* p) {
  // p[0] is the word's low byte, so a block's first four bytes form v[0].
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLe(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

template <typename BlockFn>
std::string EachBlock(const std::string& bytes, BlockFn fn) {
  // The copy is zero-padded to a multiple of 8, so 13 bytes become 16 and the result keeps all 16.
  // An empty input never calls fn.
  std::string out(bytes);
  out.resize((bytes.size() + 7) / 8 * 8, '\0');
  auto* p = reinterpret_cast<unsigned char*>(&out[0]);
  for (size_t i = 0; i < out.size(); i += 8) {
    uint32_t v[2] = {LoadLe(p + i), LoadLe(p + i + 4)};
    fn(v);
    StoreLe(p + i, v[0]);
    StoreLe(p + i + 4, v[1]);
  }
  return out;
}

}  // namespace

bool AssembleKey(const std::string& material, CipherKey& key) {
  CipherKey words{};
  size_t start = 0;
  for (int w = 0; w < 4; ++w) {
    const size_t end = material.find('|', start);
    const size_t stop = end == std::string::npos ? material.size() : end;
    // Each token must be exactly 8 characters. The first three must end at a '|' and the fourth at
    // the end of the material, so a fifth token fails.
    if (stop - start != 8 || (w < 3) != (end != std::string::npos)) return false;
    uint32_t value = 0;
    for (size_t i = start; i < stop; ++i) {
      const int d = HexDigit(material[i]);
      if (d < 0) return false;
      // Digits are read most significant first: "000000ff" gives 255.
      value = value << 4 | static_cast<uint32_t>(d);
    }
    words[w] = value;
    start = stop + 1;
  }
  // `key` is written only when all four tokens parse.
  key = words;
  return true;
}

CipherKey ModelDescriptionKey() {
  // The material is stored with every token turned through its position so that
  // the key never stands in the binary as one piece.
  CipherKey key{};
  AssembleKey(kModelKeyMaterial, key);
  // The product wraps modulo 2^32: word 0 is masked with kDelta, word 1 with 2 × kDelta, and so
  // on.
  for (int w = 0; w < 4; ++w) key[w] ^= kDelta * static_cast<uint32_t>(w + 1);
  return key;
}

void XteaDecipherBlock(uint32_t v[2], const CipherKey& key) {
  // `sum` starts where 32 enciphering rounds leave it (32 × kDelta mod 2^32) and steps back, so
  // these rounds undo the enciphering ones in reverse order.
  uint32_t v0 = v[0], v1 = v[1], sum = kDelta * 32u;
  for (int i = 0; i < 32; ++i) {
    v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    sum -= kDelta;
    v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
  }
  v[0] = v0;
  v[1] = v1;
}

void XteaEncipherBlock(uint32_t v[2], const CipherKey& key) {
  uint32_t v0 = v[0], v1 = v[1], sum = 0;
  for (int i = 0; i < 32; ++i) {
    v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    sum += kDelta;
    v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
  }
  v[0] = v0;
  v[1] = v1;
}

std::string DecipherModelDescription(const std::string& bytes, const CipherKey& key) {
  return EachBlock(bytes, [&key](uint32_t v[2]) { XteaDecipherBlock(v, key); });
}

std::string DecipherModelDescription(const std::string& bytes) {
  return DecipherModelDescription(bytes, ModelDescriptionKey());
}

std::string EncipherModelDescription(const std::string& text, const CipherKey& key) {
  return EachBlock(text, [&key](uint32_t v[2]) { XteaEncipherBlock(v, key); });
}

}  // namespace tracking
}  // namespace vistrel
