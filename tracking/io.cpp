/*
 * Supplies the byte readers behind IO: the base class fails every read with -1, FileIO reads plain
 * files, OHRawFile reads packaged raw files through a resource manager, and IO::Builder picks one
 * by a type number. ServiceMgr is a process-wide, mutex-guarded table of providers keyed by
 * service type, from which the builder fetches that manager. Both readers fill a temporary buffer
 * and swap it into the caller's only on success, so output is unchanged on failure.
 */
#include "tracking/io.h"

#include <cstdio>
#include <limits>
#include <new>

#include <sys/stat.h>

#include "rawfile/raw_file_manager.h"

IO::~IO() = default;
int IO::read(const std::string&, std::vector<uint8_t>&) { return -1; }
int IO::read(const std::string&, std::string&) { return -1; }
// The fallback reads everything before checking the cap, so the cap limits what is accepted, not
// what is read; a 10-byte file with max_bytes 8 gives -1 and text unchanged.
int IO::read_at_most(const std::string& name, std::string& text, size_t max_bytes) {
  std::string data;
  const int result = read(name, data);
  if (result != 0) return result;
  if (data.size() > max_bytes) return -1;
  text.swap(data);
  return 0;
}

namespace {

// Reads a whole file into `out`; -1 (out unchanged) when it cannot be opened or
// does not deliver the bytes its size promised.
// A buffer of `size` bytes, or false when no memory is left for it.
template <typename Bytes>
bool Allocate(Bytes& data, size_t size) {
  // Turns an out-of-memory resize into false so readers return -1 instead of throwing.
  try {
    data.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <typename Bytes>
int ReadWholeFile(const std::string& name, Bytes& out, size_t max_bytes = ~size_t(0)) {
  struct stat info;
  // Missing paths and anything not a regular file, such as a directory, are refused before
  // opening.
  if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  FILE* file = fopen(name.c_str(), "rb");
  if (file == nullptr) return -1;
  int result = -1;
  if (fseek(file, 0, SEEK_END) == 0) {
    // The size comes from seeking to the end; a size over max_bytes is refused before any byte is
    // read.
    const long size = ftell(file);
    Bytes data;
    if (size >= 0 && static_cast<unsigned long>(size) <= max_bytes &&
        fseek(file, 0, SEEK_SET) == 0 && Allocate(data, static_cast<size_t>(size))) {
      // An empty file skips fread, since &data[0] of an empty buffer cannot be used, and succeeds
      // with an empty result.
      if (size == 0 || fread(&data[0], 1, data.size(), file) == data.size()) {
        out.swap(data);
        result = 0;
      }
    }
  }
  fclose(file);
  return result;
}

template <typename Bytes>
int ReadRawFile(NativeResourceManager* manager, const std::string& name, Bytes& out,
                size_t max_bytes = ~size_t(0)) {
  RawFile* raw = OH_ResourceManager_OpenRawFile(manager, name.c_str());
  if (raw == nullptr) return -1;
  // Closer closes the raw file on every return path below.
  struct Closer {
    RawFile* raw;
    ~Closer() { OH_ResourceManager_CloseRawFile(raw); }
  } closer{raw};
  const long size = OH_ResourceManager_GetRawFileSize(raw);
  // Sizes beyond the int range are refused as well as those over max_bytes.
  if (size < 0 || static_cast<unsigned long>(size) > std::numeric_limits<int>::max() ||
      static_cast<unsigned long>(size) > max_bytes) {
    return -1;
  }
  Bytes data;
  if (!Allocate(data, static_cast<size_t>(size))) return -1;
  if (OH_ResourceManager_SeekRawFile(raw, 0, 0) != 0) return -1;
  size_t done = 0;
  while (done < data.size()) {  // a short read is a failure, not zeros
    const int got = OH_ResourceManager_ReadRawFile(raw, &data[done], data.size() - done);
    if (got <= 0) return -1;
    done += static_cast<size_t>(got);
  }
  out.swap(data);
  return 0;
}

}  // namespace

int FileIO::read(const std::string& name, std::vector<uint8_t>& bytes) {
  return ReadWholeFile(name, bytes);
}
int FileIO::read(const std::string& name, std::string& text) { return ReadWholeFile(name, text); }
int FileIO::read_at_most(const std::string& name, std::string& text, size_t max_bytes) {
  return ReadWholeFile(name, text, max_bytes);
}

OHRawFile::OHRawFile(NativeResourceManager* manager) : manager_(manager) {}
int OHRawFile::read(const std::string& name, std::vector<uint8_t>& bytes) {
  return ReadRawFile(manager_, name, bytes);
}
int OHRawFile::read(const std::string& name, std::string& text) {
  return ReadRawFile(manager_, name, text);
}
int OHRawFile::read_at_most(const std::string& name, std::string& text, size_t max_bytes) {
  return ReadRawFile(manager_, name, text, max_bytes);
}

struct IO::Builder::Impl {
  // Type 0, the default, selects plain files.
  int type = 0;
};

IO::Builder::Builder() : impl_(new Impl) {}
IO::Builder::~Builder() { delete impl_; }
void IO::Builder::set_type(int type) { impl_->type = type; }

// Any non-zero type needs a registered resource manager; without one the result is null.
std::unique_ptr<IO> IO::Builder::build() {
  if (impl_->type == 0) return std::unique_ptr<IO>(new FileIO);
  auto* manager =
      ServiceMgr::GlobalInstance().getService<NativeResourceManager*>(SERVICE_RESOURCE_MANAGER);
  if (manager == nullptr) return nullptr;
  return std::unique_ptr<IO>(new OHRawFile(manager));
}

ServiceMgr& ServiceMgr::GlobalInstance() {
  // A function-local static, built once on first use.
  static ServiceMgr instance;
  return instance;
}

void ServiceMgr::tryRegisterService(SERVICETYPE type, void* service) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing entry in place, so the first registration for a type wins and later
  // ones are ignored.
  providers_.emplace(static_cast<int>(type), [service]() { return service; });
}

// The provider is copied under the lock and called after it is released; an unregistered type
// gives null.
void* ServiceMgr::lookup(SERVICETYPE type) {
  std::function<void*()> provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = providers_.find(static_cast<int>(type));
    if (it == providers_.end()) return nullptr;
    provider = it->second;
  }
  return provider();
}
