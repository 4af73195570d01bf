// Encoding the action video: 45 synthetic-face frames of 640 x 480, end to end
// through DQ::AVRecorder (copy into the encoder's buffers, chroma split, encoding on
// the encoder's threads, base64), beside OpenH264 alone on frames already planar.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/openh264_peer.h"
#include "bridge/recorder/av_recorder.h"
#include "tests/bridge/recorder/face_frames.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 45;

const std::vector<uint8_t>& frames() {
  static const std::vector<uint8_t> f = recorder_test::faceFramesNv21(kW, kH, kFrames);
  return f;
}

void BM_Recorder45Frames640x480(benchmark::State& state) {
  const std::vector<uint8_t>& nv21 = frames();
  size_t bytes = 0;
  for (auto _ : state) {
    DQ::AVRecorder r(kW, kH);
    r.setFrameList(nv21);
    if (r.initAVRecorder() != 0 || !r.waitForEndOfStream(std::chrono::seconds(60))) {
      state.SkipWithError("recording failed");
      break;
    }
    bytes = r.getVideoResult().size();
    r.stopAvRecorder();
    r.destroy();
  }
  state.counters["base64_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
// The encoding runs on the encoder's threads: CPU time is that of the whole process.
BENCHMARK(BM_Recorder45Frames640x480)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_OpenH264Direct45Frames640x480(benchmark::State& state) {
  const std::vector<uint8_t> i420 = bench_peer::nv21ToI420(frames(), kW, kH);
  size_t bytes = 0;
  for (auto _ : state) bytes = bench_peer::encodeI420(i420, kW, kH);
  state.counters["h264_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_OpenH264Direct45Frames640x480)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
