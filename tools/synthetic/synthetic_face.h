// Synthetic faces for the tests and the tracker model generator: the tracker's 130 landmarks, the
// 90-point action shape reordered from them, and the frame the face stands in,
// built from a face box, eye and mouth opening and the three head angles.
#pragma once

#include <cstdint>
#include <vector>

#include "liveness/action/pose_types.h"

namespace synth {

struct FaceParams {
  float cx = 200.f;  // face box centre, frame pixels
  float cy = 220.f;
  float width = 200.f;  // face box size
  float height = 250.f;
  float leftEyeOpen = 0.3f;   // lid distance over eye width
  float rightEyeOpen = 0.3f;
  float mouthOpen = 0.0f;     // inner lip gap over mouth width
  float yaw = 0.f;            // degrees
  float pitch = 0.f;
  float roll = 0.f;
  uint8_t faceGray = 140;     // brightness of the face area in the frame
};

// 130 tracker landmarks as x0, y0, ... (260 values).
std::vector<float> trackerPoints(const FaceParams& p);
// The tracker's per-point values: 1.0 for every point.
std::vector<float> trackerScores();
// The 90-point action shape (180 values) reordered from 130 tracker points.
std::vector<float> actionShapeFromTracker(const std::vector<float>& tracker);
std::vector<float> actionVisibilityFromTracker(const std::vector<float>& scores);
// The action shape of a face (trackerPoints followed by the reordering).
std::vector<float> actionShape(const FaceParams& p);

// A frame of cols x rows pixels (B, G, R) with the face drawn in it.
zv_tinycv::BgrMat renderFrame(const FaceParams& p, int cols, int rows);

// Everything one frame hands to the action check.
struct Frame {
  FaceParams params;
  std::vector<float> shape;
  std::vector<float> visibility;
  zv_tinycv::BgrMat image;
  zv_tinycv::Rect_<int> faceRect;
};

Frame makeFrame(const FaceParams& p, int cols, int rows);

// Frame sequences; every one starts with `still` frames of a steady open face.
using Sequence = std::vector<FaceParams>;
Sequence keepStill(const FaceParams& base, int frames);
Sequence blink(const FaceParams& base, int still);
Sequence openMouth(const FaceParams& base, int still);
Sequence shake(const FaceParams& base, int still);
Sequence nod(const FaceParams& base, int still);
Sequence turnLeft(const FaceParams& base, int still);
Sequence turnRight(const FaceParams& base, int still);
// Small alternating head-angle jitter (within 4 degrees), eyes and mouth unchanged.
Sequence jitter(const FaceParams& base, int frames);
// A steady face whose box jumps sideways at frame `at` and stays there.
Sequence contourJump(const FaceParams& base, int frames, int at, float dx);
// The blink sequence with the face drawn dark (gray 8) or over-bright (gray 245).
Sequence darkFace(const Sequence& s);
Sequence brightFace(const Sequence& s);

// Wall clock of the action check advanced by the tests, 33 ms per frame.
void installTestClock();
void advanceClock(int64_t ms);
int64_t testClockNow();

}  // namespace synth
