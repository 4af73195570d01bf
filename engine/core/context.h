// Per-network state of a device: precision, flags, command queue and the hooks
// around forward and reshape.
#pragma once

#include <string>
#include <vector>

#include "engine/core/common.h"
#include "engine/core/status.h"

namespace vekliveness {

// Abstract base of device contexts. Each device must supply the pure virtual methods; the other
// hooks default to success, except ShareCommandQueue, which returns a not-implemented status.
class Context {
 public:
  Context() = default;
  virtual ~Context() = default;
  // Copies are disabled: a network holds its context by pointer and deletes it in DeInit.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  virtual Status AcceptLibraryPaths(std::vector<std::string> paths) = 0;
  virtual Status GetCommandQueue(void** command_queue) = 0;
  // Base: 0x6000, a subclass must implement it.
  virtual Status ShareCommandQueue(Context* other);
  virtual Status EnterForward();
  virtual Status LeaveForward() = 0;
  virtual Status EnterReshape();
  virtual Status LeaveReshape();
  virtual Status AwaitDevice() = 0;
  virtual Status ApplyThreadCount(int num_threads);

  // Only stored here and read back through RequestedPrecision; DefaultNetwork passes its
  // configured precision in Init.
  void AdoptPrecision(int precision) { precision_ = precision; }
  int RequestedPrecision() const { return precision_; }
  void AdoptContextFlag(bool flag) { context_flag_ = flag; }
  bool ContextFlag() const { return context_flag_; }
  void AdoptCachePath(const std::string& path) { cache_path_ = path; }
  const std::string& CachePathText() const { return cache_path_; }
  void AdoptSecondaryText(const std::string& text) { secondary_text_ = text; }
  const std::string& SecondaryText() const { return secondary_text_; }

 protected:
  // Stays PRECISION_AUTO (-1) until AdoptPrecision stores the network's setting.
  int precision_ = PRECISION_AUTO;
  // True until AdoptContextFlag changes it.
  bool context_flag_ = true;
  // Empty until AdoptCachePath is called; DefaultNetwork calls it only with a non-empty path.
  std::string cache_path_;
  std::string secondary_text_;
};

}  // namespace vekliveness
