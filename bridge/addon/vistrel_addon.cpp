// The Node-API module "vistrel": five JS methods over the bridge's commands.
// This layer turns JS values into plain C++ values (texts, byte copies) and
// back, and owns every JS-side object: the event functions, the thread-safe
// functions that carry events to the JS threads, the promises of asyncWork.
//
// Every Node environment that loads the module (the main thread, each worker)
// is a tenant with its own instance data: its thread-safe function and the
// event functions registered in it. What all share (the controller, the
// tracker) is ended by the last environment to go, or at the end of the
// process, before any static object it uses is destroyed.
#include <node_api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/addon/log_listener.h"
#include "bridge/commands.h"
#include "bridge/events.h"
#include "bridge/export.h"
#include "bridge/face_detect.h"
#include "bridge/json_text.h"
#include "bridge/recorder/action_video.h"
#include "bridge/tracker_api.h"
#include "hilog/log.h"
#include "rawfile/raw_file_manager.h"
#include "tracking/io.h"

// Hook of the testing build of the addon: adds its methods to the exports.
extern "C" void VistrelAddTestingExports(napi_env env, napi_value exports)
    __attribute__((weak, visibility("hidden")));

namespace {

// Status of a command that found no memory for what the app handed over.
constexpr int32_t kOutOfMemory = -12;
// Status of a frame whose bytes cannot be read (a SharedArrayBuffer that
// cannot be viewed).
constexpr int32_t kFrameUnreadable = -6;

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
// Throws std::bad_alloc when the text does not fit in memory.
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

// The bytes of a frame argument, valid during the call.
struct FrameBytes {
  const uint8_t* data = nullptr;
  size_t length = 0;
};

enum FrameArgument { kNoFrame, kFrame, kUnreadableFrame };

size_t TypedArrayElementBytes(napi_typedarray_type type) {
  switch (type) {
    case napi_int16_array:
    case napi_uint16_array: return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array: return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array: return 8;
    default: return 1;
  }
}

bool ReadTypedArray(napi_env env, napi_value v, FrameBytes* out) {
  napi_typedarray_type type;
  size_t count = 0;
  void* data = nullptr;
  if (napi_get_typedarray_info(env, v, &type, &count, &data, nullptr, nullptr) != napi_ok) return false;
  out->data = static_cast<const uint8_t*>(data);  // already at the view's offset
  out->length = data != nullptr ? count * TypedArrayElementBytes(type) : 0;
  return true;
}

// The global constructor of that name, or null.
napi_value GlobalConstructor(napi_env env, const char* name) {
  napi_value global = nullptr, constructor = nullptr;
  if (napi_get_global(env, &global) != napi_ok || napi_get_named_property(env, global, name, &constructor) != napi_ok)
    return nullptr;
  return constructor;
}

bool IsInstanceOfGlobal(napi_env env, napi_value v, const char* constructorName) {
  napi_value constructor = GlobalConstructor(env, constructorName);
  bool is = false;
  return constructor != nullptr && napi_instanceof(env, v, constructor, &is) == napi_ok && is;
}

// A frame may be an ArrayBuffer, a SharedArrayBuffer, or a view of either (a
// typed array such as a Buffer or a Uint8Array, a DataView): the bytes the view
// covers, from its offset. Any other value is no frame. A detached buffer has
// no bytes.
FrameArgument ReadFrame(napi_env env, napi_value v, FrameBytes* out) {
  napi_valuetype t = napi_undefined;
  if (v == nullptr || napi_typeof(env, v, &t) != napi_ok || t != napi_object) return kNoFrame;
  bool is = false;
  if (IsArrayBuffer(env, v)) {
    void* data = nullptr;
    size_t length = 0;
    if (napi_get_arraybuffer_info(env, v, &data, &length) != napi_ok) return kUnreadableFrame;
    out->data = static_cast<const uint8_t*>(data);
    out->length = data != nullptr ? length : 0;
    return kFrame;
  }
  if (napi_is_typedarray(env, v, &is) == napi_ok && is) return ReadTypedArray(env, v, out) ? kFrame : kUnreadableFrame;
  if (napi_is_dataview(env, v, &is) == napi_ok && is) {
    void* data = nullptr;
    size_t length = 0;
    if (napi_get_dataview_info(env, v, &length, &data, nullptr, nullptr) != napi_ok) return kUnreadableFrame;
    out->data = static_cast<const uint8_t*>(data);
    out->length = data != nullptr ? length : 0;
    return kFrame;
  }
  // Node-API has no call for the bytes of a SharedArrayBuffer: a Uint8Array
  // over the whole of it gives them.
  if (IsInstanceOfGlobal(env, v, "SharedArrayBuffer")) {
    napi_value constructor = GlobalConstructor(env, "Uint8Array"), view = nullptr;
    if (constructor == nullptr || napi_new_instance(env, constructor, 1, &v, &view) != napi_ok ||
        !ReadTypedArray(env, view, out))
      return kUnreadableFrame;
    return kFrame;
  }
  return kNoFrame;
}

// The number of bytes "updateFrame" of asyncWork reads from a buffer of
// available bytes described by frameJson: the NV21 frame, or none when the
// intake refuses the description before reading.
size_t FrameBytesNeeded(const std::string& frameJson, size_t available) {
  DQ::Json frame;
  if (!DQ::ParseJson(frameJson, &frame) || !frame.is_object()) return 0;
  const int width = DQ::IntOf(DQ::Member(frame, "width"));
  const int height = DQ::IntOf(DQ::Member(frame, "height"));
  const int rotateTag = DQ::IntOf(DQ::Member(frame, "rotateTag"));
  static const uint8_t kAny = 0;
  if (DQ::CheckFrame(&kAny, SIZE_MAX, width, height, rotateTag) != DQ::kFrameQueued) return 0;
  return std::min(available, static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
}

// ---- Events to JS ----

// One registered event function. Events hold it from inform to delivery; it is
// released once it is no longer the registered one and no event holds it.
struct EventFunction {
  napi_ref ref = nullptr;
  int64_t queued = 0;   // g_eventMutex: events on their way to it
  bool current = true;  // g_eventMutex: the registered function of its environment
};

// Instance data of one environment.
struct EventEnv {
  napi_env env = nullptr;
  napi_threadsafe_function tsfn = nullptr;  // g_eventMutex; null once the environment ends
  EventFunction* function = nullptr;        // g_eventMutex: the registered function
  uint64_t registeredAt = 0;                // g_eventMutex: order of the registrations
  std::vector<EventFunction*> functions;    // JS thread: every function not yet released
};

struct InformEvent {
  int32_t type;
  std::string payload;
  EventFunction* function;  // the function registered when the event was informed
};

std::mutex g_eventMutex;  // events take faceTipsMutex first
std::vector<EventEnv*> g_eventEnvs;  // environments that have not ended
uint64_t g_registrations = 0;
bool g_processEnding = false;
thread_local EventEnv* t_eventEnv = nullptr;  // the environment of this JS thread

// The environment whose function receives events: the one that registered
// last, among those still alive. Under g_eventMutex.
EventEnv* Receiver() {
  EventEnv* best = nullptr;
  for (EventEnv* e : g_eventEnvs)
    if (e->tsfn != nullptr && e->function != nullptr && (best == nullptr || e->registeredAt > best->registeredAt))
      best = e;
  return best;
}

// JS thread of e: deletes the function's reference.
void ReleaseFunction(EventEnv* e, EventFunction* f) {
  napi_delete_reference(e->env, f->ref);
  e->functions.erase(std::remove(e->functions.begin(), e->functions.end(), f), e->functions.end());
  delete f;
}

// The event buffer (type, then payload) handed to fn with this = the global object.
void CallEventFunction(napi_env env, napi_ref function, int32_t type, const uint8_t* payload, size_t length) {
  napi_handle_scope scope;
  if (napi_open_handle_scope(env, &scope) != napi_ok) return;
  try {
    const std::vector<uint8_t> block =
        EventBuffer(type, std::string(reinterpret_cast<const char*>(payload), payload != nullptr ? length : 0));
    napi_value global = nullptr, fn = nullptr, buffer = nullptr;
    void* bytes = nullptr;
    if (napi_get_global(env, &global) == napi_ok && napi_get_reference_value(env, function, &fn) == napi_ok &&
        fn != nullptr && napi_create_arraybuffer(env, block.size(), &bytes, &buffer) == napi_ok) {
      std::memcpy(bytes, block.data(), block.size());
      napi_value ignored;
      napi_call_function(env, global, fn, 1, &buffer, &ignored);
    }
  } catch (const std::bad_alloc&) {
    // No memory for this buffer: the one event is lost.
  }
  napi_close_handle_scope(env, scope);
}

void DeliverEvent(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<InformEvent> ev(static_cast<InformEvent*>(data));
  // A null env: the environment is ending, and its functions go with it.
  if (env == nullptr) return;
  EventEnv* e = static_cast<EventEnv*>(context);
  EventFunction* f = ev->function;
  CallEventFunction(env, f->ref, ev->type, reinterpret_cast<const uint8_t*>(ev->payload.data()), ev->payload.size());
  bool release;
  {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    release = --f->queued == 0 && !f->current;
  }
  if (release) ReleaseFunction(e, f);
}

// The sink of FaceTipsCallback: runs on any thread, under faceTipsMutex;
// queues the event for the receiving environment and returns.
void PostEvent(int32_t type, const std::string& payload) {
  std::unique_ptr<InformEvent> ev;
  try {
    ev.reset(new InformEvent{type, payload, nullptr});
  } catch (const std::bad_alloc&) {
    return;  // no memory for the copy: the one event is lost
  }
  std::lock_guard<std::mutex> lock(g_eventMutex);
  if (g_processEnding) return;
  EventEnv* e = Receiver();
  if (e == nullptr) return;  // no receiver: dropped
  ev->function = e->function;
  if (napi_call_threadsafe_function(e->tsfn, ev.get(), napi_tsfn_nonblocking) != napi_ok) return;
  ev.release();
  e->function->queued += 1;
}

// JS thread of e: fn becomes the event function; the earlier one is released
// now, or by the delivery of the last event that holds it.
void RegisterEventFunction(EventEnv* e, napi_value fn) {
  std::unique_ptr<EventFunction> f(new EventFunction());
  e->functions.reserve(e->functions.size() + 1);
  if (napi_create_reference(e->env, fn, 1, &f->ref) != napi_ok) return;
  e->functions.push_back(f.get());
  EventFunction* earlier;
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    earlier = e->function;
    e->function = f.release();
    e->registeredAt = ++g_registrations;
    if (earlier != nullptr) {
      earlier->current = false;
      release = earlier->queued == 0;
    }
  }
  if (release) ReleaseFunction(e, earlier);
}

// ---- Environments and the end of the process ----

int g_environments = 0;  // g_eventMutex: environments that loaded the module and have not ended

// At the end of the process (process.exit or an uncaught exception run no
// environment clean-up hook): stops the controller's worker and destroys the
// tracker while everything they use still exists. Registered after the module
// has loaded, so it runs before the static objects of the module are destroyed.
void EndOfProcess() {
  {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    g_processEnding = true;  // the event loops run no more
  }
  DQ::ShutdownCommands();
}

// Clean-up hook of an environment: it receives no more events; the last
// environment to end ends the controller and the tracker.
void EnvEnded(void* data) {
  EventEnv* e = static_cast<EventEnv*>(data);
  bool last;
  {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    e->tsfn = nullptr;
    g_eventEnvs.erase(std::remove(g_eventEnvs.begin(), g_eventEnvs.end(), e), g_eventEnvs.end());
    last = --g_environments == 0;
  }
  if (t_eventEnv == e) t_eventEnv = nullptr;
  if (last) DQ::ShutdownCommands();
}

// Finaliser of an environment's thread-safe function, at the environment's
// end, after its clean-up hook: frees its instance data and event functions.
void EventEnvFinalized(napi_env env, void* data, void*) {
  std::unique_ptr<EventEnv> e(static_cast<EventEnv*>(data));
  for (EventFunction* f : e->functions) {
    napi_delete_reference(env, f->ref);
    delete f;
  }
}

bool AttachEnvironment(napi_env env) {
  std::unique_ptr<EventEnv> e(new EventEnv());
  e->env = env;
  napi_value name;
  if (napi_create_string_utf8(env, "FaceTipsCallback", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, e.get(), EventEnvFinalized, e.get(),
                                      DeliverEvent, &e->tsfn) != napi_ok)
    return false;
  EventEnv* attached = e.release();  // the finaliser frees it
  napi_unref_threadsafe_function(env, attached->tsfn);  // never keeps the process alive
  napi_set_instance_data(env, attached, nullptr, nullptr);
  // Added after the thread-safe function: runs before Node closes it.
  napi_add_env_cleanup_hook(env, EnvEnded, attached);
  t_eventEnv = attached;
  std::lock_guard<std::mutex> lock(g_eventMutex);
  g_eventEnvs.push_back(attached);
  g_environments += 1;
  return true;
}

EventEnv* EnvOf(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EventEnv*>(data);
}

// ---- Methods ----

void LogRegisterError(const char* text) {
  OH_LOG_Print(LOG_APP, LOG_ERROR, 0xF00, "register_js_callback", "%{public}s", text);
}

napi_value Mgr(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok) return Undefined(env);
  try {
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
  } catch (const std::bad_alloc&) {
  }
  return Undefined(env);
}

napi_value RunCommand(napi_env env, const std::string& command, napi_value arg) {
  if (command == "initPelkoTracker") {
    const bool isText = IsString(env, arg);
    return StatusBuffer(env, DQ::InitPelkoTracker(isText, isText ? ConvertToString(env, arg) : std::string()));
  }
  if (command == "initZvLiveness") return StatusBuffer(env, DQ::InitZvLiveness(ConvertToString(env, arg)));
  if (command == "updateFrame" || command == "testAvRecord") {
    FrameBytes frame;
    const FrameArgument kind = ReadFrame(env, arg, &frame);
    if (kind == kNoFrame) return Undefined(env);
    if (command == "testAvRecord") {
      if (kind == kFrame) DQ::TestAvRecord(frame.data, frame.length);
      return Undefined(env);
    }
    if (kind == kUnreadableFrame) return StatusBuffer(env, kFrameUnreadable);
    // A frame the intake would refuse is refused whether or not a run has started.
    const int check = DQ::CheckFrame(frame.data, frame.length, 640, 480, 7);
    if (check != DQ::kFrameQueued) return StatusBuffer(env, check);
    return StatusBuffer(env, DQ::UpdateFrame(frame.data, frame.length));
  }
  if (command == "releaseZvLiveness") return StatusBuffer(env, DQ::ReleaseZvLiveness());
  return Undefined(env);  // "setTrackerParam" and every unknown command
}

napi_value ExecCppSync(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return Undefined(env);
  try {
    const std::string command = argc >= 1 ? ConvertToString(env, argv[0]) : std::string();
    return RunCommand(env, command, argc >= 2 ? argv[1] : nullptr);
  } catch (const std::bad_alloc&) {
    return StatusBuffer(env, kOutOfMemory);
  } catch (const std::length_error&) {
    return StatusBuffer(env, kOutOfMemory);
  }
}

napi_value RegisterJsCallback(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 2) {
    LogRegisterError("Exception\xEF\xBC\x9Amethod name and Callback function is required\xEF\xBC\x81");
    return Undefined(env);
  }
  try {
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
    if (EventEnv* e = EnvOf(env)) RegisterEventFunction(e, argv[1]);
  } catch (const std::bad_alloc&) {
  }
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
  // A copy of the bytes the frame needs, taken on the JS thread: the app may
  // drop, detach or refill its buffer while the work waits.
  std::unique_ptr<uint8_t[]> frame;
  size_t frameLength = 0;
  double result = 0.0;
};

void AsyncWorkExecute(napi_env, void* data) {
  AsyncWorkRecord* r = static_cast<AsyncWorkRecord*>(data);
  if (r->result != 0.0) return;  // the record could not be filled
  try {
    if (r->command == "updateFrame") {
      if (r->hasFrame) DQ::UpdateFrameJson(r->frame.get(), r->frameLength, r->frameJson);
    } else if (r->command == "initPelkoTracker") {
      DQ::InitPelkoTracker(true, r->paramJson);
    }
  } catch (const std::bad_alloc&) {
    r->result = kOutOfMemory;
  }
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
  napi_delete_async_work(env, r->work);
}

// Fills the record from the arguments. Throws std::bad_alloc for a text that
// does not fit in memory; a frame copy that does not fit makes the result
// kOutOfMemory (the frame is not taken).
void FillAsyncWorkRecord(napi_env env, size_t argc, napi_value* argv, AsyncWorkRecord* r) {
  napi_value first = argc >= 2 ? argv[1] : nullptr;
  napi_value second = argc >= 3 ? argv[2] : nullptr;
  r->command = argc >= 1 ? ConvertToString(env, argv[0]) : std::string();
  if (IsString(env, first)) r->paramJson = ConvertToString(env, first);
  if (IsString(env, second)) r->frameJson = ConvertToString(env, second);
  FrameBytes frame;
  if (ReadFrame(env, first, &frame) == kNoFrame) return;
  r->hasFrame = true;
  r->frameLength = frame.data != nullptr ? FrameBytesNeeded(r->frameJson, frame.length) : 0;
  if (r->frameLength == 0) return;
  r->frame.reset(new (std::nothrow) uint8_t[r->frameLength]);
  if (!r->frame) {
    r->result = kOutOfMemory;
    return;
  }
  std::memcpy(r->frame.get(), frame.data, r->frameLength);
}

napi_value AsyncWork(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3] = {nullptr, nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return Undefined(env);
  std::unique_ptr<AsyncWorkRecord> r(new (std::nothrow) AsyncWorkRecord());
  if (!r) return Undefined(env);
  try {
    FillAsyncWorkRecord(env, argc, argv, r.get());
  } catch (const std::bad_alloc&) {
    r->result = kOutOfMemory;
  } catch (const std::length_error&) {
    r->result = kOutOfMemory;
  }
  napi_value promise = nullptr, name = nullptr;
  if (napi_create_promise(env, &r->deferred, &promise) != napi_ok ||
      napi_create_string_utf8(env, "AsyncCallback", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_async_work(env, nullptr, name, AsyncWorkExecute, AsyncWorkComplete, r.get(), &r->work) != napi_ok)
    return Undefined(env);
  if (napi_queue_async_work(env, r->work) != napi_ok) {
    napi_delete_async_work(env, r->work);
    return Undefined(env);
  }
  r.release();  // AsyncWorkComplete frees it
  return promise;
}

napi_value DefineModuleExports(napi_env env, napi_value exports) {
  static std::once_flag once;
  std::call_once(once, [] {
    // The sink stays for the life of the process: it finds the receiving
    // environment for every event.
    FaceTipsCallback::setSink(PostEvent);
    DQ::BindRealTracker();
    DQ::UseActionVideoRecorder();  // action videos and "testAvRecord" encode H.264
    std::atexit(EndOfProcess);
  });
  napi_property_descriptor desc[] = {
      {"mgr", nullptr, Mgr, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"exec_cpp_sync", nullptr, ExecCppSync, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"register_js_callback", nullptr, RegisterJsCallback, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"registerLogListener", nullptr, RegisterLogListener, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"asyncWork", nullptr, AsyncWork, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  if (napi_define_properties(env, exports, sizeof(desc) / sizeof(desc[0]), desc) != napi_ok) return nullptr;
  try {
    if (!AttachEnvironment(env)) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (VistrelAddTestingExports != nullptr) VistrelAddTestingExports(env, exports);
  return exports;
}

napi_module g_module = {1, 0, nullptr, DefineModuleExports, "vistrel", nullptr, {nullptr, nullptr, nullptr, nullptr}};

// Calls the event function registered by this JS thread's environment.
void CallRegisteredHere(int type, const uint8_t* data, size_t length, bool underTipsMutex) {
  EventEnv* e = t_eventEnv;
  if (e == nullptr || (data == nullptr && length > 0)) return;
  napi_ref ref = nullptr;
  {
    std::unique_lock<std::mutex> tips(FaceTipsCallback::faceTipsMutex, std::defer_lock);
    if (underTipsMutex) tips.lock();
    std::lock_guard<std::mutex> lock(g_eventMutex);
    if (e->function != nullptr) ref = e->function->ref;
  }
  // Only this thread releases the functions of its environment.
  if (ref != nullptr) CallEventFunction(e->env, ref, type, data, length);
}

}  // namespace

// Registers the module when the library is loaded, before any JS call.
__attribute__((constructor)) static void RegisterVistrelModule() { napi_module_register(&g_module); }

void FaceTipsCallback::triggerRotateDataTransmission(int type, uint8_t* data, size_t length) {
  CallRegisteredHere(type, data, length, false);
}

void FaceTipsCallback::passRotateData(int type, uint8_t* data, size_t length) {
  CallRegisteredHere(type, data, length, true);
}

// Exported for other native code of the process.
extern "C" VISTREL_EXPORT napi_value CreateArrayBuffer(napi_env env, const void* data, size_t length) {
  void* bytes = nullptr;
  napi_value buffer = nullptr;
  if (data == nullptr && length > 0) return Undefined(env);
  if (napi_create_arraybuffer(env, length, &bytes, &buffer) != napi_ok) return Undefined(env);
  if (length > 0) std::memcpy(bytes, data, length);
  return buffer;
}
