// The exported tracker functions except the two create functions (which bind the
// real detector and alignment), and the creation steps they share.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tracking/logger.h"
#include "tracking/model_config.h"
#include "tracking/tracker_core.h"

namespace vistrel {
namespace tracking {

namespace {

std::mutex& TrackerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

namespace {

int CreateTrackerHandleLocked(void** handle, const char* model_dir, const char* config_name,
                              IO* io, bool use_io, const char* caller,
                              const BackendFactory& factory) {
  if (handle == nullptr || model_dir == nullptr || config_name == nullptr) return -1;
  if (use_io && io == nullptr) return -1;  // never read through a missing reader
  ModelConfig config;
  const int loaded = use_io ? LoadModelConfig(model_dir, config_name, config, io)
                            : LoadModelConfig(model_dir, config_name, config);
  if (loaded < 0) return loaded;
  const std::string dir(model_dir);
  const std::string detect_dir = dir + "/" + ConfigValue(config, "detect_path");
  const std::string align_dir = dir + "/" + ConfigValue(config, "align_path");

  std::unique_ptr<TrackerHandle> tracker(new TrackerHandle);
  tracker->output_point_num = std::atoi(ConfigValue(config, "output_point_num").c_str());
  // Records hold 130 points: any other count would make every frame's output
  // meaningless, so such a configuration is refused at creation.
  if (tracker->output_point_num != 130) {
    logger(0, 50, "%s(): output_point_num must be 130", caller);
    return -1;
  }
  const int made = factory(detect_dir, ConfigValue(config, "detect_cfg"), align_dir,
                           ConfigValue(config, "align_cfg"), use_io ? io : nullptr, caller,
                           &tracker->backend);
  if (made != 0) return made;
  if (tracker->backend == nullptr) return -1;
  tracker->param = DefaultTrackerParam(*tracker->backend);
  *handle = tracker.release();
  return 0;
}

}  // namespace

int CreateTrackerHandle(void** handle, const char* model_dir, const char* config_name, IO* io,
                        bool use_io, const char* caller, const BackendFactory& factory) {
  std::lock_guard<std::mutex> lock(TrackerMutex());
  // Nothing is handed out then, and the partly built tracker is freed.
  return FailOnAllocationFailure([&] {
    return CreateTrackerHandleLocked(handle, model_dir, config_name, io, use_io, caller, factory);
  });
}

}  // namespace tracking
}  // namespace vistrel

using vistrel::tracking::TrackerHandle;
using vistrel::tracking::TrackerMutex;

extern "C" {

const char* Zv_face_tracker_get_version_liveness() {
  std::lock_guard<std::mutex> lock(TrackerMutex());
  return "";
}

int Zv_face_tracker_get_param_liveness(void* handle, TrackerParam* param) {
  if (handle == nullptr) return -99;
  if (param == nullptr) return -1;
  *param = vistrel::tracking::DefaultTrackerParam(*static_cast<TrackerHandle*>(handle)->backend);
  return 0;
}

int Zv_face_tracker_set_param_liveness(void* handle, const TrackerParam* param) {
  std::lock_guard<std::mutex> lock(TrackerMutex());
  if (handle == nullptr) return -99;
  if (param == nullptr) return -1;
  TrackerParam copy = *param;
  // Only the lowest bit of the flag counts; read the byte, not the bool.
  unsigned char flag;
  std::memcpy(&flag, &param->keep_raw_boxes, 1);
  copy.keep_raw_boxes = (flag & 1) != 0;
  static_cast<TrackerHandle*>(handle)->param = copy;
  return 0;
}

int Zv_face_tracker_track_liveness(void* handle, const zv_image_t* image,
                                   zv_tracked_face_t_liveness** faces, int* face_count) {
  std::lock_guard<std::mutex> lock(TrackerMutex());
  if (handle == nullptr) return -99;
  if (image == nullptr || image->data == nullptr || (image->format != 0 && image->format != 1)) {
    return -110;
  }
  if (faces == nullptr || face_count == nullptr) return -1;
  return vistrel::tracking::TrackFrame(*static_cast<TrackerHandle*>(handle), *image, faces,
                                       face_count);
}

void Zv_face_tracker_release_tracked_faces_liveness(zv_tracked_face_t_liveness* faces) {
  std::lock_guard<std::mutex> lock(TrackerMutex());
  std::free(faces);
}

int Zv_face_tracker_reset_liveness(void* handle) {
  std::lock_guard<std::mutex> lock(TrackerMutex());
  if (handle == nullptr) return -99;
  auto* t = static_cast<TrackerHandle*>(handle);
  t->frames_since_detection = 0;
  t->frame_counter = 0;
  t->next_id = 0;
  // Ids count from 0 again: a new face must not meet the alignment state of an
  // earlier face that had its id.
  for (const auto& face : t->faces) t->backend->Forget(static_cast<int32_t>(face.id));
  t->faces.clear();
  return 0;
}

void Zv_face_tracker_destroy_handle_liveness(void* handle) {
  std::lock_guard<std::mutex> lock(TrackerMutex());
  delete static_cast<TrackerHandle*>(handle);
}

}  // extern "C"
