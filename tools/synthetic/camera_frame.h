// The simulated front camera: a synthetic face drawn into the upright 480 x 640
// picture, tinted with the colour the screen shows, and delivered as the 640 x 480
// NV21 frame a phone's front camera gives for it: laid out so that the module's
// turn of "updateFrame" (orientation 7, a mirror over the anti-diagonal, its own
// inverse) makes it upright again. The demo's camera and the pipeline benchmark
// both draw their frames here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "synthetic_face.h"

namespace synth {

constexpr int kCameraCols = 640;  // the frame as delivered
constexpr int kCameraRows = 480;
constexpr int kUprightCols = kCameraRows;  // the picture the user sees
constexpr int kUprightRows = kCameraCols;
constexpr size_t kCameraFrameBytes = size_t(kCameraCols) * kCameraRows * 3 / 2;

struct CameraFace {
  bool present = true;  // false: an empty scene
  FaceParams params = uprightFace();
  float tint[3] = {255.f, 255.f, 255.f};  // R, G, B of the screen, 0..255
  float tintStrength = 0.f;               // share of the screen's light the face reflects, 0..1

  // A face in the middle of the upright picture.
  static FaceParams uprightFace() {
    FaceParams p;
    p.cx = kUprightCols / 2.f, p.cy = kUprightRows / 2.f;
    p.width = 240.f, p.height = 300.f;
    return p;
  }
};

// Writes the camera frame of face into nv21 (kCameraFrameBytes).
void renderCameraFrame(const CameraFace& face, uint8_t* nv21);

}  // namespace synth
