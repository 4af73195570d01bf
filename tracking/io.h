// File readers of face tracking: one interface, `IO`, over plain files (`FileIO`)
// and over the app's raw-file resources (`OHRawFile`), with a factory, and the
// process-wide service registry through which the host hands over its resource
// manager. Every file of a model folder is read through them, whole, only while a
// tracker, detector or alignment is being created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct NativeResourceManager;

// Reads a named file whole. Result 0: success; -1: the file cannot be opened or
// came up short (the output is then left as it was). The base class reads nothing.
class IO {
 public:
  class Builder;

  virtual int read(const std::string& name, std::vector<uint8_t>& bytes);
  virtual int read(const std::string& name, std::string& text);
  virtual ~IO();
  // As the text read, but -1 (output unchanged) for a file of more than
  // `max_bytes`. The readers here refuse such a file before reading or allocating
  // anything; a reader that does not override this reads it first.
  virtual int read_at_most(const std::string& name, std::string& text, size_t max_bytes);
};

// `name` is a path of the file system.
class FileIO : public IO {
 public:
  int read(const std::string& name, std::vector<uint8_t>& bytes) override;
  int read(const std::string& name, std::string& text) override;
  int read_at_most(const std::string& name, std::string& text, size_t max_bytes) override;
};

// `name` is a path inside the app's raw-file resources; the manager is borrowed.
class OHRawFile : public IO {
 public:
  explicit OHRawFile(NativeResourceManager* manager);
  int read(const std::string& name, std::vector<uint8_t>& bytes) override;
  int read(const std::string& name, std::string& text) override;
  int read_at_most(const std::string& name, std::string& text, size_t max_bytes) override;

 private:
  NativeResourceManager* manager_;
};

// Factory of readers: type 0 (the default) gives a `FileIO`; any other type an
// `OHRawFile` over the resource manager registered in `ServiceMgr` under
// SERVICETYPE 0, or null when none is registered.
class IO::Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  void set_type(int type);
  std::unique_ptr<IO> build();

 private:
  struct Impl;
  Impl* impl_;
};

enum SERVICETYPE : int {
  SERVICE_RESOURCE_MANAGER = 0,  // the app's NativeResourceManager*
};

// Process-wide registry of services by type. The first registration of a type
// wins; entries are never removed. Lookups and registrations may come from any
// thread.
class ServiceMgr {
 public:
  static ServiceMgr& GlobalInstance();

  void tryRegisterService(SERVICETYPE type, void* service);

  template <typename T>
  T getService(SERVICETYPE type) {
    return static_cast<T>(lookup(type));
  }

 private:
  ServiceMgr() = default;
  void* lookup(SERVICETYPE type);

  std::mutex mutex_;
  std::unordered_map<int, std::function<void*()>> providers_;
};
