// Logging interface of the target platform, as vistrel uses it. On this build
// every line goes to stderr, or to a sink that tests install (log_sink.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { LOG_APP = 0 } LogType;

typedef enum {
  LOG_DEBUG = 3,
  LOG_INFO = 4,
  LOG_WARN = 5,
  LOG_ERROR = 6,
  LOG_FATAL = 7,
} LogLevel;

// printf-style formatting; the privacy markers "{public}" and "{private}" that may
// follow a '%' are removed before formatting. Returns the number of bytes of the
// formatted message, or -1 when the format is null.
int OH_LOG_Print(LogType type, LogLevel level, unsigned int domain, const char* tag,
                 const char* fmt, ...);

#ifdef __cplusplus
}
#endif
