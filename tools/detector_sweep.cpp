/*
 * Builds one synthetic 480 x 640 frame per case and runs it once through either the face tracker
 * or the face detector of a model folder, summing the result up as an Outcome. Places() lists
 * fifteen positions as fractions, and FaceAt turns a width and a position into a face that stays
 * wholly inside the picture. CaseFrame draws that face, or an empty scene, or overwrites the frame
 * with noise. TrackOnce and DetectOnce each create their own handle and destroy it before
 * returning, so no state carries from one case to the next.
 */
#include "tools/detector_sweep.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tracking/face_detector_api.h"
#include "tracking/face_tracker_api.h"

namespace vistrel {
namespace sweep {

const std::vector<Place>& Places() {
  // Three columns by five rows, listed top row first; the caller groups marks by kPlaceColumns, so
  // the order and the count of three per row must match it.
  static const std::vector<Place> places = {
      {"top left", 0.f, 0.f},      {"top", 0.5f, 0.f},      {"top right", 1.f, 0.f},
      {"upper left", 0.f, 0.25f},  {"upper", 0.5f, 0.25f},  {"upper right", 1.f, 0.25f},
      {"left", 0.f, 0.5f},         {"centre", 0.5f, 0.5f},  {"right", 1.f, 0.5f},
      {"lower left", 0.f, 0.75f},  {"lower", 0.5f, 0.75f},  {"lower right", 1.f, 0.75f},
      {"bottom left", 0.f, 1.f},   {"bottom", 0.5f, 1.f},   {"bottom right", 1.f, 1.f}};
  return places;
}

// Example: width 100 gives height 125, left 49, right 431, top 36 and bottom 582.75, so "centre"
// (0.5, 0.5) lands at (240, 309.375). The room shrinks as the width grows.
synth::FaceParams FaceAt(float width, const Place& place) {
  synth::FaceParams p;
  p.width = width;
  p.height = 1.25f * width;
  // The drawn face reaches 0.48 x width to either side of the centre, 0.28 x
  // height above it and 0.45 x height below it; one pixel more keeps it inside.
  const float left = 0.48f * width + 1.f, right = kCols - 0.48f * width - 1.f;
  const float top = 0.28f * p.height + 1.f, bottom = kRows - 0.45f * p.height - 1.f;
  p.cx = left + (right - left) * place.fx;
  p.cy = top + (bottom - top) * place.fy;
  return p;
}

namespace {

// The frame of a case: the face drawn in the picture, or the empty scene, or noise.
synth::Frame CaseFrame(const synth::FaceParams* face, bool noise) {
  // A face centred far outside the picture, so makeFrame draws the scene without any face in view.
  const synth::FaceParams away{-1000.f, -1000.f, 10.f, 10.f};
  synth::Frame frame = synth::makeFrame(face ? *face : away, kCols, kRows);
  if (noise) {
    // The generator uses a fixed seed, so every noise frame is identical. Each of the three bytes
    // per pixel takes the top 8 bits of the state.
    uint32_t state = 12345;
    for (int y = 0; y < frame.image.rows; ++y) {
      for (int x = 0; x < 3 * frame.image.cols; ++x) {
        state = state * 1664525u + 1013904223u;
        frame.image.ptr(y)[x] = static_cast<uint8_t>(state >> 24);
      }
    }
  }
  return frame;
}

// The overlap on each axis is clamped at 0 for boxes that do not touch, and the union is the sum
// of the two areas minus the intersection.
float IoU(const zv_rect_t& r, const zv_tinycv::Rect_<int>& t) {
  const float ix = float(std::max(0, std::min(r.x + r.width, t.x + t.width) - std::max(r.x, t.x)));
  const float iy = float(std::max(0, std::min(r.y + r.height, t.y + t.height) - std::max(r.y, t.y)));
  return ix * iy / (float(r.width) * r.height + float(t.width) * t.height - ix * iy);
}

}  // namespace

Outcome TrackOnce(const std::string& folder, const synth::FaceParams* face, bool noise,
                  bool largest_first) {
  Outcome out;
  void* tracker = nullptr;
  out.code = Zv_face_tracker_create_handle_liveness(&tracker, folder.c_str(), "zv_model_config.ini");
  // If the handle cannot be created, the error code is returned with faces 0 and located false.
  if (out.code != 0) return out;
  TrackerParam param{};
  // The current settings are read first so that the fields not overwritten below keep the
  // tracker's own values.
  Zv_face_tracker_get_param_liveness(tracker, &param);
  param.min_face_size = 40;
  param.largest_face_first = largest_first ? 1 : 0;
  param.detect_interval_tracking = 5;
  param.detect_interval_none = 0;
  Zv_face_tracker_set_param_liveness(tracker, &param);
  synth::Frame frame = CaseFrame(face, noise);
  zv_image_t input{frame.image.data, frame.image.cols, frame.image.rows, 0};
  zv_tracked_face_t_liveness* faces = nullptr;
  int count = 0;
  out.code = Zv_face_tracker_track_liveness(tracker, &input, &faces, &count);
  if (out.code == 0) {
    out.faces = count;
    const auto& t = frame.faceRect;
    // When face is null there is nothing to locate, so the loop is skipped and only the count is
    // reported. located becomes true if any returned face passes.
    for (int i = 0; face != nullptr && i < count; ++i) {
      const zv_rect_t& r = faces[i].rect;
      // Example: a drawn face 100 wide gives dx 10. The box must start left of t.x + 10, end right
      // of t.x + 90, keep its centre within 15 of the drawn centre, and be narrower than 200.
      const float dx = 0.1f * t.width, dy = 0.1f * t.height;
      const float centre = r.x + 0.5f * r.width - t.x - 0.5f * t.width;
      out.located = out.located || (r.x < t.x + dx && r.x + r.width > t.x + t.width - dx &&
                                    std::abs(centre) < 1.5f * dx && r.width < 2 * t.width &&
                                    std::abs(r.y + r.height - t.y - t.height) < dy);
    }
    // The result array is released only when the call succeeded, since faces is filled only then.
    Zv_face_tracker_release_tracked_faces_liveness(faces);
  }
  Zv_face_tracker_destroy_handle_liveness(tracker);
  return out;
}

Outcome DetectOnce(const std::string& folder, const synth::FaceParams* face, bool noise,
                   bool largest_first) {
  Outcome out;
  void* detector = nullptr;
  // The detector reads its own files from the "detect" subfolder, not from the folder itself.
  out.code = Zv_face_detector_create_handle_liveness(&detector, (folder + "/detect").c_str(), "detect.ini");
  if (out.code != 0) return out;
  synth::Frame frame = CaseFrame(face, noise);
  zv_image_t input{frame.image.data, frame.image.cols, frame.image.rows, 0};
  // The aggregate is filled by position; its third field carries the largest-first choice.
  const DetectorParam param{40, 9999999, largest_first ? 1 : 0, true, 0.9f};
  zv_rect_t* rects = nullptr;
  int count = 0;
  out.code = Zv_face_detector_detect_liveness(detector, &input, &param, &rects, &count);
  if (out.code == 0) {
    out.faces = count;
    for (int i = 0; face != nullptr && i < count; ++i) out.located = out.located || IoU(rects[i], frame.faceRect) > 0.5f;
    Zv_face_detector_release_rects_liveness(rects);
  }
  Zv_face_detector_destroy_handle_liveness(detector);
  return out;
}

}  // namespace sweep
}  // namespace vistrel
