// Optional face-quality gate in front of the action detectors: a run of
// consecutive frames with a straight head, open eyes, a closed mouth and a
// steady face rectangle.
#pragma once

#include <vector>

#include "liveness/action/pose_types.h"

class ZVFaceQualityDetect {
 public:
  // Gate codes.
  static constexpr int kGoodFrame = -1026;
  static constexpr int kAngle = -1030;
  static constexpr int kEyeClosed = -1031;
  static constexpr int kMouthOpen = -1032;
  static constexpr int kMoved = -1033;

  int faceQualityIsPass(DetectFaceInfo& info);
  bool faceAngleForceCheck(DetectFaceInfo& info);
  bool isEyeOpen(DetectFaceInfo& info);
  bool isMouthClose(DetectFaceInfo& info);
  bool detectScreenShaking(const zv_tinycv::Rect_<int>& rect);
  void getIntersectionRect(const zv_tinycv::Rect_<int>& rect, zv_tinycv::Rect_<int>& out);
  void resetContinuousCount() { continuousCount = 0; }
  void shelterDetect();

  int need_frame_quality = 0;
  float stable_roi_threshold = 0.98f;
  float shelterLimit = 5.0f;
  int continuous_quality_num_threshold = 10;
  float secondary_yaw_threshold = 18.0f;
  float secondary_pitch_threshold = 18.0f;
  float secondary_roll_threshold = 18.0f;
  float quality_close_mouth_threshold = 0.4f;
  float quality_close_eye_left_threshold = 0.25f;
  float quality_close_eye_right_threshold = 0.25f;
  bool passed = false;
  zv_tinycv::BgrMat passedFrame;
  std::vector<float> passedShape;
  int continuousCount = 0;
  int shelterCount = 0;
  zv_tinycv::Rect_<int> lastFaceRect;
};
