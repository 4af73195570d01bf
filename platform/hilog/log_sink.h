// Test hook of the logging layer: a sink receives every line instead of stderr.
#pragma once

#include <functional>
#include <string>

#include "hilog/log.h"

namespace vistrel::hilog {

struct LogLine {
  LogType type;
  LogLevel level;
  unsigned int domain;
  std::string tag;
  std::string message;
};

using LogSink = std::function<void(const LogLine&)>;

// Installs a sink (an empty one restores stderr). Returns the previous sink.
LogSink SetLogSink(LogSink sink);

// The format with every "%{public}" and "%{private}" turned into a plain "%".
std::string StripPrivacyMarkers(const char* fmt);

}  // namespace vistrel::hilog
