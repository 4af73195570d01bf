/*
 * Turns FaceParams into landmarks, pictures and frame lists for tests of the action check.
 * frontalLandmarks lays out 90 points of an upright face. trackerPoints tilts them by the three
 * angles and spreads them over the tracker's 130 points. reorder then gathers those back into the
 * 90-point action order, so actionShape is a round trip through the tracker layout. renderFrame
 * and makeFrame draw flat rectangles from the action shape. The sequence builders yield per-frame
 * FaceParams, and the clock functions drive the check's wall clock through the shared g_now.
 */
#include "synthetic_face.h"

#include <algorithm>
#include <cmath>

#include "liveness/action/action_support.h"

namespace synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct P3 {
  float x, y, z;  // pixels from the face centre (x right, y down); z in face widths
};

// The 90 action landmarks of an upright, frontal face, before the head pose.
std::vector<P3> frontalLandmarks(const FaceParams& p) {
  // Every index 0..89 is filled by exactly one of the loops below; the zero start only matters if
  // a range is changed.
  std::vector<P3> pts(90, P3{0, 0, 0});
  const float W = p.width, H = p.height;
  // Eyebrows 0-7 (left) and 8-15 (right).
  for (int i = 0; i < 8; ++i) {
    // t runs 0..1 across the eight brow points, and the arch lifts the middle ones (y grows
    // downward): with H = 250, point 3 rises by 7.5 * sin(3pi/7) ≈ 7.3 px.
    const float t = static_cast<float>(i) / 7.f;
    const float arch = -0.03f * H * std::sin(static_cast<float>(kPi) * t);
    pts[static_cast<size_t>(i)] = P3{(-0.36f + 0.26f * t) * W, -0.25f * H + arch, 0.05f};
    pts[static_cast<size_t>(8 + i)] = P3{(0.10f + 0.26f * t) * W, -0.25f * H + arch, 0.05f};
  }
  // Eyes: left 16-23 (16 and 20 corners, 18 upper and 22 lower lid), right
  // 24-31 (24 and 28 corners, 26 upper and 30 lower lid), pupils 88 and 89.
  const float ew = 0.2f * W;
  // Octagon of eight lid points of width ew and height open * ew, so the lid gap 18 to 22 equals
  // open * ew: W = 200, open 0.3 gives ew 40 and a gap of 12 px. Returns the pupil at the eye
  // centre.
  auto eye = [&](int first, float cx, float open) {
    const float cy = -0.12f * H;
    const float h = open * ew;
    const float corner[8][2] = {{-0.5f, 0.f},  {-0.25f, -0.4f}, {0.f, -0.5f}, {0.25f, -0.4f},
                                {0.5f, 0.f},   {0.25f, 0.4f},   {0.f, 0.5f},  {-0.25f, 0.4f}};
    for (int k = 0; k < 8; ++k) {
      pts[static_cast<size_t>(first + k)] = P3{cx + corner[k][0] * ew, cy + corner[k][1] * h, 0.05f};
    }
    return P3{cx, cy, 0.06f};
  };
  pts[88] = eye(16, -0.2f * W, p.leftEyeOpen);
  pts[89] = eye(24, 0.2f * W, p.rightEyeOpen);
  // Nose 32-44, tip at 32.
  const float noseXY[13][3] = {{0.f, 0.08f, 0.25f},   {0.f, -0.10f, 0.12f},  {0.f, -0.03f, 0.18f},
                               {-0.05f, 0.06f, 0.15f}, {0.05f, 0.06f, 0.15f}, {-0.08f, 0.10f, 0.10f},
                               {0.08f, 0.10f, 0.10f},  {-0.04f, 0.12f, 0.12f}, {0.04f, 0.12f, 0.12f},
                               {0.f, 0.12f, 0.14f},    {-0.03f, 0.f, 0.15f},   {0.03f, 0.f, 0.15f},
                               {0.f, 0.03f, 0.2f}};
  for (int k = 0; k < 13; ++k) pts[static_cast<size_t>(32 + k)] = P3{noseXY[k][0] * W, noseXY[k][1] * H, noseXY[k][2]};
  // Mouth 45-66: corners 45 and 51; 54 and 64 the upper lip's outer and inner
  // middle, 48 and 59 the lower lip's outer and inner middle.
  const float mw = 0.36f * W;
  const float t = 0.1f * mw;
  // g is the inner lip gap (64 to 59), t the lip thickness; outer middles sit a further t beyond.
  // With W 200 and mouthOpen 0.6: mw 72, g 43.2, t 7.2.
  const float g = p.mouthOpen * mw;
  const float my = 0.25f * H;
  const float up = -g / 2 - t / 2, lo = g / 2 + t / 2;
  const float mouth[22][2] = {
      {-mw / 2, 0.f},           {-mw / 3, up - t * 0.4f}, {-mw / 6, up - t / 2}, {0.f, lo + t / 2},
      {mw / 6, up - t / 2},     {mw / 3, up - t * 0.4f},  {mw / 2, 0.f},         {mw / 3, lo + t * 0.4f},
      {mw / 6, lo + t / 2},     {0.f, up - t / 2},        {-mw / 6, lo + t / 2}, {-mw / 3, lo + t * 0.4f},
      {-mw / 3, -g / 2 * 0.8f}, {-mw / 6, -g / 2},        {0.f, g / 2},          {mw / 6, -g / 2},
      {mw / 3, -g / 2 * 0.8f},  {mw / 3, g / 2 * 0.8f},   {mw / 6, g / 2},       {0.f, -g / 2},
      {-mw / 6, g / 2},         {-mw / 3, g / 2 * 0.8f}};
  for (int k = 0; k < 22; ++k) pts[static_cast<size_t>(45 + k)] = P3{mouth[k][0], my + mouth[k][1], 0.08f};
  // Contour 67-87 from the left temple over the chin (77) to the right temple.
  for (int i = 0; i < 21; ++i) {
    // a runs 0..pi, so x goes from -0.48W to +0.48W and y from the temples (-0.05H) down to the
    // chin at i = 10 (0.45H).
    const double a = kPi * i / 20.0;
    pts[static_cast<size_t>(67 + i)] =
        P3{static_cast<float>(-std::cos(a) * 0.48 * W), static_cast<float>((-0.05 + std::sin(a) * 0.5) * H), 0.f};
  }
  return pts;
}

// Tracker index of each action landmark; shape indices 37 and 41 are the means
// of tracker points 40, 41 and 45, 46.
int trackerIndexOf(int k) {
  // Entries 5 and 9 (shape 37 and 41) are -1 because they have no single tracker point; both
  // callers handle them before calling this. Contour points land on even tracker indices 76..116,
  // the mouth on 54..75.
  static const int nose[13] = {32, 36, 50, 51, 39, -1, 42, 43, 44, -1, 47, 53, 52};
  if (k < 32) return k;
  if (k < 45) return nose[k - 32];
  if (k < 67) return 54 + (k - 45);
  if (k < 88) return 76 + 2 * (k - 67);
  // Any k from 89 upward maps to 125.
  return k == 88 ? 124 : 125;
}

}  // namespace

std::vector<float> trackerPoints(const FaceParams& p) {
  const std::vector<P3> pts = frontalLandmarks(p);
  const double yaw = p.yaw * kPi / 180.0, pitch = p.pitch * kPi / 180.0, roll = p.roll * kPi / 180.0;
  std::vector<float> shape(180);
  for (int k = 0; k < 90; ++k) {
    const P3& q = pts[static_cast<size_t>(k)];
    // Not a full rotation: yaw shifts x by depth z times width, pitch shifts y by z times height.
    // A nose tip (z 0.25) at yaw 18 and W 200 moves about 15.5 px sideways; roll then turns the
    // result in the image plane.
    double x = q.x * std::cos(yaw) + q.z * std::sin(yaw) * p.width;
    double y = q.y * std::cos(pitch) + q.z * std::sin(pitch) * p.height;
    const double rx = x * std::cos(roll) - y * std::sin(roll);
    const double ry = x * std::sin(roll) + y * std::cos(roll);
    shape[2 * static_cast<size_t>(k)] = static_cast<float>(p.cx + rx);
    shape[2 * static_cast<size_t>(k) + 1] = static_cast<float>(p.cy + ry);
  }
  // Spread the action landmarks over the 130 tracker points; unused tracker
  // points sit on the face centre.
  std::vector<float> tracker(260);
  // Tracker points no action landmark maps to, such as the odd indices between contour points,
  // keep the face centre.
  for (int i = 0; i < 130; ++i) {
    tracker[2 * static_cast<size_t>(i)] = p.cx;
    tracker[2 * static_cast<size_t>(i) + 1] = p.cy;
  }
  for (int k = 0; k < 90; ++k) {
    const float x = shape[2 * static_cast<size_t>(k)], y = shape[2 * static_cast<size_t>(k) + 1];
    // Splitting the point 1 px either way makes reorder's mean give it back exactly:
    // ((x-1)+(x+1))/2 = x.
    if (k == 37 || k == 41) {
      const int a = k == 37 ? 40 : 45;
      tracker[2 * static_cast<size_t>(a)] = x - 1.f;
      tracker[2 * static_cast<size_t>(a) + 1] = y + 0.5f;
      tracker[2 * static_cast<size_t>(a + 1)] = x + 1.f;
      tracker[2 * static_cast<size_t>(a + 1) + 1] = y - 0.5f;
      continue;
    }
    const int t = trackerIndexOf(k);
    tracker[2 * static_cast<size_t>(t)] = x;
    tracker[2 * static_cast<size_t>(t) + 1] = y;
  }
  return tracker;
}

std::vector<float> trackerScores() { return std::vector<float>(130, 1.0f); }

namespace {

// Stride 2 reorders x, y pairs; Stride 1 reorders one value per point, as for the scores.
template <int Stride>
std::vector<float> reorder(const std::vector<float>& tracker) {
  std::vector<float> out;
  out.reserve(90 * Stride);
  for (int k = 0; k < 90; ++k) {
    for (int c = 0; c < Stride; ++c) {
      if (k == 37 || k == 41) {
        const int a = k == 37 ? 40 : 45;
        out.push_back((tracker[Stride * static_cast<size_t>(a) + c] + tracker[Stride * static_cast<size_t>(a + 1) + c]) /
                      2.f);
      } else {
        out.push_back(tracker[Stride * static_cast<size_t>(trackerIndexOf(k)) + c]);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<float> actionShapeFromTracker(const std::vector<float>& tracker) { return reorder<2>(tracker); }

std::vector<float> actionVisibilityFromTracker(const std::vector<float>& scores) { return reorder<1>(scores); }

std::vector<float> actionShape(const FaceParams& p) { return actionShapeFromTracker(trackerPoints(p)); }

namespace {

// Clamps the box to the image, with x1 and y1 exclusive. Writes B = v, G = v + 10 and R = v + 25,
// each capped at 255.
void fillRect(zv_tinycv::BgrMat& img, int x0, int y0, int x1, int y1, uint8_t v) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, img.cols);
  y1 = std::min(y1, img.rows);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = img.ptr(y);
    for (int x = x0; x < x1; ++x) {
      row[3 * x] = v;
      row[3 * x + 1] = static_cast<uint8_t>(std::min(255, v + 10));
      row[3 * x + 2] = static_cast<uint8_t>(std::min(255, v + 25));
    }
  }
}

// Bounding box of points first..last. The far edges are ceil + 1, so they are exclusive and still
// cover the pixel of the largest coordinate.
void boxOf(const std::vector<float>& s, int first, int last, int& x0, int& y0, int& x1, int& y1) {
  float a = 1e9f, b = 1e9f, c = -1e9f, d = -1e9f;
  for (int k = first; k <= last; ++k) {
    a = std::min(a, s[2 * static_cast<size_t>(k)]);
    b = std::min(b, s[2 * static_cast<size_t>(k) + 1]);
    c = std::max(c, s[2 * static_cast<size_t>(k)]);
    d = std::max(d, s[2 * static_cast<size_t>(k) + 1]);
  }
  x0 = static_cast<int>(std::floor(a));
  y0 = static_cast<int>(std::floor(b));
  x1 = static_cast<int>(std::ceil(c)) + 1;
  y1 = static_cast<int>(std::ceil(d)) + 1;
}

}  // namespace

zv_tinycv::BgrMat renderFrame(const FaceParams& p, int cols, int rows) {
  // Background B, G, R = 90, 95, 100. The face box is drawn first and the two eye boxes and the
  // mouth box over it.
  zv_tinycv::BgrMat img(rows, cols, zv_tinycv::Scalar_<double>(90, 95, 100, 0));
  const std::vector<float> s = actionShape(p);
  int x0, y0, x1, y1;
  boxOf(s, 0, 89, x0, y0, x1, y1);
  fillRect(img, x0, y0, x1, y1, p.faceGray);
  // Faces brighter than 100 get features 70 darker; at 100 or below the features take the face's
  // own gray.
  const uint8_t feature = static_cast<uint8_t>(p.faceGray > 100 ? p.faceGray - 70 : p.faceGray);
  boxOf(s, 16, 23, x0, y0, x1, y1);
  fillRect(img, x0, y0, x1, y1, feature);
  boxOf(s, 24, 31, x0, y0, x1, y1);
  fillRect(img, x0, y0, x1, y1, feature);
  boxOf(s, 45, 66, x0, y0, x1, y1);
  fillRect(img, x0, y0, x1, y1, feature);
  return img;
}

Frame makeFrame(const FaceParams& p, int cols, int rows) {
  Frame f;
  f.params = p;
  f.shape = actionShape(p);
  f.visibility = actionVisibilityFromTracker(trackerScores());
  f.image = renderFrame(p, cols, rows);
  int x0, y0, x1, y1;
  boxOf(f.shape, 0, 89, x0, y0, x1, y1);
  // Same box as renderFrame's face rectangle, so faceRect matches the drawn face.
  f.faceRect = zv_tinycv::Rect_<int>(x0, y0, x1 - x0, y1 - y0);
  return f;
}

// ---------------------------------------------------------------------------
// Sequences

Sequence keepStill(const FaceParams& base, int frames) { return Sequence(static_cast<size_t>(frames), base); }

namespace {

// Appends tail steady frames after the gesture, so the check sees the face settle again.
Sequence withTail(Sequence s, const FaceParams& base, int tail) {
  for (int i = 0; i < tail; ++i) s.push_back(base);
  return s;
}

// field picks the one angle to vary, one frame per value, then 4 steady frames.
Sequence angles(const FaceParams& base, int still, const std::vector<float>& values, float FaceParams::*field) {
  Sequence s = keepStill(base, still);
  for (float v : values) {
    FaceParams p = base;
    p.*field = v;
    s.push_back(p);
  }
  return withTail(s, base, 4);
}

}  // namespace

// still frames, two frames with the eyes at 0.05, then 8 open frames: still + 10 in all.
Sequence blink(const FaceParams& base, int still) {
  Sequence s = keepStill(base, still);
  FaceParams closed = base;
  closed.leftEyeOpen = 0.05f;
  closed.rightEyeOpen = 0.05f;
  s.push_back(closed);
  s.push_back(closed);
  return withTail(s, base, 8);
}

Sequence openMouth(const FaceParams& base, int still) {
  Sequence s = keepStill(base, still);
  // One opening frame at 0.3, four held at 0.6, then six closed frames.
  for (float m : {0.3f, 0.6f, 0.6f, 0.6f, 0.6f}) {
    FaceParams p = base;
    p.mouthOpen = m;
    s.push_back(p);
  }
  return withTail(s, base, 6);
}

Sequence shake(const FaceParams& base, int still) {
  return angles(base, still, {8, 16, 20, 16, 8, 0, -8, -16, -20, -16, -8, 0}, &FaceParams::yaw);
}

Sequence nod(const FaceParams& base, int still) {
  return angles(base, still, {6, 12, 6, 0, -6, -12, -6, 0}, &FaceParams::pitch);
}

Sequence turnLeft(const FaceParams& base, int still) {
  return angles(base, still, {-6, -12, -18, -12, -6, 0}, &FaceParams::yaw);
}

Sequence turnRight(const FaceParams& base, int still) {
  return angles(base, still, {6, 12, 18, 12, 6, 0}, &FaceParams::yaw);
}

Sequence jitter(const FaceParams& base, int frames) {
  Sequence s;
  for (int i = 0; i < frames; ++i) {
    FaceParams p = base;
    // Even frames tilt positive and odd ones negative, so consecutive frames differ by 6 degrees
    // in pitch and roll and 4 in yaw.
    const float sign = (i % 2 == 0) ? 1.f : -1.f;
    p.pitch = 3.f * sign;
    p.roll = 3.f * sign;
    p.yaw = 2.f * sign;
    s.push_back(p);
  }
  return s;
}

Sequence contourJump(const FaceParams& base, int frames, int at, float dx) {
  Sequence s = keepStill(base, frames);
  // Frames from index at onward carry the shift; an at of frames or more leaves every frame
  // unshifted.
  for (int i = at; i < frames; ++i) s[static_cast<size_t>(i)].cx += dx;
  return s;
}

Sequence darkFace(const Sequence& s) {
  Sequence out = s;
  for (FaceParams& p : out) p.faceGray = 8;
  return out;
}

Sequence brightFace(const Sequence& s) {
  Sequence out = s;
  for (FaceParams& p : out) p.faceGray = 245;
  return out;
}

// ---------------------------------------------------------------------------
// Clock

namespace {
// Shared by the three clock functions; advanceClock only moves it forward by the given ms.
int64_t g_now = 1700000000000;
int64_t readTestClock() { return g_now; }
}  // namespace

// The action check's wall clock then reads g_now, so it changes only through advanceClock.
void installTestClock() { pelko::setWallClockForTesting(&readTestClock); }
void advanceClock(int64_t ms) { g_now += ms; }
int64_t testClockNow() { return g_now; }

}  // namespace synth
