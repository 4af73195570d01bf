// A small native module standing for other native code of the app: it opens
// the already loaded vistrel module with dlopen, looks up the functions vistrel
// exports for such code by their names, and calls them.
#include <dlfcn.h>
#include <node_api.h>

#include <cstdint>
#include <string>
#include <thread>

#include "napi_text.h"

namespace {

// The exported functions, as other native code declares them.
using CallOnLogsFn = void (*)(int level, uint32_t domain, const char* tag, const char* format, ...);
using InitTsfnFn = void (*)(napi_env env);
using CleanupTsfnFn = void (*)();
using CreateArrayBufferFn = napi_value (*)(napi_env env, const void* data, size_t length);
using RotateDataFn = void (*)(int type, uint8_t* data, size_t length);

// Open fills these from the module's symbols. A pointer stays null until a lookup finds its name,
// and every other method here checks its pointer first, so before a successful open they do
// nothing and return undefined. A failed open leaves earlier values in place.
struct Exports {
  CallOnLogsFn callOnLogs = nullptr;
  InitTsfnFn initTsfn = nullptr;
  CleanupTsfnFn cleanupTsfn = nullptr;
  CreateArrayBufferFn createArrayBuffer = nullptr;
  RotateDataFn passRotateData = nullptr;
  RotateDataFn triggerRotateData = nullptr;
} g_exports;

// This is the return value of every method here that has nothing to give back, including the early
// returns on missing arguments or exports.
napi_value Undefined(napi_env env) {
  napi_value u;
  napi_get_undefined(env, &u);
  return u;
}

void SetBool(napi_env env, napi_value object, const char* name, bool value) {
  napi_value b;
  napi_get_boolean(env, value, &b);
  napi_set_named_property(env, object, name, b);
}

// open(path): the names found in the module at path.
napi_value Open(napi_env env, napi_callback_info info) {
  // napi_get_cb_info fills at most argc slots, then sets argc to the number of arguments actually
  // passed, which the next line checks.
  size_t argc = 1;
  napi_value arg;
  napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr);
  const std::string path = argc >= 1 ? Text(env, arg) : std::string();
  // RTLD_NOLOAD gives a handle only to a module already in the process and never loads one, so a
  // path to anything not yet loaded yields null.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  napi_value found;
  napi_create_object(env, &found);
  // With no handle, the caller gets an empty object and g_exports keeps whatever an earlier open
  // set.
  if (handle == nullptr) return found;
  // dlsym gives null for a name the module does not export, and the booleans below report that.
  g_exports.callOnLogs = reinterpret_cast<CallOnLogsFn>(dlsym(handle, "callOnLogs"));
  g_exports.initTsfn = reinterpret_cast<InitTsfnFn>(dlsym(handle, "InitThreadSafeFunction"));
  g_exports.cleanupTsfn = reinterpret_cast<CleanupTsfnFn>(dlsym(handle, "CleanupThreadSafeFunction"));
  g_exports.createArrayBuffer = reinterpret_cast<CreateArrayBufferFn>(dlsym(handle, "CreateArrayBuffer"));
  // These two are looked up by their C++ symbol names, which must match the module's exports
  // exactly.
  g_exports.passRotateData = reinterpret_cast<RotateDataFn>(dlsym(handle, "_ZN16FaceTipsCallback14passRotateDataEiPhm"));
  g_exports.triggerRotateData =
      reinterpret_cast<RotateDataFn>(dlsym(handle, "_ZN16FaceTipsCallback29triggerRotateDataTransmissionEiPhm"));
  // There is one key per looked-up name, true where dlsym found it, so a JS test can tell which
  // exports are present.
  SetBool(env, found, "callOnLogs", g_exports.callOnLogs != nullptr);
  SetBool(env, found, "InitThreadSafeFunction", g_exports.initTsfn != nullptr);
  SetBool(env, found, "CleanupThreadSafeFunction", g_exports.cleanupTsfn != nullptr);
  SetBool(env, found, "CreateArrayBuffer", g_exports.createArrayBuffer != nullptr);
  SetBool(env, found, "passRotateData", g_exports.passRotateData != nullptr);
  SetBool(env, found, "triggerRotateDataTransmission", g_exports.triggerRotateData != nullptr);
  dlclose(handle);  // the module stays loaded: Node holds it
  return found;
}

// postLine(tag, message): one line from a thread of this module.
napi_value PostLine(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  // Two arguments are needed, and nothing is logged before open has found callOnLogs.
  if (argc < 2 || g_exports.callOnLogs == nullptr) return Undefined(env);
  static std::string tag;  // log tags outlive the call
  tag = Text(env, argv[0]);
  const std::string message = Text(env, argv[1]);
  // The call runs on a new thread, so the line comes from off the JS thread. join keeps tag and
  // message, captured by reference, alive until the call is done. The format takes the message
  // text and an int.
  std::thread([&] { g_exports.callOnLogs(4, 0xD00, tag.c_str(), "%{public}s (%d)", message.c_str(), 42); }).join();
  return Undefined(env);
}

napi_value InitTsfn(napi_env env, napi_callback_info) {
  // This hands over the env of this very call.
  if (g_exports.initTsfn != nullptr) g_exports.initTsfn(env);
  return Undefined(env);
}

napi_value CleanupTsfn(napi_env env, napi_callback_info) {
  if (g_exports.cleanupTsfn != nullptr) g_exports.cleanupTsfn();
  return Undefined(env);
}

// makeBuffer(text): CreateArrayBuffer over the bytes of text.
napi_value MakeBuffer(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg;
  napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr);
  // Returns undefined without an argument or before open has found CreateArrayBuffer; otherwise
  // that function's own return value goes straight back to JS.
  if (argc < 1 || g_exports.createArrayBuffer == nullptr) return Undefined(env);
  const std::string text = Text(env, arg);
  // text.data() points into a local string that lives only until this method returns.
  return g_exports.createArrayBuffer(env, text.data(), text.size());
}

// rotateData(which, type, text): passRotateData ("pass") or
// triggerRotateDataTransmission ("trigger") with the bytes of text.
napi_value RotateData(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  if (argc < 3) return Undefined(env);
  // Any first argument other than "pass" picks the trigger function.
  RotateDataFn fn = Text(env, argv[0]) == "pass" ? g_exports.passRotateData : g_exports.triggerRotateData;
  int32_t type = 0;
  // The status of this read is not checked; type starts at 0.
  napi_get_value_int32(env, argv[1], &type);
  std::string text = Text(env, argv[2]);
  // text is a mutable copy because the exported functions take a non-const byte pointer. If the
  // chosen pointer is null, nothing is called.
  if (fn != nullptr) fn(type, reinterpret_cast<uint8_t*>(&text[0]), text.size());
  return Undefined(env);
}

napi_value Init(napi_env env, napi_value exports) {
  napi_property_descriptor desc[] = {
      {"open", nullptr, Open, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"postLine", nullptr, PostLine, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"initTsfn", nullptr, InitTsfn, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"cleanupTsfn", nullptr, CleanupTsfn, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"makeBuffer", nullptr, MakeBuffer, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"rotateData", nullptr, RotateData, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  napi_define_properties(env, exports, sizeof(desc) / sizeof(desc[0]), desc);
  return exports;
}

}  // namespace

// Registers Init as the module's entry; NODE_GYP_MODULE_NAME comes from the build.
NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
