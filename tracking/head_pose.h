// Head pitch, yaw and roll in degrees from seven landmarks: two ratios of the
// eye, nose and mouth points turned into angles through three lookup tables
// (0.01 degree steps), and the tilt of the face's vertical axis for roll.
#pragma once

#include <vector>

namespace vistrel {
namespace tracking {

struct PosePoint {
  float x;
  float y;
};

// A: ratio1 at pitch r x 0.01 - 30 (6001 entries, strictly decreasing);
// B: scale of the lateral nose offset at that pitch (6001);
// C: scaled lateral nose offset at yaw j x 0.01 (3001, strictly increasing from 0).
struct HeadPoseTables {
  static constexpr int kPitchEntries = 6001;
  static constexpr int kYawEntries = 3001;
  std::vector<float> a, b, c;

  // Copies the built-in tables (little-endian floats at any byte address); defined
  // with the generated table data.
  HeadPoseTables();
  // Copies tables from bytes laid out A, B, C back to back.
  explicit HeadPoseTables(const unsigned char* bytes);
};

// Built-in table bytes (60012), A then B then C.
const unsigned char* HeadPoseTableBytes();

// The ratios without the tables (which ComputePoseRatios does not read).
void PoseRatios(float* ratio1, float* ratio2, float* roll, PosePoint p32, PosePoint p36,
                PosePoint p60, PosePoint p56, PosePoint p102, PosePoint p108, PosePoint p80);

// ratio1: nose foot distance to the mouth over distance to the eyes; ratio2:
// signed lateral nose offset over the eye-mouth distance; roll in degrees.
// Points: first eye corners, second eye corners, mouth corners, nose.
void ComputePoseRatios(const HeadPoseTables& tables, float* ratio1, float* ratio2, float* roll,
                       PosePoint p32, PosePoint p36, PosePoint p60, PosePoint p56,
                       PosePoint p102, PosePoint p108, PosePoint p80);
// angles[0..2] = pitch, yaw, roll.
void EstimateHeadPose(const HeadPoseTables& tables, float angles[3], PosePoint p32,
                      PosePoint p36, PosePoint p60, PosePoint p56, PosePoint p102,
                      PosePoint p108, PosePoint p80);

}  // namespace tracking
}  // namespace vistrel
