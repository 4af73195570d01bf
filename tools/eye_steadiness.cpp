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

// The blink rule's limits (the action check's).
constexpr double kClosed = 0.15, kDropFactor = 1.9, kSmallDrop = 0.08, kLargeDrop = 0.25;
constexpr double kSteady = 0.04, kSumOpen = 0.99, kSumClosed = 0.22;
constexpr int kWindow = 30, kNewest = 8;

struct EyeWindow {
  std::deque<float> e = std::deque<float>(kWindow, 0.f);
  std::vector<float> all;
  double steady_drop = 0;

  void Push(float r) {
    e.pop_front();
    e.push_back(r);
    all.push_back(r);
  }
  // The blink rule on this eye after Push(cur): sets `kind` (0, 1 or 2) and
  // returns whether the eye is closing.
  bool Closing(float cur, int* kind) {
    const int n = static_cast<int>(e.size());
    float mx = -1e10f;
    int m = 0;
    for (int i = n - 1; i >= n - kNewest; --i) {
      if (e[static_cast<size_t>(i)] > 0.000001 && e[static_cast<size_t>(i)] > mx) {
        mx = e[static_cast<size_t>(i)];
        m = i;
      }
    }
    double sum = 0, sq = 0;
    int count = 0;
    for (int j = std::max(0, m - 2); j <= m; ++j) {
      if (e[static_cast<size_t>(j)] > 0.000001) sum += e[static_cast<size_t>(j)], ++count;
    }
    const double mean = count ? sum / count : 0;
    for (int j = std::max(0, m - 2); j <= m; ++j) {
      if (e[static_cast<size_t>(j)] > 0.000001) sq += (e[static_cast<size_t>(j)] - mean) * (e[static_cast<size_t>(j)] - mean);
    }
    const double sd = count ? std::sqrt(sq / count) : 0;
    *kind = 0;
    if (cur < kClosed && mx > kDropFactor * cur && mx - cur > kSmallDrop) *kind = 1;
    if (mx - cur > kLargeDrop) *kind = 2;
    if (sd < kSteady) steady_drop = std::max(steady_drop, double(mx) - cur);
    return *kind != 0 && sd < kSteady;
  }
  void Reset() { e.assign(kWindow, 0.f); }
  EyeFigures Figures() const {
    EyeFigures f;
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

// The 180-value action shape's eye points are the tracker's points 16-31.
std::vector<float> EyeShape(const zv_tracked_face_t_liveness& face) {
  std::vector<float> s(180, 0.f);
  for (int k = 16; k < 32; ++k) {
    s[2 * static_cast<size_t>(k)] = face.points[k][0];
    s[2 * static_cast<size_t>(k) + 1] = face.points[k][1];
  }
  return s;
}

}  // namespace

Steadiness MeasureStillUser(const std::string& folder, const StillUser& user, int settle, int still,
                            std::string* error) {
  Steadiness out;
  error->clear();
  void* tracker = nullptr;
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
  p.cx = 110.f, p.cy = 210.f, p.width = 150.f, p.height = 188.f;
  p.leftEyeOpen = p.rightEyeOpen = user.open;
  std::vector<uint8_t> nv21(synth::kCameraFrameBytes), upright(synth::kCameraFrameBytes);
  std::vector<uint8_t> bgr(static_cast<size_t>(synth::kUprightCols) * synth::kUprightRows * 3);
  EyeWindow first, second;
  out.tracked = true;
  for (int frame = 0; frame < settle + still; ++frame) {
    // Most of the way in a few hundred milliseconds, as the demo's user moves.
    const float k = 1.f - std::exp(-33.f / 150.f);
    p.cx += (user.cx - p.cx) * k;
    p.cy += (user.cy - p.cy) * k;
    p.width += (user.width - p.width) * k;
    p.height += (1.25f * user.width - p.height) * k;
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
    if (found) shape = EyeShape(faces[0]);
    if (rc == 0) Zv_face_tracker_release_tracked_faces_liveness(faces);
    if (frame < settle) continue;
    if (!found) {
      out.tracked = false;
      continue;
    }
    ++out.frames;
    const float l = pelko::PoseLivenessDetector::eyeRatio(shape, 16, 18, 20, 22);
    const float r = pelko::PoseLivenessDetector::eyeRatio(shape, 24, 26, 28, 30);
    first.Push(l);
    second.Push(r);
    int kind_l = 0, kind_r = 0;
    const bool closing_l = first.Closing(l, &kind_l), closing_r = second.Closing(r, &kind_r);
    const double limit = kind_l == 2 || kind_r == 2 ? kSumOpen : kSumClosed;
    if ((closing_l || closing_r) && l + r < limit) {
      ++out.blinks;
      first.Reset();
      second.Reset();
    }
  }
  out.first = first.Figures();
  out.second = second.Figures();
  return out;
}

}  // namespace eyes
}  // namespace vistrel
