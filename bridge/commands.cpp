#include "bridge/commands.h"

#include <memory>
#include <mutex>
#include <vector>

#include "bridge/face_detect.h"
#include "bridge/tracker_wrapper.h"
#include "bridge/video_recorder.h"
#include "tracking/io.h"

namespace DQ {
namespace {

std::mutex g_managerMutex;
DqZvFaceTrackerManager* g_manager = nullptr;

std::mutex g_recordMutex;
std::vector<uint8_t> g_origin;
int g_count = 0;
std::unique_ptr<VideoRecorder> g_testRecorder;

constexpr size_t kTestFrameBytes = size_t(480) * 640 * 3 / 2;

void DestroyWrapper(DqZvFaceTrackerManager* m) {
  if (m == nullptr) return;
  m->destroy();
  delete m;
}

}  // namespace

int InitPelkoTracker(bool hasParams, const std::string& params) {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  std::unique_ptr<DqZvFaceTrackerManager> fresh(new DqZvFaceTrackerManager());
  // A reader of the app's raw files, or none when the app never handed over its
  // resource manager; the tracker reads every model file during the creation.
  IO::Builder builder;
  builder.set_type(1);
  std::unique_ptr<IO> reader = builder.build();
  const int status = fresh->initZvTracker(kModelFolder, kModelConfig, reader.get());
  reader.reset();
  DqZvFaceTrackerManager* earlier = g_manager;
  g_manager = fresh.release();
  std::shared_ptr<FaceDetect> controller = FaceDetectManager::getInstance();
  // Between frames: after this the worker no longer reads the earlier wrapper.
  controller->setZvFaceTracker(g_manager);
  DestroyWrapper(earlier);
  // A creation failure is reported first; else what the controller made of the parameters.
  const int paramStatus = hasParams ? controller->setTrackerParam(params) : 0;
  return status != 0 ? status : paramStatus;
}

int InitZvLiveness(const std::string& params) {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  std::shared_ptr<FaceDetect> controller = FaceDetectManager::getInstance();
  controller->setZvFaceTracker(g_manager);
  return controller->setTrackerParam(params);
}

int UpdateFrame(const uint8_t* data, size_t length) {
  const int r = FaceDetectManager::getInstance()->detect(data, length, 640, 480);
  return r < 0 ? r : 0;
}

int UpdateFrameJson(const uint8_t* data, size_t length, const std::string& frameJson) {
  const int r = FaceDetectManager::getInstance()->detect(data, length, frameJson);
  return r < 0 ? r : 0;
}

int ReleaseZvLiveness() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  FaceDetectManager::releaseInstance();
  DestroyWrapper(g_manager);
  g_manager = nullptr;
  return 0;
}

bool TestAvRecord(const uint8_t* data, size_t length) {
  if (data == nullptr || length != kTestFrameBytes) return false;
  std::lock_guard<std::mutex> lock(g_recordMutex);
  // Frames after the twentieth would only pile up: the one recorder has its list.
  if (g_count >= 20) return true;
  g_origin.insert(g_origin.end(), data, data + length);
  g_count += 1;
  if (g_count == 20) {
    g_testRecorder = MakeVideoRecorder(480, 640);
    g_testRecorder->setFrameList(g_origin);
    g_testRecorder->initAVRecorder();
  }
  return true;
}

void ShutdownCommands() {
  ReleaseZvLiveness();
  std::lock_guard<std::mutex> lock(g_recordMutex);
  if (g_testRecorder) {
    g_testRecorder->stopAvRecorder();
    g_testRecorder->destroy();
    g_testRecorder.reset();
  }
}

}  // namespace DQ
