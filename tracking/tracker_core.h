// The tracker's frame logic behind the exported tracker functions: detection by
// interval, matching detections to followed faces by overlap, stable ids,
// duplicate removal, alignment by id, head pose and the result records. The
// detector and the alignment are reached through a backend so that the logic can
// be run on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tracking/face_alignment_api.h"
#include "tracking/face_detector_api.h"
#include "tracking/face_tracker_api.h"
#include "tracking/head_pose.h"

namespace vistrel {
namespace tracking {

class TrackerBackend {
 public:
  virtual ~TrackerBackend() = default;
  virtual void DefaultParam(DetectorParam* param) = 0;
  // 0 and the rectangles in the detector's order, or the detector's error.
  virtual int Detect(const zv_image_t& image, const DetectorParam& param,
                     std::vector<zv_rect_t>* rects) = 0;
  // 0 (shape filled), -10000 (face lost) or an error.
  virtual int Track(const zv_image_t& image, int face_id, zv_rect_t rect, FaceShape* shape) = 0;
  // The tracker no longer follows this id (a duplicate removed, or a reset): the
  // alignment drops what it keeps for it.
  virtual void Forget(int face_id) = 0;
};

struct TrackedFace {
  int64_t id = 0;
  zv_rect_t rect{};
  FaceShape shape{};
  float pitch = 0.f, yaw = 0.f, roll = 0.f;
};

struct TrackerHandle {
  int64_t next_id = 0;
  TrackerParam param{};
  std::unique_ptr<TrackerBackend> backend;
  HeadPoseTables pose_tables;
  std::vector<TrackedFace> faces;
  int32_t frames_since_detection = 0;
  int64_t frame_counter = 0;
  int32_t output_point_num = 130;
  // Kept from one detection to the next: the detector's rectangles and the faces
  // they add.
  std::vector<zv_rect_t> detected;
  std::vector<TrackedFace> fresh;
};

// Defaults: the detector's five, then 6 and 0.
TrackerParam DefaultTrackerParam(TrackerBackend& backend);

// Overlap of two integer rectangles; touching rectangles give 0; a zero union is
// logged and replaced by 1e-5.
float rect_iou(const zv_rect_t& a, const zv_rect_t& b);

// Copies the 130 landmarks of `shape` in output order with their values and
// computes the box of the first `point_num` points (at most 256). Returns 0, or
// the negated sum of the group counts when they do not add up to 130 (nothing
// copied).
int get_output_points(const FaceShape& shape, int point_num, float points[256][2],
                      float values[256], zv_rect_t* rect);

// One frame for a handle whose arguments were checked: on 0 writes the result
// array (null for no face) and its count.
int TrackFrame(TrackerHandle& tracker, const zv_image_t& image,
               zv_tracked_face_t_liveness** faces, int* face_count);

}  // namespace tracking
}  // namespace vistrel

#include <functional>
#include <string>

namespace vistrel {
namespace tracking {

// Makes the detector and alignment of a tracker from their folders and
// configuration names (through `io` when it is not null); logs and returns the
// first failing creation's code.
using BackendFactory = std::function<int(const std::string& detect_dir,
                                         const std::string& detect_cfg,
                                         const std::string& align_dir,
                                         const std::string& align_cfg, IO* io,
                                         const char* caller,
                                         std::unique_ptr<TrackerBackend>* backend)>;

// The creation steps of both exported create functions, under the tracker mutex.
// `use_io`: read through `io` (a null reader then fails with -1).
int CreateTrackerHandle(void** handle, const char* model_dir, const char* config_name, IO* io,
                        bool use_io, const char* caller, const BackendFactory& factory);

}  // namespace tracking
}  // namespace vistrel
