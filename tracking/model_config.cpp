/*
 * Reads model files and key=value configuration text, either from the file system or through an IO
 * reader. ReadModelFile chooses between the two by whether a reader is given. Both paths build the
 * file's path with CombineFolderAndName. LoadModelConfig parses what it read with ParseModelConfig
 * and leaves the config untouched when reading fails.
 */
#include "tracking/model_config.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "tracking/io.h"
#include "tracking/logger.h"

namespace vistrel {
namespace tracking {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void ParseModelConfig(const std::string& text, ModelConfig& config) {
  // The config is cleared even when the text is empty.
  config.clear();
  const char* const begin = text.data();
  size_t start = 0;
  while (start < text.size()) {
    // Every search stays inside its own line, so the whole text is read once.
    const void* newline = std::memchr(begin + start, '\n', text.size() - start);
    const size_t end =
        newline ? static_cast<size_t>(static_cast<const char*>(newline) - begin) : text.size();
    const void* found = std::memchr(begin + start, '=', end - start);
    if (found != nullptr) {
      const size_t eq = static_cast<size_t>(static_cast<const char*>(found) - begin);
      // A line with no '=', or with nothing after it, is skipped, so an empty value never enters
      // the map.
      if (eq + 1 < end) {
        std::string value;
        for (size_t i = eq + 1; i < end; ++i) {
          // The key is kept as written up to the first '=', but the value loses every whitespace
          // character, even inside it. For example, "name = a b\r" stores key "name " with value
          // "ab". A repeated key takes the last line's value.
          if (!IsSpace(text[i])) value.push_back(text[i]);
        }
        config[text.substr(start, eq - start)] = value;
      }
    }
    start = end + 1;
  }
}

std::string ConfigValue(const ModelConfig& config, const std::string& key) {
  auto it = config.find(key);
  return it == config.end() ? std::string() : it->second;
}

std::string CombineFolderAndName(const std::string& folder, const std::string& name) {
  // An empty name gives an empty path, whatever the folder.
  if (name.empty()) return std::string();
  std::string path;
  if (folder.empty()) {
    path = name;
  } else if (folder.back() == '/') {
    path = folder + name;
  } else {
    path = folder + "/" + name;
  }
  // Backslashes become slashes across the whole path, folder included: folder models\face with
  // name a.txt gives models/face/a.txt.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

int ReadFile(const std::string& folder, const std::string& name, std::string& text,
             size_t max_bytes) {
  const std::string path = CombineFolderAndName(folder, name);
  struct stat info;
  // Only a regular file counts: a folder opens on some systems and has no size.
  FILE* file = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                   ? fopen(path.c_str(), "rb")
                   : nullptr;
  if (file == nullptr) {
    logger(0, 50, "%s(): file [dirpath=%s, filename=%s] not exist", "ReadFile", folder.c_str(),
           name.c_str());
    // Results: -10 when the file is missing or not regular, -12 when it is empty or its size is
    // unknown, and -1 when it is over the limit, cannot be allocated or reads short.
    return -10;
  }
  // Size stays -1 when fseek fails, and ftell returns -1 on error; both cases are reported as
  // empty.
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size <= 0) {
    fclose(file);
    logger(0, 50, "%s(): file [dirpath=%s, filename=%s] is empty", "ReadFile", folder.c_str(),
           name.c_str());
    return -12;
  }
  // The limit is checked before anything is allocated.
  if (static_cast<unsigned long>(size) > max_bytes) {
    fclose(file);
    logger(0, 50, "%s(): file [dirpath=%s, filename=%s] is larger than %zu bytes", "ReadFile",
           folder.c_str(), name.c_str(), max_bytes);
    return -1;
  }
  std::string data;
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    fclose(file);
    return -1;
  }
  const bool whole = fseek(file, 0, SEEK_SET) == 0 && fread(&data[0], 1, data.size(), file) ==
                                                          data.size();
  fclose(file);
  if (!whole) return -1;
  // `text` is replaced only after a full read, so it is left unchanged on every failure.
  text.swap(data);
  return 0;
}

int ReadFileFromIO(const std::string& folder, const std::string& name, std::string& text,
                   IO* reader, size_t max_bytes) {
  if (reader == nullptr) return -1;
  // The result is the reader's own: 0, or -1 when the file cannot be read or exceeds max_bytes.
  return reader->read_at_most(CombineFolderAndName(folder, name), text, max_bytes);
}

int ReadModelFile(const std::string& folder, const std::string& name, std::string& bytes,
                  IO* reader, size_t max_bytes) {
  // Without a reader, the file system is used and ReadFile's codes are returned; with a reader,
  // the result is only 0 or -1.
  return reader == nullptr ? ReadFile(folder, name, bytes, max_bytes)
                           : ReadFileFromIO(folder, name, bytes, reader, max_bytes);
}

int LoadModelConfig(const std::string& folder, const std::string& name, ModelConfig& config) {
  std::string text;
  const int result = ReadFile(folder, name, text, kMaxConfigBytes);
  if (result < 0) return result;
  ParseModelConfig(text, config);
  return 0;
}

int LoadModelConfig(const std::string& folder, const std::string& name, ModelConfig& config,
                    IO* reader) {
  std::string text;
  const int result = ReadFileFromIO(folder, name, text, reader, kMaxConfigBytes);
  // A read failure is returned unchanged, and `config` keeps its old content.
  if (result < 0) return result;
  ParseModelConfig(text, config);
  return 0;
}

}  // namespace tracking
}  // namespace vistrel
