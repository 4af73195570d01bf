// The face tracker as the bridge uses it: the records of the exported tracking
// functions and a small interface over those functions, so that the tracker
// wrapper can be bound to the real tracker or, in tests, to a scripted one.
//
// The records mirror the tracker's exported ones field for field; once the
// tracker's own header is in the tree, these definitions give way to it.
#pragma once

#include <cstdint>

struct zv_image_t {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int format = 0;  // 0 and 1 three channels (B, G, R), 2 gray, 4/5 four channels, 6 NV21, 7 NV12
};

struct zv_rect_t {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct zv_tracked_face_t_liveness {
  int point_count = 0;
  float points[256][2] = {};
  float point_values[256] = {};
  zv_rect_t face_rect;
  int frame_counter = 0;
  int face_id = 0;
  float pitch = 0.f;
  float yaw = 0.f;
  float roll = 0.f;
};

struct TrackerParam {
  int32_t min_face_size = 34;
  int32_t max_face_size = 9999999;
  int32_t largest_face_first = 0;
  bool keep_raw_boxes = true;
  float score_threshold = 0.9f;
  int32_t detect_interval_tracking = 6;
  int32_t detect_interval_none = 0;
};

namespace DQ {

// Where the model folder is read from: a folder on disk holding the app's raw
// files, or empty when the app never handed over its resource manager.
struct ModelSource {
  const char* rawFileRoot = nullptr;
};

// The exported tracking functions, one virtual per function. Return values and
// ownership as the tracker defines them: 0 success; track hands out an array that
// only releaseTrackedFaces frees.
class TrackerApi {
 public:
  virtual ~TrackerApi() = default;
  virtual int createHandle(void** handle, const char* modelDir, const char* configName,
                           const ModelSource& source) = 0;
  virtual int getParam(void* handle, TrackerParam* param) = 0;
  virtual int setParam(void* handle, const TrackerParam* param) = 0;
  virtual int track(void* handle, const zv_image_t* image, zv_tracked_face_t_liveness** faces,
                    int* count) = 0;
  virtual void releaseTrackedFaces(zv_tracked_face_t_liveness* faces) = 0;
  virtual void destroyHandle(void* handle) = 0;
  virtual const char* version() = 0;
};

// The tracker the bridge binds wrappers to. Until a real tracker is bound, the
// default answers every creation with -1 (nothing can be read), so wrappers
// stay without handle and every frame counts as a failed tracking call.
TrackerApi* CurrentTrackerApi();
// Installs api for wrappers created from now on; null restores the default.
void SetTrackerApi(TrackerApi* api);

}  // namespace DQ
