// The Node-API module "vistrel": five JS methods over the bridge's commands.
// This layer turns JS values into plain C++ values (texts, byte copies) and
// back, and owns every JS-side object: the event function, the thread-safe
// function that carries events to the JS thread, the promises of asyncWork.
#include <node_api.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/addon/log_listener.h"
#include "bridge/commands.h"
#include "bridge/events.h"
#include "bridge/recorder/action_video.h"
#include "hilog/log.h"
#include "rawfile/raw_file_manager.h"
#include "tracking/io.h"
#include "bridge/tracker_api.h"

// Hook of the testing build of the addon: adds its methods to the exports.
extern "C" void VistrelAddTestingExports(napi_env env, napi_value exports)
    __attribute__((weak, visibility("hidden")));

namespace {

// ---- JS values to C++ ----

napi_value Undefined(napi_env env) {
  napi_value u = nullptr;
  napi_get_undefined(env, &u);
  return u;
}

bool IsArrayBuffer(napi_env env, napi_value v) {
  bool is = false;
  return v != nullptr && napi_is_arraybuffer(env, v, &is) == napi_ok && is;
}

bool IsString(napi_env env, napi_value v) {
  napi_valuetype t = napi_undefined;
  return v != nullptr && napi_typeof(env, v, &t) == napi_ok && t == napi_string;
}

// A string's UTF-8 text; an ArrayBuffer's bytes as they are; anything else "".
std::string ConvertToString(napi_env env, napi_value v) {
  if (IsArrayBuffer(env, v)) {
    void* data = nullptr;
    size_t length = 0;
    if (napi_get_arraybuffer_info(env, v, &data, &length) != napi_ok || data == nullptr) return std::string();
    return std::string(static_cast<const char*>(data), length);
  }
  if (!IsString(env, v)) return std::string();
  size_t length = 0;
  if (napi_get_value_string_utf8(env, v, nullptr, 0, &length) != napi_ok) return std::string();
  std::string text(length + 1, '\0');
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, v, &text[0], text.size(), &copied) != napi_ok) return std::string();
  text.resize(copied);
  return text;
}

// A 4-byte ArrayBuffer holding status as a little-endian int32.
napi_value StatusBuffer(napi_env env, int32_t status) {
  void* data = nullptr;
  napi_value buffer = nullptr;
  if (napi_create_arraybuffer(env, 4, &data, &buffer) != napi_ok) return Undefined(env);
  const uint32_t u = static_cast<uint32_t>(status);
  uint8_t* b = static_cast<uint8_t*>(data);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  return buffer;
}

// ---- Events to JS ----

struct InformEvent {
  int32_t type;
  std::string payload;
  napi_ref function;  // the event function registered when the event was informed
};

std::mutex g_eventMutex;  // guards the two below (events take faceTipsMutex first)
napi_threadsafe_function g_eventTsfn = nullptr;
napi_ref g_eventFunction = nullptr;

void DeliverEvent(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<InformEvent> ev(static_cast<InformEvent*>(data));
  if (env == nullptr || ev->function == nullptr) return;
  napi_handle_scope scope;
  if (napi_open_handle_scope(env, &scope) != napi_ok) return;
  napi_value global = nullptr, fn = nullptr, buffer = nullptr;
  void* bytes = nullptr;
  const std::vector<uint8_t> block = EventBuffer(ev->type, ev->payload);
  if (napi_get_global(env, &global) == napi_ok && napi_get_reference_value(env, ev->function, &fn) == napi_ok &&
      fn != nullptr && napi_create_arraybuffer(env, block.size(), &bytes, &buffer) == napi_ok) {
    std::memcpy(bytes, block.data(), block.size());
    napi_value ignored;
    napi_call_function(env, global, fn, 1, &buffer, &ignored);
  }
  napi_close_handle_scope(env, scope);
}

struct EventTsfnSlot {
  napi_threadsafe_function tsfn = nullptr;
};

void EventTsfnFinalized(napi_env, void* data, void*) {
  std::unique_ptr<EventTsfnSlot> slot(static_cast<EventTsfnSlot*>(data));
  std::lock_guard<std::mutex> lock(g_eventMutex);
  if (g_eventTsfn == slot->tsfn) g_eventTsfn = nullptr;
}

// Runs on any thread, under faceTipsMutex: queues the event and returns.
void PostEvent(int32_t type, const std::string& payload) {
  std::lock_guard<std::mutex> lock(g_eventMutex);
  if (g_eventTsfn == nullptr || g_eventFunction == nullptr) return;  // no receiver: dropped
  std::unique_ptr<InformEvent> ev(new InformEvent{type, payload, g_eventFunction});
  if (napi_call_threadsafe_function(g_eventTsfn, ev.get(), napi_tsfn_nonblocking) == napi_ok) ev.release();
}

bool InitEvents(napi_env env, napi_value fn) {
  std::lock_guard<std::mutex> lock(g_eventMutex);
  if (g_eventTsfn == nullptr) {
    napi_value name;
    napi_create_string_utf8(env, "FaceTipsCallback", NAPI_AUTO_LENGTH, &name);
    EventTsfnSlot* slot = new EventTsfnSlot();
    if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, slot, EventTsfnFinalized, nullptr,
                                        DeliverEvent, &g_eventTsfn) != napi_ok) {
      delete slot;
      g_eventTsfn = nullptr;
      return false;
    }
    slot->tsfn = g_eventTsfn;
    napi_unref_threadsafe_function(env, g_eventTsfn);  // never keeps the process alive
  }
  // Events already queued keep the function they were informed with, so the
  // earlier reference stays valid.
  napi_ref ref = nullptr;
  if (napi_create_reference(env, fn, 1, &ref) != napi_ok) return false;
  g_eventFunction = ref;
  return true;
}

// ---- Methods ----

void LogRegisterError(const char* text) {
  OH_LOG_Print(LOG_APP, LOG_ERROR, 0xF00, "register_js_callback", "%{public}s", text);
}

napi_value Mgr(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok) return Undefined(env);
  // On this build the resource manager names the folder of the raw files: a
  // string, or an object with the string property "rawfileDir".
  std::string root;
  if (argc >= 1 && IsString(env, arg)) {
    root = ConvertToString(env, arg);
  } else if (argc >= 1) {
    napi_valuetype t = napi_undefined;
    napi_value dir = nullptr;
    bool has = false;
    if (napi_typeof(env, arg, &t) == napi_ok && t == napi_object &&
        napi_has_named_property(env, arg, "rawfileDir", &has) == napi_ok && has &&
        napi_get_named_property(env, arg, "rawfileDir", &dir) == napi_ok && IsString(env, dir))
      root = ConvertToString(env, dir);
  }
  // The first registration wins: a later manager is not even made.
  ServiceMgr& services = ServiceMgr::GlobalInstance();
  if (!root.empty() && services.getService<NativeResourceManager*>(SERVICE_RESOURCE_MANAGER) == nullptr) {
    if (NativeResourceManager* manager = VistrelResourceManagerForFolder(root.c_str()))
      services.tryRegisterService(SERVICE_RESOURCE_MANAGER, manager);
  }
  return Undefined(env);
}

napi_value ExecCppSync(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return Undefined(env);
  const std::string command = argc >= 1 ? ConvertToString(env, argv[0]) : std::string();
  napi_value arg = argc >= 2 ? argv[1] : nullptr;
  if (command == "initPelkoTracker") {
    const bool isText = IsString(env, arg);
    return StatusBuffer(env, DQ::InitPelkoTracker(isText, isText ? ConvertToString(env, arg) : std::string()));
  }
  if (command == "initZvLiveness") return StatusBuffer(env, DQ::InitZvLiveness(ConvertToString(env, arg)));
  if (command == "updateFrame" || command == "testAvRecord") {
    if (!IsArrayBuffer(env, arg)) return Undefined(env);
    void* data = nullptr;
    size_t length = 0;
    if (napi_get_arraybuffer_info(env, arg, &data, &length) != napi_ok) return Undefined(env);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (command == "testAvRecord") {
      DQ::TestAvRecord(bytes, length);
      return Undefined(env);
    }
    return StatusBuffer(env, DQ::UpdateFrame(bytes, length));
  }
  if (command == "releaseZvLiveness") return StatusBuffer(env, DQ::ReleaseZvLiveness());
  return Undefined(env);  // "setTrackerParam" and every unknown command
}

napi_value RegisterJsCallback(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 2) {
    LogRegisterError("Exception\xEF\xBC\x9Amethod name and Callback function is required\xEF\xBC\x81");
    return Undefined(env);
  }
  const std::string name = IsString(env, argv[0]) ? ConvertToString(env, argv[0]) : std::string();
  if (name == "log") return Undefined(env);
  if (name != "callback") {
    LogRegisterError("Exception\xEF\xBC\x9Aundefined method\xEF\xBC\x81");
    return Undefined(env);
  }
  napi_valuetype t = napi_undefined;
  if (napi_typeof(env, argv[1], &t) != napi_ok || t != napi_function) {
    LogRegisterError("Exception\xEF\xBC\x9A" "Callback function is required\xEF\xBC\x81");
    return Undefined(env);
  }
  InitEvents(env, argv[1]);
  return Undefined(env);
}

// One asyncWork call, from the JS thread to a worker and back.
struct AsyncWorkRecord {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::string command;
  std::string paramJson;
  std::string frameJson;
  bool hasFrame = false;
  napi_ref frameRef = nullptr;   // keeps the app's buffer alive until completion
  std::vector<uint8_t> frame;    // the bytes the worker reads: a detached buffer cannot pull them away
  double result = 0.0;
};

void AsyncWorkExecute(napi_env, void* data) {
  AsyncWorkRecord* r = static_cast<AsyncWorkRecord*>(data);
  if (r->command == "updateFrame") {
    if (r->hasFrame) DQ::UpdateFrameJson(r->frame.data(), r->frame.size(), r->frameJson);
  } else if (r->command == "initPelkoTracker") {
    DQ::InitPelkoTracker(true, r->paramJson);
  }
  r->result = 0.0;
}

void AsyncWorkComplete(napi_env env, napi_status, void* data) {
  std::unique_ptr<AsyncWorkRecord> r(static_cast<AsyncWorkRecord*>(data));
  napi_value value = nullptr;
  if (napi_create_double(env, r->result, &value) == napi_ok) {
    if (r->result > 0) {
      napi_resolve_deferred(env, r->deferred, value);
    } else {
      napi_reject_deferred(env, r->deferred, value);
    }
  }
  if (r->frameRef != nullptr) napi_delete_reference(env, r->frameRef);
  napi_delete_async_work(env, r->work);
}

napi_value AsyncWork(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3] = {nullptr, nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return Undefined(env);
  napi_value first = argc >= 2 ? argv[1] : nullptr;
  napi_value second = argc >= 3 ? argv[2] : nullptr;
  std::unique_ptr<AsyncWorkRecord> r(new AsyncWorkRecord());
  r->command = argc >= 1 ? ConvertToString(env, argv[0]) : std::string();
  if (IsString(env, first)) r->paramJson = ConvertToString(env, first);
  if (IsArrayBuffer(env, first)) {
    void* bytes = nullptr;
    size_t length = 0;
    if (napi_get_arraybuffer_info(env, first, &bytes, &length) != napi_ok) return Undefined(env);
    if (bytes != nullptr) r->frame.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + length);
    r->hasFrame = true;
    napi_create_reference(env, first, 1, &r->frameRef);
  }
  if (IsString(env, second)) r->frameJson = ConvertToString(env, second);
  napi_value promise = nullptr, name = nullptr;
  if (napi_create_promise(env, &r->deferred, &promise) != napi_ok ||
      napi_create_string_utf8(env, "AsyncCallback", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_async_work(env, nullptr, name, AsyncWorkExecute, AsyncWorkComplete, r.get(), &r->work) != napi_ok) {
    if (r->frameRef != nullptr) napi_delete_reference(env, r->frameRef);
    return Undefined(env);
  }
  if (napi_queue_async_work(env, r->work) != napi_ok) {
    napi_delete_async_work(env, r->work);
    if (r->frameRef != nullptr) napi_delete_reference(env, r->frameRef);
    return Undefined(env);
  }
  r.release();  // AsyncWorkComplete frees it
  return promise;
}

// When the environment ends, the controller's worker and the tracker go first.
void EnvCleanup(void*) {
  DQ::ShutdownCommands();
  FaceTipsCallback::setSink(nullptr);
}

napi_value DefineModuleExports(napi_env env, napi_value exports) {
  static std::once_flag once;
  std::call_once(once, [] {
    FaceTipsCallback::setSink(PostEvent);
    DQ::BindRealTracker();
    DQ::UseActionVideoRecorder();  // action videos and "testAvRecord" encode H.264
  });
  napi_property_descriptor desc[] = {
      {"mgr", nullptr, Mgr, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"exec_cpp_sync", nullptr, ExecCppSync, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"register_js_callback", nullptr, RegisterJsCallback, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"registerLogListener", nullptr, RegisterLogListener, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"asyncWork", nullptr, AsyncWork, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  if (napi_define_properties(env, exports, sizeof(desc) / sizeof(desc[0]), desc) != napi_ok) return nullptr;
  napi_add_env_cleanup_hook(env, EnvCleanup, nullptr);
  if (VistrelAddTestingExports != nullptr) VistrelAddTestingExports(env, exports);
  return exports;
}

napi_module g_module = {1, 0, nullptr, DefineModuleExports, "vistrel", nullptr, {nullptr, nullptr, nullptr, nullptr}};

}  // namespace

// Registers the module when the library is loaded, before any JS call.
__attribute__((constructor)) static void RegisterVistrelModule() { napi_module_register(&g_module); }

// Exported for other native code of the process.
napi_value CreateArrayBuffer(napi_env env, const void* data, size_t length) {
  void* bytes = nullptr;
  napi_value buffer = nullptr;
  if (napi_create_arraybuffer(env, length, &bytes, &buffer) != napi_ok) return Undefined(env);
  if (length > 0 && data != nullptr) std::memcpy(bytes, data, length);
  return buffer;
}
