/*
 * Checks one frame at a time for head angles, then both eyes, then the mouth, and finally whether
 * the face rectangle almost fully overlaps the previous one. An angle, eye or mouth failure
 * restarts the run of good frames; a moved face only returns its code. Once the run has reached
 * its threshold, each further good frame marks the gate passed and keeps that frame and shape.
 */
#include "liveness/action/face_quality.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>

namespace {

// Landmark k of the interleaved shape sits at indices 2k (x) and 2k+1 (y).
float pointDistance(const std::vector<float>& s, int a, int b) {
  float dx = s[2 * a] - s[2 * b];
  float dy = s[2 * a + 1] - s[2 * b + 1];
  return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

}  // namespace

int ZVFaceQualityDetect::faceQualityIsPass(DetectFaceInfo& info) {
  if (info.shape.size() < 180) return kAngle;  // the controller passes 180 values only
  if (!faceAngleForceCheck(info)) {
    resetContinuousCount();
    return kAngle;
  }
  if (!isEyeOpen(info)) {
    resetContinuousCount();
    return kEyeClosed;
  }
  if (!isMouthClose(info)) {
    resetContinuousCount();
    return kMouthOpen;
  }
  // A zero x counts as no earlier rectangle, so that frame only stores its rectangle and skips the
  // movement check.
  if (lastFaceRect.x == 0) {
    lastFaceRect = info.faceRect;
  } else if (!detectScreenShaking(info.faceRect)) {
    return kMoved;
  }
  lastFaceRect = info.faceRect;
  // With the threshold 10, ten good frames raise the count from 0 to 10 and the eleventh is kept
  // as the passed frame.
  if (continuousCount < continuous_quality_num_threshold) {
    continuousCount += 1;
  } else {
    passed = true;
    passedFrame = info.frame;
    passedShape = info.shape;
  }
  return kGoodFrame;
}

bool ZVFaceQualityDetect::faceAngleForceCheck(DetectFaceInfo& info) {
  return std::fabs(info.yaw) <= secondary_yaw_threshold && std::fabs(info.pitch) <= secondary_pitch_threshold &&
         std::fabs(info.roll) <= secondary_roll_threshold;
}

bool ZVFaceQualityDetect::isEyeOpen(DetectFaceInfo& info) {
  const std::vector<float>& s = info.shape;
  // The comparison is negated so that a zero divisor, which gives NaN, fails the check instead of
  // passing it.
  if (!(pointDistance(s, 18, 22) / pointDistance(s, 16, 20) > quality_close_eye_left_threshold)) return false;
  return pointDistance(s, 26, 30) / pointDistance(s, 28, 24) > quality_close_eye_right_threshold;
}

bool ZVFaceQualityDetect::isMouthClose(DetectFaceInfo& info) {
  const std::vector<float>& s = info.shape;
  // The mean of two y coordinates minus the mean of two others, set against the x span of two
  // landmarks.
  const float opening = std::fabs((s[129] + s[109]) / 2 - (s[119] + s[97]) / 2);
  const float width = std::fabs(s[90] - s[102]);
  return opening / width < quality_close_mouth_threshold;
}

void ZVFaceQualityDetect::getIntersectionRect(const zv_tinycv::Rect_<int>& rect, zv_tinycv::Rect_<int>& out) {
  const zv_tinycv::Rect_<int>& last = lastFaceRect;
  // Edges in 64 bits so that no rectangle the caller hands in can overflow.
  const int64_t left = std::max<int64_t>(rect.x, last.x);
  const int64_t top = std::max<int64_t>(rect.y, last.y);
  // Example: rect x 0 width 100 and last x 50 width 100 give left 50 and width 100 - 50 = 50;
  // rectangles that are apart give a negative width.
  const int64_t w = std::min<int64_t>(static_cast<int64_t>(rect.x) + rect.width, static_cast<int64_t>(last.x) + last.width) - left;
  const int64_t h = std::min<int64_t>(static_cast<int64_t>(rect.y) + rect.height, static_cast<int64_t>(last.y) + last.height) - top;
  out.x = static_cast<int>(left);
  out.y = static_cast<int>(top);
  out.width = static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, w)));
  out.height = static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, h)));
}

bool ZVFaceQualityDetect::detectScreenShaking(const zv_tinycv::Rect_<int>& rect) {
  zv_tinycv::Rect_<int> inter;
  getIntersectionRect(rect, inter);
  // Rectangles apart from each other overlap by nothing, whatever the signs of
  // the two negative sides would multiply to.
  if (inter.width < 0 || inter.height < 0) inter.width = inter.height = 0;
  // Overlap area over the current rectangle's area: a 100 x 100 face shifted by 1 pixel gives 0.99
  // and passes 0.98, and shifted by 2 pixels gives 0.98 and fails.
  const float ratio = std::fabs(static_cast<float>(inter.width) * static_cast<float>(inter.height) /
                                static_cast<float>(rect.height) / static_cast<float>(rect.width));
  lastFaceRect = rect;
  return ratio > stable_roi_threshold;
}

// The count only grows here; once it reaches the limit, every further call restarts the good-frame
// run.
void ZVFaceQualityDetect::shelterDetect() {
  if (static_cast<float>(shelterCount) >= shelterLimit) resetContinuousCount();
  shelterCount += 1;
}
