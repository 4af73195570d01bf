// The face detector: plain exported functions over an opaque handle. A two-net
// cascade over a scale pyramid finds face boxes in one image (formats 0, 1, 4-7
// of zv_image_t). The tracker is its caller; one handle must not be used by two
// threads at once.
//
// Results: 0; -99 null handle; -111 image without pixels; -110 format it cannot
// read; -1 no pyramid level can be searched, or a network, crop or resize step
// failed; create: -10/-12 missing/empty file (plain), the reader's code (IO; -1
// without a reader), an engine status code when a network cannot be built.
#pragma once

#include <cstdint>

#include "tracking/face_tracker_api.h"

struct DetectorParam {
  int32_t min_face_size;       // 34; 0 or less selects 34
  int32_t max_face_size;       // 9999999
  int32_t largest_face_first;  // 0: all scales; otherwise coarsest level first
  bool keep_raw_boxes;         // true; false trims and squares the boxes
  float score_threshold;       // 0.9: second-network and final score cut
};

extern "C" {

const char* Zv_face_detector_get_version_liveness();
int Zv_face_detector_create_handle_liveness(void** handle, const char* model_dir,
                                            const char* config_name);
int Zv_face_detector_create_handle_io_liveness(void** handle, const char* model_dir,
                                               const char* config_name, IO* io);
int Zv_face_detector_get_default_param_liveness(void* handle, DetectorParam* param);
// On 0: a new array (also for no face) to give back with
// Zv_face_detector_release_rects_liveness; otherwise null and count 0.
int Zv_face_detector_detect_liveness(void* handle, const zv_image_t* image,
                                     const DetectorParam* param, zv_rect_t** rects, int* count);
void Zv_face_detector_release_rects_liveness(zv_rect_t* rects);
void Zv_face_detector_destroy_handle_liveness(void* handle);

}  // extern "C"
