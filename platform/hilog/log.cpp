/*
 * Formats printf-style log lines after removing privacy markers, then hands each one to the
 * installed sink, or writes it to stderr when none is installed. The sink and its mutex are
 * function-local statics. SetLogSink swaps the sink under the same mutex that OH_LOG_Print holds
 * while calling it, so a line never reaches a sink that is being replaced.
 */
#include "hilog/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "hilog/log_sink.h"

namespace vistrel::hilog {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& CurrentSink() {
  static LogSink sink;
  return sink;
}

char LevelLetter(LogLevel level) {
  switch (level) {
    case LOG_DEBUG: return 'D';
    case LOG_INFO: return 'I';
    case LOG_WARN: return 'W';
    case LOG_ERROR: return 'E';
    case LOG_FATAL: return 'F';
  }
  return '?';
}

}  // namespace

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  LogSink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

// Markers are removed only directly after a '%': "%{public}d" becomes "%d". "%%{public}" is kept
// as it is, because the second '%' is consumed as a literal, and a "{public}" with no '%' before
// it is kept too.
std::string StripPrivacyMarkers(const char* fmt) {
  static const char* const kMarkers[] = {"{public}", "{private}"};
  std::string out;
  for (const char* p = fmt; *p != '\0';) {
    out.push_back(*p);
    if (*p++ != '%') continue;
    if (*p == '%') {  // "%%" is a literal percent sign
      out.push_back(*p++);
      continue;
    }
    for (const char* marker : kMarkers) {
      const size_t length = std::strlen(marker);
      if (std::strncmp(p, marker, length) == 0) {
        p += length;
        break;
      }
    }
  }
  return out;
}

}  // namespace vistrel::hilog

extern "C" int OH_LOG_Print(LogType type, LogLevel level, unsigned int domain, const char* tag,
                            const char* fmt, ...) {
  using namespace vistrel::hilog;
  if (fmt == nullptr) return -1;
  const std::string format = StripPrivacyMarkers(fmt);

  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // This sizing pass runs on a copy, since vsnprintf consumes the list it reads; a format error
  // gives a negative count and an empty message.
  const int needed = std::vsnprintf(nullptr, 0, format.c_str(), copy);
  va_end(copy);
  std::string message;
  if (needed > 0) {
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), args);
    message.assign(buffer.data(), static_cast<size_t>(needed));
  }
  va_end(args);

  std::lock_guard<std::mutex> lock(SinkMutex());
  if (CurrentSink()) {
    CurrentSink()(LogLine{type, level, domain, tag ? tag : "", message});
  } else {
    // The domain is printed as five zero-padded hex digits, so 0x3200 appears as 03200.
    std::fprintf(stderr, "%c %05X/%s: %s\n", LevelLetter(level), domain, tag ? tag : "",
                 message.c_str());
  }
  return needed < 0 ? 0 : needed;
}
