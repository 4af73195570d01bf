// The generated eye network on a still, open-eyed user: both eyes, the second read
// from its mirrored crop, give steady ratios near the drawn openness, and the
// blink rule never finds a closing eye.
#include <gtest/gtest.h>

#include <ostream>

#include "tools/eye_steadiness.h"

namespace {

const std::string kFolder = VISTREL_TRACKER_MODEL_DIR;

struct Case {
  const char* id;  // ends the test's name in ctest
  const char* name;
  vistrel::eyes::StillUser user;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

// Each still user is a test of its own, with a fresh tracker that follows the
// user in from the upper left, so that ctest can run them side by side.
const Case kStillUsers[] = {
    {"DemoSettlingPoint", "the demo's settling point", {240.f, 360.f, 230.f, 0.3f, -1}},
    {"SmallerUpLeftOffGrid", "smaller, up and left, off the pixel grid", {205.4f, 336.6f, 200.7f, 0.3f, -1}},
    {"LargerRight", "larger, right", {274.6f, 348.3f, 261.3f, 0.3f, -1}},
    {"DemoSettlingPointOneFrameInFive",
     "the demo's settling point, one frame in five seen (a loaded machine)",
     {240.f, 360.f, 230.f, 0.3f, -1, 165.f}},
};

class StillUserTest : public testing::TestWithParam<Case> {};

TEST_P(StillUserTest, ReadsBothEyesSteadily) {
  const Case& c = GetParam();
  std::string error;
  const vistrel::eyes::Steadiness s = vistrel::eyes::MeasureStillUser(kFolder, c.user, 30, 60, &error);
  ASSERT_EQ(error, "") << c.name;
  EXPECT_TRUE(s.tracked) << c.name;
  EXPECT_EQ(s.frames, 60) << c.name;
  const vistrel::eyes::EyeFigures* eyes[2] = {&s.first, &s.second};
  for (int e = 0; e < 2; ++e) {
    const vistrel::eyes::EyeFigures& f = *eyes[e];
    const std::string where = std::string(c.name) + (e == 0 ? ", first eye" : ", second eye");
    // The ratio is taken on whole pixels: one pixel of a 40-50 pixel eye is
    // 0.02-0.025 of it.
    EXPECT_LT(f.spread, 0.03) << where;
    EXPECT_GT(f.mean, 0.2) << where;
    EXPECT_LT(f.mean, 0.36) << where;
    // Far below the blink rule's large drop (0.25) and above its closed limit
    // (0.15).
    EXPECT_LT(f.steady_drop, 0.15) << where;
    EXPECT_GT(f.low, 0.15) << where;
  }
  EXPECT_EQ(s.blinks, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(EyeSteadiness, StillUserTest, testing::ValuesIn(kStillUsers));

// The same measure sees a blink: the steadier eye network still reads closing
// eyes, once per blink.
TEST(EyeSteadinessTest, BlinkingUserIsSeenOncePerBlink) {
  std::string error;
  const vistrel::eyes::Steadiness s =
      vistrel::eyes::MeasureStillUser(kFolder, {240.f, 360.f, 230.f, 0.3f, 20}, 30, 40, &error);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(s.tracked);
  EXPECT_EQ(s.blinks, 1);
  EXPECT_LT(s.first.low, 0.1);
  EXPECT_LT(s.second.low, 0.1);
}

// Eyes kept closed longer than a quick blink: a slow blink (400 ms) and eyes shut
// for a second. The tracker holds the face on every frame, closed eyes and all,
// and the blink rule finds one closing eye; a face lost while its eyes are closed
// ends the action check with "no face" however often the user blinks. On the host
// the realistic folder, which the main command uses, is held to it as well.
struct ClosedCase {
  const char* id;
  const char* folder;
  vistrel::eyes::StillUser user;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.id; }

const ClosedCase kClosedEyes[] = {
    {"DemoSettlingPointSlowBlink", VISTREL_TRACKER_MODEL_DIR, {240.f, 360.f, 230.f, 0.3f, 20, 33.f, 12}},
    {"DemoSettlingPointClosedForASecond", VISTREL_TRACKER_MODEL_DIR, {240.f, 360.f, 230.f, 0.3f, 20, 33.f, 30}},
    {"LargerRightQuickBlink", VISTREL_TRACKER_MODEL_DIR, {274.6f, 348.3f, 261.f, 0.3f, 20, 33.f, 6}},
    {"LargerRightClosedForASecond", VISTREL_TRACKER_MODEL_DIR, {274.6f, 348.3f, 261.f, 0.3f, 20, 33.f, 30}},
    {"SmallerLowLeftClosedForASecond", VISTREL_TRACKER_MODEL_DIR, {222.7f, 383.4f, 224.4f, 0.3f, 20, 33.f, 30}},
#if defined(VISTREL_REALISTIC_TRACKER_MODEL_DIR)
    {"RealisticDemoSettlingPointClosedForASecond", VISTREL_REALISTIC_TRACKER_MODEL_DIR,
     {240.f, 360.f, 230.f, 0.3f, 20, 33.f, 30}},
    {"RealisticLargerRightClosedForASecond", VISTREL_REALISTIC_TRACKER_MODEL_DIR,
     {257.3f, 360.f, 254.9f, 0.3f, 20, 33.f, 30}},
#endif
};

class ClosedEyesTest : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedEyesTest, FaceStaysTrackedAndOneBlinkIsSeen) {
  const ClosedCase& c = GetParam();
  const int still = c.user.blink_at + c.user.blink_frames + 20;
  std::string error;
  const vistrel::eyes::Steadiness s = vistrel::eyes::MeasureStillUser(c.folder, c.user, 30, still, &error);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(s.tracked);
  EXPECT_EQ(s.frames, still);
  EXPECT_EQ(s.blinks, 1);
  EXPECT_LT(s.first.low, 0.1);
  EXPECT_LT(s.second.low, 0.1);
}

INSTANTIATE_TEST_SUITE_P(EyeSteadiness, ClosedEyesTest, testing::ValuesIn(kClosedEyes));

}  // namespace
