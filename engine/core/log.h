// The engine's error log: one OH_LOG_Print line per report, type LOG_APP, level
// LOG_ERROR, domain 0, tag "vek"; the format is "%{public}s(): " followed by the
// message format with every "%" turned into "%{public}", and the reporting
// function's short name is the first argument.
#pragma once

#include <string>

#include "hilog/log.h"

namespace vekliveness {

// Replaces every occurrence of `from` in `text` by `to`; the search goes on after
// the inserted text. An empty `from` leaves the text unchanged.
std::string SubstituteText(const std::string& text, const std::string& from,
                           const std::string& to);

// The format with every "%" rewritten as "%{public}".
std::string RewriteFormatForHilog(const std::string& format);

// "%{public}s(): " + RewriteFormatForHilog(format).
std::string EngineLogFormat(const char* format);

inline constexpr unsigned int kEngineLogDomain = 0;
inline constexpr const char* kEngineLogTag = "vek";

}  // namespace vekliveness

// Logs one engine error line from the calling function; printf-style arguments.
#define VEK_LOGE(format, ...)                                                        \
  OH_LOG_Print(LOG_APP, LOG_ERROR, ::vekliveness::kEngineLogDomain,                  \
               ::vekliveness::kEngineLogTag,                                         \
               ::vekliveness::EngineLogFormat(format).c_str(), __func__, ##__VA_ARGS__)

// The same with an explicit reporting name, for code whose function name differs
// from the name the log line should carry.
#define VEK_LOG_ERROR(name, format, ...)                                               \
  OH_LOG_Print(LOG_APP, LOG_ERROR, ::vekliveness::kEngineLogDomain,                  \
               ::vekliveness::kEngineLogTag,                                         \
               ::vekliveness::EngineLogFormat(format).c_str(), name, ##__VA_ARGS__)
