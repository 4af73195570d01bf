/*
 * Checks the synthetic face generator that the liveness tests build inputs from. The 90-point
 * action shape is derived from 130 tracker points, partly copied and partly averaged, and the eye
 * and mouth measures track the requested openness. Head angles move the landmarks, and the
 * rendered frame shows the face area on a background.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "liveness/action/pose_liveness_detector.h"
#include "synthetic_face.h"

namespace {

// Vertical gap between the mean y of points 64 and 54 and that of points 59 and 48, over the
// horizontal distance between points 45 and 51.
float mouthRatio(const std::vector<float>& s) {
  return std::fabs((s[129] + s[109]) / 2 - (s[119] + s[97]) / 2) / std::fabs(s[90] - s[102]);
}

TEST(SyntheticFace, ActionShapeComesFromTheTrackerPoints) {
  synth::FaceParams p;
  const std::vector<float> tracker = synth::trackerPoints(p);
  // 260 values are 130 tracker x,y pairs; the action shape has 90 pairs.
  ASSERT_EQ(tracker.size(), 260u);
  const std::vector<float> s = synth::actionShapeFromTracker(tracker);
  ASSERT_EQ(s.size(), 180u);
  // Shape 37 is the mean of tracker points 40 and 41, shape 41 of 45 and 46.
  EXPECT_FLOAT_EQ(s[74], (tracker[80] + tracker[82]) / 2);
  EXPECT_FLOAT_EQ(s[75], (tracker[81] + tracker[83]) / 2);
  EXPECT_FLOAT_EQ(s[82], (tracker[90] + tracker[92]) / 2);
  // Direct runs, every other contour point, eyes.
  EXPECT_EQ(s[2 * 20], tracker[2 * 20]);
  EXPECT_EQ(s[2 * 33], tracker[2 * 36]);
  EXPECT_EQ(s[2 * 45], tracker[2 * 54]);
  EXPECT_EQ(s[2 * 66 + 1], tracker[2 * 75 + 1]);
  EXPECT_EQ(s[2 * 70], tracker[2 * 82]);
  EXPECT_EQ(s[2 * 87], tracker[2 * 116]);
  EXPECT_EQ(s[2 * 88], tracker[2 * 124]);
  EXPECT_EQ(s[2 * 89 + 1], tracker[2 * 125 + 1]);
  const std::vector<float> vis = synth::actionVisibilityFromTracker(synth::trackerScores());
  // Full tracker scores give visibility 1 for all 90 points.
  EXPECT_EQ(vis, std::vector<float>(90, 1.0f));
}

TEST(SyntheticFace, EyeAndMouthMeasuresFollowTheParameters) {
  struct Case {
    float eye, mouth;
  };
  for (const Case& c : {Case{0.3f, 0.f}, Case{0.05f, 0.6f}, Case{0.2f, 0.3f}}) {
    synth::FaceParams p;
    p.leftEyeOpen = p.rightEyeOpen = c.eye;
    p.mouthOpen = c.mouth;
    const std::vector<float> s = synth::actionShape(p);
    // The arguments are landmark indices of each eye's corners and lids; the ratio matches the
    // requested openness within 0.03.
    EXPECT_NEAR(pelko::PoseLivenessDetector::eyeRatio(s, 16, 18, 20, 22), c.eye, 0.03);
    EXPECT_NEAR(pelko::PoseLivenessDetector::eyeRatio(s, 24, 26, 28, 30), c.eye, 0.03);
    // A closed mouth still measures 0.1, so the ratio is 0.1 plus mouthOpen.
    EXPECT_NEAR(mouthRatio(s), 0.1f + c.mouth, 1e-4);
  }
}

TEST(SyntheticFace, HeadAnglesMoveTheLandmarks) {
  synth::FaceParams p;
  const std::vector<float> front = synth::actionShape(p);
  p.yaw = 20;
  const std::vector<float> turned = synth::actionShape(p);
  // Index 64 is the x of point 32.
  EXPECT_GT(turned[64], front[64] + 10);                     // nose tip x moves with yaw
  EXPECT_LT(turned[2 * 87] - turned[2 * 67], front[2 * 87] - front[2 * 67]);  // face narrows
  p = synth::FaceParams();
  p.roll = 90;
  const std::vector<float> rolled = synth::actionShape(p);
  // A 90-degree roll turns the chin's vertical offset from the centre into a horizontal one.
  EXPECT_NEAR(rolled[2 * 77], p.cx - (front[2 * 77 + 1] - p.cy), 1e-3);  // chin swings sideways
}

TEST(SyntheticFace, FrameShowsTheFaceArea) {
  synth::FaceParams p;
  p.faceGray = 200;
  const synth::Frame f = synth::makeFrame(p, 400, 480);
  ASSERT_EQ(f.image.cols, 400);
  ASSERT_EQ(f.image.rows, 480);
  // ptr(y)[3 * x] reads the first channel of the pixel; the corner shows the background value 90.
  EXPECT_EQ(f.image.ptr(5)[3 * 5], 90);  // background
  const int cx = static_cast<int>(p.cx), y = static_cast<int>(p.cy) + 40;
  // A point 40 pixels below the face centre carries the face gray.
  EXPECT_EQ(f.image.ptr(y)[3 * cx], 200);  // face area
  EXPECT_EQ(f.shape.size(), 180u);
  EXPECT_EQ(f.visibility.size(), 90u);
  EXPECT_GT(f.faceRect.width, 150);
}

}  // namespace
