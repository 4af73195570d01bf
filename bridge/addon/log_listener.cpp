#include "bridge/addon/log_listener.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct LogRecord {
  int32_t level;
  uint32_t domain;
  std::string tag;  // a copy: the caller's text may be gone by delivery
  std::string message;
};

// The log channel of one environment. Every module instance of that
// environment (vistrel itself, other native code calling
// InitThreadSafeFunction with its own napi_env) shares it: the environment is
// known by its event loop.
struct LogEnv {
  uv_loop_s* loop = nullptr;
  napi_threadsafe_function tsfn = nullptr;  // g_logMutex; null once released or ended
  uint64_t setUpAt = 0;                     // g_logMutex: order of the set-ups
  // JS thread only.
  napi_env listenerEnv = nullptr;  // the module instance that made the two references
  napi_ref listenerRef = nullptr;
  napi_ref onLogsRef = nullptr;
  std::vector<napi_env> instances;  // module instances whose clean-up hook ends it
};

struct Instance {
  LogEnv* log;
  napi_env env;
};

std::mutex g_logMutex;
std::vector<LogEnv*> g_logEnvs;  // living environments
uint64_t g_logSetUps = 0;

// The environment whose function takes the lines: the one set up last among
// those that still have one. Under g_logMutex.
LogEnv* Receiver() {
  LogEnv* best = nullptr;
  for (LogEnv* e : g_logEnvs)
    if (e->tsfn != nullptr && (best == nullptr || e->setUpAt > best->setUpAt)) best = e;
  return best;
}

void DeleteListener(LogEnv* e) {
  if (e->listenerRef != nullptr) napi_delete_reference(e->listenerEnv, e->listenerRef);
  if (e->onLogsRef != nullptr) napi_delete_reference(e->listenerEnv, e->onLogsRef);
  e->listenerRef = nullptr;
  e->onLogsRef = nullptr;
  e->listenerEnv = nullptr;
}

// Clean-up hook of one module instance. The environment's thread-safe
// functions are closed by Node itself (their queued lines are freed unread).
void InstanceEnded(void* arg) {
  std::unique_ptr<Instance> instance(static_cast<Instance*>(arg));
  LogEnv* e = instance->log;
  if (e->listenerEnv == instance->env) DeleteListener(e);
  e->instances.erase(std::remove(e->instances.begin(), e->instances.end(), instance->env), e->instances.end());
  if (!e->instances.empty()) return;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logEnvs.erase(std::remove(g_logEnvs.begin(), g_logEnvs.end(), e), g_logEnvs.end());
  }
  delete e;
}

// The channel of env's environment, made on first use. JS thread.
LogEnv* EnvFor(napi_env env) {
  uv_loop_s* loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || loop == nullptr) return nullptr;
  LogEnv* e = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    for (LogEnv* x : g_logEnvs)
      if (x->loop == loop) e = x;
  }
  if (e == nullptr) {
    std::unique_ptr<LogEnv> made(new LogEnv());
    made->loop = loop;
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logEnvs.push_back(made.get());
    e = made.release();
  }
  if (std::find(e->instances.begin(), e->instances.end(), env) == e->instances.end()) {
    std::unique_ptr<Instance> instance(new Instance{e, env});
    e->instances.push_back(env);
    if (napi_add_env_cleanup_hook(env, InstanceEnded, instance.get()) == napi_ok) {
      instance.release();
    } else {
      e->instances.pop_back();
    }
  }
  return e;
}

void CallOnLogsJS(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<LogRecord> record(static_cast<LogRecord*>(data));
  if (env == nullptr) return;  // the function is being torn down
  // A function delivers only while its environment lives, so its channel is there.
  const LogEnv* e = static_cast<const LogEnv*>(context);
  if (e->listenerRef == nullptr || e->onLogsRef == nullptr) return;
  napi_handle_scope scope;
  if (napi_open_handle_scope(env, &scope) != napi_ok) return;
  napi_value listener = nullptr, onLogs = nullptr, argv[4];
  napi_valuetype type = napi_undefined;
  if (napi_get_reference_value(env, e->listenerRef, &listener) == napi_ok &&
      napi_get_reference_value(env, e->onLogsRef, &onLogs) == napi_ok && onLogs != nullptr &&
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

// Finaliser data of one thread-safe function: when Node ends it (release or
// environment end), no channel may post to it any more.
struct TsfnSlot {
  napi_threadsafe_function tsfn = nullptr;
};

void TsfnFinalized(napi_env, void* data, void*) {
  std::unique_ptr<TsfnSlot> slot(static_cast<TsfnSlot*>(data));
  std::lock_guard<std::mutex> lock(g_logMutex);
  for (LogEnv* e : g_logEnvs)
    if (e->tsfn == slot->tsfn) e->tsfn = nullptr;
}

napi_threadsafe_function NewTsfn(napi_env env, LogEnv* e) {
  napi_value name;
  if (napi_create_string_utf8(env, "LogCallback", NAPI_AUTO_LENGTH, &name) != napi_ok) return nullptr;
  std::unique_ptr<TsfnSlot> slot(new TsfnSlot());
  napi_threadsafe_function tsfn = nullptr;
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, slot.get(), TsfnFinalized, e, CallOnLogsJS,
                                      &tsfn) != napi_ok)
    return nullptr;
  slot.release()->tsfn = tsfn;
  napi_unref_threadsafe_function(env, tsfn);  // never keeps the process alive
  return tsfn;
}

// Makes env's environment the receiver of the lines, with a new thread-safe
// function when fresh or when it has none. A replaced function is released: it
// still delivers the lines it holds, then ends.
LogEnv* SetUp(napi_env env, bool fresh) {
  LogEnv* e = EnvFor(env);
  if (e == nullptr) return nullptr;
  bool make;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    make = fresh || e->tsfn == nullptr;
  }
  napi_threadsafe_function made = make ? NewTsfn(env, e) : nullptr;
  napi_threadsafe_function replaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (made != nullptr) {
      replaced = e->tsfn;
      e->tsfn = made;
    }
    e->setUpAt = ++g_logSetUps;
  }
  if (replaced != nullptr) napi_release_threadsafe_function(replaced, napi_tsfn_release);
  return e;
}

}  // namespace

std::string StripPublicMarkers(const char* format) {
  std::string f = format != nullptr ? format : "";
  static const std::string kMarker = "{public}";
  size_t at = 0;
  while ((at = f.find(kMarker, at)) != std::string::npos) f.erase(at, kMarker.size());
  return f;
}

extern "C" void callOnLogs(LogLevel level, uint32_t domain, const char* tag, const char* format, ...) {
  std::unique_ptr<LogRecord> record;
  try {
    record.reset(new LogRecord{static_cast<int32_t>(level), domain, tag != nullptr ? tag : "", {}});
    const std::string cleaned = StripPublicMarkers(format);
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), cleaned.c_str(), args);
    va_end(args);
    if (n >= 0) record->message = buffer;
  } catch (const std::bad_alloc&) {
    return;  // no memory for the line: it is dropped
  }
  std::lock_guard<std::mutex> lock(g_logMutex);
  LogEnv* e = Receiver();
  if (e == nullptr) return;
  // Unlimited queue: the blocking call never waits.
  if (napi_call_threadsafe_function(e->tsfn, record.get(), napi_tsfn_blocking) == napi_ok) record.release();
}

extern "C" void InitThreadSafeFunction(napi_env env) {
  try {
    SetUp(env, true);
  } catch (const std::bad_alloc&) {
  }
}

extern "C" void CleanupThreadSafeFunction() {
  napi_threadsafe_function ended = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    LogEnv* e = Receiver();
    if (e == nullptr) return;
    ended = e->tsfn;
    e->tsfn = nullptr;
  }
  napi_release_threadsafe_function(ended, napi_tsfn_release);
}

napi_value RegisterLogListener(napi_env env, napi_callback_info info) {
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  try {
    size_t argc = 1;
    napi_value host = nullptr;
    if (napi_get_cb_info(env, info, &argc, &host, nullptr, nullptr) != napi_ok) return undefined;
    // A listener registered again keeps the environment's function: lines
    // already queued are delivered, to the listener of the moment.
    LogEnv* e = SetUp(env, false);
    if (e == nullptr) return undefined;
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
    if (listener != nullptr && onLogs != nullptr && napi_create_reference(env, listener, 1, &listenerRef) == napi_ok &&
        napi_create_reference(env, onLogs, 1, &onLogsRef) != napi_ok) {
      napi_delete_reference(env, listenerRef);
      listenerRef = nullptr;
    }
    DeleteListener(e);
    if (listenerRef != nullptr) {
      e->listenerEnv = env;
      e->listenerRef = listenerRef;
      e->onLogsRef = onLogsRef;
    }
  } catch (const std::bad_alloc&) {
  }
  return undefined;
}
