/*
 * Measures how steady the eye ratios of a tracked synthetic user are. Each frame moves the face
 * part of the way toward the user's target, renders an NV21 camera frame, turns it upright,
 * converts it to B, G, R and tracks it. The first `settle` frames only feed the tracker. After
 * them, each frame's two eye ratios go into their own EyeWindow, and the blink detector, which
 * keeps its state across frames, is asked about the same frame. The tracker handle is owned by a
 * unique_ptr, so it is destroyed on every return path.
 */
#include "tools/eye_steadiness.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "camera_frame.h"
#include "imaging/orientation.h"
#include "imaging/yuv.h"
#include "liveness/action/pose_liveness_detector.h"
#include "tracking/face_tracker_api.h"

namespace vistrel {
namespace eyes {

namespace {

// Where the blink rule looks for an open eye: the newest 8 ratios, steady (a
// population standard deviation below 0.04) over the largest and the two before it.
constexpr int kWindow = 30, kNewest = 8;
constexpr double kSteady = 0.04;

// A sliding window of kWindow ratios plus the full history of every pushed ratio. The window
// starts as zeros, so the first pushes are not steady: after a first push of 0.3 the last three
// values are 0, 0 and 0.3, whose spread of about 0.14 is above kSteady.
struct EyeWindow {
  std::deque<float> e = std::deque<float>(kWindow, 0.f);
  std::vector<float> all;
  double steady_drop = 0;

  void Push(float r) {
    e.pop_front();
    e.push_back(r);
    all.push_back(r);
    float mx = -1e10f;
    int m = 0;
    // The scan runs from the newest entry toward older ones and uses a strict >, so among equal
    // largest values the newest one wins. Since m is at least 22, m - 2 stays inside the window.
    for (int i = kWindow - 1; i >= kWindow - kNewest; --i) {
      if (e[static_cast<size_t>(i)] > mx) mx = e[static_cast<size_t>(i)], m = i;
    }
    double sum = 0, sq = 0;
    for (int j = m - 2; j <= m; ++j) sum += e[static_cast<size_t>(j)];
    for (int j = m - 2; j <= m; ++j) sq += (e[static_cast<size_t>(j)] - sum / 3) * (e[static_cast<size_t>(j)] - sum / 3);
    // Example: a window ending 0.30, 0.30, 0.30, 0.26 puts m on the second-to-last entry. Its
    // three values have spread 0, so the drop recorded is 0.30 - 0.26 = 0.04.
    if (std::sqrt(sq / 3) < kSteady) steady_drop = std::max(steady_drop, double(mx) - r);
  }
  EyeFigures Figures() const {
    EyeFigures f;
    // With no still frames measured, every figure stays 0.
    if (all.empty()) return f;
    double sum = 0;
    for (float r : all) sum += r;
    f.mean = sum / all.size();
    double sq = 0;
    for (float r : all) sq += (r - f.mean) * (r - f.mean);
    f.spread = std::sqrt(sq / all.size());
    f.low = *std::min_element(all.begin(), all.end());
    f.high = *std::max_element(all.begin(), all.end());
    f.steady_drop = steady_drop;
    return f;
  }
};

// The action check's 90-point shape of a tracked face.
std::vector<float> ActionShape(const zv_tracked_face_t_liveness& face) {
  return synth::actionShapeFromTracker(std::vector<float>(&face.points[0][0], &face.points[0][0] + 260));
}

}  // namespace

Steadiness MeasureStillUser(const std::string& folder, const StillUser& user, int settle, int still,
                            std::string* error) {
  Steadiness out;
  error->clear();
  void* tracker = nullptr;
  // On failure the error is set and the result goes back with tracked false and frames 0.
  if (Zv_face_tracker_create_handle_liveness(&tracker, folder.c_str(), "zv_model_config.ini") != 0) {
    *error = "cannot create a tracker from " + folder;
    return out;
  }
  std::unique_ptr<void, void (*)(void*)> owner(tracker, Zv_face_tracker_destroy_handle_liveness);
  // The host's settings.
  TrackerParam param{};
  Zv_face_tracker_get_param_liveness(tracker, &param);
  param.min_face_size = 40;
  param.largest_face_first = 1;
  param.detect_interval_tracking = 5;
  param.detect_interval_none = 5;
  Zv_face_tracker_set_param_liveness(tracker, &param);

  synth::CameraFace face;
  synth::FaceParams& p = face.params;
  // The face starts at the upper left and is eased toward the user's place and size.
  p.cx = 110.f, p.cy = 210.f, p.width = 150.f, p.height = 188.f;
  std::vector<uint8_t> nv21(synth::kCameraFrameBytes), upright(synth::kCameraFrameBytes);
  std::vector<uint8_t> bgr(static_cast<size_t>(synth::kUprightCols) * synth::kUprightRows * 3);
  EyeWindow first, second;
  pelko::PoseLivenessDetector blink(30, 5, 4, 0.15f, 0.2f, 1.0f, 5);
  out.tracked = true;
  for (int frame = 0; frame < settle + still; ++frame) {
    // Most of the way in a few hundred milliseconds, as the demo's user moves.
    const float k = 1.f - std::exp(-user.frame_ms / 150.f);
    p.cx += (user.cx - p.cx) * k;
    p.cy += (user.cy - p.cy) * k;
    p.width += (user.width - p.width) * k;
    p.height += (1.25f * user.width - p.height) * k;
    // at counts still frames from blink_at. Both eyes are drawn at 0.02 for blink_frames frames
    // from there, and at user.open otherwise.
    const int at = frame - settle - user.blink_at;
    p.leftEyeOpen = p.rightEyeOpen = user.blink_at >= 0 && at >= 0 && at < user.blink_frames ? 0.02f : user.open;
    synth::renderCameraFrame(face, nv21.data());
    kanna_rotate_yuv420sp(nv21.data(), synth::kCameraCols, synth::kCameraRows, upright.data(),
                          synth::kUprightCols, synth::kUprightRows, 7);
    GraphicsUtils::NV21ToBGR(upright.data(), bgr.data(), synth::kUprightCols, synth::kUprightRows);
    zv_image_t image{bgr.data(), synth::kUprightCols, synth::kUprightRows, 0};
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = 0;
    const int rc = Zv_face_tracker_track_liveness(tracker, &image, &faces, &count);
    const bool found = rc == 0 && count >= 1;
    std::vector<float> shape;
    // The shape is copied out before the results are released, since faces cannot be read after
    // release.
    if (found) shape = ActionShape(faces[0]);
    if (rc == 0) Zv_face_tracker_release_tracked_faces_liveness(faces);
    // Settle frames are tracked so the tracker builds up its state, but they are never measured.
    if (frame < settle) continue;
    if (!found) {
      // tracked was set true before the loop, so a single still frame without a face clears it.
      // That frame is left out of the ratios and the blink count.
      out.tracked = false;
      continue;
    }
    ++out.frames;
    const float l = pelko::PoseLivenessDetector::eyeRatio(shape, 16, 18, 20, 22);
    const float r = pelko::PoseLivenessDetector::eyeRatio(shape, 24, 26, 28, 30);
    first.Push(l);
    second.Push(r);
    // The action check's own blink detector, anything but -1 being a closing eye
    // found. It sees the head angles as 0: the tracked angles jitter with the
    // landmarks, and each jittering frame would clear its eye windows.
    zv_tinycv::BgrMat mat(synth::kUprightRows, synth::kUprightCols, bgr.data());
    if (blink.EyeMovement(shape, mat, 0.f, 0.f, 0.f) != -1) ++out.blinks;
  }
  out.first = first.Figures();
  out.second = second.Figures();
  return out;
}

}  // namespace eyes
}  // namespace vistrel
