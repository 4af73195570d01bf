/*
 * Converts between bytes and base64 text. Value maps one character to its 6-bit value or to -1.
 * The decoder packs each four values into three bytes, and the encoder splits each three bytes
 * into four characters and pads the tail.
 */
#include "liveness/flash/base64.h"

namespace pelko_pelkosdk {

namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_decode(const std::string& text) {
  std::string out;
  unsigned group[4];
  size_t have = 0;
  for (char c : text) {
    const int v = Value(c);
    // Whitespace and line breaks also stop decoding here, not just padding, so text after them is
    // ignored.
    if (v < 0) break;
    group[have++] = unsigned(v);
    if (have == 4) {
      out.push_back(char((group[0] << 2) | (group[1] >> 4)));
      out.push_back(char(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
      out.push_back(char(((group[2] & 0x03) << 6) | group[3]));
      have = 0;
    }
  }
  // Leftover values are flushed here: for example "TWE" leaves three values and decodes to two
  // bytes.
  if (have >= 2) out.push_back(char((group[0] << 2) | (group[1] >> 4)));
  if (have == 3) out.push_back(char(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
  return out;
}

std::string base64_encode(const unsigned char* bytes, unsigned int length) {
  std::string out;
  if (bytes == nullptr) return out;
  // Exact output size: length 5 gives (5 + 2) / 3 * 4 = 8, which is one full group plus three
  // characters and one "=".
  out.reserve((size_t(length) + 2) / 3 * 4);
  unsigned int i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (length - i == 1) {
    const unsigned v = unsigned(bytes[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (length - i == 2) {
    const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace pelko_pelkosdk
