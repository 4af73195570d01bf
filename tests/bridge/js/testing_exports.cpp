// Methods of the testing build of the addon: they script the tracker and the
// checks with the fakes of the C++ tests, and post log lines and events from
// native threads, so that the JS tests can drive whole runs.
#include <node_api.h>

#include <string>
#include <thread>

#include "bridge/addon/log_listener.h"
#include "bridge/events.h"
#include "bridge/stage_backends.h"
#include "bridge/tracker_api.h"
#include "bridge/video_recorder.h"
#include "bridge_fakes.h"
#include "napi_text.h"

namespace {

bridge_test::FakeTracker g_tracker;
bridge_test::FakePose g_pose;

int32_t Int(napi_env env, napi_value v) {
  int32_t x = 0;
  napi_get_value_int32(env, v, &x);
  return x;
}

napi_value Args(napi_env env, napi_callback_info info, size_t* argc, napi_value* argv) {
  napi_get_cb_info(env, info, argc, argv, nullptr, nullptr);
  napi_value u;
  napi_get_undefined(env, &u);
  return u;
}

// _scripted(): a tracker that finds the scripted face, an action check that
// passes when told to, a colour flash and recorder that answer at once.
napi_value Scripted(napi_env env, napi_callback_info info) {
  size_t argc = 0;
  napi_value u = Args(env, info, &argc, nullptr);
  DQ::SetTrackerApi(&g_tracker);
  DQ::SetPoseBackendSource([] { return &g_pose; });
  auto flash = std::make_shared<bridge_test::FakeFlash::Record>();
  flash->finishEveryPush = true;
  DQ::SetFlashBackendFactory([flash] { return std::unique_ptr<DQ::FlashBackend>(new bridge_test::FakeFlash(flash)); });
  auto video = std::make_shared<bridge_test::FakeRecorder::Record>();
  DQ::SetVideoRecorderFactory([video](int w, int h) {
    return std::unique_ptr<DQ::VideoRecorder>(new bridge_test::FakeRecorder(video, w, h));
  });
  g_tracker.answer(bridge_test::TrackAnswer{0, {bridge_test::GoodFace()}});
  return u;
}

// _face(kind): "good", "none", "fail" or "moved" for the following frames.
napi_value Face(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  napi_value u = Args(env, info, &argc, argv);
  const std::string kind = argc >= 1 ? Text(env, argv[0]) : std::string();
  bridge_test::TrackAnswer a;
  if (kind == "good" || kind == "moved") {
    zv_tracked_face_t_liveness f = bridge_test::GoodFace();
    if (kind == "moved") f.rect.x = 300;
    a.faces.push_back(f);
  } else if (kind == "fail") {
    a.rc = -111;
  }
  g_tracker.answer(a);
  return u;
}

// _scriptAction(): the next two action frames: blink asked for, then passed.
napi_value ScriptAction(napi_env env, napi_callback_info info) {
  size_t argc = 0;
  napi_value u = Args(env, info, &argc, nullptr);
  PoseDetectData ask;
  ask.currentActionType = 1;
  g_pose.script.push_back(ask);
  g_pose.script.push_back(bridge_test::ActionDone(1));
  return u;
}

// _callOnLogs(level, domain, tag, message): one line from a native thread.
napi_value CallOnLogs(napi_env env, napi_callback_info info) {
  size_t argc = 4;
  napi_value argv[4];
  napi_value u = Args(env, info, &argc, argv);
  if (argc < 4) return u;
  const int32_t level = Int(env, argv[0]);
  const uint32_t domain = static_cast<uint32_t>(Int(env, argv[1]));
  static std::string tag;  // log tags are long-lived texts
  tag = Text(env, argv[2]);
  const std::string message = Text(env, argv[3]);
  std::thread([&] { callOnLogs(static_cast<LogLevel>(level), domain, tag.c_str(), "%{public}s|%d", message.c_str(), 7); })
      .join();
  return u;
}

// _inform(type, payload): one event from a native thread.
napi_value Inform(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  napi_value u = Args(env, info, &argc, argv);
  if (argc < 2) return u;
  const int32_t type = Int(env, argv[0]);
  const std::string payload = Text(env, argv[1]);
  std::thread([&] { FaceTipsCallback::inform(static_cast<InnerCallbackType>(type), payload); }).join();
  return u;
}

}  // namespace

extern "C" void VistrelAddTestingExports(napi_env env, napi_value exports) {
  napi_property_descriptor desc[] = {
      {"_scripted", nullptr, Scripted, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"_face", nullptr, Face, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"_scriptAction", nullptr, ScriptAction, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"_callOnLogs", nullptr, CallOnLogs, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"_inform", nullptr, Inform, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  napi_define_properties(env, exports, sizeof(desc) / sizeof(desc[0]), desc);
}
