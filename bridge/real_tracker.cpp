// The tracker wrapper's binding to the exported tracking functions.
#include "bridge/tracker_api.h"

namespace DQ {
namespace {

// Each method passes its arguments unchanged to one exported tracking function and returns that
// function's result.
class RealTracker final : public TrackerApi {
 public:
  int createHandle(void** handle, const char* modelDir, const char* configName, IO* reader) override {
    return Zv_face_tracker_create_handle_io_liveness(handle, modelDir, configName, reader);
  }
  int createHandleFromFiles(void** handle, const char* modelDir, const char* configName) override {
    return Zv_face_tracker_create_handle_liveness(handle, modelDir, configName);
  }
  int getParam(void* handle, TrackerParam* param) override { return Zv_face_tracker_get_param_liveness(handle, param); }
  int setParam(void* handle, const TrackerParam* param) override {
    return Zv_face_tracker_set_param_liveness(handle, param);
  }
  int track(void* handle, const zv_image_t* image, zv_tracked_face_t_liveness** faces, int* count) override {
    return Zv_face_tracker_track_liveness(handle, image, faces, count);
  }
  void releaseTrackedFaces(zv_tracked_face_t_liveness* faces) override {
    Zv_face_tracker_release_tracked_faces_liveness(faces);
  }
  void destroyHandle(void* handle) override { Zv_face_tracker_destroy_handle_liveness(handle); }
  const char* version() override { return Zv_face_tracker_get_version_liveness(); }
};

// The single instance has static storage, so the pointer handed out by BindRealTracker stays valid
// for the whole program.
RealTracker g_real;

}  // namespace

// Hands the static instance to SetTrackerApi, so calls through the wrapper then reach the exported
// tracking functions.
void BindRealTracker() { SetTrackerApi(&g_real); }

}  // namespace DQ
