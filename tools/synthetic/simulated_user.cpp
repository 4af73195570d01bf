#include "simulated_user.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace synth {
namespace {

// The face settles where a person holding the phone would: in the middle of the
// 480 x 640 upright picture, inside the placing box (x 0..480, y 80..600) at about
// a quarter of its area.
constexpr float kTargetCx = 240.f, kTargetCy = 360.f, kTargetWidth = 230.f, kTargetHeight = 287.5f;
constexpr double kAppearMs = 300.0;
constexpr double kReactionMs = 250.0;
constexpr double kGestureCycleMs = 900.0;
// How much of the screen's light the face reflects at full opacity.
constexpr float kTint = 0.15f;

}  // namespace

FaceParams SimulatedUser::start() {
  FaceParams p;
  p.cx = 110.f, p.cy = 210.f, p.width = 150.f, p.height = 188.f;
  return p;
}

void SimulatedUser::onEvent(int32_t type, const std::string& payload, double tMs) {
  if (type == 0) {
    const struct {
      const char* tip;
      Request request;
    } asks[] = {{"20001", Request::kBlink}, {"20002", Request::kMouth}, {"20003", Request::kShake},
                {"20004", Request::kNod},   {"10002", Request::kStill}, {"20005", Request::kStill}};
    for (const auto& a : asks) {
      if (payload == a.tip) {
        request_ = a.request;
        requestSince_ = tMs;
        return;
      }
    }
    tinted_ = false;  // a problem: the screen is back to the placing view
  } else if (type == 2) {
    const uint32_t argb = static_cast<uint32_t>(std::strtoll(payload.c_str(), nullptr, 10));
    tint_[0] = float((argb >> 16) & 255), tint_[1] = float((argb >> 8) & 255), tint_[2] = float(argb & 255);
    tintStrength_ = kTint * (float((argb >> 24) & 255) / 255.f);
    tinted_ = true;
  } else if (type == 7 || type == 10) {
    request_ = Request::kNone;
    tinted_ = false;
  }
}

CameraFace SimulatedUser::face(double tMs) {
  const double dt = std::max(0.0, tMs - lastT_);
  lastT_ = tMs;
  CameraFace f;
  if (tMs < kAppearMs) {
    f.present = false;
    return f;
  }
  // Moves towards the middle, most of the way in a few hundred milliseconds.
  const float k = static_cast<float>(1.0 - std::exp(-dt / 150.0));
  pos_.cx += (kTargetCx - pos_.cx) * k;
  pos_.cy += (kTargetCy - pos_.cy) * k;
  pos_.width += (kTargetWidth - pos_.width) * k;
  pos_.height += (kTargetHeight - pos_.height) * k;
  f.params = pos_;
  if (tinted_) {
    std::copy(tint_, tint_ + 3, f.tint);
    f.tintStrength = tintStrength_;
  }
  if (request_ == Request::kNone || tMs - requestSince_ < kReactionMs) return f;
  const double phase = std::fmod(tMs - requestSince_ - kReactionMs, kGestureCycleMs);
  const float wave = static_cast<float>(std::sin(2.0 * M_PI * phase / kGestureCycleMs));
  switch (request_) {
    case Request::kBlink:
      if (phase < 200.0) f.params.leftEyeOpen = f.params.rightEyeOpen = 0.02f;
      break;
    case Request::kMouth:
      if (phase < 500.0) f.params.mouthOpen = 0.55f;
      break;
    case Request::kShake:
      f.params.yaw = 18.f * wave;
      break;
    case Request::kNod:
      f.params.pitch = 15.f * wave;
      break;
    default:
      break;
  }
  return f;
}

}  // namespace synth
