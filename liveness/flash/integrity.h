// Keyed integrity strings of result images, shared by colour flash and the
// action check:
//   "%04d" key index k | version v | decimal time stamp t | H | tail
// where H is the lower-case hex SM3 of v, t, key k, a and b concatenated, and
// tail the first 10 characters of the hex SM3 of H's 64 characters.
#pragma once

#include <cstdint>
#include <string>

// Formats 32 digest bytes as 64 lower-case hex characters. Always formats 32
// bytes, whatever length says; a null pointer gives an empty text.
std::string ToLowerHex(const unsigned char* bytes, unsigned long length);

namespace zv_reflection {
// SM3 (not MD5) of the bytes of text, as 64 lower-case hex characters.
std::string md5(std::string text);
}  // namespace zv_reflection

namespace pelko_utils {

constexpr int kIntegrityKeyCount = 10;
constexpr size_t kIntegrityKeyBytes = 10;

// De-scrambles one stored key entry (20 lower-case hex characters) into its
// 10 key bytes. Each character pair j gives one byte: 16 x first digit +
// second digit plus a position-dependent adjustment, kept to 8 bits. A
// character that is not a lower-case hex digit counts as 0; a trailing odd
// character is ignored.
std::string memdecode(std::string entry);

// Stored (scrambled) form of key k, 0..9; empty for any other index. The key
// material comes from the build setting VISTREL_INTEGRITY_KEYS (development
// default) and is never logged.
const std::string& IntegrityKeyEntry(int k);

// The integrity string of a and b under version v and time stamp t with key k
// (0..9). Returns an empty text for a key index outside 0..9.
std::string KeyedIntegrityString(int k, const std::string& v, int64_t t, const std::string& a,
                                 const std::string& b);
// The same with the time stamp given as its decimal text, for numbers that an
// int64_t cannot hold (the action check signs with an unsigned 64-bit number).
std::string KeyedIntegrityStringOfText(int k, const std::string& v, const std::string& t, const std::string& a,
                                       const std::string& b);

// Parts of an integrity string read back: key index, version, time stamp text,
// H and tail. Splitting needs the version's length, which the string does not
// carry. Returns false when the text cannot be such a string.
struct IntegrityParts {
  int key_index = -1;
  std::string version;
  std::string timestamp;
  std::string digest;
  std::string tail;
};
bool SplitIntegrityString(const std::string& text, size_t version_length, IntegrityParts* out);

}  // namespace pelko_utils
