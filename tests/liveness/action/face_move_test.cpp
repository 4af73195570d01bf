#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "liveness/action/face_check_live_pose.h"
#include "liveness/action/face_move.h"
#include "synthetic_face.h"

namespace {

using R = zv_tinycv::Rect_<int>;

// A shape whose face-distance rectangle (bound of landmarks 6, 14, 67, 77, 87)
// is exactly r; every other landmark lies inside it.
std::vector<float> shapeFor(const R& r) {
  std::vector<float> s(180);
  for (int k = 0; k < 90; ++k) {
    s[2 * k] = static_cast<float>(r.x + r.width / 2);
    s[2 * k + 1] = static_cast<float>(r.y + r.height / 2);
  }
  auto set = [&](int k, float x, float y) {
    s[2 * k] = x;
    s[2 * k + 1] = y;
  };
  const float x0 = static_cast<float>(r.x), y0 = static_cast<float>(r.y);
  const float x1 = static_cast<float>(r.x + r.width), y1 = static_cast<float>(r.y + r.height);
  set(6, x0, y0);
  set(14, x1, y0);
  set(67, x0, (y0 + y1) / 2);
  set(77, (x0 + x1) / 2, y1);
  set(87, x1, (y0 + y1) / 2);
  return s;
}

const R kSmall(160, 267, 158, 158);
const R kLarge(24, 176, 432, 432);

class FaceMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synth::installTestClock();
    ASSERT_EQ(impl.InitFaceParam(480, 640, 5, 0.33f, 0.9f), 0);
  }
  int far2near(const R& r) { return impl.Far2NearMove(shapeFor(r), frame); }
  std::vector<int> far2nearRun(const R& r, int frames) {
    std::vector<int> codes;
    for (int i = 0; i < frames; ++i) codes.push_back(far2near(r));
    return codes;
  }

  ZVFaceMoveImpl impl;
  zv_tinycv::BgrMat frame{8, 8, zv_tinycv::Scalar_<double>(1, 2, 3, 0)};
};

TEST(FaceMove, UninitialisedAnswersTen) {
  ZVFaceMoveImpl impl;
  zv_tinycv::BgrMat frame(8, 8);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(impl.Far2NearMove(shapeFor(kSmall), frame), 10);
    EXPECT_EQ(impl.Near2FarMove(shapeFor(kSmall), frame), 10);
  }
  EXPECT_EQ(impl.GetFaceDistanceProcessRect().size(), 6u);
  EXPECT_TRUE(impl.GetLargeFace().empty());
  EXPECT_TRUE(impl.GetSmallFace().empty());
  EXPECT_EQ(impl.InitFaceParam(480, 640, 1, 0.33f, 0.9f), -1);  // needs two ends
  EXPECT_EQ(impl.Far2NearMove(shapeFor(kSmall), frame), 10);
}

TEST_F(FaceMoveTest, TargetsOfTheDefaultLayout) {
  EXPECT_EQ(impl.GetSmallFace(), (std::vector<int>{158, 211, 158, 160, 267}));
  EXPECT_EQ(impl.GetLargeFace(), (std::vector<int>{432, 576, 432, 24, 176}));
  const std::vector<R> expected = {R(160, 267, 158, 158), R(126, 244, 226, 226), R(92, 221, 295, 295),
                                   R(58, 198, 363, 363), R(24, 176, 432, 432)};
  const std::vector<int> heights = {211, 302, 393, 484, 576};
  ASSERT_EQ(impl.targets.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(impl.targets[i].rect, expected[i]) << i;
    EXPECT_EQ(impl.targets[i].heightValue, heights[i]) << i;
  }
  pelko::FaceCheckLivePose ctl(20);
  EXPECT_EQ(ctl.getFaceDetectDistanceRectParam(), "");
  ctl.initFar2NearParam(480, 640, 5, 0.33f, 0.9f);
  EXPECT_EQ(ctl.getFaceDetectDistanceRectParam(), "432 576 432 24 176 158 211 158 160 267");
}

TEST_F(FaceMoveTest, FarToNearRunsBothHolds) {
  std::vector<int> codes;
  codes.push_back(far2near(kSmall));                 // start: move to the far target
  for (int c : far2nearRun(kSmall, 31)) codes.push_back(c);  // match, then a 30-frame hold
  codes.push_back(far2near(R(300, 400, 100, 100)));  // prompt toward the near target
  for (int c : far2nearRun(kLarge, 31)) codes.push_back(c);
  codes.push_back(far2near(kLarge));

  std::vector<int> expected = {3, 3};
  expected.insert(expected.end(), 29, 9);
  expected.push_back(2);
  expected.push_back(5);  // inside the near target's region but too small
  expected.push_back(5);  // the switching frame keeps the code
  expected.insert(expected.end(), 29, 9);
  expected.push_back(0);
  expected.push_back(1);
  EXPECT_EQ(codes, expected);

  const std::vector<FrameData> records = impl.GetFaceDistanceDetectData();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_FLOAT_EQ(records[0].iou, 1.0f);
  EXPECT_EQ(records[0].faceRect, kSmall);
  EXPECT_EQ(records[0].frame.rows, 8);
  EXPECT_EQ(records[4].faceRect, kLarge);
  EXPECT_GT(records[0].timeMs, 0);
  EXPECT_FLOAT_EQ(impl.GetFar2NearRectChangeScore(), 1.0f);
}

TEST_F(FaceMoveTest, NearToFarStartsAtTheLargeTarget) {
  EXPECT_EQ(impl.Near2FarMove(shapeFor(kLarge), frame), 2);
  EXPECT_EQ(impl.step, 4);
  std::vector<int> codes;
  for (int i = 0; i < 31; ++i) codes.push_back(impl.Near2FarMove(shapeFor(kLarge), frame));
  EXPECT_EQ(codes.back(), 3);
  EXPECT_EQ(impl.step, 0);
}

TEST_F(FaceMoveTest, LandmarkOutsideTheFrameOutsideHoldsOnly) {
  far2near(kSmall);
  std::vector<float> s = shapeFor(kSmall);
  s[2 * 40 + 1] = 641.f;
  EXPECT_EQ(impl.Far2NearMove(s, frame), 11);  // CheckState
  EXPECT_EQ(far2near(kSmall), 11);             // matching frame keeps the code
  EXPECT_EQ(impl.Far2NearMove(s, frame), 9);   // not checked during the hold
}

TEST_F(FaceMoveTest, LeavingTheSecondTargetRestartsItsHold) {
  far2near(kSmall);
  far2nearRun(kSmall, 31);
  far2nearRun(kLarge, 11);  // match and 10 frames of the second hold
  EXPECT_EQ(far2near(R(300, 400, 100, 100)), 0);  // left
  EXPECT_EQ(far2near(R(300, 400, 100, 100)), 5);  // prompting again
  std::vector<int> codes = far2nearRun(kLarge, 31);
  EXPECT_EQ(codes[0], 5);
  EXPECT_EQ(codes[29], 9);
  EXPECT_EQ(codes[30], 0);
  EXPECT_EQ(far2near(kLarge), 1);
}

TEST_F(FaceMoveTest, IouModeTwoHoldsTheFirstTargetUnconditionally) {
  impl.iouMode = 2;
  far2near(kSmall);
  std::vector<int> codes = far2nearRun(R(0, 0, 20, 20), 31);
  EXPECT_EQ(codes[0], 3);
  EXPECT_EQ(codes[1], 9);
  EXPECT_EQ(codes[29], 9);
  EXPECT_EQ(codes[30], 2);
}

TEST_F(FaceMoveTest, DeltaAndRecomputedTargetsSurviveReset) {
  const R tall(170, 260, 140, 182);  // taller than wide: delta 0.03
  far2near(tall);
  far2near(tall);
  EXPECT_FLOAT_EQ(impl.delta, 0.03f);
  EXPECT_EQ(impl.targets[1].rect, Utils::getFaceCheckBound(0.45f, 480, 640));
  EXPECT_EQ(impl.targets[3].rect, Utils::getFaceCheckBound(0.69f, 480, 640));
  impl.reset();
  EXPECT_EQ(far2near(kSmall), 3);
  EXPECT_FLOAT_EQ(impl.delta, 0.03f);
}

// Setting the check up again in the middle of a run starts the run again over
// the new targets, whatever the run had reached and however few targets come.
TEST_F(FaceMoveTest, SettingUpAgainDuringARunStartsItOverTheNewTargets) {
  struct Row {
    const char* what;
    int heldFrames;  // frames on the far target before the new set-up
  } rows[] = {
      {"before the first frame", 0},
      {"first target found", 2},
      {"in the first hold", 10},
      {"on the way to the near target", 32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(impl.InitFaceParam(480, 640, 5, 0.33f, 0.9f), 0);
    impl.reset();
    far2nearRun(kSmall, row.heldFrames);
    ASSERT_EQ(impl.InitFaceParam(480, 640, 2, 0.33f, 0.9f), 0);
    EXPECT_EQ(impl.targets.size(), 2u);
    // Near to far starts at the largest of the new targets, far to near at the smallest.
    EXPECT_EQ(impl.Near2FarMove(shapeFor(kLarge), frame), 2);
    EXPECT_EQ(impl.step, 1);
    std::vector<int> codes = far2nearRun(kLarge, 31);
    EXPECT_EQ(codes.back(), 3) << "a whole hold on the large target completes the first step";
    EXPECT_EQ(impl.step, 0);
    ASSERT_EQ(impl.GetFaceDistanceDetectData().size(), 2u);
    EXPECT_EQ(impl.GetFaceDistanceDetectData()[1].faceRect, kLarge);
  }
}

// Size ratios far beyond the frame give targets whose prompt region and overlaps
// stay inside int: every frame is answered with a prompt, none matches.
TEST_F(FaceMoveTest, HugeSizeRatiosGiveTargetsThatStayInRange) {
  const std::pair<float, float> ratios[] = {{1e9f, 2e9f}, {-2e9f, -1e9f}, {3e38f, 3.4e38f}};
  for (const auto& r : ratios) {
    SCOPED_TRACE(r.first);
    ASSERT_EQ(impl.InitFaceParam(480, 640, 3, r.first, r.second), 0);
    impl.reset();
    for (const R& face : {kSmall, kLarge, R(0, 0, 480, 640)}) {
      const int code = far2near(face);
      EXPECT_TRUE(code == 3 || (code >= 4 && code <= 8)) << code;
    }
    for (const ZVFaceMoveImpl::Target& t : impl.targets) {
      EXPECT_LE(std::abs(int64_t(t.rect.x)) + std::abs(int64_t(t.rect.width)), int64_t(INT32_MAX) / 2);
      EXPECT_LE(std::abs(int64_t(t.rect.y)) + std::abs(int64_t(t.rect.height)), int64_t(INT32_MAX) / 2);
    }
  }
}

TEST(FaceMoveController, CodeOneRestartsTheMachine) {
  synth::installTestClock();
  pelko::FaceCheckLivePose ctl(20);
  ctl.initFar2NearParam(480, 640, 5, 0.33f, 0.9f);
  zv_tinycv::BgrMat frame(8, 8, zv_tinycv::Scalar_<double>(0, 0, 0, 0));
  auto run = [&](const R& r) {
    DetectFaceInfo info;
    info.shape = shapeFor(r);
    info.frame = frame;
    info.actionType = POSE_FAR_TO_NEAR;
    return ctl.detect_liveness(info).resultCode;
  };
  for (int i = 0; i < 32; ++i) run(kSmall);
  for (int i = 0; i < 31; ++i) run(kLarge);
  EXPECT_EQ(run(kLarge), 1);
  EXPECT_EQ(run(kLarge), 3);  // a new run from the start state
  EXPECT_FALSE(ctl.get_RecordingDone());
}

}  // namespace
