/*
 * Builds the format strings behind the engine's error macros by rewriting printf conversions for
 * hilog.
 */
#include "engine/core/log.h"

namespace vekliveness {

std::string SubstituteText(const std::string& text, const std::string& from,
                           const std::string& to) {
  if (from.empty()) return text;
  std::string out = text;
  size_t pos = 0;
  while ((pos = out.find(from, pos)) != std::string::npos) {
    out.replace(pos, from.size(), to);
    // Skipping past the inserted text keeps the "%" inside "%{public}" from being replaced again.
    pos += to.size();
  }
  return out;
}

std::string RewriteFormatForHilog(const std::string& format) {
  return SubstituteText(format, "%", "%{public}");
}

std::string EngineLogFormat(const char* format) {
  return "%{public}s(): " + RewriteFormatForHilog(format == nullptr ? "" : format);
}

}  // namespace vekliveness
