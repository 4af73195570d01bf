// The action detectors: per-frame histories and thresholds of blink, open
// mouth, nod, shake, turn left, turn right and keep still, with the contour
// stability and lighting checks they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "liveness/action/pose_types.h"

// A text shared by the whole process, read and written under its own lock from
// any thread.
class SharedText {
 public:
  void set(std::string text);
  std::string get() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Log settings of the action check, published for the whole process by the
// detectors' "file_path" and "log_level" keys (the last setting of any detector
// holds). Nothing in the action check reads them.
extern SharedText zv_pose_log_path;
extern std::atomic<int> zv_pose_log_level;

namespace pelko {

class PoseLivenessDetector {
 public:
  PoseLivenessDetector(const int& historyLength, const int& headYawThreshold, const int& nodPitchThreshold,
                       const float& mouthClosedValue, const float& mouthOpenThreshold, const float& eyeFactorValue,
                       const int& spareValue);

  // Full reset of the histories; thresholds and the angle windows are kept.
  void reset();
  // 0 for a known key, -2 for any other.
  int updateParam(const std::string& key, const std::string& value);

  // Records this frame's time stamp and contour overlap; always 0.
  int ExtractActionFeatureInternal(const std::vector<float>& shape, float pitch, float yaw, float roll);
  // 1 when the contour has been stable long enough, -1 otherwise.
  int RejectShaking(const std::vector<float>& shape);
  int RejectShakingMouth(const std::vector<float>& shape);
  // 0 with ok = 1 (good light) or ok = 0 (bad light); -100 for an empty face box.
  int checkGrayVal(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, int& ok);

  static ZVPoseRect getIntersectionRect(ZVPoseRect& a, ZVPoseRect& b);
  static void GetBBox_minmax(const int* ys, const int* xs, int first, int last, int padY, int padX, int* box);
  static void Bbox_Intersection(const int* a, const int* b, int* out);

  // Blink and open mouth.
  int EyeMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch, float yaw, float roll);
  int MouthMovement2(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, const std::vector<float>& visibility);
  int reset_Eye();
  int reset_Mouth();
  static float CrossProduct(const ZVPosePoint2f& a, const ZVPosePoint2f& b);
  static float EuclidDist(const ZVPosePoint2f& a, const ZVPosePoint2f& b);

  // Head movements and keeping still.
  int HeadMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, bool& flag, float pitch, float yaw,
                   float roll);
  int HeadMovementNod(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, bool& flag, float pitch, float yaw,
                      float roll);
  int TurnLeftMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch, float yaw, float roll);
  int TurnRightMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch, float yaw, float roll);
  int SilenceMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch, float yaw, float roll);
  int checkShakingMove(float pitch, float yaw, float roll);
  int checkAngle(std::deque<float>& window, float rangeBase, float step, float ratio);
  int reset_Head();
  int reset_HeadNod();
  int reset_TurnLeft();
  int reset_TurnRight();

  // Eye ratio of one eye (corners a, c; lids b, d), coordinates truncated to ints.
  static float eyeRatio(const std::vector<float>& shape, int a, int b, int c, int d);

  // State, public so that tests can observe the windows.
  ZVPoseRect contourBox;
  int historyLength;
  int headYawThreshold;
  std::vector<PoseDirection> headDirections;
  std::vector<PoseDirection> turnLeftDirections;
  std::vector<PoseDirection> turnRightDirections;
  int nodPitchThreshold;
  std::vector<PoseDirectionNode> nodDirections;
  std::vector<float> mouthRatios;
  std::deque<float> leftEyeRatios;
  std::deque<float> rightEyeRatios;
  std::deque<float> nodPitches;
  float mouthOpenThreshold = 0.2f;
  float eyeClosedThreshold = 0.15f;
  float eyeDropFactor = 1.9f;
  int mouthCooldown = 0;
  int angleWindowLength = 15;
  std::deque<float> pitchWindow;
  std::deque<float> yawWindow;
  std::deque<float> rollWindow;
  std::deque<float> contourIous;
  std::deque<int64_t> frameTimesMs;
  int64_t lastUnstableMs = 0;
  int max_gray_val = 210;
  int min_gray_val = 20;
  float max_gray_ratio = 0.5f;
  float min_gray_ratio = 0.5f;
  float reject_iou_dq_thresh = 0.94f;
  float reject_iou_thresh = 0.8f;
  int reject_range_thread = 300;
  float reject_frame_count_ratio = 0.95f;
  std::string logPath;
  float action_close_mouth_threshold = 0.38f;

 private:
  ZVPoseRect contourBoxOf(const std::vector<float>& shape) const;
  static float boxIou(const ZVPoseRect& fresh, const ZVPoseRect& stored);
  void partialResetsAfterInstability();
  int lightingFails(const std::vector<float>& shape, zv_tinycv::BgrMat& frame);
  float nodMouthRatio(const std::vector<float>& shape) const;
  int turnMovement(std::vector<PoseDirection>& window, float yaw, int wantedSide, const std::vector<float>& shape,
                   zv_tinycv::BgrMat& frame);
};

// Float to int conversion toward zero that never leaves the int range (not a
// number gives 0).
int truncToInt(double v);
// truncToInt limited to +-10^7 pixels: coordinates of landmarks and boxes stay
// far from the int range, so sums of an edge and an extent cannot overflow.
int truncToPixel(double v);

}  // namespace pelko
