/*
 * Reduces a tracked face to a fixed 90-point shape and runs the frame checks on it. The FaceModel
 * constructor maps each shape index to a tracker point through ShapeSourcePoint, averaging two
 * points where the map gives -1. It keeps per-point visibility, the flattened shape, an eye-open
 * flag and a FaceShapeClarity built over the visibility. checkTrackedFace first marks the model
 * valid from the brightness of a patch. checkUnusualType then runs the area and placement,
 * occlusion and posture checks in that order and returns the first nonzero code.
 */
#include "bridge/face_model.h"

#include <cmath>
#include <cstdint>

namespace DQ {

void IClarity::countBelow(const std::vector<float>& scores, float threshold,
                          std::initializer_list<std::pair<int, int>> ranges, int extra) {
  below = 0;
  // Any other length leaves below at 0, so the region reads as fully visible.
  if (scores.size() != 90) return;
  auto count = [&](int i) {
    if (scores[static_cast<size_t>(i)] < threshold) ++below;  // NaN is not below
  };
  // Both ends of each range are counted: {0, 7} covers eight points.
  for (const auto& r : ranges)
    for (int i = r.first; i <= r.second; ++i) count(i);
  if (extra >= 0) count(extra);
}

// Left eye: 0..7, 16..23 and 88, 17 points, matching leftEye.total; the right eye uses 8..15,
// 24..31 and 89.
void LeftEyeClarity::calculateClarity(const std::vector<float>& s, float t) { countBelow(s, t, {{0, 7}, {16, 23}}, 88); }
void RightEyeClarity::calculateClarity(const std::vector<float>& s, float t) { countBelow(s, t, {{8, 15}, {24, 31}}, 89); }
// Nose 32..44 is 13 points and mouth 45..66 is 22, matching the totals set in the FaceShapeClarity
// constructor.
void NoseClarity::calculateClarity(const std::vector<float>& s, float t) { countBelow(s, t, {{32, 44}}, -1); }
void MouthClarity::calculateClarity(const std::vector<float>& s, float t) { countBelow(s, t, {{45, 66}}, -1); }

// The totals must stay equal to the point counts of the calculateClarity index sets, or the ratios
// in isVisiableBelowRatio no longer match the regions.
FaceShapeClarity::FaceShapeClarity(const std::vector<float>& s) : scores(s) {
  leftEye.total = 17;
  rightEye.total = 17;
  nose.total = 13;
  mouth.total = 22;
}

void FaceShapeClarity::processClarities(float scoreThreshold) {
  IClarity* regions[] = {&leftEye, &rightEye, &nose, &mouth};
  for (IClarity* r : regions) r->calculateClarity(scores, scoreThreshold);
}

int FaceShapeClarity::isVisiableBelowRatio(float ratio, float scoreThreshold) {
  // Recounts on each call, so the result follows the given threshold; countBelow resets each
  // counter before counting.
  processClarities(scoreThreshold);
  const IClarity* regions[] = {&leftEye, &rightEye, &nose, &mouth};
  for (int i = 0; i < 4; ++i) {
    // Example: with ratio 0.4, seven of the left eye's 17 points below gives 0.41 > 0.4 and
    // returns 1; six gives 0.35 and the right eye is tried next.
    if (static_cast<float>(regions[i]->below) / static_cast<float>(regions[i]->total) > ratio) return i + 1;
  }
  return 0;
}

int ShapeSourcePoint(int k) {
  // Nose points 32..44 are looked up here; entries 5 and 9 (shape indices 37 and 41) are -1, and
  // the FaceModel constructor averages those.
  static const int kNose[13] = {32, 36, 50, 51, 39, -1, 42, 43, 44, -1, 47, 53, 52};
  // Indices 0..31 map to themselves, 45..66 to 54..75, 67..87 to every second point from 76 (67 to
  // 76, 87 to 116), and 88 and 89 to 124 and 125.
  if (k < 32) return k;
  if (k < 45) return kNose[k - 32];
  if (k < 67) return 54 + (k - 45);
  if (k < 88) return 76 + 2 * (k - 67);
  return k == 88 ? 124 : 125;
}

namespace {

struct P {
  float x, y;
};
float cross(P a, P b) { return a.x * b.y - a.y * b.x; }
P sub(P a, P b) { return {a.x - b.x, a.y - b.y}; }
float norm2(P a) { return a.x * a.x + a.y * a.y; }

}  // namespace

FaceModel::FaceModel(const zv_tracked_face_t_liveness& face, float t) {
  faceRect = face.rect;
  pitch = face.pitch;
  yaw = face.yaw;
  roll = face.roll;
  landmarks.reserve(90);
  visibility.reserve(90);
  for (int k = 0; k < 90; ++k) {
    const int src = ShapeSourcePoint(k);
    if (src >= 0) {
      landmarks.emplace_back(face.points[src][0], face.points[src][1]);
      visibility.push_back(face.point_values[src]);
    } else {
      // Only indices 37 and 41 reach here: 37 averages tracker points 40 and 41, 41 averages 45
      // and 46, for position and visibility alike.
      const int a = k == 37 ? 40 : 45;
      const int b = a + 1;
      landmarks.emplace_back((face.points[a][0] + face.points[b][0]) / 2.f,
                             (face.points[a][1] + face.points[b][1]) / 2.f);
      visibility.push_back((face.point_values[a] + face.point_values[b]) / 2.f);
    }
  }
  // shape holds the same 90 points as x, y pairs: shape[2k] and shape[2k+1] are landmarks[k].
  shape.reserve(180);
  for (const auto& p : landmarks) {
    shape.push_back(p.first);
    shape.push_back(p.second);
  }
  auto pt = [&](int i) { return P{landmarks[static_cast<size_t>(i)].first, landmarks[static_cast<size_t>(i)].second}; };
  const P l = sub(pt(16), pt(20));
  // cross(l, v) / |l| is the distance of v's point from the line through points 20 and 16;
  // dividing by |l| squared gives the two lid distances summed, relative to the eye width.
  // Example: width 10 and each lid 2 away gives (20 + 20) / 100 = 0.4.
  const float L = (std::fabs(cross(l, sub(pt(22), pt(20)))) + std::fabs(cross(l, sub(pt(18), pt(20))))) / norm2(l);
  const P r = sub(pt(28), pt(24));
  const float R = (std::fabs(cross(r, sub(pt(30), pt(28)))) + std::fabs(cross(r, sub(pt(26), pt(28))))) / norm2(r);
  // Either eye above the threshold counts the face as eyes-open.
  eyeOpen = L > t || R > t;
  // Built from visibility, which has 90 entries here, so countBelow does count the regions.
  clarity.reset(new FaceShapeClarity(visibility));
}

UnusualType checkFaceAreaAndPosition(const zv_rect_t& rect, const FaceLimits& limits) {
  // The product is taken in 64 bits: a hostile box must not overflow.
  const int64_t area = int64_t(rect.width) * int64_t(rect.height);
  // 249600 is 480 x 520, the area of the placing box below, so a is the face's share of it; 240 x
  // 260 gives 0.25, inside the default 0.2..0.5.
  const float a = static_cast<float>(area) / 249600.f;
  if (a <= limits.minFaceAreaRatio) return 4;
  if (a >= limits.maxFaceAreaRatio) return 3;
  const zv_rect_t box{0, 80, 480, 520};
  // The box starts 80 pixels down; the face must lie wholly inside it, touching edges included.
  if (!isFaceRectInBoxRect(rect, box)) return 2;
  return 0;
}

bool isFaceRectInBoxRect(const zv_rect_t& face, const zv_rect_t& box) {
  // Right and bottom edges are summed in 64 bits so large widths or offsets do not wrap.
  return face.x >= box.x && face.y >= box.y &&
         int64_t(box.x) + box.width >= int64_t(face.x) + face.width &&
         int64_t(box.y) + box.height >= int64_t(face.y) + face.height;
}

zv_rect_t relocateFaceRect(const zv_rect_t& rect) { return rect; }

UnusualType checkFaceClarified(const FaceModel& model, const FaceLimits& limits) {
  // A default-constructed model has no clarity; checkUnusualType passes the -1 on as a nonzero
  // code.
  if (!model.clarity) return -1;
  const int v = model.clarity->isVisiableBelowRatio(limits.occlusionRatio, limits.visibilityThreshold);
  // Region 1..4 maps to code 8..11.
  return v >= 1 && v <= 4 ? 7 + v : 0;
}

UnusualType checkPosture(const FaceModel& model, const FaceLimits& limits) {
  const float pitch = static_cast<float>(model.pitch);
  const float yaw = static_cast<float>(model.yaw);
  const float roll = static_cast<float>(model.roll);
  // Pitch is tested before yaw and roll, so a face out of range on several axes reports the pitch
  // code.
  if (pitch < limits.pitchMin) return 5;
  if (pitch > limits.pitchMax) return 6;
  if (yaw > limits.yawMax || yaw < limits.yawMin) return 7;
  if (roll > limits.rollMax || roll < limits.rollMin) return 7;
  return 0;
}

UnusualType checkUnusualType(const FaceModel& model, const FaceLimits& limits) {
  // The first nonzero code wins, so the order here sets priority: validity, size and placement,
  // occlusion, posture, then closed eyes.
  if (!model.valid) return 1;
  UnusualType c = checkFaceAreaAndPosition(model.faceRect, limits);
  if (c != 0) return c;
  c = checkFaceClarified(model, limits);
  if (c != 0) return c;
  c = checkPosture(model, limits);
  if (c != 0) return c;
  if (limits.checkClosedEyes && !model.eyeOpen) return 12;
  return 0;
}

int FaceBrightness(const FaceModel& model, const unsigned char* bgr, int width, int height) {
  // Points 88, 89 and 54 are read below, so a record with fewer than 90 landmarks is refused.
  if (model.landmarks.size() < 90 || bgr == nullptr || width <= 0 || height <= 0) return -1;
  const auto& p88 = model.landmarks[88];
  const auto& p89 = model.landmarks[89];
  const auto& p54 = model.landmarks[54];
  const float dx = p88.first - p89.first;
  const float dy = p88.second - p89.second;
  const float sq = dx * dx + dy * dy;
  // The patch side is 0.85 times the distance between points 88 and 89; points 100 apart give side
  // 85 and half 42.
  const double sideD = std::sqrt(static_cast<double>(sq)) * static_cast<double>(0.85f);
  // A hostile landmark far away must not give a side beyond int range.
  int side = sideD > 1e9 || !(sideD == sideD) ? 1000000000 : static_cast<int>(sideD);
  if (side <= 2) side = 2;
  // The centre is halfway between the midpoint of 88 and 89 and point 54. With 88 at (100, 200),
  // 89 at (200, 200) and 54 at (150, 300), the centre is (150, 250) and the patch starts at (108,
  // 208).
  const float cx = ((p88.first + p89.first) / 2.f + p54.first) / 2.f;
  const float cy = ((p88.second + p89.second) / 2.f + p54.second) / 2.f;
  const int half = side / 2;
  auto toInt = [](double v) -> int64_t {
    if (!(v == v)) return 0;
    if (v > 4e9) return int64_t(4e9);
    if (v < -4e9) return int64_t(-4e9);
    return static_cast<int64_t>(v);
  };
  int64_t x = toInt(static_cast<double>(cx) - half);
  int64_t y = toInt(static_cast<double>(cy) - half);
  // Only the top-left corner is clamped to 0; the far edges are clipped by shrinking w and h, and
  // a corner past the image leaves w or h below 1.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  int64_t w = side, h = side;
  if (w > width - x) w = width - x;
  if (h > height - y) h = height - y;
  if (w < 1 || h < 1) return -1;
  float sum[3] = {0.f, 0.f, 0.f};
  for (int64_t r = 0; r < h; ++r) {
    // Rows are width pixels of three bytes each with no padding; offsets are computed in 64 bits.
    const unsigned char* row = bgr + ((y + r) * width + x) * 3;
    for (int64_t c = 0; c < w; ++c)
      for (int k = 0; k < 3; ++k) sum[k] += static_cast<float>(row[c * 3 + k]);
  }
  const float n = static_cast<float>(w * h);
  const float mean = sum[0] / n + sum[1] / n + sum[2] / n;
  // The sum of the three channel means runs 0..765, scaled so 600 maps to 100, then clamped;
  // channel means of 100 each give 50.
  int b = static_cast<int>(mean / 600.f * 100.f);
  if (b < 0) b = 0;
  if (b > 100) b = 100;
  return b;
}

UnusualType checkTrackedFace(FaceModel& model, const unsigned char* bgr, int width, int height,
                             const FaceLimits& limits) {
  // valid is only set here, never cleared; a brightness of -1 leaves it as it was.
  if (FaceBrightness(model, bgr, width, height) >= 26) model.valid = true;
  return checkUnusualType(model, limits);
}

}  // namespace DQ
