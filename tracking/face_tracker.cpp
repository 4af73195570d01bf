// The two exported tracker create functions: they bind the tracker's frame logic
// to the real detector and alignment.
#include "tracking/logger.h"
#include "tracking/tracker_core.h"

namespace vistrel {
namespace tracking {

namespace {

// Owns a detector and an alignment handle.
class HandleBackend : public TrackerBackend {
 public:
  // Frees only the handles that were created, so when the alignment fails to build, MakeBackend
  // dropping the backend still releases the detector.
  ~HandleBackend() override {
    if (detector_) Zv_face_detector_destroy_handle_liveness(detector_);
    if (alignment_) Zv_face_alignment_tiny_destroy_handle_liveness(alignment_);
  }
  void DefaultParam(DetectorParam* param) override {
    // The detector's result code is discarded.
    Zv_face_detector_get_default_param_liveness(detector_, param);
  }
  int Detect(const zv_image_t& image, const DetectorParam& param,
             std::vector<zv_rect_t>* rects) override {
    // The descriptor is copied but the pixels it points to are not; found and count matter only on
    // success.
    zv_rect_t* found = nullptr;
    int count = 0;
    const zv_image_t copy = image;
    const int result = Zv_face_detector_detect_liveness(detector_, &copy, &param, &found, &count);
    // On failure rects is left as it was.
    if (result != 0) return result;
    // On success the detector hands over a new array even for zero faces, so it is copied into the
    // vector and then given back.
    rects->assign(found, found + count);
    Zv_face_detector_release_rects_liveness(found);
    return 0;
  }
  int Track(const zv_image_t& image, int face_id, zv_rect_t rect, FaceShape* shape) override {
    const zv_image_t copy = image;
    return Zv_face_alignment_tiny_track_liveness(alignment_, &copy, face_id, rect, shape);
  }
  void Forget(int face_id) override { DropAlignmentState(alignment_, face_id); }

  // Both stay null until MakeBackend fills them, which the destructor relies on to skip handles
  // never created.
  void* detector_ = nullptr;
  void* alignment_ = nullptr;
};

// Builds the detector first, then the alignment, using the reader form when io is non-null; on any
// failure it logs with the caller's name, returns that code unchanged and leaves *out untouched.
int MakeBackend(const std::string& detect_dir, const std::string& detect_cfg,
                const std::string& align_dir, const std::string& align_cfg, IO* io,
                const char* caller, std::unique_ptr<TrackerBackend>* out) {
  std::unique_ptr<HandleBackend> backend(new HandleBackend);
  int result = io ? Zv_face_detector_create_handle_io_liveness(&backend->detector_, detect_dir.c_str(),
                                                               detect_cfg.c_str(), io)
                  : Zv_face_detector_create_handle_liveness(&backend->detector_, detect_dir.c_str(),
                                                            detect_cfg.c_str());
  if (result != 0) {
    logger(0, 50, "%s(): zv_face_detector_create_handle error : %d", caller, result);
    return result;
  }
  result = io ? Zv_face_alignment_tiny_create_handle_io_liveness(&backend->alignment_, align_dir.c_str(),
                                                                 align_cfg.c_str(), io)
              : Zv_face_alignment_tiny_create_handle_liveness(&backend->alignment_, align_dir.c_str(),
                                                              align_cfg.c_str());
  if (result != 0) {
    logger(0, 50, "%s(): zv_face_alignment_tiny_create_handle error : %d", caller, result);
    return result;
  }
  *out = std::move(backend);
  return 0;
}

}  // namespace

}  // namespace tracking
}  // namespace vistrel

extern "C" {

// Plain-file form: no reader, false, its own name for log lines, and MakeBackend as the factory
// for the detector and alignment pair.
int Zv_face_tracker_create_handle_liveness(void** handle, const char* model_dir,
                                           const char* config_name) {
  return vistrel::tracking::CreateTrackerHandle(handle, model_dir, config_name, nullptr, false,
                                                "Zv_face_tracker_create_handle_liveness",
                                                vistrel::tracking::MakeBackend);
}

// Reader form: the same call with io and true in place of null and false.
int Zv_face_tracker_create_handle_io_liveness(void** handle, const char* model_dir,
                                              const char* config_name, IO* io) {
  return vistrel::tracking::CreateTrackerHandle(handle, model_dir, config_name, io, true,
                                                "Zv_face_tracker_create_handle_io_liveness",
                                                vistrel::tracking::MakeBackend);
}

}  // extern "C"
