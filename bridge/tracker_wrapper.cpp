/*
 * Binds tracker wrappers to the installed tracker API, or to NoTracker when none is installed.
 * SetTrackerApi publishes the API through an atomic pointer, and each DqZvFaceTrackerManager reads
 * it only once, at construction. The manager then checks its own handle before each call, so calls
 * made without a successful creation return -1 and never reach the API.
 */
#include "bridge/tracker_wrapper.h"

#include <atomic>

namespace DQ {
namespace {

// No tracker in the build: nothing can be created, so no handle ever exists and
// the wrapper answers for itself.
class NoTracker final : public TrackerApi {
 public:
  // Creation always fails, so a manager bound here never gets a handle; the -99 and -110 codes
  // below are returned only when a non-null handle is passed straight in.
  int createHandle(void**, const char*, const char*, IO*) override { return -1; }
  int getParam(void* h, TrackerParam* p) override {
    if (h == nullptr) return -99;
    *p = DefaultTrackerParam();
    return 0;
  }
  int setParam(void* h, const TrackerParam*) override { return h == nullptr ? -99 : 0; }
  int track(void* h, const zv_image_t*, zv_tracked_face_t_liveness**, int*) override {
    return h == nullptr ? -99 : -110;
  }
  void releaseTrackedFaces(zv_tracked_face_t_liveness*) override {}
  void destroyHandle(void*) override {}
  const char* version() override { return ""; }
};

NoTracker g_noTracker;
// Null means nothing is installed. The release store pairs with the acquire load, so an API set up
// before SetTrackerApi is fully visible to the thread that reads it.
std::atomic<TrackerApi*> g_api{nullptr};

}  // namespace

int TrackerApi::createHandleFromFiles(void** handle, const char* modelDir, const char* configName) {
  // The plain-file reader lives on the stack only for the duration of this creation call.
  FileIO files;
  return createHandle(handle, modelDir, configName, &files);
}

TrackerParam DefaultTrackerParam() {
  TrackerParam p;
  p.min_face_size = 34;
  p.max_face_size = 9999999;
  p.largest_face_first = 0;
  p.keep_raw_boxes = true;
  p.score_threshold = 0.9f;
  p.detect_interval_tracking = 6;
  p.detect_interval_none = 0;
  return p;
}

TrackerApi* CurrentTrackerApi() {
  TrackerApi* api = g_api.load(std::memory_order_acquire);
  return api != nullptr ? api : &g_noTracker;
}

void SetTrackerApi(TrackerApi* api) { g_api.store(api, std::memory_order_release); }

}  // namespace DQ

// The API is read once here; a later SetTrackerApi does not affect managers that already exist.
DqZvFaceTrackerManager::DqZvFaceTrackerManager() : api_(DQ::CurrentTrackerApi()) {}

int DqZvFaceTrackerManager::initZvTracker(const char* modelDir, const char* configName, IO* reader) {
  // Without the app's resource manager there is no reader: the creation fails as
  // an unreadable configuration file does.
  if (reader == nullptr || modelDir == nullptr || configName == nullptr) return -1;
  return api_->createHandle(&trackerHandle, modelDir, configName, reader);
}

int DqZvFaceTrackerManager::initZvTracker(const char* modelDir, const char* configName) {
  if (modelDir == nullptr || configName == nullptr) return -1;
  return api_->createHandleFromFiles(&trackerHandle, modelDir, configName);
}

int DqZvFaceTrackerManager::setParam(int /*unused*/) {
  if (trackerHandle == nullptr) return -1;
  // Filled with the defaults first; if getParam fails, its status is returned and nothing is
  // written.
  TrackerParam param = DQ::DefaultTrackerParam();
  const int rc = api_->getParam(trackerHandle, &param);
  if (rc != 0) return rc;
  // Only these four fields are changed; the others, such as max_face_size, keep the values the
  // tracker reported.
  param.min_face_size = 40;
  param.largest_face_first = 1;
  param.detect_interval_tracking = 5;
  param.detect_interval_none = 5;
  return api_->setParam(trackerHandle, &param);
}

int DqZvFaceTrackerManager::track(zv_image_t image, zv_tracked_face_t_liveness** faces, int* count) {
  if (trackerHandle == nullptr) return -1;
  // The address given is that of the by-value copy, so it is valid only for the duration of this
  // call.
  return api_->track(trackerHandle, &image, faces, count);
}

void DqZvFaceTrackerManager::releaseTrackedFaces(zv_tracked_face_t_liveness* faces) {
  // A null array is skipped without calling the tracker.
  if (faces != nullptr) api_->releaseTrackedFaces(faces);
}

int DqZvFaceTrackerManager::destroy() {
  if (trackerHandle == nullptr) return 0;
  api_->destroyHandle(trackerHandle);
  // Cleared so that a second destroy does nothing and later calls to track return -1.
  trackerHandle = nullptr;
  return 0;
}

const char* DqZvFaceTrackerManager::getTrackerVersion() { return api_->version(); }
