#include "rawfile/raw_file_manager.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct NativeResourceManager {
  std::string root;  // resolved folder, without trailing "/"
  int root_fd = -1;  // the folder, held open: every name is opened from it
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

// The texts between the "/" of `path`, empty ones included.
std::vector<std::string> SplitAtSlashes(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The components of a relative name. Empty components (a doubled "/", as in
// "folder//file") are skipped; an empty or absolute name, a name ending in "/",
// and "." or ".." anywhere are refused (false).
bool SplitPlainName(const std::string& name, std::vector<std::string>* parts) {
  if (name.empty() || name[0] == '/' || name.back() == '/') return false;
  for (std::string& part : SplitAtSlashes(name)) {
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts->push_back(std::move(part));
  }
  return !parts->empty();
}

int OpenAt(int dir, const std::string& part, int flags) {
  int fd;
  do {
    fd = openat(dir, part.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The target of the link `part` in `dir`, or false when it is no link (or cannot
// be read whole).
bool ReadLinkAt(int dir, const std::string& part, std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t n = readlinkat(dir, part.c_str(), buffer, sizeof buffer);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  target->assign(buffer, static_cast<size_t>(n));
  return true;
}

// Links followed in one name at the most, as the system's own limit: a loop is
// refused when it is reached.
constexpr int kMaxLinkHops = 40;

// The folders of a walk from the root, each held open: ".." closes the innermost
// and can never rise above the root.
class FolderWalk {
 public:
  explicit FolderWalk(int root_fd) : folders_{root_fd} {}
  ~FolderWalk() {
    for (size_t i = 1; i < folders_.size(); ++i) close(folders_[i]);
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;
  int current() const { return folders_.back(); }
  void Enter(int fd) { folders_.push_back(fd); }
  bool Leave() {
    if (folders_.size() == 1) return false;
    close(folders_.back());
    folders_.pop_back();
    return true;
  }

 private:
  std::vector<int> folders_;
};

// Opens a regular file under the folder one component at a time from the
// folder's descriptor, each step opened without following a link. A link is read
// from the folder that holds it and its target walked in place of it: relative
// targets only, never above the folder (the walk keeps its own stack of opened
// folders, so ".." cannot leave it), at most kMaxLinkHops links. What is opened is
// what the walk saw, even when a component is swapped for a link meanwhile. -1 on
// any refusal.
int OpenInside(int root_fd, const std::vector<std::string>& parts) {
  std::deque<std::string> todo(parts.begin(), parts.end());
  FolderWalk walk(root_fd);
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!walk.Leave()) return -1;
      continue;
    }
    const bool last = todo.empty();
    // The file non-blocking, so that a FIFO planted in the folder cannot hold the open.
    const int fd = OpenAt(walk.current(), part, last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
    if (fd < 0) {
      std::string target;
      if (++hops > kMaxLinkHops || !ReadLinkAt(walk.current(), part, &target) || target.empty() ||
          target[0] == '/') {
        return -1;
      }
      const std::vector<std::string> steps = SplitAtSlashes(target);
      todo.insert(todo.begin(), steps.begin(), steps.end());
      continue;
    }
    if (!last) {
      walk.Enter(fd);
      continue;
    }
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  return -1;  // the name ended in a folder, or a link to one
}

}  // namespace

extern "C" {

NativeResourceManager* VistrelResourceManagerForFolder(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return nullptr;
  std::string root = Resolve(folder);
  if (root.empty()) return nullptr;
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  return new NativeResourceManager{root, fd};
}

void OH_ResourceManager_ReleaseNativeResourceManager(NativeResourceManager* manager) {
  if (manager != nullptr && manager->root_fd >= 0) close(manager->root_fd);
  delete manager;
}

RawFile* OH_ResourceManager_OpenRawFile(const NativeResourceManager* manager,
                                        const char* file_name) {
  if (manager == nullptr || file_name == nullptr) return nullptr;
  std::vector<std::string> parts;
  if (!SplitPlainName(file_name, &parts)) return nullptr;
  const int fd = OpenInside(manager->root_fd, parts);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  if (fseek(file, 0, SEEK_END) != 0) {
    fclose(file);
    return nullptr;
  }
  const long size = ftell(file);
  if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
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
