#include "bridge/addon/log_listener.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct LogRecord {
  int32_t level;
  uint32_t domain;
  std::string tag;  // a copy: the caller's text may be gone by delivery
  std::string message;
};

std::mutex g_logMutex;
napi_threadsafe_function g_tsfn = nullptr;
napi_ref g_listenerRef = nullptr;
napi_ref g_onLogsRef = nullptr;

void CallOnLogsJS(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<LogRecord> record(static_cast<LogRecord*>(data));
  if (env == nullptr) return;  // the function is being torn down
  napi_ref listenerRef, onLogsRef;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    listenerRef = g_listenerRef;
    onLogsRef = g_onLogsRef;
  }
  if (listenerRef == nullptr || onLogsRef == nullptr) return;
  napi_handle_scope scope;
  if (napi_open_handle_scope(env, &scope) != napi_ok) return;
  napi_value listener = nullptr, onLogs = nullptr, argv[4];
  napi_valuetype type = napi_undefined;
  if (napi_get_reference_value(env, listenerRef, &listener) == napi_ok &&
      napi_get_reference_value(env, onLogsRef, &onLogs) == napi_ok && onLogs != nullptr &&
      napi_typeof(env, onLogs, &type) == napi_ok && type == napi_function &&
      napi_create_int32(env, record->level, &argv[0]) == napi_ok &&
      napi_create_uint32(env, record->domain, &argv[1]) == napi_ok &&
      napi_create_string_utf8(env, record->tag.c_str(), NAPI_AUTO_LENGTH, &argv[2]) == napi_ok &&
      napi_create_string_utf8(env, record->message.c_str(), NAPI_AUTO_LENGTH, &argv[3]) == napi_ok) {
    napi_value ignored;
    napi_call_function(env, listener, onLogs, 4, argv, &ignored);
  }
  napi_close_handle_scope(env, scope);
}

// Set once the function exists; read by its finaliser, which forgets the
// function when the environment ends it, so that nothing posts to it after.
struct TsfnSlot {
  napi_threadsafe_function tsfn = nullptr;
};

void TsfnFinalized(napi_env, void* data, void*) {
  std::unique_ptr<TsfnSlot> slot(static_cast<TsfnSlot*>(data));
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_tsfn == slot->tsfn) g_tsfn = nullptr;
}

napi_threadsafe_function CreateLogTsfn(napi_env env) {
  napi_value name;
  napi_create_string_utf8(env, "LogCallback", NAPI_AUTO_LENGTH, &name);
  napi_threadsafe_function tsfn = nullptr;
  TsfnSlot* slot = new TsfnSlot();
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, slot, TsfnFinalized, nullptr, CallOnLogsJS,
                                      &tsfn) != napi_ok) {
    delete slot;
    return nullptr;
  }
  slot->tsfn = tsfn;
  napi_unref_threadsafe_function(env, tsfn);  // never keeps the process alive
  return tsfn;
}

void InstallTsfn(napi_threadsafe_function tsfn) {
  napi_threadsafe_function old;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    old = g_tsfn;
    g_tsfn = tsfn;
  }
  if (old != nullptr) napi_release_threadsafe_function(old, napi_tsfn_abort);
}

}  // namespace

std::string StripPublicMarkers(const char* format) {
  std::string f = format != nullptr ? format : "";
  static const std::string kMarker = "{public}";
  size_t at = 0;
  while ((at = f.find(kMarker, at)) != std::string::npos) f.erase(at, kMarker.size());
  return f;
}

void callOnLogs(LogLevel level, uint32_t domain, const char* tag, const char* format, ...) {
  std::unique_ptr<LogRecord> record(new LogRecord{static_cast<int32_t>(level), domain, tag != nullptr ? tag : "", {}});
  const std::string cleaned = StripPublicMarkers(format);
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), cleaned.c_str(), args);
  va_end(args);
  record->message = n < 0 ? std::string() : std::string(buffer);
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_tsfn == nullptr) return;
  // Unlimited queue: the blocking call never waits.
  if (napi_call_threadsafe_function(g_tsfn, record.get(), napi_tsfn_blocking) == napi_ok) record.release();
}

void InitThreadSafeFunction(napi_env env) { InstallTsfn(CreateLogTsfn(env)); }

void CleanupThreadSafeFunction() { InstallTsfn(nullptr); }

napi_value RegisterLogListener(napi_env env, napi_callback_info info) {
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  size_t argc = 1;
  napi_value host = nullptr;
  if (napi_get_cb_info(env, info, &argc, &host, nullptr, nullptr) != napi_ok) return undefined;
  InitThreadSafeFunction(env);
  napi_value listener = nullptr, onLogs = nullptr, getter = nullptr;
  napi_valuetype type = napi_undefined;
  if (argc >= 1 && napi_typeof(env, host, &type) == napi_ok && type == napi_object &&
      napi_get_named_property(env, host, "getLogsListener", &getter) == napi_ok &&
      napi_typeof(env, getter, &type) == napi_ok && type == napi_function &&
      napi_call_function(env, host, getter, 0, nullptr, &listener) == napi_ok &&
      napi_typeof(env, listener, &type) == napi_ok && (type == napi_object || type == napi_function)) {
    napi_get_named_property(env, listener, "onLogs", &onLogs);
  }
  napi_ref listenerRef = nullptr, onLogsRef = nullptr;
  if (listener != nullptr && onLogs != nullptr) {
    napi_create_reference(env, listener, 1, &listenerRef);
    napi_create_reference(env, onLogs, 1, &onLogsRef);
  }
  napi_ref oldListener, oldOnLogs;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    oldListener = g_listenerRef;
    oldOnLogs = g_onLogsRef;
    g_listenerRef = listenerRef;
    g_onLogsRef = onLogsRef;
  }
  if (oldListener != nullptr) napi_delete_reference(env, oldListener);
  if (oldOnLogs != nullptr) napi_delete_reference(env, oldOnLogs);
  return undefined;
}
