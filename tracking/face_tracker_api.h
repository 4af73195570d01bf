// The face tracker as its host uses it: plain exported functions over an opaque
// handle, and the records they exchange. A host creates one tracker from a model
// folder, optionally sets its parameters, tracks one frame at a time, releases
// every result array and destroys the tracker last. Every function except
// Zv_face_tracker_get_param_liveness holds one process-wide tracker mutex.
//
// Result codes: 0 success; -99 null handle; -110 (track) null pixel pointer or a
// format other than 0 and 1; file codes of creation: -10 missing, -12 empty
// (plain files), -1 the reader cannot read a file or no reader was given; other
// non-zero codes of creation and tracking come from the detector, the alignment
// and the inference engine unchanged.
#pragma once

#include <cstdint>

#include "tracking/io.h"

// Image descriptor. Rows are contiguous. format: 0 three channels B, G, R; 1 three
// channels R, G, B; 2 gray; 4 and 5 the four-channel forms of 0 and 1; 6 NV21;
// 7 NV12. The tracker reads formats 0 and 1 only and never writes the pixels.
struct zv_image_t {
  unsigned char* data;
  int32_t width;
  int32_t height;
  int32_t format;
};

struct zv_rect_t {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Tracker parameters; the first five fields are the detector's.
struct TrackerParam {
  int32_t min_face_size;             // 34
  int32_t max_face_size;             // 9999999
  int32_t largest_face_first;        // 0
  bool keep_raw_boxes;               // true
  float score_threshold;             // 0.9
  int32_t detect_interval_tracking;  // 6; -1: never while a face is tracked
  int32_t detect_interval_none;      // 0
};
static_assert(sizeof(TrackerParam) == 28, "TrackerParam crosses the module boundary");

// One tracked face of a result array (3112 bytes, no padding).
struct zv_tracked_face_t_liveness {
  int32_t point_count;        // 130
  float points[256][2];       // image pixels; entries 0-129 written
  float point_values[256];    // per-point visibility score in [0, 1]
  zv_rect_t rect;             // bounding box of the output points
  int32_t frame_id;           // frames tracked since creation or reset
  int32_t face_id;            // stable while the face is followed
  float pitch;                // degrees
  float yaw;
  float roll;
};
static_assert(sizeof(zv_tracked_face_t_liveness) == 3112, "tracked face record size");

extern "C" {

// The empty text.
const char* Zv_face_tracker_get_version_liveness();
// Reads model_dir "/" config_name and the detector and alignment it names, from
// plain files (first form) or through `io` (second form; null: -1, nothing read).
// On success writes the new handle to *handle; otherwise leaves it alone.
int Zv_face_tracker_create_handle_liveness(void** handle, const char* model_dir,
                                           const char* config_name);
int Zv_face_tracker_create_handle_io_liveness(void** handle, const char* model_dir,
                                              const char* config_name, IO* io);
// Writes the default parameters (not the ones last set). Takes no lock.
int Zv_face_tracker_get_param_liveness(void* handle, TrackerParam* param);
int Zv_face_tracker_set_param_liveness(void* handle, const TrackerParam* param);
// On 0 writes a new array (null when no face is tracked) and its length; the
// array is given back with Zv_face_tracker_release_tracked_faces_liveness.
// A failing call writes neither.
int Zv_face_tracker_track_liveness(void* handle, const zv_image_t* image,
                                   zv_tracked_face_t_liveness** faces, int* face_count);
void Zv_face_tracker_release_tracked_faces_liveness(zv_tracked_face_t_liveness* faces);
int Zv_face_tracker_reset_liveness(void* handle);
// A null handle is ignored.
void Zv_face_tracker_destroy_handle_liveness(void* handle);

}  // extern "C"
