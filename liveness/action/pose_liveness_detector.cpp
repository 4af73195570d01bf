/*
 * Per-frame face liveness action detectors. Each detector takes a 90-landmark shape (180 floats),
 * head angles and the camera frame, and pushes one sample per frame into a bounded history window.
 * It reports 1 when the window shows its action, and -1 while it does not yet. A shape that is too
 * short gives -4, bad lighting -4, and angle jitter -5. ExtractActionFeatureInternal records time
 * stamps and contour overlaps that RejectShaking later reads. RejectShaking and RejectShakingMouth
 * clear the eye, shake, nod and mouth windows whenever the contour is unstable. Each success
 * passes the gray-level lighting check first.
 */
#include "liveness/action/pose_liveness_detector.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "imaging/imgproc.h"
#include "liveness/action/action_support.h"

SharedText zv_pose_log_path;
std::atomic<int> zv_pose_log_level{0};

void SharedText::set(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_ = std::move(text);
}

std::string SharedText::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

namespace pelko {

namespace {

// Minimum shape length every detector demands before indexing. px and py read s[2k] and s[2k+1]
// without bounds checks, so 180 values cover every landmark index up to 89.
constexpr size_t kShapeValues = 180;

// Drops the oldest entry before appending, so a window that reset() filled with n entries stays at
// n entries. An empty window just grows to one entry.
template <typename T>
void pushWindow(std::vector<T>& w, T v) {
  if (!w.empty()) w.erase(w.begin());
  w.push_back(v);
}

template <typename T>
void pushWindow(std::deque<T>& w, T v) {
  if (!w.empty()) w.pop_front();
  w.push_back(v);
}

float px(const std::vector<float>& s, int k) { return s[2 * static_cast<size_t>(k)]; }
float py(const std::vector<float>& s, int k) { return s[2 * static_cast<size_t>(k) + 1]; }

// Divides by count rather than count - 1 and gives 0 for no values. For example, {1, 3} has mean
// 2, variance 1 and result 1.
double populationStd(const float* v, int count) {
  if (count <= 0) return 0.0;
  double mean = 0.0;
  for (int i = 0; i < count; ++i) mean += v[i];
  mean /= count;
  double acc = 0.0;
  for (int i = 0; i < count; ++i) acc += (v[i] - mean) * (v[i] - mean);
  return std::sqrt(acc / count);
}

// Number of window entries equal to one direction class. The reset() filler 0 is never asked for,
// so it never counts.
int countSamples(const std::vector<int>& w, int sample) {
  return static_cast<int>(std::count(w.begin(), w.end(), sample));
}

}  // namespace

// The test v == v fails only for NaN. Values beyond the int range clamp to INT_MAX or INT_MIN, and
// the rest truncate toward zero: 2.9 gives 2 and -2.9 gives -2.
int truncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

int truncToPixel(double v) {
  const int t = truncToInt(v);
  return std::max(-10000000, std::min(10000000, t));
}

// Each coordinate difference is truncated toward zero, so 5.0 - 2.5 gives 2, not 2.5.
ZVPosePoint2f ZVPosePoint2f::operator-(const ZVPosePoint2f& o) const {
  ZVPosePoint2f r;
  r.x = static_cast<float>(truncToInt(x - o.x));
  r.y = static_cast<float>(truncToInt(y - o.y));
  return r;
}

float Norm(const ZVPosePoint2f& p) {
  double x = p.x, y = p.y;
  return static_cast<float>(std::sqrt(x * x + y * y));
}

float CrossProduct(const ZVPosePoint2f& a, const ZVPosePoint2f& b) { return a.x * b.y - b.x * a.y; }

// The sentinels are only replaced by real points. An empty shape gives the rectangle (1000000,
// 1000000, -2000000, -2000000). A trailing odd value is ignored.
ZVPoseRect getShapeEnclosingRect(const std::vector<float>& shape) {
  float minX = 1000000.f, minY = 1000000.f, maxX = -1000000.f, maxY = -1000000.f;
  for (size_t i = 0; i + 1 < shape.size(); i += 2) {
    float x = shape[i], y = shape[i + 1];
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
  }
  float w = maxX - minX;
  float h = maxY - minY;
  return ZVPoseRect(truncToInt(minX), truncToInt(minY), truncToInt(w), truncToInt(h));
}

// historyLength is raised to at least 1, so every window reset() fills holds one entry or more.
// mouthClosedValue, eyeFactorValue and spareValue are not used.
PoseLivenessDetector::PoseLivenessDetector(const int& historyLength_, const int& headYawThreshold_,
                                           const int& nodPitchThreshold_, const float& /*mouthClosedValue*/,
                                           const float& mouthOpenThreshold_, const float& /*eyeFactorValue*/,
                                           const int& /*spareValue*/)
    : historyLength(historyLength_ > 0 ? historyLength_ : 1),
      headYawThreshold(headYawThreshold_),
      nodPitchThreshold(nodPitchThreshold_) {
  angleWindowLength = 15;
  action_close_mouth_threshold = 0.38f;
  // reset() sizes the windows from historyLength, which the initializer list has already set.
  reset();
  eyeClosedThreshold = 0.15f;
  eyeDropFactor = 1.9f;
  mouthOpenThreshold = mouthOpenThreshold_;
}

// Direction windows get n zeros, a class no detector looks for. nodPitches gets 2000, outside the
// ±1000 band HeadMovementNod measures. contourBox becomes all zero, which marks "no stored box".
// mouthRatios is emptied and grows back up to n, unlike reset_Mouth, which fills it with -1.
void PoseLivenessDetector::reset() {
  const size_t n = static_cast<size_t>(historyLength);
  headDirections.assign(n, 0);
  turnLeftDirections.assign(n, 0);
  turnRightDirections.assign(n, 0);
  nodDirections.assign(n, 0);
  mouthRatios.clear();
  leftEyeRatios.assign(n, 0.f);
  rightEyeRatios.assign(n, 0.f);
  contourIous.assign(n, 0.f);
  nodPitches.assign(n, 2000.f);
  frameTimesMs.assign(n, 0);
  lastUnstableMs = 0;
  mouthCooldown = 0;
  contourBox = ZVPoseRect();
}

// Every value is stored as given: each feeds only comparisons.
int PoseLivenessDetector::updateParam(const std::string& key, const std::string& value) {
  if (key == "max_gray_val") {
    max_gray_val = intFromText(value);
  } else if (key == "min_gray_val") {
    min_gray_val = intFromText(value);
  } else if (key == "min_gray_ratio") {
    min_gray_ratio = floatFromText(value);
  } else if (key == "max_gray_ratio") {
    max_gray_ratio = floatFromText(value);
  } else if (key == "reject_iou_dq_thresh") {
    reject_iou_dq_thresh = floatFromText(value);
  } else if (key == "reject_iou_thresh") {
    reject_iou_thresh = floatFromText(value);
  } else if (key == "reject_range_thread") {
    reject_range_thread = intFromText(value);  // milliseconds
  } else if (key == "reject_frame_count_ratio") {
    reject_frame_count_ratio = floatFromText(value);
  } else if (key == "file_path") {
    logPath = value;
    zv_pose_log_path.set(value);
  } else if (key == "log_level") {
    zv_pose_log_level.store(intFromText(value), std::memory_order_relaxed);
  } else if (key == pose_keys::kActionCloseMouthThreshold) {
    action_close_mouth_threshold = floatFromText(value);
  } else {
    return -2;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Contour features and stability

void PoseLivenessDetector::GetBBox_minmax(const int* ys, const int* xs, int first, int last, int padY, int padX,
                                          int* box) {
  // Width and height count pixels inclusively, plus the padding on both sides. For example, xs
  // from 10 to 20 with padX 0 give x 10 and width 11.
  int minX = 10000, minY = 10000, maxX = 0, maxY = 0;
  for (int i = first; i <= last; ++i) {
    minX = std::min(minX, xs[i]);
    maxX = std::max(maxX, xs[i]);
    minY = std::min(minY, ys[i]);
    maxY = std::max(maxY, ys[i]);
  }
  box[0] = minX - padX;
  box[1] = minY - padY;
  box[2] = (maxX + padX) - (minX - padX) + 1;
  box[3] = (maxY + padY) - (minY - padY) + 1;
}

// Boxes are (x, y, width, height) with an exclusive far edge. For a = (0,0,10,10) and b =
// (5,5,10,10) the result is (5,5,5,5). Boxes that do not overlap give a zero or negative side.
void PoseLivenessDetector::Bbox_Intersection(const int* a, const int* b, int* out) {
  int left = std::max(a[0], b[0]);
  int top = std::max(a[1], b[1]);
  out[0] = left;
  out[1] = top;
  out[2] = std::min(a[0] + a[2], b[0] + b[2]) - left;
  out[3] = std::min(a[1] + a[3], b[1] + b[3]) - top;
}

// Landmarks 67 to 87 (21 points) form the box. truncToPixel keeps every coordinate within ±10^7,
// so the +1 width cannot overflow.
ZVPoseRect PoseLivenessDetector::contourBoxOf(const std::vector<float>& shape) const {
  int xs[21], ys[21];
  for (int i = 0; i < 21; ++i) {
    xs[i] = truncToPixel(px(shape, 67 + i));
    ys[i] = truncToPixel(py(shape, 67 + i));
  }
  int box[4];
  GetBBox_minmax(ys, xs, 0, 20, 0, 0, box);
  return ZVPoseRect(box[0], box[1], box[2], box[3]);
}

// Intersection over union. For (0,0,10,10) against (5,5,10,10): intersection 25, union 100 + 100 -
// 25 = 175, overlap about 0.143.
float PoseLivenessDetector::boxIou(const ZVPoseRect& fresh, const ZVPoseRect& stored) {
  int a[4] = {fresh.x, fresh.y, fresh.width, fresh.height};
  int b[4] = {stored.x, stored.y, stored.width, stored.height};
  int inter[4];
  Bbox_Intersection(a, b, inter);
  // Products in 64 bits: the absolute values of boxes far outside the frame
  // must not overflow.
  // Boxes that do not overlap have a negative intersection side; that is no
  // overlap at all (its absolute area would count a distant box as overlapping).
  const int64_t interArea = (inter[2] > 0 && inter[3] > 0) ? static_cast<int64_t>(inter[2]) * inter[3] : 0;
  int64_t freshArea = std::llabs(static_cast<int64_t>(fresh.width) * fresh.height);
  int64_t storedArea = std::llabs(static_cast<int64_t>(stored.width) * stored.height);
  int64_t uni = freshArea + storedArea - interArea;
  // The union is zero only when both boxes have zero area; that case counts as a full match.
  if (uni == 0) return 1.0f;
  return static_cast<float>(interArea) / static_cast<float>(uni);
}

// A short shape records nothing. Otherwise the stamp and the overlap with the previous frame's box
// are pushed. On the first frame, or whenever the stored fields sum to zero, the box is compared
// with itself. contourBoxOf widths are at least 1, so that gives 1.
int PoseLivenessDetector::ExtractActionFeatureInternal(const std::vector<float>& shape, float, float, float) {
  if (shape.size() < kShapeValues) return 0;
  pushWindow(frameTimesMs, wallClockMs());
  ZVPoseRect box = contourBoxOf(shape);
  if (contourBox.x + contourBox.y + contourBox.width + contourBox.height == 0) contourBox = box;
  float iou = boxIou(box, contourBox);
  contourBox = box;
  pushWindow(contourIous, iou);
  return 0;
}

// Turn-left and turn-right windows are kept, as are the contour-overlap and time-stamp windows.
void PoseLivenessDetector::partialResetsAfterInstability() {
  reset_Eye();
  reset_Head();
  reset_HeadNod();
  reset_Mouth();
}

// span is the number of newest entries that reach back past reset_range_thread ms, or 8 if no
// stamp is that old. For example, with n = 10, newest 1000 ms, threshold 300 ms, and index 6 the
// newest stamp older than 700 ms, span = 10 - 6 + 1 = 5.
int PoseLivenessDetector::RejectShaking(const std::vector<float>&) {
  const int n = static_cast<int>(frameTimesMs.size());
  if (n == 0 || contourIous.empty()) return -1;
  const int64_t newest = frameTimesMs[n - 1];
  int span = 8;
  for (int j = n - 2; j >= 0; --j) {
    // A zero stamp is reset() filler, so the search stops where real history begins.
    if (frameTimesMs[j] == 0) break;
    if (newest - frameTimesMs[j] > reject_range_thread) {
      span = n - j + 1;
      break;
    }
  }
  const int entries = static_cast<int>(contourIous.size());
  int low = 0;
  // When span exceeds the window, low stays 0. Zero overlaps (filler) are never counted as low.
  if (span <= entries) {
    for (int i = entries - 1; i >= entries - span && i >= 0; --i) {
      float v = contourIous[i];
      if (v != 0.0f && v < reject_iou_dq_thresh) ++low;
    }
  }
  // With span 5 and ratio 0.95, low must stay below 4.75, so at most 4 low overlaps are allowed.
  const bool stable = contourIous.back() > reject_iou_thresh &&
                      static_cast<float>(low) < static_cast<float>(span) * reject_frame_count_ratio;
  int result;
  if (stable) {
    // A stable frame succeeds only after reject_range_thread ms without an unstable frame. With
    // lastUnstableMs at 0 after reset(), since equals the newest stamp itself. The absolute value
    // covers a clock that steps back.
    int64_t since = newest - lastUnstableMs;
    if (since < 0) since = -since;
    result = since > reject_range_thread ? 1 : -1;
  } else {
    lastUnstableMs = newest;
    result = -1;
  }
  if (result == -1) partialResetsAfterInstability();
  return result;
}

// The low count reads the stored overlaps before this frame's overlap is pushed. reset() filler
// zeros count as low, so a window holding at least five zeros accepts any overlap.
int PoseLivenessDetector::RejectShakingMouth(const std::vector<float>& shape) {
  if (shape.size() < kShapeValues) return -1;
  ZVPoseRect box = contourBoxOf(shape);
  if (contourBox.x + contourBox.y + contourBox.width + contourBox.height == 0) contourBox = box;
  const float iou = boxIou(box, contourBox);
  // Among the newest 8 overlaps, those below 0.8 (0.0 included).
  int low = 0;
  const int entries = static_cast<int>(contourIous.size());
  for (int i = entries - 1; i >= 0 && i >= entries - 8; --i) {
    if (contourIous[i] < 0.8f) ++low;
  }
  const bool accepted = iou > 0.75f || low > 4;
  int result;
  if (accepted) {
    // After a rejection, the next 6 accepted frames still return -1 while the cooldown counts 6
    // down to 0. The 7th accepted frame returns 1.
    if (mouthCooldown > 0) {
      --mouthCooldown;
      result = -1;
    } else {
      result = 1;
    }
  } else {
    mouthCooldown = 6;
    result = -1;
  }
  // Unlike RejectShaking, this method itself updates the stored box and the overlap window.
  contourBox = box;
  pushWindow(contourIous, iou);
  if (result == -1) partialResetsAfterInstability();
  return result;
}

// ---------------------------------------------------------------------------
// Lighting

ZVPoseRect PoseLivenessDetector::getIntersectionRect(ZVPoseRect& a, ZVPoseRect& b) {
  // Edges in 64 bits: a landmark far outside the frame gives a rectangle whose
  // right edge does not fit an int.
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(a.x) + a.width, static_cast<int64_t>(b.x) + b.width);
  const int64_t bottom =
      std::min<int64_t>(static_cast<int64_t>(a.y) + a.height, static_cast<int64_t>(b.y) + b.height);
  // A result that does not fit an int is clamped by truncToInt. For example, face (-50,10,100,100)
  // within a 640x480 frame gives (0,10,50,100).
  return ZVPoseRect(truncToInt(static_cast<double>(left)), truncToInt(static_cast<double>(top)),
                    truncToInt(static_cast<double>(right - left)), truncToInt(static_cast<double>(bottom - top)));
}

// ok starts at 1, so an early -100 leaves ok at 1. lightingFails treats the negative code as
// failure regardless.
int PoseLivenessDetector::checkGrayVal(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, int& ok) {
  ok = 1;
  ZVPoseRect face = getShapeEnclosingRect(shape);
  ZVPoseRect whole(0, 0, frame.cols, frame.rows);
  ZVPoseRect box = getIntersectionRect(face, whole);
  // A box with a negative side would have a positive area: both sides are
  // tested so that a face wholly outside the frame counts as empty.
  if (box.width <= 0 || box.height <= 0 || frame.data == nullptr) return -100;
  zv_tinycv::BgrMat roi;
  frame.copyTo(roi, zv_tinycv::Rect_<int>(box.x, box.y, box.width, box.height));
  if (roi.data == nullptr) return -100;
  zv_tinycv::Mat_<uint8_t, 1> gray(roi.rows, roi.cols);
  if (gray.data == nullptr) return -100;
  zv_tinycv::cvtColor(roi, gray, 7);
  int64_t dark = 0, bright = 0;
  const int64_t total = static_cast<int64_t>(gray.rows) * gray.cols;
  for (int64_t i = 0; i < total; ++i) {
    int v = gray.data[i];
    // Dark pixels are those below min_gray_val and bright pixels those above max_gray_val. A pixel
    // can be neither, and only one of the two unless the limits cross.
    if (v < min_gray_val) ++dark;
    if (v > max_gray_val) ++bright;
  }
  const float pixels = static_cast<float>(gray.rows * gray.cols);
  // Both counts must stay strictly below their share of the box. For 100 pixels and a ratio of
  // 0.5, up to 49 dark pixels are allowed.
  const bool good = static_cast<float>(dark) < pixels * min_gray_ratio &&
                    static_cast<float>(bright) < pixels * max_gray_ratio;
  ok = good ? 1 : 0;
  return 0;
}

// Nonzero for an empty box or failed crop (negative code) and for bad light (ok 0).
int PoseLivenessDetector::lightingFails(const std::vector<float>& shape, zv_tinycv::BgrMat& frame) {
  int ok = 0;
  int gray = checkGrayVal(shape, frame, ok);
  return gray < 0 || ok == 0;
}

// ---------------------------------------------------------------------------
// Blink and open mouth

float PoseLivenessDetector::CrossProduct(const ZVPosePoint2f& a, const ZVPosePoint2f& b) {
  return pelko::CrossProduct(a, b);
}

float PoseLivenessDetector::EuclidDist(const ZVPosePoint2f& a, const ZVPosePoint2f& b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// The two cross products sum to cross(u, B - D): the lid-to-lid distance across the corner axis,
// times the corner distance. Dividing by W squared leaves lid gap over eye width. For example,
// corners (10,0) and (0,0) with lids (5,2) and (5,-2) give 40 / 100 = 0.4.
float PoseLivenessDetector::eyeRatio(const std::vector<float>& s, int a, int b, int c, int d) {
  ZVPosePoint2f A(truncToInt(px(s, a)), truncToInt(py(s, a)));
  ZVPosePoint2f B(truncToInt(px(s, b)), truncToInt(py(s, b)));
  ZVPosePoint2f C(truncToInt(px(s, c)), truncToInt(py(s, c)));
  ZVPosePoint2f D(truncToInt(px(s, d)), truncToInt(py(s, d)));
  ZVPosePoint2f u = A - C, v = D - C, w = B - C;
  float W = Norm(u);
  return std::fabs(pelko::CrossProduct(v, u) + pelko::CrossProduct(u, w)) / (W * W);
}

// The pitch, yaw and roll windows are cleared as well, so jitter detection starts over after a
// blink, a dark frame or jitter.
int PoseLivenessDetector::reset_Eye() {
  leftEyeRatios.assign(static_cast<size_t>(historyLength), 0.f);
  rightEyeRatios.assign(static_cast<size_t>(historyLength), 0.f);
  pitchWindow.clear();
  yawWindow.clear();
  rollWindow.clear();
  return 1;
}

// Filler -1 marks the start of real history: the jump search in MouthMovement2 stops at the first
// negative ratio.
int PoseLivenessDetector::reset_Mouth() {
  mouthRatios.assign(static_cast<size_t>(historyLength), -1.0f);
  return 1;
}

int PoseLivenessDetector::EyeMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch,
                                      float yaw, float roll) {
  if (shape.size() < kShapeValues) return -4;
  int result = -1;
  // Called first, so the angle windows already hold this frame's angles before any reset below.
  const int jitter = checkShakingMove(pitch, yaw, roll);
  const float L = eyeRatio(shape, 16, 18, 20, 22);
  const float R = eyeRatio(shape, 24, 26, 28, 30);
  pushWindow(leftEyeRatios, L);
  pushWindow(rightEyeRatios, R);

  bool anyClosing = false;
  bool anyKind2 = false;
  const float current[2] = {L, R};
  const std::deque<float>* windows[2] = {&leftEyeRatios, &rightEyeRatios};
  for (int eye = 0; eye < 2; ++eye) {
    const std::deque<float>& e = *windows[eye];
    const int n = static_cast<int>(e.size());
    float mx = -1e10f;
    int m = 0;
    // Peak of the newest 8 ratios. Values not above 1e-6, such as the zero filler, are skipped.
    // With no valid value, m stays 0 and mx stays -1e10, so neither kind can match.
    for (int i = n - 1; i >= n - 8 && i >= 0; --i) {
      if (static_cast<double>(e[i]) > 0.000001 && e[i] > mx) {
        mx = e[i];
        m = i;
      }
    }
    float steady[3];
    int count = 0;
    for (int j = m - 2; j <= m; ++j) {
      if (j >= 0 && j < n && static_cast<double>(e[j]) > 0.000001) steady[count++] = e[j];
    }
    const double sd = populationStd(steady, count);
    const float cur = current[eye];
    int kind = 0;
    // Kind 1 is a small current ratio well below the peak. For example, peak 0.30 and current 0.10
    // give 0.30 > 0.19 and a drop of 0.20 > 0.08. Kind 2 is any drop over 0.25.
    if (cur < eyeClosedThreshold && mx > eyeDropFactor * cur && mx - cur > 0.08) kind = 1;
    if (mx - cur > 0.25) kind = 2;
    if (kind == 2) anyKind2 = true;
    // The eye counts only if the up to three ratios ending at the peak varied little (std below
    // 0.04), meaning the eye was steadily open before closing.
    if ((kind == 1 || kind == 2) && sd < 0.04) anyClosing = true;
  }
  // A large drop in either eye relaxes the combined ratio limit from 0.22 to 0.99.
  const double sumLimit = anyKind2 ? 0.99 : 0.22;
  if (anyClosing && L + R < sumLimit) {
    result = 1;
    const bool dark = lightingFails(shape, frame) != 0;
    // Dark overrides jitter, so the result is -4 before -5. The eye window resets on success or
    // dark, and on jitter through the line below.
    if (jitter == 1) result = -5;
    if (dark) result = -4;
    if (result == 1 || dark) reset_Eye();
  }
  if (jitter == 1) reset_Eye();
  return result;
}

// The visibility argument is not used. The ratio divides the lip opening (mean y of landmarks 64
// and 54 against 59 and 48) by the x distance of landmarks 45 and 51.
int PoseLivenessDetector::MouthMovement2(const std::vector<float>& shape, zv_tinycv::BgrMat& frame,
                                         const std::vector<float>&) {
  if (shape.size() < kShapeValues) return -4;
  const float opening = std::fabs((py(shape, 64) + py(shape, 54)) / 2 - (py(shape, 59) + py(shape, 48)) / 2);
  const float inner = std::fabs(py(shape, 64) / 2 - py(shape, 59) / 2);
  const float width = std::fabs(px(shape, 45) - px(shape, 51));
  // The negated test also rejects a NaN width.
  if (!(static_cast<double>(width) >= 0.000001)) return -6;
  const float ratio = opening / width;
  const float innerRatio = inner / width;
  // Keeps at most historyLength ratios, which matters after reset() empties the window.
  if (static_cast<int>(mouthRatios.size()) >= historyLength) mouthRatios.erase(mouthRatios.begin());
  mouthRatios.push_back(ratio);
  const std::vector<float>& r = mouthRatios;
  const int n = static_cast<int>(r.size());

  // Rise search.
  float mn = 1e10f, mx = -1e10f;
  int minIdx = 30, maxIdx = 30;
  int pairs = 1, rises = 0, opens = 0;
  bool found = false;
  int kind = 0;
  // Scans oldest to newest, tracking the running minimum and maximum. Since the last new minimum
  // it counts steps, rises and ratios above mouthOpenThreshold. pairs starts at 1, so 3 rises in 3
  // steps give 3/4 = 0.75, which is at least 0.5.
  for (int i = 0; i < n; ++i) {
    bool newMin = false;
    if (r[i] < mn) {
      mn = r[i];
      minIdx = i;
      newMin = true;
    }
    if (r[i] > mx) {
      mx = r[i];
      maxIdx = i;
    }
    // The newest ratio only updates the minimum and maximum and is never tested as a rise end.
    if (i == n - 1) break;
    pairs += 1;
    if (r[i + 1] - r[i] > 0) rises += 1;
    if (r[i] > mouthOpenThreshold) opens += 1;
    if (r[i] - mn > 0.45 && static_cast<double>(static_cast<float>(rises) / static_cast<float>(pairs)) >= 0.5 &&
        opens > 2) {
      // When the minimum lies among the first three entries, minIdx moves to the newest entry
      // before the peak that is still more than 0.45 below it, so the minIdx >= 3 test can pass.
      if (minIdx < 3) {
        for (int j = maxIdx - 1; j > minIdx; --j) {
          if (j >= 0 && j < n && mx - r[j] > 0.45) {
            minIdx = j;
            break;
          }
        }
      }
      found = true;
      kind = 1;
      // Stops once the scan has passed the peak. While each value is a new maximum, scanning goes
      // on.
      if (r[i] < mx) break;
    }
    // A new minimum restarts the counts. The test above already ran with r[i] - mn equal to 0, so
    // it could not match.
    if (newMin) {
      pairs = 1;
      rises = 0;
      opens = 0;
    }
  }

  // Jump search.
  if (!found) {
    auto jumpsOver = [](float a, float b) {
      // True when a is more than 1.8 times b. For b = 0.1, a must exceed 0.18. The 0.00001 keeps a
      // zero b from dividing by zero.
      return static_cast<double>(a) / (static_cast<double>(b) + 0.00001) > 1.8;
    };
    // The newest ratio above the open threshold counts as one jump.
    int jumps = r[n - 1] > mouthOpenThreshold ? 1 : 0;
    // Walks back from the second-newest ratio for a base the newest ratio jumps over. For that
    // base it counts the later jumps and the steps that rose or jumped, from k to n - 3.
    for (int k = n - 2; k >= 0; --k) {
      if (r[k] < 0) break;
      if (!jumpsOver(r[n - 1], r[k])) continue;
      int a = 0, b = 0;
      for (int m = k; m <= n - 3; ++m) {
        if (jumpsOver(r[m], r[k])) jumps += 1;
        if (r[m + 1] - r[m] > 0 || jumpsOver(r[m], r[k])) a += 1;
        b += 1;
      }
      // With no pair to look at the fraction is not a number and fails.
      const float fraction = b > 0 ? static_cast<float>(a) / static_cast<float>(b)
                                   : std::numeric_limits<float>::quiet_NaN();
      // The float quotient is compared in double: exactly 4/5 is just above 0.8.
      if (jumps > 2 && static_cast<double>(fraction) > 0.8) {
        if (r[k] > 0) minIdx = k;
        found = true;
        kind = 2;
        break;
      }
    }
  }

  // Steadiness before the opening.
  double sd = 0.0;
  // Std of up to four ratios ending at minIdx. The limit is 0.05 after a rise match and 0.018
  // after a jump match.
  if (minIdx > 0 && minIdx < 30) {
    float v[4];
    int count = 0;
    for (int j = minIdx; j >= minIdx - 3; --j) {
      if (j >= 0 && j < n) v[count++] = r[j];
    }
    sd = populationStd(v, count);
  }
  const double limit = kind == 1 ? 0.05 : 0.018;
  // At least three ratios must precede the minimum. A match with an inner ratio of 0.1 or less
  // gives -1 without resetting.
  if (found && minIdx >= 3 && sd < limit) {
    int result = innerRatio > 0.1 ? 1 : -1;
    const bool dark = lightingFails(shape, frame) != 0;
    if (dark) result = -4;
    if (result == 1 || dark) reset_Mouth();
    return result;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Head movements and keeping still

int PoseLivenessDetector::reset_Head() {
  headDirections.assign(static_cast<size_t>(historyLength), 0);
  return 1;
}

int PoseLivenessDetector::reset_HeadNod() {
  nodDirections.assign(static_cast<size_t>(historyLength), 0);
  nodPitches.assign(static_cast<size_t>(historyLength), 2000.f);
  return 1;
}

int PoseLivenessDetector::reset_TurnLeft() {
  turnLeftDirections.assign(static_cast<size_t>(historyLength), 0);
  return 1;
}

int PoseLivenessDetector::reset_TurnRight() {
  turnRightDirections.assign(static_cast<size_t>(historyLength), 0);
  return 1;
}

int PoseLivenessDetector::HeadMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, bool&, float,
                                       float yaw, float) {
  if (shape.size() < kShapeValues) return -4;
  int result = -1;
  const float L = static_cast<float>(headYawThreshold);
  int sample = 0;
  // Yaw beyond +threshold gives class 3, beyond -threshold class 2, and within it class 1. The
  // last test fails only for NaN yaw, which leaves 0.
  if (yaw > L) {
    sample = 3;
  } else if (yaw < -L) {
    sample = 2;
  } else if (std::fabs(yaw) <= L) {
    sample = 1;
  }
  pushWindow(headDirections, sample);
  // Succeeds once the window holds all three classes. The window is reset on success and on a dark
  // frame alike.
  if (countSamples(headDirections, 1) > 0 && countSamples(headDirections, 2) > 0 &&
      countSamples(headDirections, 3) > 0) {
    result = lightingFails(shape, frame) ? -4 : 1;
    reset_Head();
  }
  return result;
}

// Same opening-over-width ratio as MouthMovement2, without its width check.
float PoseLivenessDetector::nodMouthRatio(const std::vector<float>& s) const {
  const float opening = std::fabs((py(s, 64) + py(s, 54)) / 2 - (py(s, 59) + py(s, 48)) / 2);
  return opening / std::fabs(px(s, 45) - px(s, 51));
}

int PoseLivenessDetector::HeadMovementNod(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, bool&,
                                          float pitch, float, float) {
  if (shape.size() < kShapeValues) return -4;
  int result = -1;
  const float m = nodMouthRatio(shape);
  const bool closed = m < action_close_mouth_threshold;
  const float limit = static_cast<float>(nodPitchThreshold);
  int sample = 0;
  // Order matters: a later match overrides an earlier one. With limit 10, a pitch of 8 and closed
  // mouth gives class 2, while the same pitch with the mouth open gives class 1.
  if (pitch < -limit && closed) sample = 3;
  if (std::fabs(pitch) <= limit) sample = 1;
  if (pitch > static_cast<float>(nodPitchThreshold - 3) && closed) sample = 2;
  pushWindow(nodDirections, sample);
  // Open-mouth frames store 1024, outside the ±1000 band below, so only closed-mouth pitches count
  // toward the range.
  pushWindow(nodPitches, closed ? pitch : 1024.0f);
  float hi = -10000.0f, lo = 10000.0f;
  for (float v : nodPitches) {
    if (std::fabs(static_cast<double>(v)) <= 1000.0) {
      hi = std::max(hi, v);
      lo = std::min(lo, v);
    }
  }
  const bool allClasses = countSamples(nodDirections, 1) > 0 && countSamples(nodDirections, 2) > 0 &&
                          countSamples(nodDirections, 3) > 0;
  // The second route is a closed-mouth pitch range above 4 × threshold. With threshold 10, pitches
  // from -25 to 20 span 45 > 40.
  if (allClasses || hi - lo > static_cast<float>(4 * nodPitchThreshold)) {
    result = lightingFails(shape, frame) ? -4 : 1;
    reset_HeadNod();
  }
  return result;
}

int PoseLivenessDetector::turnMovement(std::vector<PoseDirection>& window, float yaw, int wantedSide,
                                       const std::vector<float>& shape, zv_tinycv::BgrMat& frame) {
  // Stricter than HeadMovement: threshold 10 needs |yaw| above 18. Class 2 is negative yaw and
  // class 3 positive yaw. NaN yaw leaves 0.
  const float L = static_cast<float>(2 * headYawThreshold - 2);
  int sample = 0;
  if (yaw > L) sample = 3;
  if (yaw < -L) sample = 2;
  if (std::fabs(yaw) <= L) sample = 1;
  pushWindow(window, sample);
  // Needs one frontal sample and one on the wanted side. The window is not reset here; the callers
  // reset it on any result other than -1.
  if (countSamples(window, 1) > 0 && countSamples(window, wantedSide) > 0) {
    int result = lightingFails(shape, frame) ? -4 : 1;
    return result;
  }
  return -1;
}

int PoseLivenessDetector::TurnLeftMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float,
                                           float yaw, float) {
  if (shape.size() < kShapeValues) return -4;
  int result = turnMovement(turnLeftDirections, yaw, 2, shape, frame);
  if (result != -1) reset_TurnLeft();
  return result;
}

int PoseLivenessDetector::TurnRightMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float,
                                            float yaw, float) {
  if (shape.size() < kShapeValues) return -4;
  int result = turnMovement(turnRightDirections, yaw, 3, shape, frame);
  if (result != -1) reset_TurnRight();
  return result;
}

// Reports 1 on every frame without jitter or bad light. Dark (-4) overrides jitter (-5), and no
// window is reset.
int PoseLivenessDetector::SilenceMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch,
                                          float yaw, float roll) {
  if (shape.size() < kShapeValues) return -4;
  int result = 1;
  const int jitter = checkShakingMove(pitch, yaw, roll);
  const bool dark = lightingFails(shape, frame) != 0;
  if (jitter == 1) result = -5;
  if (dark) result = -4;
  return result;
}

int PoseLivenessDetector::checkShakingMove(float pitch, float yaw, float roll) {
  std::deque<float>* windows[3] = {&pitchWindow, &yawWindow, &rollWindow};
  const float angles[3] = {pitch, yaw, roll};
  int jitter = 0;
  for (int i = 0; i < 3; ++i) {
    std::deque<float>& w = *windows[i];
    // Each window holds at most angleWindowLength angles. The emptiness test guards a length of
    // zero or less.
    if (static_cast<int>(w.size()) >= angleWindowLength && !w.empty()) w.pop_front();
    w.push_back(angles[i]);
    // Every window is pushed before the flags are combined, so one jittery angle does not skip the
    // others.
    if (checkAngle(w, 5, 3, 0.5f) == 1) jitter = 1;
  }
  return jitter;
}

int PoseLivenessDetector::checkAngle(std::deque<float>& h, float rangeBase, float step, float ratio) {
  const int n = static_cast<int>(h.size());
  // The range and jumps cover entries 0 to n - 3, leaving out the newest two. last is signed, so
  // only a rise of more than step counts.
  if (n < 4) return 0;
  float lo = h[0], hi = h[0];
  int jumps = 0;
  for (int i = 1; i <= n - 3; ++i) {
    lo = std::min(lo, h[i]);
    hi = std::max(hi, h[i]);
    if (std::fabs(h[i] - h[i - 1]) > step) ++jumps;
  }
  const float last = h[n - 2] - h[n - 3];
  // The allowed range grows with window length: 5 at n = 15, and at n = 6 the computed 2 is raised
  // to 2.5. At n = 15, jitter also means 8 or more jumps.
  float range = rangeBase * (static_cast<float>(n) / 15.0f);
  if (range < 2.5f) range = 2.5f;
  const bool jitter = hi - lo > range || static_cast<float>(jumps) > static_cast<float>(n) * ratio || last > step;
  return jitter ? 1 : 0;
}

}  // namespace pelko
