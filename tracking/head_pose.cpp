/*
 * Turns seven landmarks into pitch, yaw and roll. PoseRatios takes the eye and mouth midpoints,
 * drops the nose onto the line joining them, and measures where that foot falls and how far off
 * the line the nose sits; roll is the tilt of that axis against the eye direction.
 * EstimateHeadPose maps the first ratio to pitch through table A, scales the second with B at that
 * pitch and looks up yaw in C.
 */
#include "tracking/head_pose.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vistrel {
namespace tracking {

namespace {

float Length(PosePoint u, PosePoint v) {
  const double dx = double(u.x) - double(v.x);
  const double dy = double(u.y) - double(v.y);
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

PosePoint Mid(PosePoint u, PosePoint v) {
  return {static_cast<float>(double(u.x + v.x) / 2.0), static_cast<float>(double(u.y + v.y) / 2.0)};
}

float Dot(PosePoint a, PosePoint b) { return a.x * b.x + a.y * b.y; }
PosePoint Sub(PosePoint a, PosePoint b) { return {a.x - b.x, a.y - b.y}; }

// Each float is rebuilt from four little-endian bytes by shifts, so the result does not depend on
// host byte order or on how the bytes are aligned; count floats consume 4 x count bytes.
std::vector<float> CopyFloats(const unsigned char* bytes, int count) {
  std::vector<float> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const unsigned char* p = bytes + 4 * i;
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                          uint32_t(p[3]) << 24;
    std::memcpy(&out[static_cast<size_t>(i)], &bits, 4);
  }
  return out;
}

}  // namespace

// Offsets: A at 0, B at 4 x 6001 = 24004, C at 48008 holding 3001 floats, 60012 bytes in all.
HeadPoseTables::HeadPoseTables(const unsigned char* bytes)
    : a(CopyFloats(bytes, kPitchEntries)),
      b(CopyFloats(bytes + 4 * kPitchEntries, kPitchEntries)),
      c(CopyFloats(bytes + 8 * kPitchEntries, kYawEntries)) {}

// The tables are accepted but not read, so the result equals PoseRatios.
void ComputePoseRatios(const HeadPoseTables&, float* ratio1, float* ratio2, float* roll,
                       PosePoint p32, PosePoint p36, PosePoint p60, PosePoint p56,
                       PosePoint p102, PosePoint p108, PosePoint p80) {
  PoseRatios(ratio1, ratio2, roll, p32, p36, p60, p56, p102, p108, p80);
}

void PoseRatios(float* ratio1, float* ratio2, float* roll, PosePoint p32, PosePoint p36,
                PosePoint p60, PosePoint p56, PosePoint p102, PosePoint p108, PosePoint p80) {
  const PosePoint e1 = Mid(p32, p36);
  const PosePoint e2 = Mid(p60, p56);
  const PosePoint me = Mid(e1, e2);
  const PosePoint mm = Mid(p102, p108);
  const PosePoint n = p80;
  const PosePoint axis = Sub(mm, me);
  const double l = Length(mm, me);
  // t places the foot f of the nose on the eye-to-mouth axis, 0 at the eye midpoint and 1 at the
  // mouth midpoint; with t = 0.4, ratio1 = 0.6 / 0.4 = 1.5.
  const double t = double(Dot(axis, Sub(n, me))) / l / l;
  const PosePoint f = {static_cast<float>(me.x + t * axis.x), static_cast<float>(me.y + t * axis.y)};
  *ratio1 = Length(f, mm) / Length(f, me);
  float r2 = static_cast<float>(double(Length(f, n)) / l);
  const PosePoint eyes = Sub(e2, e1);
  // The sign says on which side of the axis the nose lies, measured along the direction from the
  // first eye to the second.
  if (Dot(Sub(n, f), eyes) < 0) r2 = -r2;
  *ratio2 = r2;

  const double eye_len = Length(e2, e1);
  // g is the point nearest the eye midpoint on the line through the mouth midpoint parallel to the
  // eyes, so g to me is perpendicular to the eyes; with level eyes and me at smaller y, asin gives
  // -90 degrees and roll is 0.
  const double r = double(Dot(Sub(me, mm), eyes)) / eye_len / eye_len;
  const PosePoint g = {static_cast<float>(mm.x + r * eyes.x), static_cast<float>(mm.y + r * eyes.y)};
  const float dx = me.x - g.x;
  const float dy = me.y - g.y;
  const float s = std::asin(dy / std::sqrt(dx * dx + dy * dy)) * 180.0f;
  const float roll0 = static_cast<float>(double(s) / 3.1415926 + 90.0);
  *roll = dx > 0 ? -roll0 : roll0;
}

void EstimateHeadPose(const HeadPoseTables& tables, float angles[3], PosePoint p32,
                      PosePoint p36, PosePoint p60, PosePoint p56, PosePoint p102,
                      PosePoint p108, PosePoint p80) {
  float ratio1 = 0, ratio2 = 0, roll = 0;
  ComputePoseRatios(tables, &ratio1, &ratio2, &roll, p32, p36, p60, p56, p102, p108, p80);
  int r = 0;
  while (r < HeadPoseTables::kPitchEntries && !(ratio1 > tables.a[static_cast<size_t>(r)])) ++r;
  const float pitch = static_cast<float>(r * 0.01 - 30.0);
  // Past the last pitch entry the scale of the last entry stands in.
  const float s = tables.b[static_cast<size_t>(r < HeadPoseTables::kPitchEntries ? r : r - 1)];
  const float v = std::fabs(ratio2) * s;
  int j = 0;
  while (j < HeadPoseTables::kYawEntries && !(v < tables.c[static_cast<size_t>(j)])) ++j;
  float yaw = static_cast<float>(j * 0.01);
  if (ratio2 < 0) yaw = -yaw;
  angles[0] = pitch;
  angles[1] = yaw;
  angles[2] = roll;
}

}  // namespace tracking
}  // namespace vistrel
