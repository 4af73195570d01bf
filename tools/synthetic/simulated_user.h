// The simulated user in front of the camera, for programs that drive the
// controller without the demo app: appears, moves into the placing box, blinks
// or opens the mouth when the latest tip asks for it, holds still during the
// colour flash, and its face takes on the screen colour of each colour event.
// It reacts to the events the module sends, not to a script (the demo's user in
// demo/lib/user.js behaves the same).
#pragma once

#include <cstdint>
#include <string>

#include "camera_frame.h"

namespace synth {

class SimulatedUser {
 public:
  // An event of the module (type and payload as the app receives them) at tMs,
  // milliseconds since the user started.
  void onEvent(int32_t type, const std::string& payload, double tMs);
  // The face to draw at tMs (not earlier than the previous call).
  CameraFace face(double tMs);

 private:
  enum class Request { kNone, kBlink, kMouth, kShake, kNod, kStill };
  FaceParams pos_ = start();
  Request request_ = Request::kNone;
  double requestSince_ = 0.0;
  bool tinted_ = false;
  float tint_[3] = {255.f, 255.f, 255.f};
  float tintStrength_ = 0.f;
  double lastT_ = 0.0;

  static FaceParams start();
};

}  // namespace synth
