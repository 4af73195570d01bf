// The landmark alignment: 130 landmarks with visibility scores per face, followed
// from frame to frame by face id. Plain exported functions over an opaque handle;
// one process-wide alignment mutex guards every handle (taken inside the
// tracker's mutex, never the other way round).
//
// Results: 0; -99 null handle; -111 image without pixels; -110 a format it cannot
// convert (3, 7 and others) or a shape of neither 130 nor 256 points; -1 threshold
// out of [0, 1], a network output of unexpected size or a shape size that differs
// from the face's history; -10000 the face is lost (its state is dropped).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tracking/face_tracker_api.h"

// Output of one alignment. The 130 landmarks stand at fixed slots: eyebrows 0-7
// and 16-23, eyes 32-39 and 56-63, nose 80-101, mouth 102-123, contour 174-214,
// forehead 215-221, eye centres 222-227; other slots are left as they were.
struct FaceShape {
  int32_t counts[7];       // {8, 8, 22, 22, 41, 7, 6}: eye, eyebrow, nose, mouth,
                           // contour, forehead, eye centres
  float points[256][2];    // image pixels
  float values[256];       // visibility score in [0, 1]
  float conf;              // face confidence in [0, 1]
  float vis;               // share of landmarks below the visibility threshold
};

extern "C" {

const char* Zv_face_alignment_tiny_get_version_liveness();
int Zv_face_alignment_tiny_create_handle_liveness(void** handle, const char* model_dir,
                                                  const char* config_name);
int Zv_face_alignment_tiny_create_handle_io_liveness(void** handle, const char* model_dir,
                                                     const char* config_name, IO* io);
void Zv_face_alignment_tiny_destroy_handle_liveness(void* handle);
int Zv_face_alignment_tiny_set_threshold_liveness(void* handle, float threshold);
int Zv_face_alignment_tiny_set_mode_liveness(void* handle, int mode);
int Zv_face_alignment_tiny_align_liveness(void* handle, const zv_image_t* image, zv_rect_t rect,
                                          FaceShape* shape);
int Zv_face_alignment_tiny_track_liveness(void* handle, const zv_image_t* image, int face_id,
                                          zv_rect_t rect, FaceShape* shape);
int Zv_face_alignment_tiny_reset_liveness(void* handle);
int Zv_face_alignment_tiny_get_face_shape_3d_liveness(void* handle, const FaceShape* shape,
                                                      bool flag, void* output, float a, float b,
                                                      float c);

}  // extern "C"

namespace vistrel {
namespace tracking {

// Drops the state of one face id (nothing when there is none), under the
// alignment mutex: the next call for that id is a first frame. For the tracker,
// when it stops following an id by other means than a loss.
void DropAlignmentState(void* handle, int face_id);
// The number of face ids with a state (0 for a null handle).
size_t AlignmentStateCount(void* handle);

}  // namespace tracking
}  // namespace vistrel
