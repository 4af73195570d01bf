// The liveness controller driven end to end with a scripted tracker, scripted
// checks and a clock the test steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "bridge/commands.h"
#include "bridge/face_detect.h"
#include "bridge/json_text.h"
#include "liveness/action/action_support.h"
#include "bridge_fakes.h"
#include "camera_frame.h"
#include "simulated_user.h"

using namespace bridge_test;
using DQ::DetectState;

namespace {

const std::string kLight = "\xE5\x8F\x98\xE5\x85\x89\xE5\xBC\x82\xE5\xB8\xB8";
const char kUpright[] = R"({"width":480,"height":640,"rotateTag":1,"timestamp":5})";
// A colour configuration the colour flash accepts: 100 ms a colour.
const char kColour[] = "2 100 1 1 1 1 0 0";

struct FrameRow;

class ControllerTest : public ::testing::Test {
 public:
  void SetUp() override {
    DQ::SetBridgeClock(&clock);
    DQ::SetTrackerApi(&tracker);
    DQ::SetPoseBackendSource([this] { return &pose; });
    flash = std::make_shared<FakeFlash::Record>();
    DQ::SetFlashBackendFactory([r = flash] {
      {
        std::lock_guard<std::mutex> lock(r->mutex);
        ++r->made;
      }
      return std::unique_ptr<DQ::FlashBackend>(new FakeFlash(r));
    });
    video = std::make_shared<FakeRecorder::Record>();
    DQ::SetVideoRecorderFactory([r = video](int w, int h) {
      return std::unique_ptr<DQ::VideoRecorder>(new FakeRecorder(r, w, h));
    });
    wrapper.reset(new DqZvFaceTrackerManager());
    ASSERT_EQ(wrapper->initZvTracker("face-tracker-v003", "zv_model_config.ini", &reader), 0);
    c = std::make_shared<DQ::FaceDetect>();
    c->setZvFaceTracker(wrapper.get());
    frame.assign(480 * 640 * 3 / 2, 128);
    std::fill(frame.begin(), frame.begin() + 480 * 640, 235);  // bright grey
    face(GoodFace());
  }
  void TearDown() override {
    c.reset();
    EXPECT_EQ(tracker.liveArrays(), 0);
    DQ::SetBridgeClock(nullptr);
    DQ::SetTrackerApi(nullptr);
    DQ::SetPoseBackendSource(nullptr);
    DQ::SetFlashBackendFactory(nullptr);
    DQ::SetVideoRecorderFactory(nullptr);
  }

  void face(const zv_tracked_face_t_liveness& f) { tracker.answer(TrackAnswer{0, {f}}); }
  void start(const std::string& params) {
    c->setTrackerParam(params);
    events.take();
  }
  void feed() {
    ASSERT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameQueued);
    settle();
  }
  // A frame of the row: its tracker answer, over a dark picture when it asks.
  void feedRow(const FrameRow& row);
  // The enqueue task posts the pop task, which processes the frame.
  void settle() {
    c->waitIdle();
    c->waitIdle();
  }
  bool waitFor(std::function<bool()> cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Into the first stage of the sequence.
  void placeFace() {
    feed();
    ASSERT_EQ(c->state(), DQ::Detect);
  }
  // A frame problem in a stage, then the 500 ms reset back to placing.
  void failAndReset(zv_tracked_face_t_liveness bad) {
    face(bad);
    feed();
    ASSERT_EQ(c->state(), DQ::Intermediate);
    ASSERT_TRUE(waitFor([&] { return clock.Sleepers() == 1; }));
    clock.AdvanceMs(500);
    ASSERT_TRUE(waitFor([&] {
      c->waitIdle();
      return c->state() == DQ::PreDetect;
    }));
    face(GoodFace());
  }
  DQ::Json resultOf(const std::vector<Event>& ev) {
    for (const Event& e : ev)
      if (e.type == 5) {
        DQ::Json j;
        EXPECT_TRUE(DQ::ParseJson(e.payload, &j)) << e.payload;
        return j;
      }
    ADD_FAILURE() << "no result event";
    return DQ::Json();
  }

  ManualClock clock;
  IO reader;  // reads nothing: the scripted tracker needs no files
  FakeTracker tracker;
  FakePose pose;
  std::shared_ptr<FakeFlash::Record> flash;
  std::shared_ptr<FakeRecorder::Record> video;
  std::unique_ptr<DqZvFaceTrackerManager> wrapper;
  EventLog events;
  std::shared_ptr<DQ::FaceDetect> c;
  std::vector<uint8_t> frame;
};

zv_tracked_face_t_liveness WithBox(int x, int y, int w, int h) {
  zv_tracked_face_t_liveness f = GoodFace();
  f.rect = zv_rect_t{x, y, w, h};
  return f;
}

zv_tracked_face_t_liveness WithAngles(float pitch, float yaw, float roll) {
  zv_tracked_face_t_liveness f = GoodFace();
  f.pitch = pitch;
  f.yaw = yaw;
  f.roll = roll;
  return f;
}

zv_tracked_face_t_liveness Hidden(std::initializer_list<std::pair<int, int>> trackerRanges) {
  zv_tracked_face_t_liveness f = GoodFace();
  for (const auto& r : trackerRanges)
    for (int i = r.first; i <= r.second; ++i) f.point_values[i] = 0.5f;
  return f;
}

TEST_F(ControllerTest, ActionRunSendsTipsThenSevenTenFiveInOrder) {
  start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":10000,)"
        R"("zvLightData":"{\"color_data\":\"1 2 3\",\"select_data\":{\"k\":[1,\"x\"]}}"})");
  EXPECT_EQ(c->state(), DQ::PreDetect);
  ASSERT_EQ(pose.actionLists.back(), std::vector<int>{1});
  EXPECT_EQ(tracker.lastSet.min_face_size, 40);
  EXPECT_EQ(tracker.lastSet.largest_face_first, 1);
  EXPECT_EQ(tracker.lastSet.detect_interval_tracking, 5);
  EXPECT_EQ(tracker.lastSet.detect_interval_none, 5);
  EXPECT_EQ(tracker.lastSet.max_face_size, 9999999);
  placeFace();
  EXPECT_TRUE(events.take().empty());

  pose.script.push_back(PoseDetectData());
  pose.script.back().currentActionType = 1;
  pose.script.push_back(PoseDetectData());
  pose.script.back().currentActionType = 1;
  pose.script.push_back(ActionDone(1));
  feed();
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{0, "20001"}}));  // once for two frames
  EXPECT_EQ(pose.lastShapeSize, 180u);
  feed();
  const std::vector<Event> ev = events.all();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0], (Event{7, ""}));
  EXPECT_EQ(ev[1], (Event{10, ""}));
  EXPECT_EQ(ev[2].type, 5);
  EXPECT_EQ(c->state(), DQ::Calc);
  // A video of the three recorded frames, 6 x 8 pixels each.
  ASSERT_EQ(video->sizes, (std::vector<std::pair<int, int>>{{6, 8}}));
  EXPECT_EQ(video->frameBytes, (std::vector<size_t>{3 * 8 * 6 * 3 / 2}));
  EXPECT_EQ(video->destroyed, 1);
  const DQ::Json r = resultOf(ev);
  EXPECT_EQ(r["color_data"], "1 2 3");
  EXPECT_EQ(r["select_data"], DQ::Json::parse(R"({"k":[1,"x"]})"));
  EXPECT_EQ(r["action_video"], "AAAAAWdC");
  EXPECT_FALSE(r["live_image"]["image"].get<std::string>().empty());
  EXPECT_FALSE(r.contains("reflect_data"));
  // Frames in the final state are refused at the door.
  EXPECT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameIgnored);
}

// Each stage of the sequence needs its own evidence: an action stage that
// follows a finished one passes only once its own images and frames arrive.
TEST_F(ControllerTest, EveryStageOfTheSequenceNeedsItsOwnEvidence) {
  enum Feed { Nothing, Done, FlashDone };
  struct Step {
    Feed feed;
    std::vector<int> events;  // event types after the frame, tips left out
  };
  struct Row {
    const char* sequence;
    std::vector<Step> steps;
    size_t lists;  // action lists handed to the action check in the run
  } rows[] = {
      {"[2]", {{Nothing, {}}, {Done, {7, 10, 5}}}, 1},
      // A later action stage runs the action list again, and its tip comes again.
      {"[2,2]", {{Nothing, {}}, {Done, {7}}, {Nothing, {}}, {Nothing, {}}, {Done, {7, 10, 5}}}, 2},
      {"[2,1]", {{Nothing, {}}, {Done, {7}}, {Nothing, {}}, {Done, {7, 10, 5}}}, 2},
      // Stage 1 on a controller that never ran stage 2 has no action clock: its
      // first usable frame times out, and the stage then waits.
      {"[1,2]", {{Nothing, {9}}, {Done, {}}}, 1},
      {"[2,3]", {{Nothing, {}}, {Done, {7}}, {FlashDone, {10, 5}}}, 1},
      {"[3,2]", {{FlashDone, {}}, {Nothing, {}}, {Done, {7, 10, 5}}}, 1},
      {"[2,3,2]", {{Nothing, {}}, {Done, {7}}, {FlashDone, {}}, {Nothing, {}}, {Done, {7, 10, 5}}}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sequence);
    c = std::make_shared<DQ::FaceDetect>();
    c->setZvFaceTracker(wrapper.get());
    pose.script.clear();
    pose.current = 1;
    start(std::string(R"({"actionType":[1],"actionTimeout":60000,"detectSequence":)") + row.sequence +
          R"(,"zvLightData":"{\"color_data\":\")" + kColour + R"(\"}"})");
    const size_t listsBefore = pose.actionLists.size();
    placeFace();
    events.take();
    for (size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = row.steps[i];
      if (s.feed == FlashDone) {
        flash->finishOnNextPush = true;
      } else {
        pose.script.push_back(s.feed == Done ? ActionDone(1) : PoseDetectData());
        pose.script.back().currentActionType = 1;
      }
      feed();
      std::vector<int> types;
      for (const Event& e : events.take())
        if (e.type != 0) types.push_back(e.type);
      EXPECT_EQ(types, s.events);
    }
    EXPECT_EQ(pose.actionLists.size() - listsBefore + 1, row.lists);
  }
}

// One frame with a tracker answer, over a bright or a dark picture, and what
// it is expected to give.
struct FrameRow {
  const char* what;
  TrackAnswer answer;
  bool darkFrame;
  const char* expect;
};

void ControllerTest::feedRow(const FrameRow& row) {
  tracker.answer(row.answer);
  const std::vector<uint8_t> saved = frame;
  if (row.darkFrame) std::fill(frame.begin(), frame.begin() + 480 * 640, 16);
  feed();
  frame = saved;
}

TEST_F(ControllerTest, PlacingTipPerFrameProblem) {
  zv_tracked_face_t_liveness dark = GoodFace();
  FrameRow rows[] = {
      {"no face", {0, {}}, false, "10000"},
      {"tracking failed", {-111, {}}, false, "10000"},
      {"too dark", {0, {dark}}, true, "10000"},
      {"too small: ratio exactly 0.2", {0, {WithBox(0, 100, 480, 104)}}, false, "10013"},
      {"too large: ratio exactly 0.5", {0, {WithBox(0, 80, 480, 260)}}, false, "10012"},
      {"whole box is too large, not misplaced", {0, {WithBox(0, 80, 480, 520)}}, false, "10012"},
      {"above the box", {0, {WithBox(100, 79, 280, 300)}}, false, "10022"},
      {"past the right edge", {0, {WithBox(201, 150, 280, 300)}}, false, "10022"},
      {"pitch down", {0, {WithAngles(-25.5f, 0, 0)}}, false, "10005"},
      {"pitch up", {0, {WithAngles(25.1f, 0, 0)}}, false, "10005"},
      {"yaw", {0, {WithAngles(0, -25.5f, 0)}}, false, "10005"},
      {"roll", {0, {WithAngles(0, 0, 20.5f)}}, false, "10005"},
      {"left eye hidden", {0, {Hidden({{0, 6}})}}, false, "10016"},
      {"right eye hidden", {0, {Hidden({{8, 14}})}}, false, "10015"},
      {"nose hidden, before the angle", {0, {Hidden({{32, 53}})}}, false, "10020"},
      {"mouth hidden", {0, {Hidden({{54, 62}})}}, false, "10014"},
      {"two faces", {0, {GoodFace(), GoodFace()}}, false, "10021"},
  };
  start(R"({"detectSequence":[2],"actionTimeout":1000})");
  for (FrameRow& row : rows) {
    SCOPED_TRACE(row.what);
    if (std::string(row.what) == "nose hidden, before the angle") row.answer.faces[0].pitch = 40.f;
    feedRow(row);
    EXPECT_EQ(events.take(), (std::vector<Event>{{0, row.expect}}));
    EXPECT_EQ(c->state(), DQ::PreDetect);
  }
  // Exactly on the limits still passes: 6 of 17 left-eye points hidden, pitch 25.
  zv_tracked_face_t_liveness edge = Hidden({{0, 5}});
  edge.pitch = 25.f;
  face(edge);
  feed();
  EXPECT_EQ(c->state(), DQ::Detect);
}

TEST_F(ControllerTest, StageFailureWaitsFiveHundredMsThenPlacesAgain) {
  start(R"({"actionType":[2],"detectSequence":[2],"actionTimeout":60000})");
  placeFace();
  face(WithBox(201, 150, 280, 300));
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{0, "10022"}}));
  EXPECT_EQ(c->state(), DQ::Intermediate);
  EXPECT_EQ(pose.resets, 1);
  face(GoodFace());
  feed();  // ignored while waiting
  EXPECT_TRUE(events.take().empty());
  ASSERT_TRUE(waitFor([&] { return clock.Sleepers() == 1; }));
  clock.AdvanceMs(499);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  c->waitIdle();
  EXPECT_EQ(c->state(), DQ::Intermediate);
  clock.AdvanceMs(1);
  ASSERT_TRUE(waitFor([&] {
    c->waitIdle();
    return c->state() == DQ::PreDetect;
  }));
  EXPECT_TRUE(events.take().empty());  // the reset itself says nothing
  placeFace();
  const int before = pose.detects;
  feed();
  EXPECT_EQ(pose.detects, before + 1);  // the action stage runs again
}

// On the real clock: a second stage failure while the first one's pause is still
// running neither waits for that pause on the worker nor is cut short by it.
TEST_F(ControllerTest, SecondFailureWithinThePauseGetsItsOwnFullPause) {
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;
  DQ::SetBridgeClock(nullptr);
  const char kParams[] = R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000})";
  start(kParams);
  placeFace();
  face(WithAngles(40.f, 0, 0));
  feed();
  ASSERT_EQ(c->state(), DQ::Intermediate);
  // The first pause ends at the latest 500 ms from here; the second failure comes
  // 100 ms into it, after a restart and a new placing.
  std::this_thread::sleep_for(Ms(100));
  start(kParams);
  face(GoodFace());
  placeFace();
  face(WithAngles(40.f, 0, 0));
  const Clock::time_point secondFailure = Clock::now();
  feed();
  const Clock::duration workerTime = Clock::now() - secondFailure;
  EXPECT_EQ(c->state(), DQ::Intermediate);
  // A frame costs well under a millisecond here; waiting for the first pause
  // would cost some 400 ms. The bound leaves room for a loaded machine.
  EXPECT_LT(std::chrono::duration_cast<Ms>(workerTime).count(), 200);
  ASSERT_TRUE(waitFor([&] {
    c->waitIdle();
    return c->state() == DQ::PreDetect;
  }));
  // The first pause's end (some 400 ms after the second failure) leaves it alone.
  EXPECT_GE(std::chrono::duration_cast<Ms>(Clock::now() - secondFailure).count(), 500);
}

TEST_F(ControllerTest, EveryTimeoutIsReportedOnceWithItsElapsedTime) {
  start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":1000})");
  clock.AdvanceMs(30001);
  feed();
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{9, "0--1--30001"}}));
  EXPECT_EQ(c->state(), DQ::PreDetect);

  start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":1000})");
  placeFace();
  clock.AdvanceMs(1001);
  feed();
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{9, "1--1--1001"}}));
  // A problem still fails the timed-out stage; the retried stage and the next
  // placing phase report their own timeouts.
  failAndReset(WithAngles(40.f, 0, 0));
  events.take();
  placeFace();
  clock.AdvanceMs(1500);
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{9, "1--1--1500"}}));
  failAndReset(WithAngles(40.f, 0, 0));
  events.take();
  clock.AdvanceMs(30002);
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{9, "0--1--30002"}}));

  // Stage 1 first, on a controller that never ran stage 2: every attempt times
  // out at its first usable frame and says so once.
  c = std::make_shared<DQ::FaceDetect>();
  c->setZvFaceTracker(wrapper.get());
  start(R"({"actionType":[1],"detectSequence":[1,2],"actionTimeout":1000})");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string sinceEpoch = "1--1--" + std::to_string(clock.WallMicros() / 1000);
    placeFace();
    feed();
    feed();
    EXPECT_EQ(events.take(), (std::vector<Event>{{9, sinceEpoch}}));
    failAndReset(WithAngles(40.f, 0, 0));
    events.take();
  }
}

TEST_F(ControllerTest, ActionDoneNeedsImagesAndFramesInEitherOrder) {
  for (bool imagesFirst : {true, false}) {
    SCOPED_TRACE(imagesFirst);
    start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000})");
    placeFace();
    pose.script.push_back(imagesFirst ? ImagesOnly(1) : RecordedFrames(1, 2));
    pose.script.push_back(imagesFirst ? RecordedFrames(1, 2) : ImagesOnly(1));
    feed();
    const std::vector<Event> first = events.take();
    for (const Event& e : first) EXPECT_NE(e.type, 7);
    feed();
    const std::vector<Event> second = events.take();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].type, 7);
    EXPECT_EQ(second[1].type, 10);
    EXPECT_EQ(second[2].type, 5);
  }
}

TEST_F(ControllerTest, SecondRunCarriesNothingOfTheFirst) {
  start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000,)"
        R"("zvLightData":"{\"select_data\":\"first\"}"})");
  placeFace();
  pose.script.push_back(ActionDone(1));
  feed();
  const DQ::Json first = resultOf(events.take());
  ASSERT_FALSE(first["live_image"]["image"].get<std::string>().empty());
  EXPECT_EQ(first["select_data"], "first");

  // A new run without an action stage: no images, no video of the first run.
  start(R"({"actionType":[1],"detectSequence":[]})");
  EXPECT_EQ(pose.actionLists.size(), 2u);
  feed();
  const std::vector<Event> ev = events.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], (Event{10, ""}));
  const DQ::Json second = resultOf(ev);
  for (const char* key : {"live_image", "eye_image", "mouth_image"}) {
    EXPECT_EQ(second[key]["image"], "") << key;
    EXPECT_EQ(second[key]["checksum"], "") << key;
    EXPECT_TRUE(second[key]["five_points"].empty()) << key;
  }
  EXPECT_EQ(second["action_video"], "");
  EXPECT_EQ(second["select_data"], "first");  // the app's data stays until it sends new data
  EXPECT_EQ(second.size(), 6u);
}

TEST_F(ControllerTest, ColourFlashStageForwardsColoursAndKeepsItsPack) {
  start(R"({"detectSequence":[3],"zvLightData":"{\"color_data\":\"0 1 2 3\"}"})");
  placeFace();
  EXPECT_EQ(events.take(), (std::vector<Event>{{0, "20005"}}));
  EXPECT_EQ(flash->inits, 1);
  EXPECT_EQ(flash->lastConfig, "0 1 2 3");
  EXPECT_FLOAT_EQ(flash->brightness, 0.75f);
  // The colour thread calls back on a thread of its own.
  std::thread([&] {
    flash->colour(flash->user, 255, 255, 255, 255, 1.f);
    flash->colour(flash->user, 0xFF, 0x10, 0x20, 0x30, 1.f);
    flash->iso(flash->user, -5);
    float a = 1, b = 1, d = 1;
    flash->fetch(flash->user, a, b, d);
    EXPECT_EQ(a + b + d, 0.f);
  }).join();
  EXPECT_EQ(events.take(), (std::vector<Event>{{2, "4294967295"}, {2, std::to_string(0xFF102030u)}, {4, "-5"}}));
  flash->pushResult = -1;
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{6, kLight + "-1"}}));
  flash->pushResult = 0;
  flash->finishOnNextPush = true;
  feed();
  const std::vector<Event> ev = events.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], (Event{10, ""}));
  const DQ::Json r = resultOf(ev);
  ASSERT_TRUE(r.contains("reflect_data"));
  EXPECT_EQ(r["reflect_data"]["images_data"].size(), 2u);
  EXPECT_EQ(r["select_data"], DQ::Json::object());
}

TEST_F(ControllerTest, ColourFlashProblemStopsTheRunWithoutLightError) {
  start(R"({"detectSequence":[3],"zvLightData":"{\"color_data\":\"0 1\"}"})");
  placeFace();
  events.take();
  face(WithAngles(0, 30.f, 0));
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{0, "10005"}}));
  EXPECT_EQ(c->state(), DQ::Intermediate);
  EXPECT_EQ(flash->releases, 1);
  std::thread([&] {
    flash->colour(flash->user, 1, 2, 3, 4, 1.f);  // not shown outside the stage
    flash->iso(flash->user, 100);                 // always forwarded
  }).join();
  EXPECT_EQ(events.take(), (std::vector<Event>{{4, "100"}}));
  failAndReset(GoodFace());  // already failed: only the reset is waited for
}

TEST_F(ControllerTest, RejectedColourConfigurationFailsTheStage) {
  flash->initResult = -7;
  start(R"({"detectSequence":[3]})");
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{0, "20005"}, {6, kLight + "-7"}}));
  EXPECT_EQ(c->state(), DQ::Intermediate);
}

// A run that asks for the colour flash is refused when its colour configuration
// yields no sequence the stage can play: no run starts and frames are ignored.
TEST_F(ControllerTest, ColourConfigurationWithoutPlayableSequenceIsRefused) {
  struct Row {
    const char* what;
    const char* sequence;
    int64_t playMs;  // of the configuration, as the colour module reads it
    int status;
  } rows[] = {
      {"no colour shown", "[3]", 0, DQ::kInitColourConfigRefused},
      {"no sequence after the action check", "[2,3]", -1, DQ::kInitColourConfigRefused},
      {"longer than a stage may last", "[3]", DQ::kMaxColourPlayMs + 1, DQ::kInitColourConfigRefused},
      {"as long as a stage may last", "[3]", DQ::kMaxColourPlayMs, 0},
      {"one millisecond", "[3]", 1, 0},
      {"no colour flash asked", "[2]", -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    flash->playMs = row.playMs;
    EXPECT_EQ(c->setTrackerParam(std::string(R"({"actionTimeout":1000,"detectSequence":)") + row.sequence + "}"),
              row.status);
    EXPECT_EQ(c->started(), row.status == 0);
    EXPECT_EQ(c->detect(frame.data(), frame.size(), kUpright), row.status == 0 ? DQ::kFrameQueued : DQ::kFrameIgnored);
    settle();
  }
  // A refused set-up also ends the colour flash of the run it replaces, quietly.
  flash->playMs = 1400;
  start(R"({"detectSequence":[3]})");
  placeFace();
  events.take();
  const int releases = flash->releases;
  flash->playMs = 0;
  EXPECT_EQ(c->setTrackerParam(R"({"detectSequence":[3]})"), DQ::kInitColourConfigRefused);
  EXPECT_EQ(flash->releases, releases + 1);
  EXPECT_EQ(c->state(), DQ::Idle);
  EXPECT_TRUE(events.take().empty());
  // The colour module's own reading decides when no stand-in is installed.
  DQ::SetFlashBackendFactory(nullptr);
  c = std::make_shared<DQ::FaceDetect>();
  for (auto [config, status] : {std::pair{"0 0 0 0 0 0 0 0", DQ::kInitColourConfigRefused},
                                std::pair{"0 1 2 3", DQ::kInitColourConfigRefused},
                                std::pair{kColour, 0}}) {
    SCOPED_TRACE(config);
    EXPECT_EQ(c->setTrackerParam(std::string(R"({"detectSequence":[3],"zvLightData":"{\"color_data\":\")") + config +
                                 R"(\"}"})"),
              status);
  }
}

// One colour stage costs at most ten failed frames or thirty seconds; then it
// fails like a frame problem and placing starts again.
TEST_F(ControllerTest, ColourStageFailsAfterTenFailedFramesOrThirtySeconds) {
  start(R"({"detectSequence":[3]})");
  placeFace();
  events.take();
  flash->pushResult = -1;
  for (int i = 1; i < DQ::kColourStageMaxErrors; ++i) feed();
  EXPECT_EQ(events.take(), std::vector<Event>(DQ::kColourStageMaxErrors - 1, Event{6, kLight + "-1"}));
  EXPECT_EQ(c->state(), DQ::Detect);
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{6, kLight + "-1"}}));
  EXPECT_EQ(c->state(), DQ::Intermediate);
  EXPECT_EQ(flash->releases, 1);
  // The retried stage counts its own failed frames.
  failAndReset(GoodFace());
  placeFace();
  events.take();
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{6, kLight + "-1"}}));
  EXPECT_EQ(c->state(), DQ::Detect);

  flash->pushResult = 0;
  start(R"({"detectSequence":[3]})");
  placeFace();
  events.take();
  clock.AdvanceMs(DQ::kColourStageMaxMs);
  feed();
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(c->state(), DQ::Detect);
  clock.AdvanceMs(1);
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{6, kLight + std::to_string(DQ::kLightStageTimedOut)}}));
  EXPECT_EQ(c->state(), DQ::Intermediate);
}

TEST_F(ControllerTest, FlashStagePushesEveryUsableFrameQuietly) {
  start(R"({"detectSequence":[3]})");
  placeFace();
  events.take();
  feed();
  feed();
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(flash->pushes, 2);
}

TEST_F(ControllerTest, ReleaseInEveryStateEndsQuietly) {
  struct Case {
    const char* what;
    std::function<void(ControllerTest&)> reach;
  } cases[] = {
      {"idle", [](ControllerTest&) {}},
      {"placing", [](ControllerTest& t) { t.start(R"({"detectSequence":[2]})"); }},
      {"action stage",
       [](ControllerTest& t) {
         t.start(R"({"detectSequence":[2],"actionTimeout":5000})");
         t.placeFace();
       }},
      {"colour flash",
       [](ControllerTest& t) {
         t.start(R"({"detectSequence":[3]})");
         t.placeFace();
       }},
      {"waiting for the reset",
       [](ControllerTest& t) {
         t.start(R"({"detectSequence":[2],"actionTimeout":5000})");
         t.placeFace();
         t.face(WithAngles(50, 0, 0));
         t.feed();
         ASSERT_TRUE(t.waitFor([&] { return t.clock.Sleepers() == 1; }));
       }},
      {"final",
       [](ControllerTest& t) {
         t.start(R"({"detectSequence":[]})");
         t.feed();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c = std::make_shared<DQ::FaceDetect>();
    c->setZvFaceTracker(wrapper.get());
    face(GoodFace());
    k.reach(*this);
    events.take();
    const int releasesBefore = pose.releases;
    c->release();
    EXPECT_FALSE(c->started());
    EXPECT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameIgnored);
    c.reset();  // joins the worker and any reset thread
    EXPECT_TRUE(events.take().empty());  // a stopped colour flash sends no result
    if (std::string(k.what) != "idle") {
      EXPECT_EQ(pose.releases, releasesBefore + 1);
    }
  }
  c = std::make_shared<DQ::FaceDetect>();
}

TEST_F(ControllerTest, ActionTipOfEveryActionType) {
  struct Row {
    int action;
    std::vector<Event> tips;
  } rows[] = {
      {1, {{0, "20001"}}},  // blink
      {2, {{0, "20002"}}},  // open the mouth
      {3, {{0, "20004"}}},  // nod
      {4, {{0, "20003"}}},  // shake the head
      {5, {{0, "10002"}}},  // keep still
      {6, {}},              // turn left: no tip
      {7, {}},              // turn right: no tip
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000})");
    placeFace();
    events.take();
    pose.script.push_back(PoseDetectData());
    pose.script.back().currentActionType = row.action;
    feed();
    EXPECT_EQ(events.take(), row.tips);
  }
}

// Frames waiting when a stage fails are never judged, not even by a run that
// starts right after the failure.
TEST_F(ControllerTest, WaitingFramesAreDiscardedAtAStageFailure) {
  start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000})");
  placeFace();
  events.take();
  // The failing frame holds the worker while the next frame arrives.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> blockOnce{true};
  tracker.onTrack = [&] {
    if (blockOnce.exchange(false)) open.wait();
  };
  face(WithAngles(40.f, 0, 0));
  const int before = tracker.tracks.load();
  ASSERT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameQueued);
  ASSERT_TRUE(waitFor([&] { return tracker.tracks.load() == before + 1; }));
  ASSERT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameQueued);
  // At the failure's tip, on the worker, a new run starts.
  int restarts = 0;
  events.onEvent = [&](const Event& e) {
    if (e.type != 0 || e.payload != "10005" || restarts++ > 0) return;
    face(GoodFace());
    EXPECT_EQ(c->setTrackerParam(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000})"), 0);
  };
  gate.set_value();
  for (int i = 0; i < 4; ++i) c->waitIdle();
  events.onEvent = nullptr;
  tracker.onTrack = nullptr;
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(tracker.tracks.load(), before + 1);  // the waiting frame was dropped
  EXPECT_EQ(c->state(), DQ::PreDetect);
  EXPECT_EQ(events.take(), (std::vector<Event>{{0, "10005"}}));
}

TEST_F(ControllerTest, QueueKeepsTheTwoNewestFramesWhileTheWorkerIsBusy) {
  start(R"({"detectSequence":[2],"actionTimeout":60000})");
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> blockOnce{true};
  tracker.onTrack = [&] {
    if (blockOnce.exchange(false)) open.wait();
  };
  ASSERT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameQueued);
  ASSERT_TRUE(waitFor([&] { return tracker.tracks.load() == 1; }));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameQueued);
  gate.set_value();
  for (int i = 0; i < 4; ++i) c->waitIdle();
  EXPECT_EQ(tracker.tracks.load(), 3);  // the first waiting frame was dropped
  tracker.onTrack = nullptr;
}

TEST_F(ControllerTest, FrameIntakeChecksEveryFrameBeforeReadingIt) {
  EXPECT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameIgnored);  // not started
  start(R"({"detectSequence":[2]})");
  struct Row {
    const char* json;
    size_t length;
    int expect;
  } rows[] = {
      {R"({"width":480,"height":640,"rotateTag":0})", frame.size(), DQ::kFrameBadOrientation},
      {R"({"width":480,"height":640,"rotateTag":9})", frame.size(), DQ::kFrameBadOrientation},
      {R"({"width":481,"height":640,"rotateTag":1})", frame.size(), DQ::kFrameBadSize},
      {R"({"width":-480,"height":640,"rotateTag":1})", frame.size(), DQ::kFrameBadSize},
      {R"({"width":0,"height":640,"rotateTag":1})", frame.size(), DQ::kFrameBadSize},
      {R"({"width":1e12,"height":640,"rotateTag":1})", frame.size(), DQ::kFrameBadSize},
      {R"({"width":"480","height":640,"rotateTag":1})", frame.size(), DQ::kFrameBadSize},
      {R"({"width":480,"height":640,"rotateTag":1})", frame.size() - 1, DQ::kFrameTooShort},
      {R"({"width":480,"height":640,"rotateTag":1)", frame.size(), DQ::kFrameBadJson},
      {R"([480,640,1])", frame.size(), DQ::kFrameBadJson},
      {"{\"width\":480,\"height\":640,\"rotateTag\":1,\"x\":\"\xff\"}", frame.size(), DQ::kFrameBadJson},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    EXPECT_EQ(c->detect(frame.data(), r.length, r.json), r.expect);
  }
  EXPECT_EQ(c->detect(nullptr, 0, 640, 480), DQ::kFrameTooShort);
  settle();
  EXPECT_EQ(tracker.tracks.load(), 0);
  // The plain form turns a 640 x 480 frame by type 7: the tracker sees 480 x 640.
  EXPECT_EQ(c->detect(frame.data(), frame.size(), 640, 480), DQ::kFrameQueued);
  settle();
  EXPECT_EQ(tracker.lastWidth.load(), 480);
  EXPECT_EQ(tracker.lastHeight.load(), 640);
  // A fractional time stamp and a missing one are fine.
  EXPECT_EQ(c->detect(frame.data(), frame.size(), R"({"width":640,"height":480,"rotateTag":6,"timestamp":1.5})"),
            DQ::kFrameQueued);
  EXPECT_EQ(c->detect(frame.data(), frame.size(), R"({"width":480,"height":640,"rotateTag":3})"), DQ::kFrameQueued);
  settle();
}

TEST_F(ControllerTest, WithoutTrackerEveryFrameIsNoFace) {
  c->setZvFaceTracker(nullptr);
  start(R"({"detectSequence":[2]})");
  feed();
  EXPECT_EQ(events.take(), (std::vector<Event>{{0, "10000"}}));
}

// The parameter text node builds when select_data was cut inside an emoji:
// JSON.stringify({zvLightData: JSON.stringify({color_data: '0 1 2 3',
//   select_data: {name: 'ab\u{1F600}'.slice(0, 3)}}), detectSequence: [3]})
TEST_F(ControllerTest, CutEmojiInSelectDataKeepsTheColourConfiguration) {
  start(R"({"zvLightData":"{\"color_data\":\"0 1 2 3\",\"select_data\":{\"name\":\"ab\\ud83d\"}}",)"
        R"("detectSequence":[3]})");
  placeFace();
  EXPECT_EQ(flash->lastConfig, "0 1 2 3");
  EXPECT_EQ(events.take(), (std::vector<Event>{{0, "20005"}}));
  flash->finishOnNextPush = true;
  feed();
  const DQ::Json r = resultOf(events.take());
  EXPECT_EQ(r["color_data"], "0 1 2 3");
  EXPECT_EQ(r["select_data"], DQ::Json::parse(R"({"name":"ab\ufffd"})"));
  EXPECT_TRUE(r.contains("reflect_data"));
}

// Valid JSON that is not an object reads every key as missing: no actions, no
// stages, no time limit, and the colour data and select_data of the earlier
// parameters stay (a missing "zvLightData" changes neither).
TEST_F(ControllerTest, ParametersThatAreNotAnObjectReadEveryKeyAsMissing) {
  for (const char* text : {"[]", "[{\"detectSequence\":[2]}]", "1", "\"x\"", "null", "true"}) {
    SCOPED_TRACE(text);
    start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000,)"
          R"("zvLightData":"{\"color_data\":\"5 5\",\"select_data\":\"kept\"}"})");
    EXPECT_EQ(c->setTrackerParam(text), 0);
    EXPECT_EQ(c->state(), DQ::PreDetect);
    EXPECT_TRUE(pose.actionLists.back().empty());
    feed();  // an empty sequence: straight from placing to the result
    const std::vector<Event> ev = events.take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], (Event{10, ""}));
    const DQ::Json r = resultOf(ev);
    EXPECT_EQ(r["color_data"], "5 5");
    EXPECT_EQ(r["select_data"], "kept");
  }
}

// Parameter text that cannot be read (malformed, beyond the reader's size or
// depth, or a "zvLightData" that is not JSON text) is refused with a non-zero
// code: no run starts, and nothing of the parameters or evidence before it
// reaches a later result.
TEST_F(ControllerTest, UnreadableParametersStartNoRunAndForgetTheEarlierOnes) {
  const std::string deep = std::string(DQ::kMaxJsonDepth, '[') + std::string(DQ::kMaxJsonDepth, ']');
  struct Row {
    const char* what;
    std::string text;
  } rows[] = {
      {"malformed", R"({"detectSequence":[2])"},
      {"empty text", ""},
      {"trailing text", R"({"detectSequence":[2]} x)"},
      {"invalid UTF-8", "{\"detectSequence\":[2],\"s\":\"\xff\"}"},
      {"one level deeper than the limit", R"({"a":)" + deep + "}"},
      {"longer than the limit",
       R"({"detectSequence":[2],"pad":")" + std::string(DQ::kMaxJsonText, ' ') + "\"}"},
      {"zvLightData not JSON", R"({"detectSequence":[2],"zvLightData":"{\"select_data\":"})"},
      {"zvLightData not text", R"({"detectSequence":[2],"zvLightData":{"select_data":"new"}})"},
      {"select_data deeper than the limit",
       R"({"detectSequence":[2],"zvLightData":"{\"select_data\":)" + deep + R"(}"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A finished run with evidence, then a second run under way in the action stage.
    start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000,)"
          R"("zvLightData":"{\"color_data\":\"5 5\",\"select_data\":\"first\"}"})");
    placeFace();
    pose.script.push_back(ActionDone(1));
    feed();
    ASSERT_EQ(resultOf(events.take())["select_data"], "first");
    start(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":60000})");
    placeFace();
    pose.script.push_back(ImagesOnly(1));
    feed();
    events.take();

    EXPECT_EQ(c->setTrackerParam(row.text), DQ::kParamsUnreadable);
    EXPECT_FALSE(c->started());
    EXPECT_EQ(c->state(), DQ::Idle);
    EXPECT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameIgnored);
    settle();
    EXPECT_TRUE(events.take().empty());

    // The next run reads only its own parameters.
    start(R"({"detectSequence":[]})");
    feed();
    const DQ::Json r = resultOf(events.take());
    EXPECT_EQ(r["color_data"], "");
    EXPECT_EQ(r["select_data"], DQ::Json::object());
    EXPECT_EQ(r["live_image"]["image"], "");
    EXPECT_EQ(r["action_video"], "");
  }
  // The deepest accepted text still starts a run.
  const std::string limit = std::string(DQ::kMaxJsonDepth - 1, '[') + std::string(DQ::kMaxJsonDepth - 1, ']');
  EXPECT_EQ(c->setTrackerParam(R"({"a":)" + limit + "}"), 0);
  EXPECT_EQ(c->state(), DQ::PreDetect);
}

// A refused parameter text reaches the app as the command's status.
TEST_F(ControllerTest, InitCommandsReportUnreadableParameters) {
  EXPECT_EQ(DQ::InitZvLiveness(R"({"detectSequence":[2]})"), 0);
  EXPECT_EQ(DQ::InitZvLiveness("{"), DQ::kParamsUnreadable);
  EXPECT_FALSE(DQ::FaceDetectManager::getInstance()->started());
  // No tracker can be created here: its status comes first.
  EXPECT_EQ(DQ::InitPelkoTracker(true, "{"), -1);
  EXPECT_EQ(DQ::ReleaseZvLiveness(), 0);
}

// The member twins of the colour-flash callbacks answer as the callbacks do:
// colours only in a stage, ISO values always, fixed brightness and ISO readings.
TEST_F(ControllerTest, MemberHandlersOfTheColourFlashAnswerAsTheirCallbacks) {
  struct Row {
    const char* what;
    std::function<void(ControllerTest&)> reach;
    DQ::DetectState state;
    std::vector<Event> expected;  // of colour (255, 1, 2, 3), colour (0, 0, 0, 0), ISO 800, ISO -5
  } rows[] = {
      {"idle", [](ControllerTest&) {}, DQ::Idle, {{4, "800"}, {4, "-5"}}},
      {"placing", [](ControllerTest& t) { t.start(R"({"detectSequence":[3]})"); }, DQ::PreDetect,
       {{4, "800"}, {4, "-5"}}},
      {"colour flash",
       [](ControllerTest& t) {
         t.start(R"({"detectSequence":[3]})");
         t.placeFace();
       },
       DQ::Detect, {{2, "4278256131"}, {2, "0"}, {4, "800"}, {4, "-5"}}},
      {"final",
       [](ControllerTest& t) {
         t.start(R"({"detectSequence":[]})");
         t.feed();
       },
       DQ::Calc, {{4, "800"}, {4, "-5"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    c = std::make_shared<DQ::FaceDetect>();
    c->setZvFaceTracker(wrapper.get());
    row.reach(*this);
    ASSERT_EQ(c->state(), row.state);
    events.take();
    c->handleColorEvent(255, 1, 2, 3, 0.5f);
    c->handleColorEvent(0, 0, 0, 0, 1.f);
    c->handleISOChanged(800);
    c->handleISOChanged(-5);
    EXPECT_EQ(events.take(), row.expected);
    float brightness = -1.f, first = 7.f, second = 7.f, third = 7.f;
    c->handleGetAppBrightness(brightness);
    c->handleFetchISO(first, second, third);
    EXPECT_EQ(brightness, 0.75f);
    EXPECT_EQ(first, 0.f);
    EXPECT_EQ(second, 0.f);
    EXPECT_EQ(third, 0.f);
  }
}

// Texts of the controller's trace hook, from whichever thread sends them.
std::mutex g_traceMutex;
std::vector<std::string> g_traces;
void KeepTrace(const char* text) {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  g_traces.push_back(text);
}
std::vector<std::string> TakeTraces() {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  return std::move(g_traces);
}

TEST_F(ControllerTest, TraceHookSeesEveryStepOfAFrame) {
  zv_tracked_face_t_liveness dark = GoodFace();
  const FrameRow rows[] = {
      {"usable face", {0, {GoodFace()}}, false, "CPP processFrame finish Satisfy"},
      {"no face", {0, {}}, false, "CPP processFrame failed NoFace"},
      {"tracking failed", {-111, {}}, false, "CPP processFrame failed NoFace"},
      {"too dark", {0, {dark}}, true, "CPP processFrame failed Invalid"},
      {"past the right edge", {0, {WithBox(201, 150, 280, 300)}}, false, "CPP processFrame finish 2"},
  };
  DQ::SetTraceSink(&KeepTrace);
  for (const FrameRow& row : rows) {
    SCOPED_TRACE(row.what);
    start(R"({"detectSequence":[2],"actionTimeout":1000})");
    TakeTraces();
    feedRow(row);
    // The frame description's time stamp is 5 ms after the epoch.
    const std::string elapsed = std::to_string(clock.WallMicros() / 1000 - 5) + "ms";
    EXPECT_EQ(TakeTraces(), (std::vector<std::string>{
                                "CPP receive frame", "CPP preprocessingFrame begin", "CPP preprocessingFrame done",
                                "CPP add frame to queue", "CPP pop frame from queue", "CPP processFrame begin",
                                "CPP track begin trace_elapsed=" + elapsed, "CPP track end", "doDetect finish",
                                row.expect, "CPP all done trace_elapsed=" + elapsed}));
  }
  // A text is cut to the hook's 256-byte buffer.
  DQ::FaceDetect::printCurrentTimestamp("%s|%d", std::string(300, 'x').c_str(), 7);
  EXPECT_EQ(TakeTraces(), (std::vector<std::string>{std::string(255, 'x')}));
  // Without a receiver nothing is traced.
  DQ::SetTraceSink(nullptr);
  start(R"({"detectSequence":[2],"actionTimeout":1000})");
  feed();
  EXPECT_TRUE(TakeTraces().empty());
}

// The controller's members that nothing calls: its clocks and the frame check.
TEST_F(ControllerTest, ClockReadingsAndFrameCheckOfTheController) {
  using Steady = std::chrono::steady_clock;
  using std::chrono::microseconds;
  const Steady::time_point a = Steady::now();
  const struct {
    int64_t us;
    int64_t ms;
  } spans[] = {{0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {-999, 0}, {-1500, -1}, {86400000000, 86400000}};
  for (const auto& r : spans) {
    SCOPED_TRACE(r.us);
    EXPECT_EQ(DQ::FaceDetect::getDurationMillisFrom(a, a + microseconds(r.us)), r.ms);
  }
  const int64_t sinceEarlier = DQ::FaceDetect::getDurationMillisFrom(Steady::now() - std::chrono::seconds(3));
  EXPECT_GE(sinceEarlier, 3000);
  EXPECT_LT(sinceEarlier, 3000 + 60000);
  // Wall-clock milliseconds come from the controller's clock.
  EXPECT_EQ(DQ::FaceDetect::getCurrentTimestampInMillis(), int64_t(1700000000) * 1000);
  clock.AdvanceMs(1234);
  EXPECT_EQ(DQ::FaceDetect::getCurrentTimestampInMillis(), int64_t(1700000000) * 1000 + 1234);

  zv_tinycv::Mat_<uint8_t, 3> picture(640, 480);
  struct Row {
    const char* what;
    zv_tracked_face_t_liveness face;
    bool valid;
    int code;
  } rows[] = {
      {"usable", GoodFace(), true, 0},
      {"not valid", GoodFace(), false, 1},
      {"misplaced", WithBox(201, 150, 280, 300), true, 2},
      {"too large", WithBox(0, 80, 480, 520), true, 3},
      {"pitched up", WithAngles(25.1f, 0, 0), true, 6},
      {"nose hidden", Hidden({{32, 53}}), true, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DQ::FaceModel model(row.face, 0.f);
    model.faceCount = 1;
    model.valid = row.valid;
    EXPECT_EQ(c->checkFrameQuality(model, picture), row.code);
  }
  EXPECT_EQ(c->checkFrameQuality(DQ::FaceModel(), picture), 1);
}

// The action check itself behind the controller, seen through a wrapper that
// notes which action list each set of result images belongs to.
class NotingPose : public DQ::PoseBackend {
 public:
  void setActionTypeArray(const std::vector<int>& types) override {
    ++lists;
    real->setActionTypeArray(types);
  }
  PoseDetectData detect_liveness(zv_tinycv::Rect_<int>& rect, const std::vector<float>& shape,
                                 std::vector<float>& visibility, zv_tinycv::Mat_<uint8_t, 3>& image, float pitch,
                                 float yaw, float roll) override {
    PoseDetectData d = real->detect_liveness(rect, shape, visibility, image, pitch, yaw, roll);
    if (!d.bestImage.jpeg.empty()) {
      imageLists.push_back(lists);
      lastChecksums = {d.bestImage.checksum, d.eyeImage.checksum, d.mouthImage.checksum};
    }
    return d;
  }
  void reset() override { real->reset(); }
  void release() override { real->release(); }
  void bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag) override {
    real->bgr_to_yuvNV(bgr, w, h, out, flag);
  }

  DQ::PoseBackend* real = DQ::RealPoseBackend();
  int lists = 0;
  std::vector<int> imageLists;  // per delivery of result images, the lists set before it
  std::vector<std::string> lastChecksums;
};

// The tracker's answer for the simulated user's face: its 130 landmarks, all
// well visible, its box and head angles.
zv_tracked_face_t_liveness TrackedFace(const synth::FaceParams& p) {
  zv_tracked_face_t_liveness f{};
  f.point_count = 130;
  const std::vector<float> points = synth::trackerPoints(p);
  for (int i = 0; i < 130; ++i) {
    f.points[i][0] = points[2 * size_t(i)];
    f.points[i][1] = points[2 * size_t(i) + 1];
    f.point_values[i] = 1.0f;
  }
  f.rect = zv_rect_t{int(p.cx - p.width / 2), int(p.cy - p.height / 2), int(p.width), int(p.height)};
  f.pitch = p.pitch;
  f.yaw = p.yaw;
  f.roll = p.roll;
  return f;
}

struct UserRun {
  const char* sequence;
  int actionStages;  // stages on the action path (1 and 2)
};
// Printed as its stages joined by '-': brackets and commas would break up the
// discovered test list.
void PrintTo(const UserRun& run, std::ostream* os) {
  for (const char* p = run.sequence; *p; ++p) {
    if (*p >= '0' && *p <= '9') *os << *p;
    if (*p == ',') *os << '-';
  }
}

// Whole runs through the real action check, with the simulated user in front of
// the camera doing what each tip asks: every stage on the action path gathers its
// own evidence, and the result carries the images of the last one.
class ActionCheckRun : public ControllerTest, public ::testing::WithParamInterface<UserRun> {
 public:
  void SetUp() override {
    ControllerTest::SetUp();
    synth::installTestClock();
    DQ::SetPoseBackendSource([this] { return &noting; });
    flash->finishEveryPush = true;
  }
  void TearDown() override {
    ControllerTest::TearDown();
    pelko::setWallClockForTesting(nullptr);
  }
  // Event types of one run, tips left out; stops at the result or after maxFrames.
  std::vector<int> runUser(const std::string& params, int maxFrames) {
    c->setTrackerParam(params);
    // The user has already settled in front of the camera when the run starts.
    synth::SimulatedUser user;
    double t = 0;
    for (; t < 3000; t += 33) user.face(t);
    std::vector<int> types;
    for (int i = 0; i < maxFrames && c->state() != DQ::Calc; ++i, t += 33) {
      const synth::CameraFace seen = user.face(t);
      tracker.answer(seen.present ? TrackAnswer{0, {TrackedFace(seen.params)}} : TrackAnswer{0, {}});
      const std::vector<uint8_t>& nv21 = cameraFrame(seen);
      clock.AdvanceMs(33);
      synth::advanceClock(33);
      EXPECT_EQ(c->detect(nv21.data(), nv21.size(), synth::kCameraCols, synth::kCameraRows), DQ::kFrameQueued);
      settle();
      for (const Event& e : events.take()) {
        user.onEvent(e.type, e.payload, t);
        if (e.type != 0) types.push_back(e.type);
        if (e.type == 5) result = resultOf({e});
      }
    }
    return types;
  }

  // The camera frame of a face, drawn once: a settled user shows few faces.
  const std::vector<uint8_t>& cameraFrame(const synth::CameraFace& face) {
    const synth::FaceParams& p = face.params;
    const float fields[] = {float(face.present), p.cx, p.cy, p.width, p.height, p.leftEyeOpen, p.rightEyeOpen,
                            p.mouthOpen, p.yaw, p.pitch, p.roll, float(p.faceGray), face.tint[0], face.tint[1],
                            face.tint[2], face.tintStrength};
    std::vector<uint8_t>& nv21 = frames[std::string(reinterpret_cast<const char*>(fields), sizeof(fields))];
    if (nv21.empty()) {
      nv21.resize(synth::kCameraFrameBytes);
      synth::renderCameraFrame(face, nv21.data());
    }
    return nv21;
  }

  NotingPose noting;
  DQ::Json result;
  std::map<std::string, std::vector<uint8_t>> frames;
};

TEST_P(ActionCheckRun, EveryActionStageGathersItsOwnEvidence) {
#if defined(__SANITIZE_THREAD__)
  // Whole runs through the pixel work of the action check take minutes under
  // the thread checker, and their threads are those of the scripted runs above.
  GTEST_SKIP() << "too slow under the thread checker";
#endif
  const UserRun& run = GetParam();
  // Stage 1 keeps the clock of the last stage 2, which [1,2] has not run: its
  // time limit counts from the epoch, far beyond the test clock's present.
  const std::string params =
      std::string(R"({"actionType":[1],"actionTimeout":100000000000000,"detectSequence":)") + run.sequence +
      R"(,"zvLightData":"{\"color_data\":\")" + kColour + R"(\"}"})";
  std::vector<int> expected(size_t(run.actionStages), 7);
  expected.push_back(10);
  expected.push_back(5);
  EXPECT_EQ(runUser(params, 400 * run.actionStages), expected);
  // One action list per stage on the action path, and each handed over its images.
  EXPECT_EQ(noting.lists, run.actionStages);
  std::vector<int> every;
  for (int k = 1; k <= run.actionStages; ++k) every.push_back(k);
  std::vector<int> delivered = noting.imageLists;
  delivered.erase(std::unique(delivered.begin(), delivered.end()), delivered.end());
  EXPECT_EQ(delivered, every);
  ASSERT_EQ(noting.lastChecksums.size(), 3u);
  EXPECT_EQ(result["live_image"]["checksum"], noting.lastChecksums[0]);
  EXPECT_EQ(result["eye_image"]["checksum"], noting.lastChecksums[1]);
  EXPECT_EQ(result["mouth_image"]["checksum"], noting.lastChecksums[2]);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ActionCheckRun,
                         ::testing::Values(UserRun{"[2]", 1}, UserRun{"[2,2]", 2}, UserRun{"[2,1]", 2},
                                           UserRun{"[1,2]", 2}, UserRun{"[2,3,2]", 2}),
                         [](const ::testing::TestParamInfo<UserRun>& info) {
                           std::string name;
                           for (const char* p = info.param.sequence; *p; ++p)
                             if (*p >= '0' && *p <= '9') name += *p;
                           return "Stages" + name;
                         });

}  // namespace
