// The controller's per-frame face record: the first tracked face reduced to the
// 90-point shape of the liveness checks, with per-point visibility, head angles,
// an eye-open flag and the per-region occlusion counters.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "bridge/tracker_api.h"

namespace DQ {

// Frame problem code: -1 tracking failed or no occlusion record, 0 usable face,
// 1 no usable face, 2 outside the placing box, 3 too large, 4 too small, 5 pitch
// below its range, 6 above it, 7 yaw or roll out of range, 8..11 left eye, right
// eye, nose, mouth covered, 12 eyes closed, 13 more than one face.
using UnusualType = int;

// One face region: how many of its points score below a threshold.
class IClarity {
 public:
  virtual ~IClarity() = default;
  virtual void calculateClarity(const std::vector<float>& scores, float threshold) = 0;
  int total = 0;
  int below = 0;

 protected:
  // Counts the points of the given shape index ranges (inclusive pairs) and the
  // single index extra (or none when -1) whose score is below threshold; only a
  // full 90-value score vector is counted.
  void countBelow(const std::vector<float>& scores, float threshold,
                  std::initializer_list<std::pair<int, int>> ranges, int extra);
};

class LeftEyeClarity : public IClarity {
 public:
  void calculateClarity(const std::vector<float>& s, float t) override;
};
class RightEyeClarity : public IClarity {
 public:
  void calculateClarity(const std::vector<float>& s, float t) override;
};
class NoseClarity : public IClarity {
 public:
  void calculateClarity(const std::vector<float>& s, float t) override;
};
class MouthClarity : public IClarity {
 public:
  void calculateClarity(const std::vector<float>& s, float t) override;
};

class FaceShapeClarity {
 public:
  explicit FaceShapeClarity(const std::vector<float>& scores);
  // 1 left eye, 2 right eye, 3 nose, 4 mouth: the first region in that order
  // whose share of points below scoreThreshold exceeds ratio; 0 none.
  int isVisiableBelowRatio(float ratio, float scoreThreshold);
  void processClarities(float scoreThreshold);

  std::vector<float> scores;
  LeftEyeClarity leftEye;
  RightEyeClarity rightEye;
  NoseClarity nose;
  MouthClarity mouth;
};

struct FaceModel {
  FaceModel() = default;
  FaceModel(const zv_tracked_face_t_liveness& face, float eyeOpenThreshold);
  FaceModel(const FaceModel&) = delete;
  FaceModel& operator=(const FaceModel&) = delete;

  int faceCount = 0;
  bool valid = false;
  zv_rect_t faceRect;
  double pitch = 0.0;
  double yaw = 0.0;
  double roll = 0.0;
  bool eyeOpen = false;
  std::vector<std::pair<float, float>> landmarks;
  std::vector<float> visibility;
  std::vector<float> shape;
  std::unique_ptr<FaceShapeClarity> clarity;
};

// Tracker point of each shape index; -1 marks the two averaged points (37: mean
// of 40 and 41, 41: mean of 45 and 46).
int ShapeSourcePoint(int shapeIndex);

// Limits of the frame checks.
struct FaceLimits {
  float minFaceAreaRatio = 0.2f;
  float maxFaceAreaRatio = 0.5f;
  float pitchMin = -25.f, pitchMax = 25.f;
  float yawMin = -25.f, yawMax = 25.f;
  float rollMin = -20.f, rollMax = 20.f;
  float occlusionRatio = 0.4f;
  float visibilityThreshold = 0.8f;
  bool checkClosedEyes = false;
};

UnusualType checkFaceAreaAndPosition(const zv_rect_t& rect, const FaceLimits& limits);
UnusualType checkFaceClarified(const FaceModel& model, const FaceLimits& limits);
UnusualType checkPosture(const FaceModel& model, const FaceLimits& limits);
UnusualType checkUnusualType(const FaceModel& model, const FaceLimits& limits);
bool isFaceRectInBoxRect(const zv_rect_t& face, const zv_rect_t& box);
// The face box where the checks look for it: the box as tracked.
zv_rect_t relocateFaceRect(const zv_rect_t& rect);

// The brightness of the patch between the eyes and the nose (0..100), or -1
// when the record has fewer than 90 points or the patch lies outside the image.
int FaceBrightness(const FaceModel& model, const unsigned char* bgr, int width, int height);
// The checks of a tracked face in its frame: marks it valid when its brightness
// reaches 26, then returns checkUnusualType's code.
UnusualType checkTrackedFace(FaceModel& model, const unsigned char* bgr, int width, int height,
                             const FaceLimits& limits);

}  // namespace DQ
