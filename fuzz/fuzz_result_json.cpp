// The result writer over hostile texts: every string field of the result takes
// a piece of the input (invalid UTF-8, control characters, U+2028 and all). The
// text must never hold a raw control character or line separator, and for valid
// UTF-8 it must read back to the same values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/result_json.h"

namespace {

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(n) >= s.size()) return false;  // cut sequence
    for (int k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  // Pieces separated by the byte 0xF5, which never occurs in UTF-8.
  std::string piece[6];
  size_t k = 0;
  for (char c : in) {
    if (static_cast<unsigned char>(c) == 0xF5 && k < 5) {
      ++k;
      continue;
    }
    piece[k] += c;
  }
  DQ::ZvReflectData r;
  r.color_data = piece[0];
  r.select_data = DQ::Json::object();
  r.select_data[piece[1]] = piece[2];
  r.live_image.checksum = piece[3];
  r.live_image.five_points = {1.5, -0.0, 1e308 * 10, static_cast<double>(size)};
  r.reflect_data.reset(new DQ::ReflectColorData());
  r.reflect_data->log = piece[4];
  r.reflect_data->version = piece[5];
  const std::string text = DQ::DumpJson(r.to_json());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) std::abort();
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      std::abort();
  }
  bool allValid = true;
  for (const std::string& p : piece) allValid = allValid && ValidUtf8(p);
  if (allValid) {
    DQ::Json back;
    if (!DQ::ParseJson(text, &back)) std::abort();
    if (back["color_data"] != piece[0] || back["select_data"][piece[1]] != piece[2] ||
        back["live_image"]["checksum"] != piece[3] || back["reflect_data"]["log"] != piece[4] ||
        back["reflect_data"]["version"] != piece[5] || !back["live_image"]["five_points"][2].is_null())
      std::abort();
  }
  return 0;
}
