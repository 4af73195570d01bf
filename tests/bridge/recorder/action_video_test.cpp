// The controller's action stage recording its video with the H.264 recorder: the
// result's "action_video" decodes to the recorded frames, at the frames' own size
// whatever their orientation, from the attempt that passed; frames the recorder
// cannot take or an encoder failing mid-stream give an empty video, not a stuck run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avcodec/encoder_profile.h"
#include "bridge/face_detect.h"
#include "bridge/json_text.h"
#include "bridge/recorder/action_video.h"
#include "bridge_fakes.h"
#include "imaging/orientation.h"
#include "imaging/yuv.h"
#include "liveness/flash/base64.h"
#include "tests/bridge/recorder/face_frames.h"
#include "tests/platform/avcodec/h264_probe.h"

namespace {

using namespace bridge_test;

const char kUpright[] = R"({"width":480,"height":640,"rotateTag":1,"timestamp":5})";

// The action check with the real colour conversion for the video; with
// `recordSeen` set it records the frames it is given and delivers them with the
// images once it has seen that many, as the real check does after the last action.
class RecordingPose : public FakePose {
 public:
  int recordSeen = 0;
  PoseDetectData detect_liveness(zv_tinycv::Rect_<int>& rect, const std::vector<float>& shape,
                                 std::vector<float>& visibility, zv_tinycv::Mat_<uint8_t, 3>& image, float pitch,
                                 float yaw, float roll) override {
    PoseDetectData d = FakePose::detect_liveness(rect, shape, visibility, image, pitch, yaw, roll);
    if (recordSeen == 0) return d;
    seen_.push_back(image.clone());
    if (static_cast<int>(seen_.size()) < recordSeen) return d;
    d = ActionDone(1);
    d.recordedFrames = std::move(seen_);
    seen_.clear();
    return d;
  }
  void bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag) override {
    GraphicsUtils::bgr_to_yuvNV(bgr, w, h, out, flag);
  }

 private:
  std::vector<zv_tinycv::Mat_<uint8_t, 3>> seen_;
};

// One controller over scripted stand-ins, recording with the real recorder.
class ActionVideo : public ::testing::Test {
 public:
  void SetUp() override {
    DQ::SetBridgeClock(&clock);
    DQ::SetTrackerApi(&tracker);
    DQ::SetPoseBackendSource([this] { return &pose; });
    DQ::UseActionVideoRecorder();
    ASSERT_EQ(wrapper.initZvTracker("face-tracker-v003", "zv_model_config.ini", &reader), 0);
    c = std::make_shared<DQ::FaceDetect>();
    c->setZvFaceTracker(&wrapper);
    tracker.answer(TrackAnswer{0, {GoodFace()}});
    grey.assign(480 * 640 * 3 / 2, 128);
    std::fill(grey.begin(), grey.begin() + 480 * 640, 235);
  }
  void TearDown() override {
    c.reset();
    DQ::SetVideoRecorderFactory(nullptr);
    DQ::SetPoseBackendSource(nullptr);
    DQ::SetTrackerApi(nullptr);
    DQ::SetBridgeClock(nullptr);
    vistrel::avcodec::setEncoderProfile({});
  }
  void start() { c->setTrackerParam(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":10000})"); }
  void feed(const uint8_t* nv21, size_t length, const std::string& frameJson) {
    ASSERT_EQ(c->detect(nv21, length, frameJson), DQ::kFrameQueued);
    c->waitIdle();
    c->waitIdle();
  }
  void feed() { feed(grey.data(), grey.size(), kUpright); }
  // The "action_video" of the result, "missing" without a result.
  std::string video() {
    std::string v = "missing";
    for (const Event& e : events.all()) {
      if (e.type != 5) continue;
      DQ::Json result;
      EXPECT_TRUE(DQ::ParseJson(e.payload, &result));
      v = result["action_video"].get<std::string>();
    }
    return v;
  }
  std::vector<h264probe::Picture> pictures() {
    const std::string bytes = pelko_pelkosdk::base64_decode(video());
    std::vector<h264probe::Picture> out;
    EXPECT_TRUE(h264probe::decodeStream(std::vector<uint8_t>(bytes.begin(), bytes.end()), out));
    return out;
  }

  ManualClock clock;
  FakeTracker tracker;
  RecordingPose pose;
  EventLog events;
  IO reader;  // reads nothing: the scripted tracker needs no files
  DqZvFaceTrackerManager wrapper{&tracker};
  std::shared_ptr<DQ::FaceDetect> c;
  std::vector<uint8_t> grey;
};

// The frames the action check delivers after its last action: `count` camera
// frames of cols x rows, beside the result images.
PoseDetectData LastAction(int cols, int rows, int count, uint8_t shade = 0) {
  PoseDetectData d = ActionDone(1);
  d.recordedFrames.clear();
  for (int i = 0; i < count; ++i) {
    const double v = shade != 0 ? shade : i;
    d.recordedFrames.emplace_back(rows, cols, zv_tinycv::Scalar_<double>(v, v, v, 0));
  }
  return d;
}

double MeanLuma(const h264probe::Picture& p) {
  double sum = 0;
  for (uint8_t v : p.y) sum += v;
  return p.y.empty() ? 0 : sum / static_cast<double>(p.y.size());
}

TEST_F(ActionVideo, ResultCarriesTheEncodedFramesOrAnEmptyVideo) {
  vistrel::avcodec::EncoderProfile failing;
  failing.errorAtFrame = 1;
  struct Case {
    const char* what;
    int cols, rows;  // of the recorded frames
    vistrel::avcodec::EncoderProfile profile;
    int pictures;  // in the video
  } cases[] = {
      {"camera frames", 640, 480, {}, 3},
      {"frames smaller than the encoder takes", 8, 6, {}, 0},
      {"encoder error at the second frame", 640, 480, failing, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    vistrel::avcodec::setEncoderProfile(k.profile);
    events.take();
    start();
    pose.script.push_back(LastAction(k.cols, k.rows, 3));
    feed();  // placing
    feed();  // the action
    ASSERT_EQ(c->state(), DQ::Calc);
    if (k.pictures == 0) {
      EXPECT_EQ(video(), "");
    } else {
      const std::vector<h264probe::Picture> p = pictures();
      ASSERT_EQ(static_cast<int>(p.size()), k.pictures);
      EXPECT_EQ(p[0].width, k.cols);
      EXPECT_EQ(p[0].height, k.rows);
    }
  }
}

// The video has the size of the frames the action check recorded, that is of the
// camera frames turned upright, for every orientation; a frame of another size
// than the first recorded one is left out of the video.
TEST_F(ActionVideo, VideoHasTheSizeOfTheTurnedFrames) {
  constexpr int kW = 480, kH = 640;  // the camera frame, before turning
  const size_t frameBytes = static_cast<size_t>(kW) * kH * 3 / 2;
  struct Row {
    const char* what;
    std::vector<int> tags;  // orientation of each recorded frame
    std::vector<int> kept;  // the recorded frames the video shows, in order
  } rows[] = {
      {"copy", {1, 1, 1}, {0, 1, 2}},
      {"mirror left-right", {2, 2, 2}, {0, 1, 2}},
      {"rotate 180", {3, 3, 3}, {0, 1, 2}},
      {"mirror top-bottom", {4, 4, 4}, {0, 1, 2}},
      {"transpose", {5, 5, 5}, {0, 1, 2}},
      {"rotate 90 clockwise", {6, 6, 6}, {0, 1, 2}},
      {"transverse", {7, 7, 7}, {0, 1, 2}},
      {"rotate 90 counter-clockwise", {8, 8, 8}, {0, 1, 2}},
      {"a turned frame among upright ones is skipped", {1, 6, 1}, {0, 2}},
  };
  const std::vector<uint8_t> camera = recorder_test::faceFramesNv21(kW, kH, 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    events.take();
    start();
    pose.recordSeen = 0;
    feed(camera.data(), frameBytes, kUpright);  // placing
    ASSERT_EQ(c->state(), DQ::Detect);
    pose.recordSeen = static_cast<int>(row.tags.size());
    std::vector<std::vector<uint8_t>> turned;
    for (size_t i = 0; i < row.tags.size(); ++i) {
      const int tag = row.tags[i];
      const bool upright = tag <= 4;
      const int w = upright ? kW : kH, h = upright ? kH : kW;
      const uint8_t* src = camera.data() + frameBytes * i;
      turned.emplace_back(frameBytes);
      kanna_rotate_yuv420sp(src, kW, kH, turned.back().data(), w, h, tag);
      feed(src, frameBytes,
           R"({"width":480,"height":640,"rotateTag":)" + std::to_string(tag) + R"(,"timestamp":5})");
    }
    ASSERT_EQ(c->state(), DQ::Calc);
    const std::vector<h264probe::Picture> p = pictures();
    ASSERT_EQ(p.size(), row.kept.size());
    const bool firstUpright = row.tags[0] <= 4;
    for (size_t i = 0; i < p.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(p[i].width, firstUpright ? kW : kH);
      EXPECT_EQ(p[i].height, firstUpright ? kH : kW);
      if (p[i].width != (firstUpright ? kW : kH)) continue;
      // Each picture is its own turned camera frame (after the frame's trip
      // through B, G, R and the encoder), not a neighbour.
      const double own = h264probe::psnrAgainstNv21(p[i], turned[static_cast<size_t>(row.kept[i])].data());
      EXPECT_GE(own, 35.0);
      for (size_t j = 0; j < turned.size(); ++j) {
        if (static_cast<int>(j) == row.kept[i] || row.tags[j] != row.tags[0]) continue;
        EXPECT_GT(own, h264probe::psnrAgainstNv21(p[i], turned[j].data())) << "closer to frame " << j;
      }
    }
  }
}

// A stage failure ends its attempt's recording: the video of the result is the one
// of the attempt that passed.
TEST_F(ActionVideo, RetryAfterAStageFailureRecordsItsOwnVideo) {
  start();
  feed();  // placing
  // Attempt 1 records dark frames after its first action, then the face turns away.
  PoseDetectData dark = LastAction(96, 64, 3, 20);
  dark.bestImage = ZVActionImage();
  pose.script.push_back(std::move(dark));
  feed();
  zv_tracked_face_t_liveness away = GoodFace();
  away.yaw = 40.f;
  tracker.answer(TrackAnswer{0, {away}});
  feed();
  ASSERT_EQ(c->state(), DQ::Intermediate);
  for (int i = 0; i < 500 && clock.Sleepers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  clock.AdvanceMs(500);
  for (int i = 0; i < 500 && c->state() != DQ::PreDetect; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    c->waitIdle();
  }
  ASSERT_EQ(c->state(), DQ::PreDetect);
  // Attempt 2 passes with bright frames.
  tracker.answer(TrackAnswer{0, {GoodFace()}});
  feed();
  pose.script.push_back(LastAction(96, 64, 3, 230));
  feed();
  ASSERT_EQ(c->state(), DQ::Calc);
  const std::vector<h264probe::Picture> p = pictures();
  ASSERT_EQ(p.size(), 3u);
  for (const h264probe::Picture& picture : p) EXPECT_GT(MeanLuma(picture), 180.0);
}

}  // namespace
