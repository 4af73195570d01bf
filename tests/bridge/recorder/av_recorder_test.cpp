// The action-video recorder over the real encoder layer: decodable videos of the
// frames handed over, the input contract seen by the encoder, bad input and
// stopping at every stage of encoding.
#include "bridge/recorder/av_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avcodec/av_format.h"
#include "avcodec/encoder_profile.h"
#include "liveness/flash/base64.h"
#include "tests/bridge/recorder/face_frames.h"
#include "tests/platform/avcodec/h264_probe.h"

namespace {

using DQ::AVRecorder;
using DQ::RecorderState;
using vistrel::avcodec::EncoderProfile;
using vistrel::avcodec::TraceEvent;

// Under the emulator everything runs tens of times slower, under the sanitizers
// several times: fewer frames there.
#if defined(__aarch64__)
constexpr int kLongRun = 5;
constexpr int kContractFrames = 4;
#elif defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kLongRun = 12;
constexpr int kContractFrames = 8;
#else
constexpr int kLongRun = 45;
constexpr int kContractFrames = 20;
#endif

// Decoded pictures match their frames at least this well: the synthetic faces
// (flat areas, sharp edges) and the textured moving square, at 2.1 bits per pixel
// and second.
constexpr double kMinFacePsnrDb = 45.0;
// This is the default floor of expectVideoOf, used for the moving-square frames.
constexpr double kMinSquarePsnrDb = 35.0;

// Bounds every wait in this file, so a recorder that never ends its stream fails the test instead
// of hanging it.
constexpr std::chrono::seconds kPatience{30};

// Installs a profile for the encoders created in its scope.
struct ProfileScope {
  // The profile is set on construction and reset to the default on destruction, so it never leaks
  // into later cases or tests.
  explicit ProfileScope(const EncoderProfile& p) { vistrel::avcodec::setEncoderProfile(p); }
  ~ProfileScope() { vistrel::avcodec::setEncoderProfile(EncoderProfile{}); }
};

// Everything the encoder saw, in order, with a gate that can hold one of its
// threads at a chosen event.
struct Trace {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TraceEvent> events;
  // The test sets this once the recorder is destroyed. record counts any event after that in late,
  // and the tests expect late to stay 0.
  std::atomic<bool> recorderGone{false};
  std::atomic<int> late{0};
  TraceEvent::Kind gateKind = TraceEvent::InputOffered;
  // For example, with gateKind InputOffered and gateAt 2, the third offer waits in record until
  // release.
  int gateAt = -1;  // hold the gateAt-th event of gateKind (0-based) until released
  bool released = false;

  void record(const TraceEvent& e) {
    // This is read before locking, at the moment the encoder's callback arrives.
    if (recorderGone) ++late;
    std::unique_lock<std::mutex> lock(mutex);
    int seen = 0;
    // seen counts earlier events of the same kind only, which makes gateAt a 0-based index within
    // that kind.
    for (const TraceEvent& old : events) seen += old.kind == e.kind ? 1 : 0;
    events.push_back(e);
    // The event is stored and announced before any hold, so waitForEvents sees the held event and
    // the test can act while the encoder thread is blocked.
    changed.notify_all();
    if (gateAt >= 0 && e.kind == gateKind && seen == gateAt) {
      // wait gives up the mutex while holding, so other encoder threads can still record and
      // release can take the lock. Only the gateAt-th event of gateKind matches, so at most one
      // event is held.
      changed.wait(lock, [this] { return released; });
    }
  }
  EncoderProfile profile(EncoderProfile p = {}) {
    // The lambda captures this, so the Trace has to outlive every encoder built with the returned
    // profile; the tests declare it before the recorder.
    p.trace = [this](const TraceEvent& e) { record(e); };
    return p;
  }
  bool waitForEvents(TraceEvent::Kind kind, int count) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns true once count events of kind are in, and false after kPatience. this->count names
    // the member function, which the parameter hides.
    return changed.wait_for(lock, kPatience, [&] { return this->count(kind) >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  int count(TraceEvent::Kind kind) const {
    int n = 0;
    for (const TraceEvent& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }
  std::vector<TraceEvent> of(TraceEvent::Kind kind) const {
    std::vector<TraceEvent> out;
    for (const TraceEvent& e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
};

std::vector<uint8_t> videoBytes(const AVRecorder& r) {
  // getVideoResult holds the stream as base64 text, while the probe wants raw bytes.
  const std::string bytes = pelko_pelkosdk::base64_decode(r.getVideoResult());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Gives the NV21 bytes of one w x h frame: a full-size luma plane plus a half-size interleaved
// chroma plane. For example, 640 x 480 gives 460800. The cast makes the product size_t.
size_t frameSize(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

// Records `frames` and waits for the end of stream.
void record(AVRecorder& r, const std::vector<uint8_t>& frames) {
  // The frame list has to be set before initAVRecorder.
  r.setFrameList(frames);
  ASSERT_EQ(r.initAVRecorder(), AV_ERR_OK);
  ASSERT_TRUE(r.waitForEndOfStream(kPatience));
  EXPECT_EQ(r.state(), RecorderState::Finished);
}

// The video decodes to one picture of the recorder's size per frame, each closest
// to its own frame among its neighbours.
void expectVideoOf(const AVRecorder& r, const std::vector<uint8_t>& frames, int count,
                   double minPsnrDb = kMinSquarePsnrDb) {
  std::vector<h264probe::Picture> pictures;
  ASSERT_TRUE(h264probe::decodeStream(videoBytes(r), pictures));
  ASSERT_EQ(static_cast<int>(pictures.size()), count);
  // Frame i of the list starts at fs * i bytes.
  const size_t fs = frameSize(r.width, r.height);
  // worst starts above any expected score and ends as the lowest PSNR. It is recorded as a test
  // property named after the size, e.g. worst_psnr_db_640x480.
  double worst = 99.0;
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(pictures[i].width, r.width);
    ASSERT_EQ(pictures[i].height, r.height);
    const double own = h264probe::psnrAgainstNv21(pictures[i], frames.data() + fs * i);
    worst = std::min(worst, own);
    EXPECT_GE(own, minPsnrDb) << "picture " << i;
    // Each picture is compared with the frames just before and after it, and must match its own
    // frame better than either.
    for (int j : {i - 1, i + 1}) {
      if (j < 0 || j >= count) continue;
      EXPECT_GT(own, h264probe::psnrAgainstNv21(pictures[i], frames.data() + fs * j))
          << "picture " << i << " is closer to frame " << j;
    }
  }
  ::testing::Test::RecordProperty(
      "worst_psnr_db_" + std::to_string(r.width) + "x" + std::to_string(r.height), std::to_string(worst));
}

TEST(AVRecorder, BothVideoSizesDecodeToTheirFrames) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{480, 640}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const std::vector<uint8_t> frames = recorder_test::faceFramesNv21(w, h, kLongRun);
    AVRecorder r(w, h);
    record(r, frames);
    expectVideoOf(r, frames, kLongRun, kMinFacePsnrDb);
    // Stopping and destroying a finished recorder leaves it Finished.
    r.stopAvRecorder();
    r.destroy();
    EXPECT_EQ(r.state(), RecorderState::Finished);
  }
}

TEST(AVRecorder, EncoderSeesFramesInOrderOnItsThreads) {
  struct Layout {
    const char* what;
    int w, h, strideAlign, sliceAlign;
    // Expected size of each input buffer: stride times slice height for luma, plus stride times
    // half the rows for chroma. For example, 200 x 120 with height padded to 128 gives 256 x (128
    // + 60) = 48128, and packed 640 x 480 gives 460800.
    int32_t bufferSize;  // size attribute of every input buffer
  } layouts[] = {
      {"packed 640 x 480", 640, 480, 16, 2, 460800},
      {"stride 512 for 480 x 640", 480, 640, 512, 2, 640 * 512 * 3 / 2},
      {"stride 256, slice height 128 for 200 x 120", 200, 120, 256, 32, 256 * (128 + 60)},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    Trace trace;
    EncoderProfile p;
    p.strideAlign = l.strideAlign;
    p.sliceHeightAlign = l.sliceAlign;
    ProfileScope scope(trace.profile(p));
    const std::vector<uint8_t> frames = h264probe::movingSquareNv21(l.w, l.h, kContractFrames);
    AVRecorder r(l.w, l.h);
    record(r, frames);
    r.stopAvRecorder();
    r.destroy();
    // From here on, any traced callback counts as late.
    trace.recorderGone = true;

    const auto pushes = trace.of(TraceEvent::InputPushed);
    ASSERT_EQ(static_cast<int>(pushes.size()), kContractFrames);
    for (int i = 0; i < kContractFrames; ++i) {
      // pts grows by 33333 per frame, so frame 3 has 99999.
      EXPECT_EQ(pushes[i].attr.pts, i * int64_t{33333}) << i;
      // Only the last input carries flag 1, the bit counted as end of stream on the output side
      // below; every other input carries 8.
      EXPECT_EQ(pushes[i].attr.flags, i + 1 == kContractFrames ? 1u : 8u) << i;
      EXPECT_EQ(pushes[i].attr.size, l.bufferSize) << i;
      EXPECT_EQ(pushes[i].attr.offset, 0) << i;
    }
    // Input on one thread of the encoder, output on another, neither the caller's.
    const auto offers = trace.of(TraceEvent::InputOffered);
    const auto outputs = trace.of(TraceEvent::OutputDelivered);
    ASSERT_FALSE(outputs.empty());
    for (const TraceEvent& e : pushes) EXPECT_EQ(e.thread, offers.front().thread);
    for (const TraceEvent& e : offers) EXPECT_EQ(e.thread, offers.front().thread);
    for (const TraceEvent& e : outputs) EXPECT_EQ(e.thread, outputs.front().thread);
    EXPECT_NE(offers.front().thread, std::this_thread::get_id());
    EXPECT_NE(outputs.front().thread, std::this_thread::get_id());
    EXPECT_NE(offers.front().thread, outputs.front().thread);
    // One end of stream, the last buffer delivered; every buffer given back.
    int eos = 0;
    for (const TraceEvent& e : outputs) eos += (e.attr.flags & 1u) != 0 ? 1 : 0;
    EXPECT_EQ(eos, 1);
    EXPECT_NE(outputs.back().attr.flags & 1u, 0u);
    // There are as many frees as deliveries.
    EXPECT_EQ(trace.count(TraceEvent::OutputFreed), static_cast<int>(outputs.size()));
    expectVideoOf(r, frames, kContractFrames);
    EXPECT_EQ(trace.late.load(), 0);
  }
}

TEST(AVRecorder, EndOfStreamBufferPayloadAndOffsetAreKept) {
  // Some encoders put the last picture into the end-of-stream buffer, its flags
  // then holding end of stream beside others (a single frame is a key frame), and
  // start payloads past an offset.
  for (int count : {1, 3}) {
    SCOPED_TRACE(count);
    Trace trace;
    EncoderProfile p;
    p.eosCarriesLastFrame = true;
    p.outputOffset = 16;
    ProfileScope scope(trace.profile(p));
    const std::vector<uint8_t> frames = h264probe::movingSquareNv21(96, 64, count);
    AVRecorder r(96, 64);
    record(r, frames);
    r.destroy();
    const auto outputs = trace.of(TraceEvent::OutputDelivered);
    ASSERT_FALSE(outputs.empty());
    EXPECT_GT(outputs.back().attr.size, 0);
    // With one frame the flags are 3, the end-of-stream bit 1 plus another bit; with three frames
    // they are end of stream alone.
    EXPECT_EQ(outputs.back().attr.flags, count == 1 ? 3u : 1u);
    const std::vector<uint8_t> video = videoBytes(r);
    ASSERT_GE(video.size(), 4u);
    // The stream opens with a four-byte start code, so the 16 bytes before the payload offset were
    // not copied into the video.
    EXPECT_EQ(std::vector<uint8_t>(video.begin(), video.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    std::vector<h264probe::Picture> pictures;
    ASSERT_TRUE(h264probe::decodeStream(video, pictures));
    EXPECT_EQ(static_cast<int>(pictures.size()), count);
  }
}

TEST(AVRecorder, BadInputEndsInADefinedState) {
  struct Case {
    const char* what;
    int w, h;
    double frames;  // length of the list in frames
    EncoderProfile profile;
    int32_t initResult;
    RecorderState end;
    int32_t error;
    int pictures;  // in the video
  };
  EncoderProfile failingStart;
  failingStart.startError = AV_ERR_UNKNOWN;
  EncoderProfile failingSecondFrame;
  failingSecondFrame.errorAtFrame = 1;
  EncoderProfile smallBuffers;
  smallBuffers.inputCapacityCut = 1;
  const Case cases[] = {
      {"empty list", 96, 64, 0, {}, AV_ERR_INVALID_VAL, RecorderState::Failed, AV_ERR_INVALID_VAL, 0},
      {"less than a frame", 96, 64, 0.5, {}, AV_ERR_INVALID_VAL, RecorderState::Failed, AV_ERR_INVALID_VAL, 0},
      {"no size", 0, 64, 1, {}, AV_ERR_INVALID_VAL, RecorderState::Failed, AV_ERR_INVALID_VAL, 0},
      {"2.5 frames: the tail is dropped", 96, 64, 2.5, {}, AV_ERR_OK, RecorderState::Finished, 0, 2},
      {"a size the encoder refuses", 8, 8, 2, {}, AV_ERR_INVALID_VAL, RecorderState::Failed, AV_ERR_INVALID_VAL, 0},
      {"an odd size", 97, 64, 2, {}, AV_ERR_INVALID_VAL, RecorderState::Failed, AV_ERR_INVALID_VAL, 0},
      {"start fails", 96, 64, 2, failingStart, AV_ERR_UNKNOWN, RecorderState::Failed, AV_ERR_UNKNOWN, 0},
      {"error at the second frame", 96, 64, 3, failingSecondFrame, AV_ERR_OK, RecorderState::Failed, AV_ERR_UNKNOWN, 0},
      {"input buffers a byte short", 96, 64, 2, smallBuffers, AV_ERR_OK, RecorderState::Failed, AV_ERR_NO_MEMORY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trace trace;
    ProfileScope scope(trace.profile(c.profile));
    const int whole = static_cast<int>(c.frames);
    const size_t fs = frameSize(c.w, c.h);
    std::vector<uint8_t> frames = h264probe::movingSquareNv21(c.w > 0 ? c.w : 2, c.h, whole + 1);
    frames.resize(static_cast<size_t>(c.frames * static_cast<double>(fs)));
    AVRecorder r(c.w, c.h);
    r.setFrameList(frames);
    EXPECT_EQ(r.initAVRecorder(), c.initResult);
    // Nothing waits for an end of stream that cannot come.
    EXPECT_EQ(r.waitForEndOfStream(kPatience), c.end == RecorderState::Finished);
    EXPECT_EQ(r.state(), c.end);
    EXPECT_EQ(r.errorCode(), c.error);
    if (c.pictures == 0) {
      EXPECT_EQ(r.getVideoResult(), "");
    } else {
      expectVideoOf(r, frames, c.pictures);
      const auto pushes = trace.of(TraceEvent::InputPushed);
      ASSERT_EQ(static_cast<int>(pushes.size()), c.pictures);
      // Only whole frames are pushed, and the last of them still carries the end-of-stream flag.
      EXPECT_EQ(pushes.back().attr.flags, 1u);
    }
    // Stopping and destroying after a failure or a finished run must leave the end state
    // unchanged.
    r.stopAvRecorder();
    r.destroy();
    trace.recorderGone = true;
    EXPECT_EQ(r.state(), c.end);
    EXPECT_EQ(trace.late.load(), 0);
  }
}

TEST(AVRecorder, SizesInUseShareFrameSizeAndBitrate) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{480, 640}}) {
    AVRecorder r(w, h);
    // These are two 640 x 480 frames plus 7 stray bytes. The tail is ignored, so frameCount is 2.
    // The bitrate 645120 is 307200 pixels x 2.1, the same for both orientations.
    r.setFrameList(std::vector<uint8_t>(460800 * 2 + 7));
    EXPECT_EQ(r.bitrate(), 645120);
    EXPECT_EQ(r.frameCount(), 2);
  }
}

TEST(AVRecorder, EncoderIsConfiguredWithTypedSettings) {
  // What the configure call receives, read back with each typed getter: a key
  // holds a value of one type only.
  struct Seen {
    bool called = false;
    std::vector<int32_t> ints;
    std::vector<int64_t> longs;
    std::vector<double> doubles;
    std::vector<bool> hasInt, hasLong, hasDouble;
  };
  const char* const keys[] = {OH_MD_KEY_WIDTH, OH_MD_KEY_HEIGHT, OH_MD_KEY_PIXEL_FORMAT, OH_MD_KEY_FRAME_RATE,
                              OH_MD_KEY_BITRATE};
  enum Type { Int, Long, Double };
  struct Row {
    int w, h;
    // Per key above: its type and value.
    Type types[5];
    double values[5];
  } rows[] = {
      {640, 480, {Int, Int, Int, Double, Long}, {640, 480, 3, 30.0, 645120}},
      {480, 640, {Int, Int, Int, Double, Long}, {480, 640, 3, 30.0, 645120}},
      {96, 64, {Int, Int, Int, Double, Long}, {96, 64, 3, 30.0, 12902}},  // 6144 x 2.1 = 12902.4
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + " x " + std::to_string(row.h));
    Seen seen;
    EncoderProfile p;
    // Called with the format the recorder configures; each key is probed with all three typed
    // getters.
    p.configured = [&](OH_AVFormat* format) {
      seen.called = true;
      for (const char* key : keys) {
        int32_t i = 0;
        int64_t l = 0;
        double d = 0;
        // Each getter reports whether the key holds a value of its type.
        seen.hasInt.push_back(OH_AVFormat_GetIntValue(format, key, &i));
        seen.hasLong.push_back(OH_AVFormat_GetLongValue(format, key, &l));
        seen.hasDouble.push_back(OH_AVFormat_GetDoubleValue(format, key, &d));
        seen.ints.push_back(i);
        seen.longs.push_back(l);
        seen.doubles.push_back(d);
      }
    };
    ProfileScope scope(p);
    AVRecorder r(row.w, row.h);
    record(r, h264probe::movingSquareNv21(row.w, row.h, 1));
    r.destroy();
    ASSERT_TRUE(seen.called);
    for (size_t k = 0; k < 5; ++k) {
      SCOPED_TRACE(keys[k]);
      EXPECT_EQ(seen.hasInt[k], row.types[k] == Int);
      EXPECT_EQ(seen.hasLong[k], row.types[k] == Long);
      EXPECT_EQ(seen.hasDouble[k], row.types[k] == Double);
      switch (row.types[k]) {
        // values are stored as doubles and cast back to the key's type for the comparison.
        case Int: EXPECT_EQ(seen.ints[k], static_cast<int32_t>(row.values[k])); break;
        case Long: EXPECT_EQ(seen.longs[k], static_cast<int64_t>(row.values[k])); break;
        case Double: EXPECT_EQ(seen.doubles[k], row.values[k]); break;
      }
    }
  }
}

TEST(AVRecorder, StartsOnce) {
  const std::vector<uint8_t> frames = h264probe::movingSquareNv21(96, 64, 2);
  AVRecorder r(96, 64);
  record(r, frames);
  const std::string video = r.getVideoResult();
  // A new three-frame list after the run: the following init must refuse it, and frameCount below
  // stays 2.
  r.setFrameList(std::vector<uint8_t>(frameSize(96, 64) * 3, 0));
  EXPECT_EQ(r.initAVRecorder(), AV_ERR_INVALID_STATE);
  r.destroy();
  // destroy does not make the recorder startable again, and the first video survives it.
  EXPECT_EQ(r.initAVRecorder(), AV_ERR_INVALID_STATE);
  EXPECT_EQ(r.getVideoResult(), video);
  EXPECT_EQ(r.frameCount(), 2);
}

// Each stage gates one encoder callback, destroys while that callback is held, and checks the end
// state. destroy has to wait for the held callback.
TEST(AVRecorder, DestroyAtEveryStageOfEncoding) {
  constexpr int kFrames = 4;
  struct Stage {
    const char* what;
    bool start;
    TraceEvent::Kind gateKind;
    int gateAt;        // -1: no gate
    bool waitForEnd;
    RecorderState end;
  } stages[] = {
      {"before starting", false, TraceEvent::InputOffered, -1, false, RecorderState::Stopped},
      {"right after starting", true, TraceEvent::InputOffered, -1, false, RecorderState::Stopped},
      {"while the first frame is offered", true, TraceEvent::InputOffered, 0, false, RecorderState::Stopped},
      {"while the third frame is offered", true, TraceEvent::InputOffered, 2, false, RecorderState::Stopped},
      {"while the first output is delivered", true, TraceEvent::OutputDelivered, 0, false, RecorderState::Stopped},
      {"while the third output is delivered", true, TraceEvent::OutputDelivered, 2, false, RecorderState::Stopped},
      {"after the end of stream", true, TraceEvent::InputOffered, -1, true, RecorderState::Finished},
  };
  const std::vector<uint8_t> frames = h264probe::movingSquareNv21(96, 64, kFrames);
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.what);
    Trace trace;
    trace.gateKind = s.gateKind;
    trace.gateAt = s.gateAt;
    ProfileScope scope(trace.profile());
    auto r = std::make_unique<AVRecorder>(96, 64);
    r->setFrameList(frames);
    if (s.start) {
      ASSERT_EQ(r->initAVRecorder(), AV_ERR_OK);
    }
    if (s.gateAt >= 0) {
      // Waits until the held event is in the trace, that is, until an encoder thread is blocked in
      // record; no video exists yet.
      ASSERT_TRUE(trace.waitForEvents(s.gateKind, s.gateAt + 1));
      EXPECT_EQ(r->getVideoResult(), "");
    }
    if (s.waitForEnd) {
      ASSERT_TRUE(r->waitForEndOfStream(kPatience));
    }
    // The held callback goes on once destroy has begun; destroy waits for it.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      trace.release();
    });
    r->destroy();
    trace.recorderGone = true;
    releaser.join();
    // Destroyed right after starting, with nothing held, a slow caller may find the
    // few frames already encoded: either end is sound, and the video matches it.
    const bool raced = s.start && s.gateAt < 0 && !s.waitForEnd;
    if (!(raced && r->state() == RecorderState::Finished)) {
      EXPECT_EQ(r->state(), s.end);
    }
    // The video is non-empty exactly when the recording finished.
    EXPECT_EQ(r->getVideoResult().empty(), r->state() != RecorderState::Finished);
    // The recorder is deleted before late is checked, so callbacks from its destructor count too.
    r.reset();
    EXPECT_EQ(trace.late.load(), 0);
  }
}

TEST(AVRecorder, DeletingAStartedRecorderStopsItsEncoder) {
  Trace trace;
  ProfileScope scope(trace.profile());
  {
    AVRecorder r(96, 64);
    r.setFrameList(h264probe::movingSquareNv21(96, 64, 30));
    ASSERT_EQ(r.initAVRecorder(), AV_ERR_OK);
    // After one output the encoder is mid-stream through 30 frames. The scope then ends, and the
    // destructor runs without stop or destroy.
    ASSERT_TRUE(trace.waitForEvents(TraceEvent::OutputDelivered, 1));
  }
  trace.recorderGone = true;
  // Gives any callback still on its way 10 ms to show up as late.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(trace.late.load(), 0);
}

// A second, independent reader of the stream, where one is installed.
TEST(AVRecorder, FfprobeCountsTheFrames) {
#if defined(__aarch64__)
  GTEST_SKIP() << "the host's ffprobe is not run under the emulator";
#else
  // command -v returns non-zero when ffprobe is not on the PATH, and the test is then skipped.
  if (std::system("command -v ffprobe > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe not installed";
  const int count = 10;
  const std::vector<uint8_t> frames = recorder_test::faceFramesNv21(480, 640, count);
  AVRecorder r(480, 640);
  record(r, frames);
  const std::vector<uint8_t> video = videoBytes(r);
  const std::string path = ::testing::TempDir() + "vistrel_recorder_probe.h264";
  // The raw stream is written to a temp file for ffprobe.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(video.data()),
                                              static_cast<std::streamsize>(video.size()));
  const std::string out = path + ".txt";
  // ffprobe decodes every frame of the first video stream and prints width, height and frames read
  // as one CSV line, here 480,640,10. The output goes to a second file.
  const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=width,height,nb_read_frames -of csv=p=0 '" + path + "' > '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "480,640," + std::to_string(count));
  std::remove(path.c_str());
  std::remove(out.c_str());
#endif
}

}  // namespace
