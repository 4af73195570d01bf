// Cost probe of the action video: one operation is a whole recording of 45 frames of
// 640 x 480 (the frames of a verification run), end to end through DQ::AVRecorder;
// its peer encodes the same frames, already planar, with OpenH264 alone. Divide by
// 45 for the cost of a frame.
#define VISTREL_COST_MAIN
#include "cost_probe.h"

#include <chrono>
#include <memory>
#include <vector>

#include "bench/openh264_peer.h"
#include "bridge/recorder/av_recorder.h"
#include "tests/bridge/recorder/face_frames.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 45;

}  // namespace

VISTREL_COST_OP(record_45_frames_640x480) {
  auto nv21 = std::make_shared<std::vector<uint8_t>>(recorder_test::faceFramesNv21(kW, kH, kFrames));
  return [nv21]() {
    DQ::AVRecorder r(kW, kH);
    r.setFrameList(*nv21);
    if (r.initAVRecorder() != 0 || !r.waitForEndOfStream(std::chrono::minutes(10))) std::abort();
    const std::string video = r.getVideoResult();
    vistrel_cost::keep(video.data());
    r.destroy();
  };
}

VISTREL_COST_OP(openh264_record_45_frames_640x480) {
  auto i420 = std::make_shared<std::vector<uint8_t>>(
      bench_peer::nv21ToI420(recorder_test::faceFramesNv21(kW, kH, kFrames), kW, kH));
  return [i420]() {
    const size_t bytes = bench_peer::encodeI420(*i420, kW, kH);
    vistrel_cost::keep(&bytes);
  };
}
