/*
 * Exercises ZVFaceQualityDetect::faceQualityIsPass, which rejects on head angle (-1030), eye
 * openness (-1031), mouth openness (-1032) or a moved face (-1033). Otherwise it returns -1026,
 * both while counting good frames and after passing. The gate passes on the eleventh good frame
 * counted and then holds a private copy of that frame's pixels and shape. Angle, eye and mouth
 * failures behave differently on the count from movement.
 */
#include <gtest/gtest.h>

#include "liveness/action/face_quality.h"
#include "synthetic_face.h"

namespace {

// The default synthetic shape passes every check; the 4 x 4 frame is enough because only its
// pixels' copy is inspected.
DetectFaceInfo goodFrame(const zv_tinycv::Rect_<int>& rect = zv_tinycv::Rect_<int>(100, 100, 200, 250)) {
  synth::FaceParams p;
  DetectFaceInfo info;
  info.shape = synth::actionShape(p);
  info.frame = zv_tinycv::BgrMat(4, 4, zv_tinycv::Scalar_<double>(7, 8, 9, 0));
  info.faceRect = rect;
  return info;
}

TEST(QualityGate, AngleLimitsAreInclusive) {
  struct Case {
    float yaw, pitch, roll;
    int code;
  };
  // The limits are plus or minus 18 degrees inclusive on each angle; 18.01, -18.5 and 19 fail.
  for (const Case& c : {Case{18.f, 0, 0, -1026}, Case{-18.f, 18.f, -18.f, -1026}, Case{18.01f, 0, 0, -1030},
                        Case{0, -18.5f, 0, -1030}, Case{0, 0, 19.f, -1030}}) {
    ZVFaceQualityDetect gate;
    // Starting the count at 5 shows the effect: a good frame leaves 6, an angle failure clears it
    // to 0.
    gate.continuousCount = 5;
    DetectFaceInfo info = goodFrame();
    info.yaw = c.yaw;
    info.pitch = c.pitch;
    info.roll = c.roll;
    EXPECT_EQ(gate.faceQualityIsPass(info), c.code) << c.yaw << " " << c.pitch << " " << c.roll;
    EXPECT_EQ(gate.continuousCount, c.code == -1030 ? 0 : 6);
  }
}

TEST(QualityGate, EyesAndMouth) {
  ZVFaceQualityDetect gate;
  DetectFaceInfo info = goodFrame();
  synth::FaceParams p;
  p.rightEyeOpen = 0.2f;  // lid distance over width 0.2 < 0.25
  info.shape = synth::actionShape(p);
  EXPECT_EQ(gate.faceQualityIsPass(info), -1031);
  p = synth::FaceParams();
  p.mouthOpen = 0.4f;  // mouth ratio 0.5
  info.shape = synth::actionShape(p);
  EXPECT_EQ(gate.faceQualityIsPass(info), -1032);
  info.shape = synth::actionShape(synth::FaceParams());
  // Putting landmark 51 on landmark 45's x leaves a zero mouth width.
  info.shape[2 * 51] = info.shape[2 * 45];  // no mouth width
  EXPECT_EQ(gate.faceQualityIsPass(info), -1032);
  gate.quality_close_mouth_threshold = 1e9f;
  EXPECT_EQ(gate.faceQualityIsPass(info), -1032);  // not a number never passes
}

TEST(QualityGate, PassesOnTheEleventhGoodFrameAndKeepsIt) {
  ZVFaceQualityDetect gate;
  DetectFaceInfo info = goodFrame();
  // Ten good frames count up but do not yet pass.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(gate.faceQualityIsPass(info), -1026);
    EXPECT_FALSE(gate.passed);
  }
  // A moved face interrupts without clearing the count.
  DetectFaceInfo moved = goodFrame(zv_tinycv::Rect_<int>(160, 100, 200, 250));
  // Shifting x by 60 fails steadiness, but the count stays at 10.
  EXPECT_EQ(gate.faceQualityIsPass(moved), -1033);
  EXPECT_EQ(gate.continuousCount, 10);
  // Marks the frame so the copy taken on passing can be told apart.
  moved.frame.data[0] = 42;
  // The previous call stored the moved rectangle, so the same rectangle is now steady, and this
  // eleventh good frame passes.
  EXPECT_EQ(gate.faceQualityIsPass(moved), -1026);
  ASSERT_TRUE(gate.passed);
  EXPECT_EQ(gate.passedFrame.data[0], 42);
  // The stored frame has its own buffer, not the caller's.
  EXPECT_NE(gate.passedFrame.data, moved.frame.data);
  EXPECT_EQ(gate.passedShape, moved.shape);
}

TEST(QualityGate, BadFrameClearsTheCount) {
  ZVFaceQualityDetect gate;
  DetectFaceInfo info = goodFrame();
  for (int i = 0; i < 10; ++i) gate.faceQualityIsPass(info);
  info.yaw = 30;
  // Unlike movement, an angle failure resets the run, so ten more good frames are needed before
  // the eleventh passes.
  EXPECT_EQ(gate.faceQualityIsPass(info), -1030);
  info.yaw = 0;
  for (int i = 0; i < 10; ++i) gate.faceQualityIsPass(info);
  EXPECT_FALSE(gate.passed);
  gate.faceQualityIsPass(info);
  EXPECT_TRUE(gate.passed);
}

TEST(QualityGate, Steadiness) {
  ZVFaceQualityDetect gate;
  // Rectangles at x 0 never get a steadiness test.
  DetectFaceInfo atZero = goodFrame(zv_tinycv::Rect_<int>(0, 100, 200, 250));
  EXPECT_EQ(gate.faceQualityIsPass(atZero), -1026);
  atZero.faceRect.y = 300;
  EXPECT_EQ(gate.faceQualityIsPass(atZero), -1026);
  // Overlap measured against the new rectangle: 98 % is not enough, 99 % is.
  gate.lastFaceRect = zv_tinycv::Rect_<int>(100, 100, 100, 100);
  // Shifting 102 leaves 98 x 100 overlapping out of 10 000 (0.98); 101 leaves 0.99.
  EXPECT_FALSE(gate.detectScreenShaking(zv_tinycv::Rect_<int>(102, 100, 100, 100)));
  gate.lastFaceRect = zv_tinycv::Rect_<int>(100, 100, 100, 100);
  EXPECT_TRUE(gate.detectScreenShaking(zv_tinycv::Rect_<int>(101, 100, 100, 100)));
  // Disjoint rectangles: two negative sides are no overlap, a diagonal jump is movement.
  gate.lastFaceRect = zv_tinycv::Rect_<int>(100, 100, 50, 50);
  EXPECT_FALSE(gate.detectScreenShaking(zv_tinycv::Rect_<int>(200, 200, 50, 50)));
  // The stored rectangle is replaced even when the check fails.
  EXPECT_EQ(gate.lastFaceRect, zv_tinycv::Rect_<int>(200, 200, 50, 50));
  // Zero-height rectangle: not a number, not steady.
  EXPECT_FALSE(gate.detectScreenShaking(zv_tinycv::Rect_<int>(200, 200, 50, 0)));
}

TEST(QualityGate, ShelterCountClearsFromTheSixthCall) {
  ZVFaceQualityDetect gate;
  gate.continuousCount = 7;
  // The first five calls leave the count untouched.
  for (int i = 0; i < 5; ++i) gate.shelterDetect();
  EXPECT_EQ(gate.continuousCount, 7);
  gate.shelterDetect();
  EXPECT_EQ(gate.continuousCount, 0);
}

}  // namespace
