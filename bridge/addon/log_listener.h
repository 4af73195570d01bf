// Log lines from native code to the app's log listener: registerLogListener(host)
// takes host.getLogsListener() and callOnLogs(...) calls its onLogs(level,
// domain, tag, message) on the JS thread. Lines posted without a listener are
// dropped.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string>

#include "hilog/log.h"

// printf-style; every "{public}" of the format is removed first, and the message
// is cut to 1023 bytes. Any thread.
void callOnLogs(LogLevel level, uint32_t domain, const char* tag, const char* format, ...);
// The format with every "{public}" removed (so "%{public}s" becomes "%s").
std::string StripPublicMarkers(const char* format);

napi_value RegisterLogListener(napi_env env, napi_callback_info info);
// Creates the thread-safe function alone (no listener yet).
void InitThreadSafeFunction(napi_env env);
// Ends the thread-safe function: later lines are dropped.
void CleanupThreadSafeFunction();
