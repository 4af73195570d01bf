// Log lines from native code to the app's log listener: registerLogListener(host)
// takes host.getLogsListener() and callOnLogs(...) calls its onLogs(level,
// domain, tag, message) on the JS thread.
//
// Every Node environment (the main thread, each worker) has its own listener and
// its own thread-safe function, which delivers on that environment's JS thread;
// lines go to the environment that registered last among those still alive.
// Lines posted without a listener are dropped.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string>

#include "bridge/export.h"
#include "hilog/log.h"

// Exported with C linkage for other native code of the process.
extern "C" {
// printf-style; every "{public}" of the format is removed first, and the message
// is cut to 1023 bytes. Any thread. The tag is copied.
VISTREL_EXPORT void callOnLogs(LogLevel level, uint32_t domain, const char* tag, const char* format, ...);
// Makes a new thread-safe function for env's environment, which then receives
// the lines (delivered to the listener that environment registered). A function
// it replaces still delivers the lines already queued, then ends. JS thread of env.
VISTREL_EXPORT void InitThreadSafeFunction(napi_env env);
// Ends the thread-safe function that receives the lines, once it has delivered
// the lines already queued; later lines are dropped until a listener or a
// function is set up again. Any thread.
VISTREL_EXPORT void CleanupThreadSafeFunction();
}

// The format with every "{public}" removed (so "%{public}s" becomes "%s").
std::string StripPublicMarkers(const char* format);

napi_value RegisterLogListener(napi_env env, napi_callback_info info);
