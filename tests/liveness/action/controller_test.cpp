/*
 * Drives the action liveness controller frame by frame with synthetic faces, under a test clock
 * advanced 33 ms per frame. It checks the codes returned: 1 on a pass, 0 while waiting or
 * recording, negative codes for refused frames. It also checks the frame windows held by the live
 * detector and the settings written through updateParam. Each case builds its own controller with
 * a 20-frame window, after SetUp has installed the clock, so timing checks see fixed steps. Later
 * groups cover the images and landmarks picked from the window, resizing, the video frame list,
 * logger registration and text parsing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "liveness/action/action_support.h"
#include "liveness/action/face_check_live_pose.h"
#include "liveness/action/pose_detect_interface.h"
#include "synthetic_face.h"

namespace {

// Every synthetic frame is 240 wide and 300 high unless infoFor is given other sizes.
constexpr int kCols = 240, kRows = 300;

// A face centred in the frame, half the frame's width and height.
synth::FaceParams baseFace() {
  synth::FaceParams p;
  p.cx = 120;
  p.cy = 150;
  p.width = 120;
  p.height = 150;
  return p;
}

// Copies the synthetic frame's landmarks, visibility, image and face box, plus the parameters'
// pose angles, into one controller input; type is the action requested.
DetectFaceInfo infoFor(const synth::FaceParams& p, int type, int cols = kCols, int rows = kRows) {
  synth::Frame f = synth::makeFrame(p, cols, rows);
  DetectFaceInfo info;
  info.shape = f.shape;
  info.visibility = f.visibility;
  info.frame = f.image;
  info.faceRect = f.faceRect;
  info.pitch = p.pitch;
  info.yaw = p.yaw;
  info.roll = p.roll;
  info.actionType = type;
  return info;
}

// The clock moves 33 ms before each frame, so frame k of a run comes 33 k ms after the first; only
// the result code is returned.
int step(pelko::FaceCheckLivePose& ctl, const synth::FaceParams& p, int type) {
  synth::advanceClock(33);
  DetectFaceInfo info = infoFor(p, type);
  return ctl.detect_liveness(info).resultCode;
}

std::vector<int> run(pelko::FaceCheckLivePose& ctl, const synth::Sequence& seq, int type) {
  std::vector<int> codes;
  for (const synth::FaceParams& p : seq) codes.push_back(step(ctl, p, type));
  return codes;
}

// Number of frames in a run that returned the given code.
int countOf(const std::vector<int>& codes, int code) {
  return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

class ControllerTest : public ::testing::Test {
 protected:
  // Each test installs the test clock before any controller sees a frame.
  void SetUp() override { synth::installTestClock(); }
};

// Every synthetic sequence meets every action, with a fresh 20-frame controller per pair. The pair
// must return 1 exactly once on the sequences listed for the action, and never on the rest.
TEST_F(ControllerTest, EachActionPassesOnItsOwnSequence) {
  const synth::FaceParams b = baseFace();
  const std::map<std::string, synth::Sequence> sequences = {
      {"still", synth::keepStill(b, 24)}, {"blink", synth::blink(b, 12)},  {"mouth", synth::openMouth(b, 12)},
      {"nod", synth::nod(b, 12)},         {"shake", synth::shake(b, 12)},  {"left", synth::turnLeft(b, 12)},
      {"right", synth::turnRight(b, 12)}, {"jitter", synth::jitter(b, 24)},
  };
  // Keeping still needs only a steady head for half a window, which every
  // sequence but the jittery one starts with; the shake passes both turns.
  const std::vector<std::string> steady = {"still", "blink", "mouth", "nod", "shake", "left", "right"};
  const std::map<int, std::vector<std::string>> passesOn = {
      {POSE_BLINK, {"blink"}},       {POSE_OPEN_MOUTH, {"mouth"}},        {POSE_NOD, {"nod"}},
      {POSE_SHAKE_HEAD, {"shake"}},  {POSE_KEEP_STILL, steady},           {POSE_TURN_LEFT, {"left", "shake"}},
      {POSE_TURN_RIGHT, {"right", "shake"}},
  };
  for (const auto& [name, seq] : sequences) {
    std::vector<DetectFaceInfo> frames;
    // Frames are made once per sequence with type 0; each action's run copies them and sets its
    // own type.
    for (const synth::FaceParams& p : seq) frames.push_back(infoFor(p, 0));
    for (const auto& [type, expected] : passesOn) {
      pelko::FaceCheckLivePose ctl(20);
      std::vector<int> codes;
      // Taken by copy, so setting the type leaves the shared frames alone.
      for (DetectFaceInfo info : frames) {
        info.actionType = type;
        synth::advanceClock(33);
        codes.push_back(ctl.detect_liveness(info).resultCode);
      }
      const bool shouldPass = std::find(expected.begin(), expected.end(), name) != expected.end();
      EXPECT_EQ(countOf(codes, 1), shouldPass ? 1 : 0) << "type " << type << " on " << name;
      if (shouldPass) {
        // Nothing but 0 after the pass: the recording runs.
        const auto pass = std::find(codes.begin(), codes.end(), 1);
        EXPECT_TRUE(std::all_of(pass + 1, codes.end(), [](int c) { return c == 0; })) << type << " " << name;
        EXPECT_TRUE(ctl.liveDetector().passed);
      }
      // Keeping still on jittery frames must be refused with -5 on at least 10 frames.
      if (name == "jitter" && type == POSE_KEEP_STILL) {
        EXPECT_GE(countOf(codes, -5), 10);
      }
    }
  }
}

// codes[still] is the first closed-eye frame of blink(b, still). With frame_num 20 it passes only
// when 10 frames come before it; with 10, when 5 do. Every frame before it returns 0.
TEST_F(ControllerTest, NothingIsReportedUntilTheWindowIsHalfFull) {
  struct Case {
    const char* frameNum;
    int still;
    int expected;  // code of the first closed-eye frame
  };
  for (const Case& c : {Case{"20", 7, 0}, Case{"20", 9, 0}, Case{"20", 10, 1}, Case{"10", 4, 0}, Case{"10", 5, 1}}) {
    pelko::FaceCheckLivePose ctl(20);
    EXPECT_EQ(ctl.updateParam("frame_num", c.frameNum), 0);
    const std::vector<int> codes = run(ctl, synth::blink(baseFace(), c.still), POSE_BLINK);
    EXPECT_EQ(codes[static_cast<size_t>(c.still)], c.expected) << c.frameNum << " " << c.still;
    EXPECT_EQ(countOf(std::vector<int>(codes.begin(), codes.begin() + c.still), 0), c.still);
  }
}

// After a pass the controller records further frames. Settings 2, 4 and 5 are kept as the
// recording length, while 1, 6 and 9 end up as 3. Each recorded frame returns 0 and adds one
// window entry, and get_CanReflect is true only after the second recorded frame.
TEST_F(ControllerTest, PostPassRecordingLength) {
  struct Case {
    const char* setting;
    int length;
    int settingAfter;
  };
  for (const Case& c : {Case{"5", 5, 5}, Case{"1", 3, 3}, Case{"6", 3, 3}, Case{"9", 3, 3}, Case{"2", 2, 2},
                        Case{"4", 4, 4}}) {
    SCOPED_TRACE(c.setting);
    pelko::FaceCheckLivePose ctl(20);
    ASSERT_EQ(ctl.updateParam("last_frame_num", c.setting), 0);
    const synth::FaceParams b = baseFace();
    std::vector<int> codes = run(ctl, synth::keepStill(b, 11), POSE_KEEP_STILL);
    // keepStill(b, 11) passes on its 11th frame.
    ASSERT_EQ(codes.back(), 1);
    EXPECT_EQ(ctl.liveDetector().lastFrameNum, c.settingAfter);
    const size_t windowAtPass = ctl.liveDetector().frameWindow.size();
    int recorded = 0;
    // At most 10 steps, so a recording that never finishes ends the loop.
    for (int i = 0; i < 10 && !ctl.get_RecordingDone(); ++i) {
      EXPECT_EQ(step(ctl, b, POSE_KEEP_STILL), 0);
      ++recorded;
      EXPECT_EQ(ctl.get_CanReflect(), recorded == 2) << recorded;
    }
    EXPECT_EQ(recorded, c.length);
    EXPECT_EQ(ctl.liveDetector().frameWindow.size(), windowAtPass + static_cast<size_t>(c.length));
    // Nothing more is appended once recorded.
    step(ctl, b, POSE_KEEP_STILL);
    EXPECT_EQ(ctl.liveDetector().frameWindow.size(), windowAtPass + static_cast<size_t>(c.length));
    EXPECT_EQ(ctl.get_CanReflect(), c.length == 2);
  }
}

// Landmarks come in x, y pairs, so indexes 0 and 2 hold x values and 1 and 3 hold y values. Each
// refused frame returns -3 and adds nothing to the window or the counter, while an x of exactly 1
// is accepted.
TEST_F(ControllerTest, FaceOutsideTheFrame) {
  pelko::FaceCheckLivePose ctl(20);
  const synth::FaceParams b = baseFace();
  DetectFaceInfo info = infoFor(b, POSE_KEEP_STILL);
  struct Case {
    int index;
    float value;
  };
  // Smallest x below 1; x + width reaching the frame width; y below 1; y + height reaching the bottom.
  for (const Case& c : {Case{0, 0.9f}, Case{2, static_cast<float>(kCols)}, Case{1, 0.5f},
                        Case{3, static_cast<float>(kRows)}}) {
    DetectFaceInfo bad = info;
    bad.shape[0] = bad.shape[1] = 10.f;  // whole-pixel minimum
    bad.shape[static_cast<size_t>(c.index)] = c.value;
    EXPECT_EQ(ctl.detect_liveness(bad).resultCode, -3) << c.index << " " << c.value;
  }
  EXPECT_TRUE(ctl.liveDetector().frameWindow.empty());
  EXPECT_EQ(ctl.liveDetector().framesCounted, 0);
  DetectFaceInfo edge = info;
  edge.shape[0] = 1.f;
  EXPECT_EQ(ctl.detect_liveness(edge).resultCode, 0);
  // The accepted frame is the only one in the window.
  EXPECT_EQ(ctl.liveDetector().frameWindow.size(), 1u);
  // An empty frame cannot hold the face.
  DetectFaceInfo empty = info;
  empty.frame.release();
  EXPECT_EQ(ctl.detect_liveness(empty).resultCode, -3);
  // Landmarks that are not numbers take part in no bound and no test.
  DetectFaceInfo nan = info;
  for (size_t i = 0; i < 180; i += 7) nan.shape[i] = NAN;
  // Every seventh of the 180 values is NaN; three such frames in a row must all return 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ctl.detect_liveness(nan).resultCode, 0);
}

TEST_F(ControllerTest, RecordingWaitsForFramesWithTheFaceInside) {
  pelko::FaceCheckLivePose ctl(20);
  const synth::FaceParams b = baseFace();
  // The recording after the pass still needs 5 frames: 6 frames with a landmark at x -5 return -3
  // and leave framesToRecord at 5.
  ASSERT_EQ(run(ctl, synth::keepStill(b, 11), POSE_KEEP_STILL).back(), 1);
  DetectFaceInfo outside = infoFor(b, POSE_KEEP_STILL);
  outside.shape[0] = -5.f;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ctl.detect_liveness(outside).resultCode, -3);
  EXPECT_EQ(ctl.liveDetector().framesToRecord, 5);
  // Jitter and bad light during the recording come out as 0.
  synth::Sequence jit = synth::darkFace(synth::jitter(b, 5));
  EXPECT_EQ(run(ctl, jit, POSE_KEEP_STILL), std::vector<int>(5, 0));
  EXPECT_TRUE(ctl.get_RecordingDone());
}

// 25 frames move the face 1 pixel right each time. Every window keeps the last 20, so its oldest
// entry is frame 5 at cx 155, while framesCounted counts all 25.
TEST_F(ControllerTest, WindowsHoldTheNewestFramesOnly) {
  pelko::FaceCheckLivePose ctl(20);
  synth::FaceParams p = baseFace();
  for (int i = 0; i < 25; ++i) {
    p.cx = 150.f + static_cast<float>(i);
    step(ctl, p, POSE_NONE);
  }
  const pelko::ZVPoseLiveDetector& w = ctl.liveDetector();
  EXPECT_EQ(w.frameWindow.size(), 20u);
  EXPECT_EQ(w.shapeWindow.size(), 20u);
  EXPECT_EQ(w.rectWindow.size(), 20u);
  EXPECT_EQ(w.rollWindow.size(), 20u);
  EXPECT_EQ(w.framesCounted, 25);
  EXPECT_EQ(w.shapeWindow.front(), synth::actionShape([] {
              synth::FaceParams q = baseFace();
              q.cx = 155.f;
              return q;
            }()));
  // A shorter window shrinks by one entry per appended frame.
  ctl.updateParam("frame_num", "15");
  step(ctl, p, POSE_NONE);
  EXPECT_EQ(w.frameWindow.size(), 20u);
  // Reset empties the windows, zeroes the counter and sets the last action to POSE_NONE; w still
  // refers to the same detector.
  ctl.reset();
  EXPECT_TRUE(w.frameWindow.empty());
  EXPECT_EQ(w.framesCounted, 0);
  EXPECT_EQ(w.lastActionType, POSE_NONE);
}

// After the pass at frame 11, five blink frames still return 0 and count as recording frames of
// the still action, 16 counted in all. Only the next frame starts the blink action, with the
// counter at 1 and passed cleared.
TEST_F(ControllerTest, ActionChangeDuringARecordingWaitsForItsEnd) {
  pelko::FaceCheckLivePose ctl(20);
  const synth::FaceParams b = baseFace();
  ASSERT_EQ(run(ctl, synth::keepStill(b, 11), POSE_KEEP_STILL).back(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(step(ctl, b, POSE_BLINK), 0);
  EXPECT_EQ(ctl.liveDetector().framesCounted, 16);
  EXPECT_TRUE(ctl.get_RecordingDone());
  step(ctl, b, POSE_BLINK);
  EXPECT_EQ(ctl.liveDetector().framesCounted, 1);
  EXPECT_FALSE(ctl.liveDetector().passed);
  EXPECT_EQ(ctl.liveDetector().lastActionType, POSE_BLINK);
}

// The jump comes at frame 6. Frames 11 to 15 lie 165 to 297 ms after it and return -5, and frame
// 16, at 330 ms, passes.
TEST_F(ControllerTest, UnstableContourFailsKeepStillFor300Ms) {
  pelko::FaceCheckLivePose ctl(20);
  const std::vector<int> codes = run(ctl, synth::contourJump(baseFace(), 20, 5, 40), POSE_KEEP_STILL);
  std::vector<int> expected(10, 0);
  expected.insert(expected.end(), 5, -5);  // frames 11 to 15, within 300 ms of the jump in frame 6
  expected.push_back(1);                   // 330 ms after it
  expected.insert(expected.end(), 4, 0);
  EXPECT_EQ(codes, expected);
}

// Dark or bright versions of the blink sequence never pass; frame 12, the first with closed eyes,
// returns -4.
TEST_F(ControllerTest, BadLightFailsThePass) {
  for (const synth::Sequence& s : {synth::darkFace(synth::blink(baseFace(), 12)),
                                   synth::brightFace(synth::blink(baseFace(), 12))}) {
    pelko::FaceCheckLivePose ctl(20);
    const std::vector<int> codes = run(ctl, s, POSE_BLINK);
    EXPECT_EQ(countOf(codes, 1), 0);
    EXPECT_EQ(codes[12], -4);
  }
}

// Shapes with other than 180 values are refused with -4 before any frame is counted, and the last
// action type stays -1.
TEST_F(ControllerTest, MalformedInput) {
  pelko::FaceCheckLivePose ctl(20);
  DetectFaceInfo info = infoFor(baseFace(), POSE_BLINK);
  for (size_t n : {0u, 178u, 179u, 181u, 260u}) {
    DetectFaceInfo bad = info;
    bad.shape.resize(n, 10.f);
    EXPECT_EQ(ctl.detect_liveness(bad).resultCode, -4) << n;
  }
  EXPECT_EQ(ctl.liveDetector().framesCounted, 0);
  EXPECT_EQ(ctl.liveDetector().lastActionType, -1);
  // Unknown action types fill the windows and report nothing.
  for (int type : {0, 42, -7}) {
    DetectFaceInfo other = info;
    other.actionType = type;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(ctl.detect_liveness(other).resultCode, 0);
  }
  // 36 frames fed across three types leave 12 in the window, the number fed with the last type.
  EXPECT_EQ(ctl.liveDetector().frameWindow.size(), 12u);
}

// Landmarks of NaN, infinities, alternating ±1e30, and a good face with every third value from 90
// on at infinity, for action types 0 to 9 with the distance movement settings initialised. Every
// result must stay within -6 to 11.
TEST_F(ControllerTest, HostileLandmarkValuesGiveACode) {
  const DetectFaceInfo good = infoFor(baseFace(), POSE_BLINK);
  std::vector<std::vector<float>> shapes;
  shapes.emplace_back(180, NAN);
  shapes.emplace_back(180, INFINITY);
  shapes.emplace_back(180, -INFINITY);
  std::vector<float> huge(180);
  for (size_t i = 0; i < 180; ++i) huge[i] = (i % 3) ? 1e30f : -1e30f;
  shapes.push_back(huge);
  std::vector<float> partly = good.shape;  // a good face with the contour and mouth at infinity
  // Stepping by 3 from 90 hits x and y values in turn: 90 is an x value and 93 a y value.
  for (size_t i = 90; i < 176; i += 3) partly[i] = INFINITY;
  shapes.push_back(partly);
  for (int type = 0; type <= 9; ++type) {
    pelko::FaceCheckLivePose ctl(20);
    ctl.initFar2NearParam(480, 640, 5, 0.33f, 0.9f);
    for (const std::vector<float>& s : shapes) {
      for (int i = 0; i < 3; ++i) {
        DetectFaceInfo info = good;
        info.shape = s;
        info.actionType = type;
        const int code = ctl.detect_liveness(info).resultCode;
        EXPECT_TRUE((code >= -6 && code <= 11)) << type << " " << code;
      }
    }
  }
}

// With need_frame_quality 1, the 11 still frames all return -1026 while the gate runs, and they
// pass it without reaching the detector's window. Once passed, the gate lets a closed-eye frame
// through (0, and the window holds it) and stays passed across reset. A new controller's gate
// refuses that frame with -1031.
TEST_F(ControllerTest, QualityGateRunsBeforeTheFirstAction) {
  pelko::FaceCheckLivePose ctl(20);
  ASSERT_EQ(ctl.updateParam("need_frame_quality", "1"), 0);
  const synth::FaceParams b = baseFace();
  std::vector<int> codes = run(ctl, synth::keepStill(b, 11), POSE_KEEP_STILL);
  EXPECT_EQ(codes, std::vector<int>(11, -1026));
  EXPECT_TRUE(ctl.qualityGate().passed);
  EXPECT_TRUE(ctl.liveDetector().frameWindow.empty());  // the gate's frames reach no detector
  synth::FaceParams shut = b;
  shut.leftEyeOpen = shut.rightEyeOpen = 0.05f;  // the gate would refuse it
  EXPECT_EQ(step(ctl, shut, POSE_KEEP_STILL), 0);
  EXPECT_EQ(ctl.liveDetector().frameWindow.size(), 1u);
  ctl.reset();
  EXPECT_TRUE(ctl.qualityGate().passed);  // a passed gate stays passed
  EXPECT_EQ(run(ctl, synth::keepStill(b, 11), POSE_KEEP_STILL).back(), 1);

  pelko::FaceCheckLivePose closed(20);
  closed.updateParam("need_frame_quality", "1");
  EXPECT_EQ(step(closed, shut, POSE_BLINK), -1031);
}

// Writes every key listed and reads each value back from the part that holds it: quality gate,
// live detector, face movement part, interface instance and the detector's action checks. Keys
// match exactly, so a change of case or a trailing space gives -2 and keeps the old value.
TEST_F(ControllerTest, EveryControllerKeyChangesItsSetting) {
  pelko::FaceCheckLivePose ctl(20);
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"stable_roi_threshold", "0.5"},
      {"need_frame_quality", "1"},
      {"continuous_quality_num_threshold", "3"},
      {"secondary_yaw_threshold", "11"},
      {"secondary_pitch_threshold", "12"},
      {"secondary_roll_threshold", "13"},
      {"quality_close_eye_left_threshold", "0.1"},
      {"quality_close_eye_right_threshold", "0.2"},
      {"quality_close_mouth_threshold", "0.3"},
      {"frame_quality", "240"},
      {"anchor_widths", "500,300,260"},
      {"frame_num", "12"},
      {"last_frame_num", "4"},
      {"action_video_shorten_strategy", "1"},
      {"need_best_original_size", "1"},
      {"far2near_iou_threshold", "0.2"},
      {"far2near_stable_frame_count", "7"},
      {"far2near_area_threshold", "0.3"},
      {"far2near_width_threshold", "0.8"},
      {"far2near_min_area_threshold", "0.25"},
      {"far2near_max_area_threshold", "0.85"},
      {"far2near_iou_mode", "2"},
      {"video_color_format_type", "19"},
      {"screen_orientation", "90"},
      {"out_image_type", "2"},
      {"action_close_mouth_threshold", "0.3"},
      {"max_gray_val", "200"},
      {"reject_range_thread", "100"},
  };
  for (const auto& [k, v] : keys) EXPECT_EQ(ctl.updateParam(k, v), 0) << k;
  const ZVFaceQualityDetect& q = ctl.qualityGate();
  EXPECT_FLOAT_EQ(q.stable_roi_threshold, 0.5f);
  EXPECT_EQ(q.need_frame_quality, 1);
  EXPECT_EQ(q.continuous_quality_num_threshold, 3);
  EXPECT_FLOAT_EQ(q.secondary_yaw_threshold, 11.f);
  EXPECT_FLOAT_EQ(q.secondary_pitch_threshold, 12.f);
  EXPECT_FLOAT_EQ(q.secondary_roll_threshold, 13.f);
  EXPECT_FLOAT_EQ(q.quality_close_eye_left_threshold, 0.1f);
  EXPECT_FLOAT_EQ(q.quality_close_eye_right_threshold, 0.2f);
  EXPECT_FLOAT_EQ(q.quality_close_mouth_threshold, 0.3f);
  const pelko::ZVPoseLiveDetector& w = ctl.liveDetector();
  EXPECT_EQ(w.frameQuality, 240);
  EXPECT_EQ(ctl.anchorWidths(), "500,300,260");
  EXPECT_EQ(w.frameNum, 12);
  EXPECT_EQ(w.lastFrameNum, 4);
  EXPECT_EQ(w.actionVideoShortenStrategy, 1);
  EXPECT_EQ(ctl.get_actionVideoShortenStrategy(), 1);
  EXPECT_EQ(w.needBestOriginalSize, 1);
  const ZVFaceMoveImpl& m = ctl.faceMove();
  EXPECT_FLOAT_EQ(m.iouThreshold, 0.2f);
  EXPECT_EQ(m.stableFrameCount, 7);
  EXPECT_FLOAT_EQ(m.areaThreshold, 0.3f);
  EXPECT_FLOAT_EQ(m.viewScale, 0.8f);
  EXPECT_FLOAT_EQ(m.minAreaRatio, 0.25f);
  EXPECT_FLOAT_EQ(m.maxAreaRatio, 0.85f);
  EXPECT_EQ(m.iouMode, 2);
  ZVPoseDetectJNIInterface* jni = ZVPoseDetectJNIInterface::getInstance();
  EXPECT_EQ(jni->videoColorFormatType, 19);
  EXPECT_EQ(jni->screenOrientation, 90);
  EXPECT_EQ(jni->outImageType, 2);
  EXPECT_FLOAT_EQ(w.detector->action_close_mouth_threshold, 0.3f);
  EXPECT_EQ(w.detector->max_gray_val, 200);
  EXPECT_EQ(w.detector->reject_range_thread, 100);

  for (const char* unknown : {"Frame_num", "frame_num ", "", "no_such_key", "FILE_PATH"})
    EXPECT_EQ(ctl.updateParam(unknown, "1"), -2) << unknown;
  EXPECT_EQ(w.frameNum, 12);
  // Not a number reads as 0; a window is never shorter than one frame.
  EXPECT_EQ(ctl.updateParam("frame_num", "abc"), 0);
  EXPECT_EQ(w.frameNum, 1);
  EXPECT_EQ(ctl.updateParam("frame_num", "-4"), 0);
  EXPECT_EQ(w.frameNum, 1);
  ZVPoseDetectJNIInterface::releaseAll();
}

TEST_F(ControllerTest, ConfigurationValuesAreStoredAsGiven) {
  // No range check: values far outside any sensible range are stored as they are
  // read. Only the frame window length is bounded (at least 1 frame, at most 300).
  using Ctl = pelko::FaceCheckLivePose;
  struct Case {
    const char* key;
    const char* value;
    // Returns the field as double, so int and float fields share one comparison. Float cases are
    // written as float literals such as 1e30f, so the stored float converts back to the same
    // double.
    std::function<double(Ctl&)> field;
    double stored;
  };
  auto gate = [](Ctl& c) -> const ZVFaceQualityDetect& { return c.qualityGate(); };
  auto move = [](Ctl& c) -> const ZVFaceMoveImpl& { return c.faceMove(); };
  auto det = [](Ctl& c) { return c.liveDetector().detector.get(); };
  // frame_num is the one bounded key here: 2147483647 becomes 300 and 0 becomes 1.
  const Case cases[] = {
      {"stable_roi_threshold", "-2", [&](Ctl& c) { return gate(c).stable_roi_threshold; }, -2},
      {"continuous_quality_num_threshold", "99999999",
       [&](Ctl& c) { return gate(c).continuous_quality_num_threshold; }, 99999999},
      {"secondary_yaw_threshold", "1e30", [&](Ctl& c) { return gate(c).secondary_yaw_threshold; }, 1e30f},
      {"secondary_pitch_threshold", "-400", [&](Ctl& c) { return gate(c).secondary_pitch_threshold; }, -400},
      {"secondary_roll_threshold", "720", [&](Ctl& c) { return gate(c).secondary_roll_threshold; }, 720},
      {"quality_close_eye_left_threshold", "11", [&](Ctl& c) { return gate(c).quality_close_eye_left_threshold; },
       11},
      {"quality_close_eye_right_threshold", "-1",
       [&](Ctl& c) { return gate(c).quality_close_eye_right_threshold; }, -1},
      {"quality_close_mouth_threshold", "50", [&](Ctl& c) { return gate(c).quality_close_mouth_threshold; }, 50},
      {"frame_num", "250", [](Ctl& c) { return c.liveDetector().frameNum; }, 250},
      {"frame_num", "2147483647", [](Ctl& c) { return c.liveDetector().frameNum; }, 300},
      {"frame_num", "0", [](Ctl& c) { return c.liveDetector().frameNum; }, 1},
      {"last_frame_num", "-9", [](Ctl& c) { return c.liveDetector().lastFrameNum; }, -9},
      {"far2near_iou_threshold", "0", [&](Ctl& c) { return move(c).iouThreshold; }, 0},
      {"far2near_stable_frame_count", "-5", [&](Ctl& c) { return move(c).stableFrameCount; }, -5},
      {"far2near_area_threshold", "-3", [&](Ctl& c) { return move(c).areaThreshold; }, -3},
      {"far2near_width_threshold", "-1e10", [&](Ctl& c) { return move(c).viewScale; }, -1e10f},
      {"far2near_width_threshold", "7", [&](Ctl& c) { return move(c).viewScale; }, 7},
      {"far2near_min_area_threshold", "1e10", [&](Ctl& c) { return move(c).minAreaRatio; }, 1e10f},
      {"far2near_max_area_threshold", "-1e38", [&](Ctl& c) { return move(c).maxAreaRatio; }, -1e38f},
      {"max_gray_val", "-7", [&](Ctl& c) { return det(c)->max_gray_val; }, -7},
      {"min_gray_val", "4000", [&](Ctl& c) { return det(c)->min_gray_val; }, 4000},
      {"min_gray_ratio", "2", [&](Ctl& c) { return det(c)->min_gray_ratio; }, 2},
      {"max_gray_ratio", "-0.5", [&](Ctl& c) { return det(c)->max_gray_ratio; }, -0.5f},
      {"reject_iou_dq_thresh", "3", [&](Ctl& c) { return det(c)->reject_iou_dq_thresh; }, 3},
      {"reject_iou_thresh", "-1", [&](Ctl& c) { return det(c)->reject_iou_thresh; }, -1},
      {"reject_range_thread", "-2147483648", [&](Ctl& c) { return det(c)->reject_range_thread; }, -2147483648.0},
      {"reject_range_thread", "90000", [&](Ctl& c) { return det(c)->reject_range_thread; }, 90000},
      {"reject_frame_count_ratio", "1e9", [&](Ctl& c) { return det(c)->reject_frame_count_ratio; }, 1e9f},
      {"action_close_mouth_threshold", "12", [&](Ctl& c) { return det(c)->action_close_mouth_threshold; }, 12},
  };
  for (const auto& c : cases) {
    Ctl ctl(20);
    EXPECT_EQ(ctl.updateParam(c.key, c.value), 0) << c.key;
    EXPECT_EQ(c.field(ctl), c.stored) << c.key << " = " << c.value;
  }

  // Runs with values far outside the old ranges stay defined (checked under the
  // undefined-behaviour sanitizer): actions and both face-distance directions.
  const std::vector<std::pair<const char*, const char*>> extremes[] = {
      {{"far2near_width_threshold", "-3"}, {"far2near_min_area_threshold", "-20"},
       {"far2near_max_area_threshold", "50"}, {"far2near_iou_threshold", "0"},
       {"far2near_area_threshold", "-3"}, {"far2near_stable_frame_count", "-5"}},
      {{"far2near_width_threshold", "7"}, {"far2near_min_area_threshold", "40"},
       {"far2near_max_area_threshold", "-10"}, {"far2near_stable_frame_count", "2147483647"}},
      {{"reject_range_thread", "-2147483648"}, {"reject_iou_thresh", "-1"}, {"min_gray_val", "-2147483648"},
       {"max_gray_val", "2147483647"}, {"secondary_yaw_threshold", "-1"}},
  };
  // Each group of extreme settings runs a blink sequence under keeping still, blink and both
  // distance actions; only the range of the codes is checked.
  for (const auto& settings : extremes) {
    for (int type : {POSE_KEEP_STILL, POSE_BLINK, POSE_FAR_TO_NEAR, POSE_NEAR_TO_FAR}) {
      Ctl ctl(20);
      ctl.initFar2NearParam(480, 640, 5, 0.33f, 0.9f);
      for (const auto& kv : settings) EXPECT_EQ(ctl.updateParam(kv.first, kv.second), 0) << kv.first;
      const std::vector<int> codes = run(ctl, synth::blink(baseFace(), 12), type);
      for (int code : codes) EXPECT_TRUE(code >= -6 && code <= 11) << type << " " << code;
    }
  }
}

TEST_F(ControllerTest, GrayCheckUsesTheStoredLevelsAndShares) {
  // The lighting check of an evenly grey face: pixels below the dark level count
  // as dark, above the bright level as bright; the light is good while each count
  // stays below its share of the face box.
  struct Case {
    std::vector<std::pair<const char*, const char*>> settings;
    uint8_t grey;
    int ok;
  };
  const Case cases[] = {
      {{}, 0, 0},                            // every pixel dark: at least half of the box
      {{{"min_gray_ratio", "2"}}, 0, 1},     // every pixel dark: below twice the box
      {{}, 255, 0},                          // every pixel bright
      {{{"max_gray_ratio", "1.5"}}, 255, 1},
      {{{"min_gray_val", "0"}, {"max_gray_val", "-1"}}, 0, 0},  // black is brighter than -1
      {{{"min_gray_val", "0"}, {"max_gray_val", "0"}}, 0, 1},
      {{{"max_gray_val", "255"}, {"min_gray_val", "300"}}, 255, 0},  // white is darker than 300
      {{{"max_gray_val", "255"}, {"min_gray_val", "255"}}, 255, 1},
  };
  for (const Case& c : cases) {
    pelko::FaceCheckLivePose ctl(20);
    std::string settings;
    for (const auto& kv : c.settings) {
      ASSERT_EQ(ctl.updateParam(kv.first, kv.second), 0);
      settings += std::string(kv.first) + " = " + kv.second + " ";
    }
    DetectFaceInfo info = infoFor(baseFace(), POSE_NONE);
    // Fills rows * cols * 3 bytes, treating the whole frame as continuous three-byte pixels.
    std::fill(info.frame.data, info.frame.data + static_cast<size_t>(info.frame.rows) * info.frame.cols * 3, c.grey);
    int ok = -1;
    // checkGrayVal returns 0 and reports its verdict through ok, which starts at -1 so a missing
    // write shows.
    EXPECT_EQ(ctl.liveDetector().detector->checkGrayVal(info.shape, info.frame, ok), 0);
    EXPECT_EQ(ok, c.ok) << settings << "grey " << int(c.grey);
  }
}

// intFromText skips leading spaces, stops at the first non-digit and gives 0 when no number starts
// the text; floatFromText reads "0.25x" as 0.25 and empty text as 0.
TEST_F(ControllerTest, TextConversions) {
  EXPECT_EQ(intFromText("  42abc"), 42);
  EXPECT_EQ(intFromText("abc"), 0);
  EXPECT_EQ(intFromText("-7"), -7);
  EXPECT_FLOAT_EQ(floatFromText("0.25x"), 0.25f);
  EXPECT_FLOAT_EQ(floatFromText(""), 0.f);
  struct Case {
    const char* text;
    std::vector<float> anchors;
  };
  // The expectations fit each token being appended and the oldest entry dropped, keeping three.
  // "500" on {480, 240, 240} gives {240, 240, 500}, and "1," adds 1 and then an empty token read
  // as 0.
  for (const Case& c : {Case{"500", {240, 240, 500}}, Case{"500,300,260,250", {300, 260, 250}},
                        Case{"600,300,300", {600, 300, 300}}, Case{"1,", {240, 1, 0}}}) {
    std::vector<float> v = {480, 240, 240};
    splitToFloats(c.text, ",", v);
    EXPECT_EQ(v, c.anchors) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Result-image picks over the frame window.

// Feeds frames of no action: they fill the windows and nothing else.
void fill(pelko::FaceCheckLivePose& ctl, const std::vector<synth::FaceParams>& frames) {
  for (const synth::FaceParams& p : frames) step(ctl, p, POSE_NONE);
}

// Each frame is moved by a different amount, so its landmarks identify which frame a pick
// returned.
synth::FaceParams shifted(float dx) {
  synth::FaceParams p = baseFace();
  p.cx += dx;
  return p;
}

// A face with eyes wide enough (44 pixels) for distinct eye metrics.
synth::FaceParams wide(float dx) {
  synth::FaceParams p = shifted(dx);
  p.width = 220;
  p.height = 275;
  return p;
}

TEST_F(ControllerTest, BestFacePick) {
  {
    // Only the last frame lies within the angle limits: it is the one candidate.
    pelko::FaceCheckLivePose ctl(20);
    std::vector<synth::FaceParams> frames = {shifted(0), shifted(1), shifted(2)};
    frames[0].pitch = 30;
    frames[1].yaw = 25;
    std::vector<float> shape;
    fill(ctl, frames);
    ctl.get_BestImgMat(shape);
    EXPECT_EQ(shape, synth::actionShape(frames[2]));
  }
  {
    // Turned the other way is turned as well: yaw -40 and pitch -30 are skipped.
    pelko::FaceCheckLivePose ctl(20);
    std::vector<synth::FaceParams> frames = {wide(0), wide(1), wide(2), wide(3)};
    frames[0].leftEyeOpen = frames[0].rightEyeOpen = 0.2f;
    frames[1].yaw = -40;  // the widest eyes of the window
    frames[2].pitch = -30;
    frames[3].leftEyeOpen = frames[3].rightEyeOpen = 0.25f;
    fill(ctl, frames);
    std::vector<float> shape;
    ctl.get_BestImgMat(shape);
    EXPECT_EQ(shape, synth::actionShape(frames[3]));
  }
  {
    // Two ranked frames: only the wider eyes are examined, so their open mouth
    // is taken over the closed mouth of the narrower eyes.
    pelko::FaceCheckLivePose ctl(20);
    std::vector<synth::FaceParams> frames = {wide(0), wide(1)};
    frames[0].leftEyeOpen = frames[0].rightEyeOpen = 0.2f;
    frames[1].mouthOpen = 0.5f;
    fill(ctl, frames);
    std::vector<float> shape;
    ctl.get_BestImgMat(shape);
    EXPECT_EQ(shape, synth::actionShape(frames[1]));
  }
  {
    // Equal eye metrics keep the earlier frame; the closed mouth wins among the examined.
    pelko::FaceCheckLivePose ctl(20);
    std::vector<synth::FaceParams> frames = {wide(0), wide(1), wide(2), wide(3), wide(4)};
    frames[0].mouthOpen = 0.5f;  // same eye metric as frame 1, which is therefore not ranked
    frames[2].leftEyeOpen = frames[2].rightEyeOpen = 0.25f;
    frames[3].leftEyeOpen = frames[3].rightEyeOpen = 0.1f;  // fourth and far below the widest: not examined
    frames[4].leftEyeOpen = frames[4].rightEyeOpen = 0.2f;
    fill(ctl, frames);
    std::vector<float> shape;
    ctl.get_BestImgMat(shape);
    // Examined: frame 0 (mouth open, ratio finite) and frames 2 and 4 (mouth
    // closed: ratio infinite); frame 2 has the larger eye metric.
    EXPECT_EQ(shape, synth::actionShape(frames[2]));
  }
  // With an empty window the pick returns an image with no data and clears the shape.
  pelko::FaceCheckLivePose empty(20);
  std::vector<float> shape = {1.f};
  EXPECT_EQ(empty.get_BestImgMat(shape).data, nullptr);
  EXPECT_TRUE(shape.empty());
}

// A shape whose eye metric is eyeHeight / 40 (both eyes 40 pixels wide) and
// whose closed-mouth ratio is mouthWidth (the mouth opening is one pixel).
std::vector<float> shapeWithMetrics(int eyeHeight, int mouthWidth) {
  std::vector<float> s = synth::actionShape(baseFace());
  auto set = [&s](int k, float x, float y) {
    s[2 * static_cast<size_t>(k)] = x;
    s[2 * static_cast<size_t>(k) + 1] = y;
  };
  // Lids sit half the eye height above and below the middle line: eyeHeight 14 puts them at 113
  // and 127, giving a metric of 14 / 40 = 0.35.
  const float half = static_cast<float>(eyeHeight) / 2;
  // Each eye: the corner first + 4 at (x0, 120), the corner first 40 pixels to its
  // right, the lids first + 2 and first + 6 above and below the middle.
  for (const auto& [first, x0] : {std::pair<int, float>{16, 70.f}, std::pair<int, float>{24, 130.f}}) {
    set(first + 4, x0, 120);
    set(first, x0 + 40, 120);
    set(first + 2, x0 + 20, 120 - half);
    set(first + 6, x0 + 20, 120 + half);
  }
  set(45, 100, 200);
  set(51, 100 + static_cast<float>(mouthWidth), 200);
  s[119] = 200;  // y of landmark 59
  s[129] = 201;  // y of landmark 64
  return s;
}

// Frames go straight into the detector with append and 8 x 8 images, without detect_liveness. The
// assert confirms getEyeOpenRatio gives eyeHeight / 40, the metric each case is built on. In the
// first case one closed-eye frame (0.05) sits among 19 frames at 0.35, and the earliest of those
// must win.
TEST_F(ControllerTest, BestFaceNeverExaminesTheMostClosedEyes) {
  struct Frame {
    int eyeHeight;
    int mouthWidth;
    float pitch;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    size_t expected;
  };
  std::vector<Frame> blinkOnce(20, Frame{14, 40, 0});  // eye metric 0.35
  blinkOnce[9] = Frame{2, 41, 0};                      // eye metric 0.05, a slightly more closed mouth
  const Case cases[] = {
      {"19 open-eyed frames and one closed", blinkOnce, 0},
      {"two ranked frames", {{10, 50, 0}, {16, 40, 0}}, 1},  // eye metrics 0.25 and 0.40
      // Only the last frame faces the camera: the one ranked frame is taken, not
      // the turned first frame.
      {"one ranked frame", {{14, 40, 30}, {16, 40, -30}, {10, 50, 0}}, 2},
  };
  for (const Case& c : cases) {
    pelko::FaceCheckLivePose ctl(20);
    pelko::ZVPoseLiveDetector& w = ctl.liveDetector();
    for (const Frame& f : c.frames)
      w.append(zv_tinycv::BgrMat(8, 8), shapeWithMetrics(f.eyeHeight, f.mouthWidth), pelko::ZVPoseRect(0, 0, 120, 150),
               f.pitch, 0, 0);
    const Frame& want = c.frames[c.expected];
    ASSERT_FLOAT_EQ(pelko::getEyeOpenRatio(shapeWithMetrics(want.eyeHeight, 40)),
                    static_cast<float>(want.eyeHeight) / 40)
        << c.name;
    std::vector<float> shape;
    ctl.get_BestImgMat(shape);
    EXPECT_EQ(shape, shapeWithMetrics(want.eyeHeight, want.mouthWidth)) << c.name;
  }
}

// Seven frames shifted 1 pixel each. The eye pick must be frame 2, the only closed-eyed one, and
// the mouth pick frame 4, whose mouth is opened 0.6 rather than frame 5's 0.3.
TEST_F(ControllerTest, EyeAndMouthPicks) {
  pelko::FaceCheckLivePose ctl(20);
  std::vector<synth::FaceParams> frames;
  for (int i = 0; i < 7; ++i) frames.push_back(shifted(static_cast<float>(i)));
  frames[2].leftEyeOpen = frames[2].rightEyeOpen = 0.05f;
  frames[4].mouthOpen = 0.6f;
  frames[5].mouthOpen = 0.3f;
  fill(ctl, frames);
  std::vector<float> shape;
  ctl.get_MaxActionEyeImgMat(shape);
  EXPECT_EQ(shape, synth::actionShape(frames[2]));
  ctl.get_MaxActionMouthImgMat(shape);
  EXPECT_EQ(shape, synth::actionShape(frames[4]));
  // Faces narrower than 96 pixels: the middle frame.
  pelko::FaceCheckLivePose small(20);
  for (synth::FaceParams& p : frames) p.width = 80, p.height = 90;
  fill(small, frames);
  small.get_MaxActionEyeImgMat(shape);
  EXPECT_EQ(shape, synth::actionShape(frames[3]));
  small.get_MaxActionMouthImgMat(shape);
  EXPECT_EQ(shape, synth::actionShape(frames[3]));
}

// The target is the output width, and outputs never grow past the input. 720 x 960 to 480 scales
// by 2/3 to 480 x 640; 481 x 641 to 480 gives 641 * 480 / 481 = 639.7, stored as 639. Landmarks
// scale by the same factor, and a target at or above the width leaves size and landmarks as they
// are.
TEST_F(ControllerTest, ResizeNeverEnlarges) {
  pelko::FaceCheckLivePose ctl(20);
  struct Case {
    int cols, rows;
    float target;
    int outCols, outRows;
    float factor;
  };
  for (const Case& c : {Case{480, 640, 480.4f, 480, 640, 1.f}, Case{720, 960, 480, 480, 640, 480.f / 720.f},
                        Case{200, 300, 240, 200, 300, 1.f}, Case{480, 640, 240, 240, 320, 0.5f},
                        Case{481, 641, 480, 480, 639, 480.f / 481.f}}) {
    zv_tinycv::BgrMat img(c.rows, c.cols, zv_tinycv::Scalar_<double>(50, 60, 70, 0));
    std::vector<float> shape = {100.f, 200.f, 33.f, 3.f};
    zv_tinycv::BgrMat out;
    std::vector<float> outShape;
    ctl.resizeImage(img, out, shape, outShape, c.target);
    EXPECT_EQ(out.cols, c.outCols);
    EXPECT_EQ(out.rows, c.outRows);
    ASSERT_EQ(outShape.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(outShape[i], shape[i] * c.factor) << c.cols;
  }
}

TEST_F(ControllerTest, VideoFrameList) {
  struct Case {
    int frames;
    std::vector<int> kept;
  };
  // With strategy 1 the expected lists keep the first two frames, the last two and every second
  // frame between them; 10 frames give 0, 1, 3, 5, 7, 8, 9. With only 3 or 4 frames, all are kept.
  for (const Case& c : {Case{10, {0, 1, 3, 5, 7, 8, 9}}, Case{3, {0, 1, 2}}, Case{4, {0, 1, 2, 3}},
                        Case{7, {0, 1, 3, 5, 6}}}) {
    pelko::FaceCheckLivePose ctl(20);
    ctl.updateParam("action_video_shorten_strategy", "1");
    std::vector<synth::FaceParams> frames;
    for (int i = 0; i < c.frames; ++i) frames.push_back(shifted(0));
    fill(ctl, frames);
    // Mark each window frame with its index.
    for (int i = 0; i < c.frames; ++i) ctl.liveDetector().frameWindow[static_cast<size_t>(i)].data[0] = static_cast<uint8_t>(i);
    std::vector<zv_tinycv::BgrMat> list = ctl.get_bgrFrameList();
    std::vector<int> kept;
    for (const zv_tinycv::BgrMat& m : list) kept.push_back(m.data[0]);
    EXPECT_EQ(kept, c.kept) << c.frames;
  }
  struct Size {
    const char* quality;
    int cols, rows;
  };
  // frame_quality 240 and 360 scale the 480 x 640 frame to that width, while 0 and 300 leave it
  // full size. The list entry has its own buffer, not the window's.
  for (const Size& s : {Size{"240", 240, 320}, Size{"360", 360, 480}, Size{"0", 480, 640}, Size{"300", 480, 640}}) {
    pelko::FaceCheckLivePose ctl(20);
    ctl.updateParam("frame_quality", s.quality);
    synth::FaceParams p = baseFace();
    synth::advanceClock(33);
    DetectFaceInfo info = infoFor(p, POSE_NONE, 480, 640);
    ctl.detect_liveness(info);
    std::vector<zv_tinycv::BgrMat> list = ctl.get_bgrFrameList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cols, s.cols) << s.quality;
    EXPECT_EQ(list[0].rows, s.rows) << s.quality;
    EXPECT_NE(list[0].data, ctl.liveDetector().frameWindow[0].data);
  }
}

// "" and "100,100,100" give widths 480, 240, 240, and "500" gives 480, 240, 500. Landmarks scale
// by the target width over 640.
TEST_F(ControllerTest, ImageTargetsFromAnchorWidths) {
  struct Case {
    const char* anchors;
    int bestCols, eyeCols, mouthCols;
  };
  // 640 x 704 frames: every target is a downscale.
  for (const Case& c : {Case{"", 480, 240, 240}, Case{"600,300,300", 600, 300, 300}, Case{"100,100,100", 480, 240, 240},
                        Case{"500", 480, 240, 500}}) {
    pelko::FaceCheckLivePose ctl(20);
    ctl.updateParam("anchor_widths", c.anchors);
    synth::advanceClock(33);
    DetectFaceInfo info = infoFor(baseFace(), POSE_NONE, 640, 704);
    ctl.detect_liveness(info);
    zv_tinycv::BgrMat best, eye, mouth;
    std::vector<float> bs, es, ms;
    ctl.get_PoseImgMat(best, bs, eye, es, mouth, ms);
    EXPECT_EQ(best.cols, c.bestCols) << c.anchors;
    EXPECT_EQ(eye.cols, c.eyeCols) << c.anchors;
    EXPECT_EQ(mouth.cols, c.mouthCols) << c.anchors;
    EXPECT_FLOAT_EQ(bs[0], info.shape[0] * static_cast<float>(c.bestCols) / 640.f);
    EXPECT_FLOAT_EQ(ms[1], info.shape[1] * static_cast<float>(c.mouthCols) / 640.f);
  }
  // need_best_original_size keeps the best image at 640 with unchanged landmarks, while the eye
  // image still shrinks to 240.
  pelko::FaceCheckLivePose full(20);
  full.updateParam("need_best_original_size", "1");
  synth::advanceClock(33);
  DetectFaceInfo info = infoFor(baseFace(), POSE_NONE, 640, 704);
  full.detect_liveness(info);
  zv_tinycv::BgrMat best, eye, mouth;
  std::vector<float> bs, es, ms;
  full.get_PoseImgMat(best, bs, eye, es, mouth, ms);
  EXPECT_EQ(best.cols, 640);
  EXPECT_EQ(bs, info.shape);
  EXPECT_EQ(eye.cols, 240);
  // Without any image nothing is written.
  pelko::FaceCheckLivePose none(20);
  zv_tinycv::BgrMat untouched(4, 4);
  std::vector<float> keep = {1.f};
  none.get_PoseImgMat(untouched, keep, eye, es, mouth, ms);
  EXPECT_EQ(untouched.cols, 4);
  EXPECT_EQ(keep.size(), 1u);
}

// Lines received by captureLog, cleared at the start of SdkLogger.
std::vector<std::pair<int, std::string>> g_logLines;

// Records the level and text; the user pointer passed in must be null.
int captureLog(void* user, int level, std::string message) {
  EXPECT_EQ(user, nullptr);
  g_logLines.emplace_back(level, std::move(message));
  return 7;
}

// Lines logged before registering, or after registering null, are not captured. The two in between
// arrive as formatted text with their levels, and a 5000-character message is cut to 4095
// characters.
TEST_F(ControllerTest, SdkLogger) {
  g_logLines.clear();
  ZV_FACE_POSE_SDK_LOG(1, "before %d", 1);
  pelko::FaceCheckLivePose ctl(20);
  ctl.registerSDKLogger(3, &captureLog);
  EXPECT_EQ(zv_pose_log_level.load(), 3);
  ZV_FACE_POSE_SDK_LOG(2, "frame %d of %s", 5, "run");
  const std::string longText(5000, 'a');
  ZV_FACE_POSE_SDK_LOG(4, "%s", longText.c_str());
  ctl.registerSDKLogger(0, nullptr);
  ZV_FACE_POSE_SDK_LOG(1, "after");
  ASSERT_EQ(g_logLines.size(), 2u);
  EXPECT_EQ(g_logLines[0], std::make_pair(2, std::string("frame 5 of run")));
  EXPECT_EQ(g_logLines[1].first, 4);
  EXPECT_EQ(g_logLines[1].second, std::string(4095, 'a'));
}

// The safety level starts at 0; 2 is accepted, and 3 leaves it at 2. A fresh controller has no
// frame list.
TEST_F(ControllerTest, SafetyLevelAndVersion) {
  pelko::FaceCheckLivePose ctl(20);
  EXPECT_EQ(ctl.getSafetyLevel(), 0);
  ctl.setSafetyLevel(static_cast<ZVPOSE_SAFETY_LEVEL>(2));
  EXPECT_EQ(ctl.getSafetyLevel(), 2);
  ctl.setSafetyLevel(static_cast<ZVPOSE_SAFETY_LEVEL>(3));
  EXPECT_EQ(ctl.getSafetyLevel(), 2);
  EXPECT_EQ(ctl.getVersion(), "3.7.5");
  EXPECT_TRUE(ctl.isFrameListNull());
}

}  // namespace
