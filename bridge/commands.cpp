#include "bridge/commands.h"

#include <memory>
#include <mutex>
#include <vector>

#include "bridge/face_detect.h"
#include "bridge/resources.h"
#include "bridge/tracker_wrapper.h"
#include "bridge/video_recorder.h"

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
  const std::string root = RawFileRoot();
  ModelSource source;
  source.rawFileRoot = root.empty() ? nullptr : root.c_str();
  const int status = fresh->initZvTracker(kModelFolder, kModelConfig, source);
  DqZvFaceTrackerManager* earlier = g_manager;
  g_manager = fresh.release();
  std::shared_ptr<FaceDetect> controller = FaceDetectManager::getInstance();
  // Between frames: after this the worker no longer reads the earlier wrapper.
  controller->setZvFaceTracker(g_manager);
  DestroyWrapper(earlier);
  if (hasParams) controller->setTrackerParam(params);
  return status;
}

int InitZvLiveness(const std::string& params) {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  std::shared_ptr<FaceDetect> controller = FaceDetectManager::getInstance();
  controller->setZvFaceTracker(g_manager);
  controller->setTrackerParam(params);
  return 0;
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
