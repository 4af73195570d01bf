// The input format of the whole-folder fuzz target: the eleven files of a
// face-tracker model folder, each as a 4-byte little-endian length and its bytes,
// network descriptions in plain text (the target enciphers them when writing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzfolder {

inline const std::vector<std::string>& FileNames() {
  static const std::vector<std::string> names = {
      "zv_model_config.ini", "detect/detect.ini",  "detect/acn18.proto", "detect/acn18.model",
      "detect/acn36.proto",  "detect/acn36.model", "align/align.ini",    "align/sparse.proto",
      "align/sparse.model",  "align/eye.proto",    "align/eye.model"};
  return names;
}

inline bool IsDescription(const std::string& name) {
  return name.size() > 6 && name.compare(name.size() - 6, 6, ".proto") == 0;
}

// Splits the input; a short input gives empty trailing files.
inline std::vector<std::string> Split(const uint8_t* data, size_t size) {
  std::vector<std::string> files;
  size_t at = 0;
  for (size_t i = 0; i < FileNames().size(); ++i) {
    std::string bytes;
    if (at + 4 <= size) {
      const uint32_t n = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                         uint32_t(data[at + 3]) << 24;
      at += 4;
      const size_t take = n < size - at ? n : size - at;
      bytes.assign(reinterpret_cast<const char*>(data + at), take);
      at += take;
    }
    files.push_back(bytes);
  }
  return files;
}

inline std::string Join(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& f : files) {
    const uint32_t n = static_cast<uint32_t>(f.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((n >> (8 * k)) & 0xff));
    out += f;
  }
  return out;
}

}  // namespace fuzzfolder
