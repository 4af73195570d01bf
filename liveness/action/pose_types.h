// Records exchanged between the liveness controller and the action check,
// and the small point and rectangle types of the action detectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/mat.h"

namespace zv_tinycv {
using BgrMat = Mat_<uint8_t, 3>;
}

// Action type numbers; the app's parameters select 1 to 6.
enum POSETYPE : int {
  POSE_NONE = 0,
  POSE_BLINK = 1,
  POSE_OPEN_MOUTH = 2,
  POSE_NOD = 3,
  POSE_SHAKE_HEAD = 4,
  POSE_KEEP_STILL = 5,
  POSE_TURN_LEFT = 6,
  POSE_TURN_RIGHT = 7,
  POSE_NEAR_TO_FAR = 8,
  POSE_FAR_TO_NEAR = 9,
};

// Safety level of the window keeper: stored and reported only.
enum ZVPOSE_SAFETY_LEVEL : int { ZVPOSE_SAFETY_LOW = 0, ZVPOSE_SAFETY_MEDIUM = 1, ZVPOSE_SAFETY_HIGH = 2 };

// Input of one frame to the action controller.
struct DetectFaceInfo {
  std::vector<float> shape;       // 180 values: 90 landmarks as x0, y0, x1, y1, ...
  std::vector<float> visibility;  // 90 per-point values
  int actionType = 0;
  zv_tinycv::BgrMat frame;  // pixel copy of the camera frame, B, G, R
  float pitch = 0.f;
  float yaw = 0.f;
  float roll = 0.f;
  zv_tinycv::Rect_<int> faceRect;
};

// One result image of the action check.
struct ZVActionImage {
  std::vector<float> fivePoints;  // x, y of landmarks 88, 89, 32, 45, 51 in image pixels
  std::string checksum;           // integrity string of the JPEG bytes
  std::vector<uint8_t> jpeg;      // JPEG file, quality 95
};

// Result of one frame of the action check.
struct PoseDetectData {
  int resultCode = 0;
  int currentActionType = 0;
  int actionCount = 0;
  bool allActionsDone = false;
  int currentActionPosition = 0;
  std::string text;  // never filled
  ZVActionImage bestImage;
  ZVActionImage mouthImage;
  ZVActionImage eyeImage;
  std::vector<zv_tinycv::BgrMat> recordedFrames;
};

namespace pelko {

// A point whose differences always have whole-number coordinates.
struct ZVPosePoint2f {
  float x = 0.f;
  float y = 0.f;
  ZVPosePoint2f() = default;
  ZVPosePoint2f(int px, int py) : x(static_cast<float>(px)), y(static_cast<float>(py)) {}
  ZVPosePoint2f operator-(const ZVPosePoint2f& o) const;
};

// Euclidean length in double precision, returned as float.
float Norm(const ZVPosePoint2f& p);

// Planar cross product a.x * b.y - b.x * a.y in single precision.
float CrossProduct(const ZVPosePoint2f& a, const ZVPosePoint2f& b);

struct ZVPoseRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  ZVPoseRect() = default;
  ZVPoseRect(int px, int py, int w, int h) : x(px), y(py), width(w), height(h) {}
};

using PoseDirection = int;
using PoseDirectionNode = int;

// Bounding rectangle of all landmarks of a shape (coordinates truncated toward zero).
ZVPoseRect getShapeEnclosingRect(const std::vector<float>& shape);

}  // namespace pelko
