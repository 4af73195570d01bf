#include "rawfile/raw_file_manager.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

struct NativeResourceManager {
  std::string root;  // resolved folder, without trailing "/"
};

struct RawFile {
  FILE* file = nullptr;
  long size = 0;
};

namespace {

std::string Resolve(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return std::string();
  return std::string(buffer);
}

// A relative name without empty, "." or ".." components.
bool PlainRelativeName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" {

NativeResourceManager* VistrelResourceManagerForFolder(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return nullptr;
  std::string root = Resolve(folder);
  if (root.empty()) return nullptr;
  struct stat info;
  if (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  return new NativeResourceManager{root};
}

void OH_ResourceManager_ReleaseNativeResourceManager(NativeResourceManager* manager) {
  delete manager;
}

RawFile* OH_ResourceManager_OpenRawFile(const NativeResourceManager* manager,
                                        const char* file_name) {
  if (manager == nullptr || file_name == nullptr) return nullptr;
  const std::string name(file_name);
  if (!PlainRelativeName(name)) return nullptr;
  // Links are followed, but the file they reach must lie inside the folder.
  const std::string resolved = Resolve(manager->root + "/" + name);
  const std::string prefix = manager->root == "/" ? "/" : manager->root + "/";
  if (resolved.size() <= prefix.size() || resolved.compare(0, prefix.size(), prefix) != 0) {
    return nullptr;
  }
  struct stat info;
  if (stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  FILE* file = fopen(resolved.c_str(), "rb");
  if (file == nullptr) return nullptr;
  if (fseek(file, 0, SEEK_END) != 0) {
    fclose(file);
    return nullptr;
  }
  const long size = ftell(file);
  if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {  // a folder or a stream
    fclose(file);
    return nullptr;
  }
  return new RawFile{file, size};
}

long OH_ResourceManager_GetRawFileSize(RawFile* file) { return file ? file->size : 0; }

int OH_ResourceManager_SeekRawFile(const RawFile* file, long offset, int whence) {
  if (file == nullptr) return -1;
  const int mode = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  return fseek(file->file, offset, mode) == 0 ? 0 : -1;
}

int OH_ResourceManager_ReadRawFile(const RawFile* file, void* buffer, size_t length) {
  if (file == nullptr || (buffer == nullptr && length > 0)) return -1;
  if (length > static_cast<size_t>(INT_MAX)) length = INT_MAX;
  const size_t got = fread(buffer, 1, length, file->file);
  if (got < length && ferror(file->file)) return -1;
  return static_cast<int>(got);
}

void OH_ResourceManager_CloseRawFile(RawFile* file) {
  if (file == nullptr) return;
  fclose(file->file);
  delete file;
}

}  // extern "C"
