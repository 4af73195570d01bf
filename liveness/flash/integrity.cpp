/*
 * Builds and splits keyed integrity strings. Stored key entries are copied once into a static
 * table and de-scrambled by memdecode with a position-dependent adjustment. The key is spliced
 * between the time stamp and the two extra texts, and the whole is hashed with SM3 through
 * OneShotSm3; hashing that hash's hex gives the tail. SplitIntegrityString works backwards from
 * the fixed field widths to recover each part.
 */
#include "liveness/flash/integrity.h"

#include <array>
#include <cstdio>

#include "liveness/flash/sm3.h"

namespace {

// Generated from the build setting: kIntegrityAdjustment (20 hex characters)
// and kIntegrityEntries (ten entries of 20 hex characters).
#include "liveness/flash/integrity_keys.inc"

// Only lower-case digits are accepted: 'A' gives -1, so SplitIntegrityString rejects upper-case
// hex.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int HexDigitOrZero(char c) {
  const int d = HexDigit(c);
  return d < 0 ? 0 : d;
}

// The static initialiser runs once and is thread-safe; copying each entry into a std::string lets
// IntegrityKeyEntry hand out references that stay valid.
const std::array<std::string, pelko_utils::kIntegrityKeyCount>& KeyTable() {
  static const std::array<std::string, pelko_utils::kIntegrityKeyCount> table = [] {
    std::array<std::string, pelko_utils::kIntegrityKeyCount> t;
    for (int i = 0; i < pelko_utils::kIntegrityKeyCount; ++i) t[size_t(i)] = kIntegrityEntries[i];
    return t;
  }();
  return table;
}

// The adjustment cycles every kIntegrityKeyBytes positions: j = 12 reads the same two characters,
// at positions 4 and 5, as j = 2.
uint8_t Adjustment(size_t j) {
  const size_t pos = 2 * (j % pelko_utils::kIntegrityKeyBytes);
  return uint8_t(16 * HexDigitOrZero(kIntegrityAdjustment[pos]) +
                 HexDigitOrZero(kIntegrityAdjustment[pos + 1]));
}

}  // namespace

std::string ToLowerHex(const unsigned char* bytes, unsigned long /*length*/) {
  if (bytes == nullptr) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  // Each byte gives its high nibble, then its low one: 0xA7 becomes "a7".
  for (size_t i = 0; i < kSm3DigestSize; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return out;
}

namespace zv_reflection {

std::string md5(std::string text) {
  std::string result;
  uint8_t digest[kSm3DigestSize] = {};
  // When OneShotSm3 returns non-zero, the result stays empty rather than holding the hex of a
  // zeroed digest.
  if (OneShotSm3(text.data(), text.size(), digest) == 0) result = ToLowerHex(digest, sizeof(digest));
  return result;
}

}  // namespace zv_reflection

namespace pelko_utils {

std::string memdecode(std::string entry) {
  std::string out;
  out.reserve(entry.size() / 2);
  // The loop stops before a lone last character, so a 21-character entry still yields 10 bytes.
  for (size_t j = 0; 2 * j + 1 < entry.size(); ++j) {
    const int hi = HexDigitOrZero(entry[2 * j]);
    const int lo = HexDigitOrZero(entry[2 * j + 1]);
    // The sum is kept to 8 bits by the cast: 0xF0 plus an adjustment of 0x20 gives 0x10.
    out.push_back(char(uint8_t(16 * hi + lo + Adjustment(j))));
  }
  return out;
}

const std::string& IntegrityKeyEntry(int k) {
  static const std::string empty;
  if (k < 0 || k >= kIntegrityKeyCount) return empty;
  return KeyTable()[size_t(k)];
}

std::string KeyedIntegrityString(int k, const std::string& v, int64_t t, const std::string& a,
                                 const std::string& b) {
  // std::to_string writes a leading '-' for a negative t, which SplitIntegrityString accepts only
  // in first place.
  return KeyedIntegrityStringOfText(k, v, std::to_string(t), a, b);
}

std::string KeyedIntegrityStringOfText(int k, const std::string& v, const std::string& ts, const std::string& a,
                                       const std::string& b) {
  if (k < 0 || k >= kIntegrityKeyCount) return std::string();
  std::string message;
  message.reserve(v.size() + ts.size() + kIntegrityKeyBytes + a.size() + b.size());
  message += v;
  message += ts;
  // The key sits between the time stamp and a, so H depends on it while the output never carries
  // it.
  message += memdecode(IntegrityKeyEntry(k));
  message += a;
  message += b;
  const std::string h = zv_reflection::md5(message);
  // The key bytes are not left behind in freed memory.
  for (char& c : message) reinterpret_cast<volatile char&>(c) = 0;
  // The tail hashes the 64 hex characters of h, not the raw digest bytes.
  const std::string tail = zv_reflection::md5(h).substr(0, 10);
  char index[8];
  // k = 7 gives "0007", the four-character field that SplitIntegrityString expects.
  std::snprintf(index, sizeof(index), "%04d", k);
  return std::string(index) + v + ts + h + tail;
}

bool SplitIntegrityString(const std::string& text, size_t version_length, IntegrityParts* out) {
  if (out == nullptr) return false;
  // With version_length 5 the fixed part is 83 characters, so the text needs at least 84 to leave
  // a time stamp of one character or more.
  const size_t fixed = 4 + version_length + 64 + 10;
  if (text.size() <= fixed) return false;
  const std::string index = text.substr(0, 4);
  // Only "0000" through "0009" pass, one for each of the ten keys.
  if (index.compare(0, 3, "000") != 0 || index[3] < '0' || index[3] > '9') return false;
  const size_t ts_len = text.size() - fixed;
  IntegrityParts p;
  p.key_index = index[3] - '0';
  p.version = text.substr(4, version_length);
  p.timestamp = text.substr(4 + version_length, ts_len);
  p.digest = text.substr(4 + version_length + ts_len, 64);
  p.tail = text.substr(4 + version_length + ts_len + 64);
  for (size_t i = 0; i < p.timestamp.size(); ++i) {
    const char c = p.timestamp[i];
    if (!((c >= '0' && c <= '9') || (c == '-' && i == 0 && p.timestamp.size() > 1))) return false;
  }
  for (char c : p.digest + p.tail) {
    if (HexDigit(c) < 0) return false;
  }
  *out = p;
  return true;
}

}  // namespace pelko_utils
