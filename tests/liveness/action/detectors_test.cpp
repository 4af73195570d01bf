/*
 * Unit tests for PoseLivenessDetector: its per-frame action checks (blink, mouth opening, head
 * shake, nod, left and right turns, keeping still), its lighting check over the face box, its
 * rejection of frames after a jump in the face contour, and its string-keyed settings. Most tests
 * build a fresh detector with makeDetector, feed it synthetic landmark shapes and uniform gray
 * frames one frame at a time, then check the code of the last frame and the sliding windows left
 * in its public fields. The contour tests install a controllable clock from the synth helpers
 * first, because rejection lasts for a span of milliseconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "liveness/action/pose_liveness_detector.h"
#include "synthetic_face.h"

namespace {

using pelko::PoseLivenessDetector;

// BgrMat takes rows first (see grayFrame), so frames are 480 wide and 640 tall.
constexpr int kCols = 480, kRows = 640;

// Centred in the frame: (240, 320) is half of kCols and kRows.
synth::FaceParams baseFace() {
  synth::FaceParams p;
  p.cx = 240;
  p.cy = 320;
  p.width = 240;
  p.height = 300;
  return p;
}

// The brightness v drives the lighting check: 140 passes everywhere below, and 2, 3, 5 and 250 are
// rejected under the default limits.
zv_tinycv::BgrMat grayFrame(int v) { return zv_tinycv::BgrMat(kRows, kCols, zv_tinycv::Scalar_<double>(v, v, v, 0)); }

// A face whose eye ratios are exactly l and r (eye width 100, whole-pixel lids).
std::vector<float> eyeShape(float l, float r) {
  // Landmark i sits at s[2 * i] (x) and s[2 * i + 1] (y); a and c are the corners, b and d the
  // lids. Example: ratio 0.05 gives h = 5, top = 2, bottom = 3, lids at y 248 and 253, a distance
  // of 5 over a width of 100.
  std::vector<float> s = synth::actionShape(baseFace());
  auto eye = [&](int a, int b, int c, int d, float x0, float ratio) {
    const int h = static_cast<int>(std::lround(ratio * 100));
    const int top = h / 2, bottom = h - h / 2;
    s[2 * a] = x0, s[2 * a + 1] = 250;
    s[2 * c] = x0 + 100, s[2 * c + 1] = 250;
    s[2 * b] = x0 + 50, s[2 * b + 1] = static_cast<float>(250 - top);
    s[2 * d] = x0 + 50, s[2 * d + 1] = static_cast<float>(250 + bottom);
  };
  eye(16, 18, 20, 22, 110, l);
  eye(24, 26, 28, 30, 270, r);
  return s;
}

// Every test uses this one configuration; the windows it yields hold 30 entries, as the checks on
// mouthRatios and headDirections show.
PoseLivenessDetector makeDetector() { return PoseLivenessDetector(30, 5, 4, 0.15f, 0.2f, 1.0f, 5); }

struct EyeStep {
  float l, r;
};

// Only the code of the last step is returned; pitch, yaw and roll stay 0 so no head movement takes
// part.
int runEyes(PoseLivenessDetector& d, const std::vector<EyeStep>& steps, zv_tinycv::BgrMat& frame) {
  int result = 0;
  for (const EyeStep& e : steps) result = d.EyeMovement(eyeShape(e.l, e.r), frame, 0, 0, 0);
  return result;
}

TEST(BlinkDetector, EyeRatioIsLidDistanceOverWidth) {
  EXPECT_FLOAT_EQ(PoseLivenessDetector::eyeRatio(eyeShape(0.3f, 0.05f), 16, 18, 20, 22), 0.3f);
  EXPECT_FLOAT_EQ(PoseLivenessDetector::eyeRatio(eyeShape(0.3f, 0.05f), 24, 26, 28, 30), 0.05f);
  // Zero eye width: not a number, which fails every comparison.
  std::vector<float> s = eyeShape(0.3f, 0.3f);
  // Corner 20 is moved onto corner 16, so both eye corners coincide.
  s[2 * 20] = s[2 * 16];
  s[2 * 20 + 1] = s[2 * 16 + 1];
  EXPECT_TRUE(std::isnan(PoseLivenessDetector::eyeRatio(s, 16, 18, 20, 22)));
}

// Each course ends on the frame being judged; the earlier frames fill the detector's eye windows.
// The sums are left plus right ratio: 0.05 + 0.15 = 0.20 stays under 0.22 and passes, 0.05 + 0.3 =
// 0.35 does not unless an earlier large drop has raised the limit.
TEST(BlinkDetector, Courses) {
  const std::vector<EyeStep> open5(5, EyeStep{0.3f, 0.3f});
  auto with = [&](std::vector<EyeStep> head, std::vector<EyeStep> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The left eye alternates 0.5 and 0.3, so its history is unsteady before the final frame.
  const std::vector<EyeStep> unsteadyLeft = {{0.5f, 0.3f}, {0.3f, 0.3f}, {0.5f, 0.3f}, {0.3f, 0.3f}, {0.5f, 0.3f}};
  struct Case {
    const char* name;
    std::vector<EyeStep> steps;
    int expected;
  };
  const std::vector<Case> cases = {
      {"both eyes close", with(open5, {{0.05f, 0.05f}}), 1},
      {"one eye closes, sum below 0.22", with(open5, {{0.05f, 0.15f}}), 1},
      {"one eye closes, sum above 0.22", with(open5, {{0.05f, 0.3f}}), -1},
      {"drop 0.32 to 0.05 raises the sum limit", with(std::vector<EyeStep>(5, {0.32f, 0.3f}), {{0.05f, 0.3f}}), 1},
      {"unsteady eye's large drop still raises the limit", with(unsteadyLeft, {{0.2f, 0.14f}}), 1},
      {"small drops keep the limit at 0.22",
       with({{0.4f, 0.3f}, {0.4f, 0.3f}, {0.4f, 0.3f}}, {{0.2f, 0.14f}}), -1},
      {"eyes stay open", with(open5, open5), -1},
      {"closing slowly over more than 8 frames",
       {{0.3f, 0.3f}, {0.3f, 0.3f}, {0.25f, 0.25f}, {0.22f, 0.22f}, {0.2f, 0.2f}, {0.18f, 0.18f}, {0.16f, 0.16f},
        {0.15f, 0.15f}, {0.14f, 0.14f}, {0.13f, 0.13f}, {0.12f, 0.12f}, {0.11f, 0.11f}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh detector per case keeps one course's windows out of the next.
    PoseLivenessDetector d = makeDetector();
    zv_tinycv::BgrMat frame = grayFrame(140);
    EXPECT_EQ(runEyes(d, c.steps, frame), c.expected);
    if (c.expected == 1) {
      EXPECT_EQ(d.leftEyeRatios.back(), 0.0f);  // windows cleared after a pass
    }
  }
}

// Pitch jumps from 0 to 10 on the fourth frame while the eyes close on the fifth, so the closing
// frame reports -5 instead of 1.
TEST(BlinkDetector, JitterAndLightingInThePassingFrame) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  PoseLivenessDetector d = makeDetector();
  const float pitches[] = {0, 0, 0, 10, 10};
  int r = 0;
  for (int i = 0; i < 5; ++i) {
    const float e = i < 4 ? 0.3f : 0.05f;
    r = d.EyeMovement(eyeShape(e, e), frame, pitches[i], 0, 0);
  }
  EXPECT_EQ(r, -5);
  EXPECT_TRUE(d.pitchWindow.empty());
  EXPECT_EQ(d.leftEyeRatios.back(), 0.0f);

  // The same course on a frame of brightness 5 shows the order of checks: lighting is reported
  // before jitter.
  zv_tinycv::BgrMat dark = grayFrame(5);
  PoseLivenessDetector d2 = makeDetector();
  for (int i = 0; i < 5; ++i) {
    const float e = i < 4 ? 0.3f : 0.05f;
    r = d2.EyeMovement(eyeShape(e, e), dark, pitches[i], 0, 0);
  }
  EXPECT_EQ(r, -4);  // lighting wins over jitter

  // Jitter alone: -1, but the windows are cleared.
  PoseLivenessDetector d3 = makeDetector();
  for (int i = 0; i < 5; ++i) r = d3.EyeMovement(eyeShape(0.3f, 0.3f), frame, pitches[i], 0, 0);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(d3.pitchWindow.empty());
}

// ---------------------------------------------------------------------------

std::vector<float> mouthShape(float open) {
  // Only the mouth opening differs from the base face.
  synth::FaceParams p = baseFace();
  p.mouthOpen = open;
  return synth::actionShape(p);
}

int runMouth(PoseLivenessDetector& d, const std::vector<float>& opens, zv_tinycv::BgrMat& frame) {
  int r = 0;
  // An empty last argument is passed on every frame; only the shape and frame vary.
  for (float o : opens) r = d.MouthMovement2(mouthShape(o), frame, {});
  return r;
}

TEST(MouthDetector, OpeningPassesThroughTheJumpSearch) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  PoseLivenessDetector d = makeDetector();
  std::vector<int> codes;
  // Five closed frames, a half opening, then three wide frames; only the third wide frame passes.
  for (float o : {0.f, 0.f, 0.f, 0.f, 0.f, 0.3f, 0.6f, 0.6f, 0.6f}) codes.push_back(d.MouthMovement2(mouthShape(o), frame, {}));
  EXPECT_EQ(codes, (std::vector<int>{-1, -1, -1, -1, -1, -1, -1, -1, 1}));
  // A pass refills the window with 30 entries of -1.
  EXPECT_EQ(d.mouthRatios, std::vector<float>(30, -1.0f));  // cleared by the pass
  // Re-armed: the same course passes again once it is complete.
  EXPECT_EQ(runMouth(d, {0.f, 0.f, 0.f, 0.f, 0.f, 0.3f, 0.6f, 0.6f}, frame), -1);
  EXPECT_EQ(d.MouthMovement2(mouthShape(0.6f), frame, {}), 1);
}

// Each case assigns mouthRatios directly, so the window contents are exactly the listed ratios
// before the wide-open frame.
TEST(MouthDetector, RiseAndJumpSearchesOnGivenWindows) {
  // The window before the newest frame, then one frame with the mouth wide open.
  struct Case {
    const char* what;
    std::vector<float> window;
    int result;
  };
  const Case cases[] = {
      // Rise from the minimum at index 3; the four ratios up to it have a spread
      // (population deviation 0.0217) within the rise limit 0.05.
      {"rise, steady before it", {0.1f, 0.1f, 0.1f, 0.05f, 0.3f, 0.4f, 0.55f, 0.6f}, 1},
      {"rise, unsteady before it", {0.2f, 0.2f, 0.2f, 0.05f, 0.3f, 0.4f, 0.55f, 0.6f}, -1},
      // The newest ratio jumps over index 3; of the five pairs from there, four
      // rise or jump: exactly 4/5, which passes.
      {"jump, four of five", {0.1f, 0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.5f, 0.15f, 0.15f}, 1},
      {"jump, three of five", {0.1f, 0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.15f, 0.15f, 0.15f}, -1},
  };
  zv_tinycv::BgrMat frame = grayFrame(140);
  for (const auto& c : cases) {
    PoseLivenessDetector d = makeDetector();
    d.mouthRatios = c.window;
    EXPECT_EQ(d.MouthMovement2(mouthShape(0.6f), frame, {}), c.result) << c.what;
  }
}

TEST(MouthDetector, NarrowInnerOpeningAndBadLight) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  PoseLivenessDetector d = makeDetector();
  // An opening of 0.18 never passes, and the window is kept rather than refilled with -1.
  EXPECT_EQ(runMouth(d, {0.f, 0.f, 0.f, 0.f, 0.f, 0.18f, 0.18f, 0.18f, 0.18f}, frame), -1);
  EXPECT_GT(d.mouthRatios.back(), 0.f);  // not cleared

  zv_tinycv::BgrMat bright = grayFrame(250);
  PoseLivenessDetector d2 = makeDetector();
  // At brightness 250 the detector answers -4 and resets the window, so its last entry is -1.
  EXPECT_EQ(runMouth(d2, {0.f, 0.f, 0.f, 0.f, 0.f, 0.3f, 0.6f, 0.6f, 0.6f}, bright), -4);
  EXPECT_EQ(d2.mouthRatios.back(), -1.0f);
}

TEST(MouthDetector, CornersTogetherGiveMinusSix) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  PoseLivenessDetector d = makeDetector();
  // Two closed frames leave two entries in the window.
  runMouth(d, {0.f, 0.f}, frame);
  std::vector<float> s = mouthShape(0.5f);
  // Only the x of point 51 is moved onto point 45; the frame answers -6 and adds no entry, so the
  // window size stays 2.
  s[2 * 51] = s[2 * 45];
  EXPECT_EQ(d.MouthMovement2(s, frame, {}), -6);
  EXPECT_EQ(d.mouthRatios.size(), 2u);
}

// ---------------------------------------------------------------------------

TEST(HeadDetectors, ShakeSamples) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  const std::vector<float> shape = synth::actionShape(baseFace());
  struct Case {
    float yaw;
    int sample;
  };
  for (const Case& c : {Case{5.f, 1}, Case{-5.f, 1}, Case{5.01f, 3}, Case{-5.01f, 2},
                        Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    PoseLivenessDetector d = makeDetector();
    bool flag = false;
    EXPECT_EQ(d.HeadMovement(shape, frame, flag, 0, c.yaw, 0), -1);
    EXPECT_EQ(d.headDirections.back(), c.sample) << c.yaw;
  }
  PoseLivenessDetector d = makeDetector();
  bool flag = false;
  // The order does not matter; the third class completes the shake.
  EXPECT_EQ(d.HeadMovement(shape, frame, flag, 0, -9, 0), -1);
  EXPECT_EQ(d.HeadMovement(shape, frame, flag, 0, 9, 0), -1);
  // -9, 9 and 27 more 9s make 29 frames; the centre frame is the 30th, so the left sample is still
  // in the window and the shake passes.
  for (int i = 0; i < 27; ++i) d.HeadMovement(shape, frame, flag, 0, 9, 0);
  EXPECT_EQ(d.HeadMovement(shape, frame, flag, 0, 0, 0), 1);
  EXPECT_EQ(d.headDirections, std::vector<int>(30, 0));
  // The left sample has left the 30-frame window after 30 other frames.
  EXPECT_EQ(d.HeadMovement(shape, frame, flag, 0, -9, 0), -1);
  // -9, 29 nines and the centre frame make 31 frames, pushing the left sample out of the 30-entry
  // window.
  for (int i = 0; i < 29; ++i) d.HeadMovement(shape, frame, flag, 0, 9, 0);
  EXPECT_EQ(d.HeadMovement(shape, frame, flag, 0, 0, 0), -1);
}

TEST(HeadDetectors, NodSamplesAndRange) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  const std::vector<float> closed = mouthShape(0.f);
  const std::vector<float> open = mouthShape(0.6f);
  bool flag = false;
  struct Case {
    float pitch;
    bool mouthClosed;
    int sample;
  };
  // The nod sample depends on both pitch and mouth state: at pitch 2 a closed mouth gives 2 and an
  // open one 1, and at -4.5 a closed mouth gives 3 and an open one 0.
  for (const Case& c : {Case{2.f, true, 2}, Case{2.f, false, 1}, Case{4.f, true, 2}, Case{-4.f, true, 1},
                        Case{-4.5f, true, 3}, Case{-4.5f, false, 0}, Case{6.f, false, 0}, Case{1.f, true, 1}}) {
    PoseLivenessDetector d = makeDetector();
    d.HeadMovementNod(c.mouthClosed ? closed : open, frame, flag, c.pitch, 0, 0);
    EXPECT_EQ(d.nodDirections.back(), c.sample) << c.pitch << " " << c.mouthClosed;
  }
  // Range of 17 degrees without a centre sample passes.
  PoseLivenessDetector d = makeDetector();
  EXPECT_EQ(d.HeadMovementNod(closed, frame, flag, 8, 0, 0), -1);
  // 8 then -9 is a 17-degree range; the pass refills nodPitches with 30 entries of 2000.
  EXPECT_EQ(d.HeadMovementNod(closed, frame, flag, -9, 0, 0), 1);
  EXPECT_EQ(d.nodPitches, std::deque<float>(30, 2000.f));
  // Pitches with the mouth open do not count toward the range.
  PoseLivenessDetector d2 = makeDetector();
  EXPECT_EQ(d2.HeadMovementNod(open, frame, flag, 20, 0, 0), -1);
  EXPECT_EQ(d2.HeadMovementNod(closed, frame, flag, -4.5f, 0, 0), -1);
  EXPECT_EQ(d2.nodPitches.back(), -4.5f);
  // The open-mouth frame is stored as 1024 rather than its pitch of 20, so the range after -4.5
  // does not reach the 17 degrees above.
  EXPECT_EQ(d2.nodPitches[28], 1024.0f);
}

TEST(HeadDetectors, Turns) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  const std::vector<float> shape = synth::actionShape(baseFace());
  PoseLivenessDetector d = makeDetector();
  // Yaw -8 records a left sample of 1 without passing; -8.5 on the next frame passes and zeroes
  // the window.
  EXPECT_EQ(d.TurnLeftMovement(shape, frame, 0, -8, 0), -1);
  EXPECT_EQ(d.turnLeftDirections.back(), 1);
  EXPECT_EQ(d.TurnLeftMovement(shape, frame, 0, -8.5f, 0), 1);
  EXPECT_EQ(d.turnLeftDirections, std::vector<int>(30, 0));
  // After that pass, 40 frames at -20 never pass again.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(d.TurnLeftMovement(shape, frame, 0, -20, 0), -1);
  // The right-turn check keeps its own window; -20 and 0 do not pass, 8.5 does.
  EXPECT_EQ(d.TurnRightMovement(shape, frame, 0, -20, 0), -1);
  EXPECT_EQ(d.TurnRightMovement(shape, frame, 0, 0, 0), -1);
  EXPECT_EQ(d.TurnRightMovement(shape, frame, 0, 8.5f, 0), 1);
  zv_tinycv::BgrMat dark = grayFrame(3);
  EXPECT_EQ(d.TurnRightMovement(shape, dark, 0, 0, 0), -1);
  // On a dark frame yaw 0 still answers -1, but yaw 9 answers -4 and zeroes the right-turn window.
  EXPECT_EQ(d.TurnRightMovement(shape, dark, 0, 9, 0), -4);
  EXPECT_EQ(d.turnRightDirections, std::vector<int>(30, 0));
}

TEST(HeadDetectors, AngleJitterWindow) {
  PoseLivenessDetector d = makeDetector();
  struct Case {
    std::deque<float> h;
    int jitter;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, 0},                // fewer than 4 entries
      {{0, 2.6f, 2.6f, 2.6f}, 1},    // spread 2.6 over entries 0..1 exceeds 2.5
      {{0, 2.4f, 9, 9}, 1},          // last step h[2] - h[1] = 6.6 > 3
      {{0, 2.4f, 2.4f, 50}, 0},      // the newest entry takes part in no test
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}, 1},        // step from entry 12 to 13 rises by 5
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 0},        // a rise of exactly 3 is allowed
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5.1f, 5.1f, 0}, 1},  // spread 5.1 over entries 0..12
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5.f, 5.f, 0}, 0},    // spread of exactly 5
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -5, 0}, 0},       // only a rise counts as the last step
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::deque<float> h = cases[i].h;
    // A copy is passed in each case, so one case cannot alter the next.
    EXPECT_EQ(d.checkAngle(h, 5, 3, 0.5f), cases[i].jitter) << i;
  }
  // Steps of 3.6 degrees within a spread of 3.6: too many steps.
  std::deque<float> steps;
  // Entries alternate -1.6 and 2, giving steps of 3.6 each way; entry 13 is set equal to entry 12
  // so the last step is zero.
  for (int i = 0; i < 15; ++i) steps.push_back((i % 2) ? 2.f : -1.6f);
  steps[13] = steps[12];
  EXPECT_EQ(d.checkAngle(steps, 5, 3, 0.5f), 1);
  // Seven such steps (entries 6..12) are not enough.
  for (int i = 0; i < 6; ++i) steps[i] = -1.6f;
  EXPECT_EQ(d.checkAngle(steps, 5, 3, 0.5f), 0);
}

TEST(HeadDetectors, KeepStill) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  const std::vector<float> shape = synth::actionShape(baseFace());
  PoseLivenessDetector d = makeDetector();
  // Twenty still frames each answer 1, and the pitch window stops growing at 15 entries.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(d.SilenceMovement(shape, frame, 0, 0, 0), 1);
  EXPECT_EQ(d.pitchWindow.size(), 15u);
  // The yaw jump of 10 is first answered with 1 and only reported as -5 on the next frame.
  EXPECT_EQ(d.SilenceMovement(shape, frame, 0, 10, 0), 1);  // seen one frame later
  EXPECT_EQ(d.SilenceMovement(shape, frame, 0, 10, 0), -5);
  zv_tinycv::BgrMat dark = grayFrame(2);
  EXPECT_EQ(d.SilenceMovement(shape, dark, 0, 10, 0), -4);
  PoseLivenessDetector fresh = makeDetector();
  // Swings of 20 degrees within the first three frames of a fresh detector still answer 1.
  for (float yaw : {0.f, 20.f, -20.f}) EXPECT_EQ(fresh.SilenceMovement(shape, frame, 0, yaw, 0), 1);
}

// ---------------------------------------------------------------------------

TEST(LightingCheck, FaceBoxShares) {
  PoseLivenessDetector d = makeDetector();
  // Face box (100, 100, 100, 100).
  std::vector<float> shape(180, 150.f);
  shape[0] = shape[1] = 100.f;
  shape[2] = shape[3] = 200.f;
  auto frameWithDarkColumns = [](int darkCols) {
    zv_tinycv::BgrMat f = grayFrame(140);
    for (int y = 100; y < 200; ++y)
      for (int x = 100; x < 100 + darkCols; ++x)
        for (int c = 0; c < 3; ++c) f.ptr(y)[3 * x + c] = 10;
    return f;
  };
  struct Case {
    int darkCols;
    int ok;
  };
  // Dark columns out of 100: 49 dark (49 percent) keep ok at 1, and 50 or more set it to 0.
  for (const Case& c : {Case{0, 1}, Case{49, 1}, Case{50, 0}, Case{100, 0}}) {
    zv_tinycv::BgrMat f = frameWithDarkColumns(c.darkCols);
    int ok = -1;
    EXPECT_EQ(d.checkGrayVal(shape, f, ok), 0);
    EXPECT_EQ(ok, c.ok) << c.darkCols;
  }
  zv_tinycv::BgrMat bright = grayFrame(211);
  int ok = -1;
  // Brightness 211 is rejected under the default maximum, but accepted once max_gray_val is 220.
  d.checkGrayVal(shape, bright, ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(d.updateParam("max_gray_val", "220"), 0);
  d.checkGrayVal(shape, bright, ok);
  EXPECT_EQ(ok, 1);
  zv_tinycv::BgrMat half = frameWithDarkColumns(50);
  // With min_gray_ratio at 0.6, a box that is half dark is accepted again.
  EXPECT_EQ(d.updateParam("min_gray_ratio", "0.6"), 0);
  d.checkGrayVal(shape, half, ok);
  EXPECT_EQ(ok, 1);
}

TEST(LightingCheck, EmptyAndClippedBoxes) {
  PoseLivenessDetector d = makeDetector();
  zv_tinycv::BgrMat frame = grayFrame(140);
  int ok = 0;
  // Width 0.
  EXPECT_EQ(d.checkGrayVal(std::vector<float>(180, 50.f), frame, ok), -100);
  EXPECT_EQ(ok, 1);
  // Wholly outside the frame, above and to the left: both clipped sides negative.
  std::vector<float> outside(180, -300.f);
  // Point 0 at (-200, -200) and the rest at -300 give a box wholly above and left of the frame.
  outside[0] = outside[1] = -200.f;
  ok = 0;
  EXPECT_EQ(d.checkGrayVal(outside, frame, ok), -100);
  EXPECT_EQ(ok, 1);
  // Reaching past the right edge: clipped, then judged.
  std::vector<float> wide(180, 400.f);
  // The box runs from x 400 to 900 and y 400 to 500, so it is clipped at the 480-pixel right edge
  // and then judged normally.
  wide[0] = 900.f;
  wide[1] = 500.f;
  ok = -1;
  EXPECT_EQ(d.checkGrayVal(wide, frame, ok), 0);
  EXPECT_EQ(ok, 1);
  zv_tinycv::BgrMat empty;
  // An empty frame answers -100 even for a box that fits.
  EXPECT_EQ(d.checkGrayVal(wide, empty, ok), -100);
  // A landmark at infinity: the box is clipped to the frame, no overflow.
  std::vector<float> far = wide;
  far[2] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(d.checkGrayVal(far, frame, ok), 0);
  EXPECT_EQ(ok, 1);
}

// ---------------------------------------------------------------------------

TEST(ContourStability, FirstFrameComparesWithItself) {
  synth::installTestClock();
  PoseLivenessDetector d = makeDetector();
  const std::vector<float> shape = synth::actionShape(baseFace());
  d.ExtractActionFeatureInternal(shape, 0, 0, 0);
  EXPECT_EQ(d.contourIous.back(), 1.0f);
  EXPECT_EQ(d.contourIous.size(), 30u);
  // The frame time is taken from the installed test clock.
  EXPECT_EQ(d.frameTimesMs.back(), synth::testClockNow());
  EXPECT_EQ(d.RejectShaking(shape), 1);
}

TEST(ContourStability, DisjointBoxesDoNotOverlap) {
  synth::installTestClock();
  PoseLivenessDetector d = makeDetector();
  std::vector<float> a(180, 0.f);
  // Points 67 to 87 alternate between 0 and 20 on both axes, giving a box of 21 by 21 pixels (441)
  // when both ends count.
  for (int k = 67; k <= 87; ++k) a[2 * k] = a[2 * k + 1] = static_cast<float>((k - 67) % 2 ? 20 : 0);
  std::vector<float> b = a;
  // Shifted by 100 both ways: the intersection is 20 - 100 + 1 = -79 on each axis.
  for (int k = 67; k <= 87; ++k) b[2 * k] += 100.f, b[2 * k + 1] += 100.f;
  d.ExtractActionFeatureInternal(a, 0, 0, 0);
  d.ExtractActionFeatureInternal(b, 0, 0, 0);
  // Boxes of 21 x 21; the intersection is -79 x -79: no overlap.
  EXPECT_EQ(d.contourIous.back(), 0.0f);
  EXPECT_EQ(d.RejectShaking(b), -1);
  // Overlapping by a 1 x 21 strip.
  std::vector<float> c = a;
  // Shifted by 20 in x only: the boxes share column 20, a 1 by 21 strip of 21 pixels, so IoU is 21
  // / 861.
  for (int k = 67; k <= 87; ++k) c[2 * k] += 20.f;
  d.ExtractActionFeatureInternal(a, 0, 0, 0);
  d.ExtractActionFeatureInternal(c, 0, 0, 0);
  EXPECT_FLOAT_EQ(d.contourIous.back(), 21.0f / (441.0f + 441.0f - 21.0f));
}

TEST(ContourStability, AContourJumpRejectsFramesFor300Ms) {
  synth::installTestClock();
  PoseLivenessDetector d = makeDetector();
  synth::FaceParams p = baseFace();
  std::vector<int> codes;
  for (int i = 0; i < 25; ++i) {
    if (i == 10) p.cx += 60;
    // 33 ms per frame: frames 10 to 19 lie 0 to 297 ms after the jump at frame 10, and frame 20
    // lies 330 ms after it.
    synth::advanceClock(33);
    const std::vector<float> s = synth::actionShape(p);
    d.ExtractActionFeatureInternal(s, 0, 0, 0);
    codes.push_back(d.RejectShaking(s));
  }
  std::vector<int> expected(10, 1);
  expected.insert(expected.end(), 10, -1);  // the jump and 297 ms after it
  expected.insert(expected.end(), 5, 1);    // 330 ms after it
  EXPECT_EQ(codes, expected);
  // A value that is not a number is accepted with code 0 and sets the field to 0.
  EXPECT_EQ(d.updateParam("reject_range_thread", "abc"), 0);
  EXPECT_EQ(d.reject_range_thread, 0);
}

TEST(ContourStability, RejectionClearsTheActionEvidence) {
  synth::installTestClock();
  PoseLivenessDetector d = makeDetector();
  // Each window is seeded with a marker so the test can tell which ones the rejection clears.
  d.leftEyeRatios.back() = 0.3f;
  d.headDirections.back() = 2;
  d.turnLeftDirections.back() = 2;
  d.mouthRatios = {0.1f};
  d.pitchWindow = {1.f};
  std::vector<float> a = synth::actionShape(baseFace());
  synth::FaceParams moved = baseFace();
  moved.cx += 100;
  d.ExtractActionFeatureInternal(a, 0, 0, 0);
  // A 100-pixel move of the face between two frames makes the next RejectShaking call reject.
  d.ExtractActionFeatureInternal(synth::actionShape(moved), 0, 0, 0);
  EXPECT_EQ(d.RejectShaking(a), -1);
  EXPECT_EQ(d.leftEyeRatios.back(), 0.f);
  EXPECT_EQ(d.headDirections.back(), 0);
  EXPECT_EQ(d.turnLeftDirections.back(), 2);  // the turn windows are kept
  EXPECT_EQ(d.mouthRatios, std::vector<float>(30, -1.f));
  EXPECT_TRUE(d.pitchWindow.empty());
  EXPECT_EQ(d.nodPitches.back(), 2000.f);
}

TEST(DetectorSettings, EveryKeyChangesItsField) {
  PoseLivenessDetector d = makeDetector();
  EXPECT_EQ(d.updateParam("max_gray_val", "200"), 0);
  EXPECT_EQ(d.updateParam("min_gray_val", "30"), 0);
  EXPECT_EQ(d.updateParam("min_gray_ratio", "0.25"), 0);
  EXPECT_EQ(d.updateParam("max_gray_ratio", "0.75"), 0);
  EXPECT_EQ(d.updateParam("reject_iou_dq_thresh", "0.5"), 0);
  EXPECT_EQ(d.updateParam("reject_iou_thresh", "0.6"), 0);
  // A leading space and a trailing unit are tolerated; the field becomes 450.
  EXPECT_EQ(d.updateParam("reject_range_thread", " 450ms"), 0);
  EXPECT_EQ(d.updateParam("reject_frame_count_ratio", "0.7"), 0);
  EXPECT_EQ(d.updateParam("file_path", "/tmp/x.log"), 0);
  EXPECT_EQ(d.updateParam("log_level", "3"), 0);
  EXPECT_EQ(d.updateParam("action_close_mouth_threshold", "0.3"), 0);
  EXPECT_EQ(d.max_gray_val, 200);
  EXPECT_EQ(d.min_gray_val, 30);
  EXPECT_FLOAT_EQ(d.min_gray_ratio, 0.25f);
  EXPECT_FLOAT_EQ(d.max_gray_ratio, 0.75f);
  EXPECT_FLOAT_EQ(d.reject_iou_dq_thresh, 0.5f);
  EXPECT_FLOAT_EQ(d.reject_iou_thresh, 0.6f);
  EXPECT_EQ(d.reject_range_thread, 450);
  EXPECT_FLOAT_EQ(d.reject_frame_count_ratio, 0.7f);
  EXPECT_EQ(d.logPath, "/tmp/x.log");
  EXPECT_EQ(zv_pose_log_level.load(), 3);
  EXPECT_FLOAT_EQ(d.action_close_mouth_threshold, 0.3f);
  // Keys are matched case-sensitively, and unknown keys answer -2 without changing any field.
  EXPECT_EQ(d.updateParam("Max_gray_val", "1"), -2);
  EXPECT_EQ(d.updateParam("frame_num", "1"), -2);
  EXPECT_EQ(d.max_gray_val, 200);
  // Thresholds survive a full reset.
  d.reset();
  EXPECT_EQ(d.max_gray_val, 200);
}

TEST(DetectorSettings, LogSettingsArePublishedForTheWholeProcess) {
  PoseLivenessDetector a = makeDetector();
  PoseLivenessDetector b = makeDetector();
  // Both log settings start from known values, since they are shared by the whole process and
  // earlier tests change them.
  ASSERT_EQ(a.updateParam("file_path", ""), 0);
  ASSERT_EQ(a.updateParam("log_level", "0"), 0);
  struct Row {
    PoseLivenessDetector* detector;
    const char* key;
    const char* value;
    int result;
    const char* path;  // the process-wide values after the row
    int level;
  };
  const Row rows[] = {
      {&a, "file_path", "/tmp/a.log", 0, "/tmp/a.log", 0},
      {&b, "log_level", "4", 0, "/tmp/a.log", 4},
      {&b, "file_path", "/data/b.log", 0, "/data/b.log", 4},  // the last setting of any detector holds
      {&a, "log_level", "2x", 0, "/data/b.log", 2},
      {&a, "log_level", "none", 0, "/data/b.log", 0},
      {&b, "Log_level", "9", -2, "/data/b.log", 0},
      {&a, "file_path", "", 0, "", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.detector->updateParam(r.key, r.value), r.result) << r.key << " = " << r.value;
    EXPECT_EQ(zv_pose_log_path.get(), r.path) << r.key << " = " << r.value;
    EXPECT_EQ(zv_pose_log_level.load(), r.level) << r.key << " = " << r.value;
  }
  EXPECT_EQ(b.logPath, "/data/b.log");  // each detector keeps the path it was given
  EXPECT_EQ(a.logPath, "");

  // Set on one thread, read on another: every read sees one whole written value.
  std::thread writer([&b] {
    for (int i = 0; i < 200; ++i) {
      b.updateParam("file_path", i % 2 ? "/data/odd/path.log" : "/e.log");
      b.updateParam("log_level", i % 2 ? "1" : "2");
    }
  });
  for (int i = 0; i < 200; ++i) {
    const std::string path = zv_pose_log_path.get();
    EXPECT_TRUE(path == "" || path == "/data/odd/path.log" || path == "/e.log") << path;
    const int level = zv_pose_log_level.load();
    EXPECT_TRUE(level >= 0 && level <= 2) << level;
  }
  writer.join();
  // The writer's last pass (i = 199, odd) leaves the long path and level 1.
  EXPECT_EQ(zv_pose_log_path.get(), "/data/odd/path.log");
  EXPECT_EQ(zv_pose_log_level.load(), 1);
}

TEST(DetectorSettings, NodUsesTheClosedMouthThreshold) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  PoseLivenessDetector d = makeDetector();
  bool flag = false;
  // Under the default close threshold this mouth counts as closed (sample 2 at pitch 2); at 0.3 it
  // counts as open (sample 1).
  const std::vector<float> s = mouthShape(0.25f);  // mouth ratio 0.35
  d.HeadMovementNod(s, frame, flag, 2, 0, 0);
  EXPECT_EQ(d.nodDirections.back(), 2);
  d.updateParam("action_close_mouth_threshold", "0.3");
  d.HeadMovementNod(s, frame, flag, 2, 0, 0);
  EXPECT_EQ(d.nodDirections.back(), 1);
}

TEST(Detectors, ShortShapesAreRejected) {
  zv_tinycv::BgrMat frame = grayFrame(140);
  PoseLivenessDetector d = makeDetector();
  // 100 floats are too few landmarks: the action checks answer -4, feature extraction answers 0
  // and the mouth shake check answers -1.
  const std::vector<float> s(100, 1.f);
  bool flag = false;
  EXPECT_EQ(d.EyeMovement(s, frame, 0, 0, 0), -4);
  EXPECT_EQ(d.MouthMovement2(s, frame, {}), -4);
  EXPECT_EQ(d.HeadMovement(s, frame, flag, 0, 0, 0), -4);
  EXPECT_EQ(d.HeadMovementNod(s, frame, flag, 0, 0, 0), -4);
  EXPECT_EQ(d.TurnLeftMovement(s, frame, 0, 0, 0), -4);
  EXPECT_EQ(d.SilenceMovement(s, frame, 0, 0, 0), -4);
  EXPECT_EQ(d.ExtractActionFeatureInternal(s, 0, 0, 0), 0);
  EXPECT_EQ(d.RejectShakingMouth(s), -1);
}

}  // namespace
