// The controller's action stage recording its video with the H.264 recorder: the
// result's "action_video" decodes to the recorded frames, and frames the recorder
// cannot take or an encoder failing mid-stream give an empty video, not a stuck run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avcodec/encoder_profile.h"
#include "bridge/face_detect.h"
#include "bridge/json_text.h"
#include "bridge/recorder/action_video.h"
#include "bridge_fakes.h"
#include "liveness/flash/base64.h"
#include "tests/platform/avcodec/h264_probe.h"

namespace {

using namespace bridge_test;

const char kUpright[] = R"({"width":480,"height":640,"rotateTag":1,"timestamp":5})";

// The frames the action check delivers after its last action: `count` camera
// frames of cols x rows, beside the result images.
PoseDetectData LastAction(int cols, int rows, int count) {
  PoseDetectData d = ActionDone(1);
  d.recordedFrames.clear();
  for (int i = 0; i < count; ++i) {
    d.recordedFrames.emplace_back(rows, cols, zv_tinycv::Scalar_<double>(i, i, i, 0));
  }
  return d;
}

TEST(ActionVideo, ResultCarriesTheEncodedFramesOrAnEmptyVideo) {
  vistrel::avcodec::EncoderProfile failing;
  failing.errorAtFrame = 1;
  struct Case {
    const char* what;
    int cols, rows;  // of the recorded frames; upright frames make a 640 x 480 video
    vistrel::avcodec::EncoderProfile profile;
    int pictures;  // in the video
  } cases[] = {
      {"camera frames", 640, 480, {}, 3},
      {"frames smaller than the video", 8, 6, {}, 0},
      {"encoder error at the second frame", 640, 480, failing, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    vistrel::avcodec::setEncoderProfile(k.profile);
    ManualClock clock;
    FakeTracker tracker;
    FakePose pose;
    EventLog events;
    DQ::SetBridgeClock(&clock);
    DQ::SetTrackerApi(&tracker);
    DQ::SetPoseBackendSource([&pose] { return &pose; });
    DQ::UseActionVideoRecorder();
    {
      DqZvFaceTrackerManager wrapper;
      IO reader;  // reads nothing: the scripted tracker needs no files
      ASSERT_EQ(wrapper.initZvTracker("face-tracker-v003", "zv_model_config.ini", &reader), 0);
      auto c = std::make_shared<DQ::FaceDetect>();
      c->setZvFaceTracker(&wrapper);
      std::vector<uint8_t> frame(480 * 640 * 3 / 2, 128);
      std::fill(frame.begin(), frame.begin() + 480 * 640, 235);
      tracker.answer(TrackAnswer{0, {GoodFace()}});
      c->setTrackerParam(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":10000})");
      pose.script.push_back(LastAction(k.cols, k.rows, 3));
      for (int i = 0; i < 2; ++i) {  // placing, then the action
        ASSERT_EQ(c->detect(frame.data(), frame.size(), kUpright), DQ::kFrameQueued);
        c->waitIdle();
        c->waitIdle();
      }
      ASSERT_EQ(c->state(), DQ::Calc);
      std::string video = "missing";
      for (const Event& e : events.all()) {
        if (e.type != 5) continue;
        DQ::Json result;
        ASSERT_TRUE(DQ::ParseJson(e.payload, &result));
        video = result["action_video"].get<std::string>();
      }
      const std::string bytes = pelko_pelkosdk::base64_decode(video);
      std::vector<h264probe::Picture> pictures;
      if (k.pictures == 0) {
        EXPECT_EQ(video, "");
      } else {
        ASSERT_TRUE(h264probe::decodeStream(std::vector<uint8_t>(bytes.begin(), bytes.end()), pictures));
        ASSERT_EQ(static_cast<int>(pictures.size()), k.pictures);
        EXPECT_EQ(pictures[0].width, 640);
        EXPECT_EQ(pictures[0].height, 480);
      }
      c.reset();
    }
    DQ::SetVideoRecorderFactory(nullptr);
    DQ::SetPoseBackendSource(nullptr);
    DQ::SetTrackerApi(nullptr);
    DQ::SetBridgeClock(nullptr);
  }
  vistrel::avcodec::setEncoderProfile({});
}

}  // namespace
