#include "liveness/flash/reflection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "liveness/flash/color_sequence.h"
#include "liveness/flash/integrity.h"
#include "tests/liveness/flash/flash_fixtures.h"
#include "tests/liveness/flash/manual_clock.h"

namespace {

using flash_fixtures::Landmarks;
using flash_fixtures::PatternFrame;

constexpr int64_t kT0 = int64_t(1700000000) * 1000000;  // clock start, us
// The worked built-in configuration: 14 colours of 100 ms, begin 3, end 10,
// change point 6.
const char kConfig[] = "2 100 1 1 1 1 0 0";
constexpr int kStepMs = 5;

struct Colour {
  int a, r, g, b;
  float screen;
  bool on_colour_thread;
};

// Records every callback of the run.
struct FakeHost {
  std::mutex m;
  std::thread::id test_thread = std::this_thread::get_id();
  std::vector<Colour> colours;
  std::vector<int> isos;
  int fetches = 0;
  int brightness_calls = 0;
  std::vector<int> finishes;
  std::vector<bool> finish_on_caller;
  ZVDataPack pack;  // copy of the pack of finish(0)
  bool pack_was_empty_on_release = true;
  int raw_crops = 0;
  float brightness = 0.6f;
  float iso = 400.0f;

  static FakeHost* Of(void* u) { return static_cast<FakeHost*>(u); }
  static void Finish(void* u, int result, ZVFullPack& p) {
    FakeHost* h = Of(u);
    std::lock_guard<std::mutex> lock(h->m);
    h->finishes.push_back(result);
    h->finish_on_caller.push_back(std::this_thread::get_id() == h->test_thread);
    if (result == 0) {
      h->pack = p;
    } else if (!p.VideoData.empty() || p.frameNum != 0 || p.version != nullptr) {
      h->pack_was_empty_on_release = false;
    }
  }
  static void Raw(void* u, ZVRawImgData& crop) {
    std::lock_guard<std::mutex> lock(Of(u)->m);
    if (crop.img.data != nullptr) ++Of(u)->raw_crops;
  }
  static void Paint(void* u, unsigned char a, unsigned char r, unsigned char g, unsigned char b,
                    float screen) {
    FakeHost* h = Of(u);
    std::lock_guard<std::mutex> lock(h->m);
    h->colours.push_back({a, r, g, b, screen, std::this_thread::get_id() != h->test_thread});
  }
  static void Brightness(void* u, float& v) {
    ++Of(u)->brightness_calls;
    v = Of(u)->brightness;
  }
  static void IsoChanged(void* u, int iso) {
    FakeHost* h = Of(u);
    std::lock_guard<std::mutex> lock(h->m);
    h->isos.push_back(iso);
  }
  static void FetchIso(void* u, float& iso, float& second, float& third) {
    FakeHost* h = Of(u);
    std::lock_guard<std::mutex> lock(h->m);
    ++h->fetches;
    iso = h->iso;
    second = 1.0f;
    third = 2.0f;
  }

  int Init(ZVReflectionInterface& iface, const std::string& config) {
    return iface.initAG(config, "3.7.5", this, Finish, Raw, Paint, Brightness, IsoChanged, FetchIso);
  }
  std::vector<Colour> Colours() {
    std::lock_guard<std::mutex> lock(m);
    return colours;
  }
  std::vector<int> Finishes() {
    std::lock_guard<std::mutex> lock(m);
    return finishes;
  }
  std::vector<int> Isos() {
    std::lock_guard<std::mutex> lock(m);
    return isos;
  }
};

// Drives one run on the manual clock: steps of 5 ms, a frame every 20 ms
// while the colours play and three probe frames 40, 80 and 120 ms into the
// probe; stops when until() holds after a step.
class RunDriver {
 public:
  RunDriver(ZVReflectionInterface* iface, ManualClock* clock) : iface_(iface), clock_(clock) {}

  bool Idle() { return iface_->engine == nullptr || !iface_->engine->IsRunning(); }
  std::function<bool()> IdleFn() {
    return [this] { return Idle(); };
  }
  int64_t Ms() { return (clock_->NowUs() - kT0) / 1000; }

  // Pushes the frame of this moment, if the schedule has one; returns its result.
  int PushScheduled() {
    const int state = iface_->last_state.load();
    const int64_t ms = Ms();
    if (state == 1 && probe_start_ < 0) probe_start_ = ms;
    const bool colour_frame = state == 0 && ms % 20 == 0;
    const bool probe_frame =
        state == 1 && (ms - probe_start_ == 40 || ms - probe_start_ == 80 || ms - probe_start_ == 120);
    if (!colour_frame && !probe_frame && state != 2) return 0;
    if (state == 2 && delivered_) return 0;
    auto frame = PatternFrame(120, 160);
    auto pts = Landmarks(40, 20, 120, 98);
    const int rc = iface_->PushImgSequence(frame, pts);
    if (state == 2) delivered_ = true;
    results_.push_back(rc);
    return rc;
  }

  void Start() { clock_->WaitIdle(IdleFn()); }

  template <typename Pred>
  void RunUntil(Pred until, bool push = true) {
    if (push) PushScheduled();
    for (int guard = 0; guard < 2000 && !until(); ++guard) {
      clock_->Step(kStepMs, IdleFn());
      if (push) PushScheduled();
    }
    ASSERT_TRUE(until()) << "at " << Ms() << " ms";
  }

  // Calls releaseReflection on another thread while the clock keeps moving;
  // returns the milliseconds the clock moved meanwhile.
  int64_t ReleaseWhileStepping() {
    std::atomic<bool> done{false};
    const int64_t from = Ms();
    std::thread releaser([&] {
      iface_->releaseReflection();
      done = true;
    });
    // The clock moves only once the stop has been asked for.
    while (!done && !iface_->engine->stop_requested()) std::this_thread::yield();
    // Steps only while the colour thread runs: the clock then shows when it left.
    while (!done) {
      if (Idle()) {
        std::this_thread::yield();
      } else {
        clock_->Step(kStepMs, [&] { return done.load() || Idle(); });
      }
    }
    releaser.join();
    return Ms() - from;
  }

  const std::vector<int>& results() const { return results_; }

 private:
  ZVReflectionInterface* iface_;
  ManualClock* clock_;
  int64_t probe_start_ = -1;
  bool delivered_ = false;
  std::vector<int> results_;
};

class ReflectionRun : public ::testing::Test {
 protected:
  void SetUp() override { zv_reflection::SetFlashClock(&clock_); }
  void TearDown() override {
    iface_.reset();  // joins any colour thread before the clock goes
    zv_reflection::SetFlashClock(nullptr);
  }

  // Colours the worked configuration must show, in order.
  static std::vector<zv_backend_face_reflect_liveness::ColorItem> Sequence(float brightness) {
    zv_backend_face_reflect_liveness::SSData d;
    std::string json;
    zv_backend_face_reflect_liveness::AGUtil().GenSignalSequence(kConfig, false, d, json, brightness);
    return d.colors;
  }

  ManualClock clock_{kT0};
  std::unique_ptr<ZVReflectionInterface> iface_ = std::make_unique<ZVReflectionInterface>();
  FakeHost host_;
  RunDriver driver_{iface_.get(), &clock_};
};

TEST_F(ReflectionRun, WholeRunPlaysColoursProbesIsoAndDeliversThePack) {
  EXPECT_EQ(iface_->getVersion(), "3.7.5");
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  EXPECT_EQ(host_.brightness_calls, 1);
  driver_.Start();
  driver_.RunUntil([&] { return !host_.Finishes().empty(); });

  // Colours, in order, on the colour thread; then the restore colour.
  const auto want = Sequence(0.6f);
  const auto got = host_.Colours();
  ASSERT_EQ(got.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].a, int(want[i].A * 255.0f)) << i;
    EXPECT_EQ(got[i].r, want[i].R) << i;
    EXPECT_EQ(got[i].g, want[i].G) << i;
    EXPECT_EQ(got[i].b, want[i].B) << i;
    EXPECT_FLOAT_EQ(got[i].screen, want[i].screen) << i;
    EXPECT_TRUE(got[i].on_colour_thread);
  }
  EXPECT_EQ(got[0].a, 76);   // 0.3 x 255 = 76.5, truncated
  EXPECT_EQ(got[3].a, 242);  // 0.95 x 255
  const Colour restore = got.back();
  EXPECT_EQ(restore.a, 0x11);
  EXPECT_EQ(restore.r, 0xCC);
  EXPECT_EQ(restore.g, 0xCC);
  EXPECT_EQ(restore.b, 0xCC);
  EXPECT_FLOAT_EQ(restore.screen, 0.6f);
  EXPECT_EQ(host_.fetches, 1);
  EXPECT_EQ(host_.Isos(), (std::vector<int>{360, 400}));

  // One finish(0), on the thread that pushed the frame.
  ASSERT_EQ(host_.Finishes(), std::vector<int>{0});
  EXPECT_TRUE(host_.finish_on_caller[0]);
  const ZVDataPack& p = host_.pack;
  // Colour k is painted at 105 k ms; the probe starts at 1470 ms and its
  // second frame (80 ms in) gives the offset. Frames every 20 ms inside
  // (315 + 80, 1050 + 80) ms are aligned: 400 .. 1120 ms.
  EXPECT_EQ(p.BeginTime, kT0 + 315000);
  EXPECT_EQ(p.ChangePointTimeList, std::vector<int64_t>{kT0 + 630000});
  EXPECT_EQ(p.ChangePointTime, kT0 + 630000);
  EXPECT_FLOAT_EQ(p.OffsetSys, 80.0f);
  EXPECT_EQ(p.config_begin, 3);
  EXPECT_EQ(p.LandMarkNum, 90);
  EXPECT_EQ(p.width, 102);
  EXPECT_EQ(p.height, 100);
  EXPECT_STREQ(p.version, "3.7.5");
  ASSERT_EQ(p.frameNum, 37);
  ASSERT_EQ(p.VideoData.size(), 37u);
  for (size_t i = 0; i < p.VideoData.size(); ++i) {
    const ZVRawImgData& c = p.VideoData[i];
    EXPECT_EQ(c.capture_time, kT0 + int64_t(400 + 20 * i) * 1000) << i;
    EXPECT_EQ(c.img.data, nullptr);  // only the JPEG bytes reach the host
    ASSERT_GT(c.jpeg.size(), 4u);
    EXPECT_EQ(c.jpeg[0], 0xFF);
    EXPECT_EQ(c.jpeg[1], 0xD8);
    EXPECT_EQ(c.jpeg[c.jpeg.size() - 2], 0xFF);
    EXPECT_EQ(c.jpeg.back(), 0xD9);
    pelko_utils::IntegrityParts parts;
    ASSERT_TRUE(pelko_utils::SplitIntegrityString(c.checksum, 5, &parts)) << c.checksum;
    EXPECT_EQ(parts.timestamp, "0");  // the built-in sequence carries no time stamp
    const std::string bytes(c.jpeg.begin(), c.jpeg.end());
    EXPECT_EQ(c.checksum, pelko_utils::KeyedIntegrityString(parts.key_index, "3.7.5", 0, "", bytes));
  }
  EXPECT_EQ(driver_.results().back(), 0);
  EXPECT_EQ(iface_->last_state.load(), 2);

  // A further frame after the pack changes nothing.
  auto frame = PatternFrame(120, 160);
  auto pts = Landmarks(40, 20, 120, 98);
  EXPECT_EQ(iface_->PushImgSequence(frame, pts), 0);
  EXPECT_EQ(host_.Finishes().size(), 1u);

  // Release after the end: finish(-1) with an empty pack, then opaque white.
  iface_->releaseReflection();
  EXPECT_EQ(host_.Finishes(), (std::vector<int>{0, -1}));
  EXPECT_TRUE(host_.pack_was_empty_on_release);
  const Colour white = host_.Colours().back();
  EXPECT_EQ(white.a + white.r + white.g + white.b, 4 * 255);
  EXPECT_FLOAT_EQ(white.screen, 0.6f);
  EXPECT_FALSE(white.on_colour_thread);
  EXPECT_EQ(iface_->last_state.load(), -1);
  EXPECT_FALSE(iface_->started);
  // A second release does nothing.
  iface_->releaseReflection();
  EXPECT_EQ(host_.Finishes().size(), 2u);
}

TEST_F(ReflectionRun, ReleaseDuringTheColoursStopsWithinOneColour) {
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  driver_.Start();
  driver_.RunUntil([&] { return iface_->engine->getTriggerTimes() == 5; });
  const int64_t waited = driver_.ReleaseWhileStepping();
  EXPECT_LE(waited, 105);
  const auto got = host_.Colours();
  ASSERT_EQ(got.size(), 5u + 2u);  // five colours, the restore colour, white
  EXPECT_EQ(got[5].a, 0x11);
  EXPECT_EQ(got[5].r, 0xCC);
  EXPECT_TRUE(got[5].on_colour_thread);
  EXPECT_EQ(got[6].a, 255);
  EXPECT_EQ(got[6].b, 255);
  EXPECT_EQ(host_.Finishes(), std::vector<int>{-1});
  EXPECT_TRUE(host_.pack_was_empty_on_release);
  EXPECT_EQ(host_.fetches, 0);
  EXPECT_TRUE(host_.Isos().empty());
  EXPECT_EQ(iface_->last_state.load(), -1);
  EXPECT_FALSE(iface_->engine->IsRunning());
}

TEST_F(ReflectionRun, ReleaseDuringATenMinuteHoldReturnsAtOnce) {
  // Each colour is held 10 minutes; a release stops the hold within one step.
  ASSERT_EQ(host_.Init(*iface_, "2 600000 1 1 1 1 0 0"), 0);
  driver_.Start();
  driver_.RunUntil([&] { return iface_->engine->getTriggerTimes() == 1; }, false);
  const int64_t waited = driver_.ReleaseWhileStepping();
  EXPECT_LE(waited, 5);
  EXPECT_EQ(host_.Finishes(), std::vector<int>{-1});
  EXPECT_FALSE(iface_->engine->IsRunning());
}

TEST_F(ReflectionRun, ReleaseDuringTheProbeSkipsTheIsoRestore) {
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  driver_.Start();
  driver_.RunUntil([&] { return iface_->last_state.load() == 1; });
  const int64_t waited = driver_.ReleaseWhileStepping();
  EXPECT_LE(waited, 250);
  const auto got = host_.Colours();
  ASSERT_EQ(got.size(), 14u + 3u);  // colours, restore, restore after the stop, white
  EXPECT_EQ(got[14].a, 0x11);
  EXPECT_EQ(got[15].a, 0x11);
  EXPECT_EQ(got[15].g, 0xCC);
  EXPECT_EQ(got[16].a, 255);
  EXPECT_EQ(host_.Isos(), std::vector<int>{360});
  EXPECT_EQ(host_.Finishes(), std::vector<int>{-1});
  EXPECT_EQ(iface_->last_state.load(), -1);
}

TEST_F(ReflectionRun, InitDuringAnActiveRunLeavesItAlone) {
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  driver_.Start();
  driver_.RunUntil([&] { return iface_->engine->getTriggerTimes() == 6; });
  FakeHost other;
  EXPECT_EQ(other.Init(*iface_, "0 120 2 2 2 2 2 0"), 0);
  EXPECT_EQ(other.Init(*iface_, "2 100 1 1"), -1);  // still checked
  EXPECT_EQ(other.brightness_calls, 0);
  EXPECT_EQ(iface_->user, &host_);
  driver_.RunUntil([&] { return !host_.Finishes().empty(); });
  EXPECT_EQ(host_.Colours().size(), 15u);  // the first sequence, played to its end
  EXPECT_EQ(host_.Finishes(), std::vector<int>{0});
  EXPECT_EQ(host_.pack.frameNum, 37);  // crops from before the call are all there
  EXPECT_TRUE(other.Colours().empty());
  EXPECT_TRUE(other.Finishes().empty());
}

TEST_F(ReflectionRun, ASecondRunReusesTheEngineAfterAFinishedOne) {
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  driver_.Start();
  driver_.RunUntil([&] { return !host_.Finishes().empty(); });
  ZVFaceReflect* engine = iface_->engine;
  // No release in between: frames arriving before the new thread's first
  // state report must not align the new, empty run.
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  EXPECT_EQ(iface_->engine, engine);
  auto frame = PatternFrame(120, 160);
  auto pts = Landmarks(40, 20, 120, 98);
  EXPECT_EQ(iface_->PushImgSequence(frame, pts), 0);
  RunDriver second(iface_.get(), &clock_);
  // The second run starts on a clock that moved on: colour k at start + 105 k.
  second.Start();
  second.RunUntil([&] { return host_.Finishes().size() == 2; });
  EXPECT_EQ(host_.Finishes(), (std::vector<int>{0, 0}));
  EXPECT_GE(host_.pack.frameNum, 4);
  EXPECT_EQ(host_.Colours().size(), 30u);
}

TEST_F(ReflectionRun, FailedAlignmentRepeatsAndNeverFinishes) {
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  driver_.Start();
  driver_.RunUntil([&] { return driver_.Idle(); }, /*push=*/false);
  ASSERT_EQ(iface_->last_state.load(), 2);
  auto frame = PatternFrame(120, 160);
  auto pts = Landmarks(40, 20, 120, 98);
  EXPECT_EQ(iface_->PushImgSequence(frame, pts), -1);
  EXPECT_EQ(iface_->engine->Get_LabelShowing(), -1493);
  EXPECT_EQ(iface_->PushImgSequence(frame, pts), -1);
  EXPECT_TRUE(host_.Finishes().empty());
  iface_->releaseReflection();
  EXPECT_EQ(host_.Finishes(), std::vector<int>{-1});
  EXPECT_EQ(iface_->engine->Get_LabelShowing(), 0);
}

TEST_F(ReflectionRun, ShortenStrategyAndRawPushSettings) {
  EXPECT_EQ(iface_->updateParam("is_shorten_strategy", "1"), 0);
  EXPECT_EQ(iface_->updateParam("is_alone_raw_push", "7"), 0);
  EXPECT_EQ(iface_->updateParam("log_level", "junk"), 0);
  EXPECT_EQ(zv_reflect_log_level.load(), 0);
  EXPECT_EQ(iface_->updateParam("no_such_key", "1"), -2);
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  driver_.Start();
  driver_.RunUntil([&] { return !host_.Finishes().empty(); });
  EXPECT_EQ(host_.raw_crops, 63);  // every 20 ms while the counter is 2..13: 120 .. 1360 ms
  const auto& crops = host_.pack.VideoData;
  const int m = int(crops.size());
  ASSERT_EQ(m, 37);
  for (int i = 0; i < m; ++i) {
    const bool skipped = i > 2 && i < m - 2 && i % 2 == 1;
    EXPECT_EQ(crops[size_t(i)].jpeg.empty(), skipped) << i;
    EXPECT_EQ(crops[size_t(i)].img.data, nullptr) << i;
    // A skipped crop keeps the string over its empty text.
    pelko_utils::IntegrityParts parts;
    ASSERT_TRUE(pelko_utils::SplitIntegrityString(crops[size_t(i)].checksum, 5, &parts));
    if (skipped) {
      EXPECT_EQ(crops[size_t(i)].checksum,
                pelko_utils::KeyedIntegrityString(parts.key_index, "3.7.5", 0, "", ""));
    }
  }
}

TEST_F(ReflectionRun, RejectedConfigurationStartsNothing) {
  iface_->releaseReflection();  // never started: nothing happens
  EXPECT_TRUE(host_.Finishes().empty());
  EXPECT_TRUE(host_.Colours().empty());
  EXPECT_EQ(host_.Init(*iface_, "2 100 1 1 1 1 0 4"), -1);
  EXPECT_TRUE(iface_->started);
  EXPECT_EQ(iface_->last_state.load(), -1);
  EXPECT_FALSE(iface_->engine->IsRunning());
  auto frame = PatternFrame(120, 160);
  auto pts = Landmarks(40, 20, 120, 98);
  EXPECT_EQ(iface_->PushImgSequence(frame, pts), 0);
  EXPECT_TRUE(host_.Colours().empty());
  iface_->releaseReflection();
  EXPECT_EQ(host_.Finishes(), std::vector<int>{-1});
  ASSERT_EQ(host_.Colours().size(), 1u);  // white only
}

TEST_F(ReflectionRun, RejectedConfigurationAfterAFinishedRunWaits) {
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  driver_.Start();
  driver_.RunUntil([&] { return !host_.Finishes().empty(); });
  EXPECT_EQ(host_.Init(*iface_, "2 100 1 1 1 1 0"), -1);
  EXPECT_EQ(iface_->last_state.load(), -1);
  auto frame = PatternFrame(120, 160);
  auto pts = Landmarks(40, 20, 120, 98);
  EXPECT_EQ(iface_->PushImgSequence(frame, pts), 0);  // waits; no alignment over nothing
  EXPECT_EQ(iface_->engine->Get_LabelShowing(), 0);
  EXPECT_EQ(host_.Finishes(), std::vector<int>{0});
}

TEST_F(ReflectionRun, BadFramesGiveErrorsAndUnfitLandmarksAreSkipped) {
  zv_tinycv::Mat_<uint8_t, 3> empty;
  auto pts = Landmarks(40, 20, 120, 98);
  EXPECT_EQ(iface_->PushImgSequence(empty, pts), -2);  // never started
  ASSERT_EQ(host_.Init(*iface_, kConfig), 0);
  driver_.Start();
  EXPECT_EQ(iface_->PushImgSequence(empty, pts), -2);
  driver_.RunUntil([&] { return iface_->engine->getTriggerTimes() == 4; }, false);
  auto frame = PatternFrame(120, 160);
  auto few = Landmarks(40, 20, 120, 98, 60);
  // Landmarks that give no crop: the frame is skipped with 0, the only codes the
  // caller knows being 0, -1 and -2.
  EXPECT_EQ(iface_->PushImgSequence(frame, few), 0);
  std::vector<std::vector<int>> none;
  EXPECT_EQ(iface_->PushImgSequence(frame, none), 0);
  auto ragged = Landmarks(40, 20, 120, 98);
  ragged[3].clear();
  EXPECT_EQ(iface_->PushImgSequence(frame, ragged), 0);
  auto outside = Landmarks(4000, 3000, 5000, 4000);
  EXPECT_EQ(iface_->PushImgSequence(frame, outside), 0);
  EXPECT_EQ(iface_->engine->store().Get_RawCount(), 0u);
  EXPECT_TRUE(iface_->engine->Get_Landmarks().empty());
  EXPECT_EQ(iface_->engine->store().Get_CaptureTimeCount(), 0u);
  driver_.RunUntil([&] { return iface_->last_state.load() == 1; }, false);
  EXPECT_EQ(iface_->PushImgSequence(empty, pts), -2);
  driver_.RunUntil([&] { return driver_.Idle(); }, false);
  EXPECT_EQ(iface_->PushImgSequence(empty, pts), -2);
  EXPECT_TRUE(host_.Finishes().empty());
}

TEST_F(ReflectionRun, NullCallbacks) {
  EXPECT_EQ(iface_->initAG(kConfig, "3.7.5", &host_, FakeHost::Finish, nullptr, FakeHost::Paint,
                           nullptr, nullptr, nullptr),
            kReflectNoBrightnessCallback);
  EXPECT_FALSE(iface_->started);
  EXPECT_TRUE(host_.Colours().empty());
  // Only the brightness callback: the run plays to its end without a host to tell.
  ASSERT_EQ(iface_->initAG(kConfig, "3.7.5", &host_, nullptr, nullptr, nullptr, FakeHost::Brightness,
                           nullptr, nullptr),
            0);
  driver_.Start();
  driver_.RunUntil([&] { return driver_.results().size() > 0 && iface_->last_state.load() == 2; });
  EXPECT_EQ(driver_.results().back(), 0);
  iface_->releaseReflection();
  EXPECT_TRUE(host_.Finishes().empty());
  EXPECT_TRUE(host_.Colours().empty());
}

TEST(ReflectionEngine, InitReadsTheSequenceIntoTheStore) {
  flash_fixtures::Block blk;
  blk.colors = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
  blk.holds = {1, 2};
  blk.seconds = 1700000123;
  blk.micros = 456789;
  ZVFaceReflect engine;
  std::string json;
  int duration = 0;
  ASSERT_EQ(engine.Init(false, blk.Config(), json, duration, 0.5f), 0);
  // Ten entries of 100 ms, plus 250 and 100.
  EXPECT_EQ(duration, 1350);
  EXPECT_EQ(SS::config_timestamp_millisecond, 1700000123456);
  EXPECT_EQ(engine.Get_Config_begin(), 2);
  EXPECT_EQ(engine.Get_Config_end(), 7);
  EXPECT_EQ(engine.Get_Change_Point_List(), std::vector<int>{5});
  EXPECT_NEAR(engine.Get_TimeInterval(), 0.1, 1e-7);
  EXPECT_FLOAT_EQ(engine.app_brightness(), 0.5f);
  EXPECT_EQ(engine.sequence().colors.size(), 10u);
  // The integrity strings now carry the block's time stamp.
  std::string a, b = "bytes";
  SS::pipeline_version = "v";
  pelko_utils::IntegrityParts parts;
  ASSERT_TRUE(pelko_utils::SplitIntegrityString(engine.Checksum(a, b), 1, &parts));
  EXPECT_EQ(parts.timestamp, "1700000123456");
  EXPECT_EQ(engine.Init(false, "1 2 3", json, duration, 0.5f), -1);
  SS::config_timestamp_millisecond = 0;
}

TEST(ReflectionCallbacks, ColoursPackIntoArgb) {
  using zv_backend_face_reflect_liveness::ColorItem;
  struct Case {
    int r, g, b;
    float a;
    unsigned int argb;
  };
  const Case cases[] = {
      {0x11, 0x22, 0x33, 1.0f, 0xFF112233u},
      {300, 0, 0, 1.0f, 0xFF2C0000u},    // 300 keeps its low byte, 44
      {0, 0, 0, 0.5f, 0x7F000000u},      // 127.5 truncated to 127
      {0, 0, 0, 0.3f, 0x4C000000u},      // 76.5 truncated to 76
      {0, 0, 0, 0.95f, 0xF2000000u},
      {255, 256, -1, 0.0f, 0x00FF00FFu},  // 256 wraps to 0, -1 to 255
  };
  for (const auto& c : cases) {
    const ColorItem item(int16_t(c.r), int16_t(c.g), int16_t(c.b), c.a, 1.0f);
    EXPECT_EQ(PackArgb(item), c.argb) << c.r << " " << c.g << " " << c.b << " " << c.a;
  }
}

TEST(ReflectionCallbacks, ShimsUnpackAndForward) {
  ZVReflectionInterface iface;
  FakeHost host;
  iface.user = &host;
  EXPECT_EQ(screenChangeCB(&iface, 0x80FF2C01u, 0.5f), 0);  // no colour callback: nothing
  iface.colour = FakeHost::Paint;
  screenChangeCB(&iface, 0x80FF2C01u, 0.5f);
  ASSERT_EQ(host.Colours().size(), 1u);
  EXPECT_EQ(host.colours[0].a, 0x80);
  EXPECT_EQ(host.colours[0].r, 0xFF);
  EXPECT_EQ(host.colours[0].g, 0x2C);
  EXPECT_EQ(host.colours[0].b, 0x01);
  ZVDeviceInfo info{7.0f, 8.0f, 9.0f};
  cameraInfoFetchCB(&iface, info);
  EXPECT_FLOAT_EQ(info.iso, 7.0f);  // no fetch callback: unchanged
  iface.fetch_iso = FakeHost::FetchIso;
  cameraInfoFetchCB(&iface, info);
  EXPECT_FLOAT_EQ(info.iso, 400.0f);
  EXPECT_FLOAT_EQ(info.second, 1.0f);
  EXPECT_FLOAT_EQ(info.third, 2.0f);
  cameraChangeCB(&iface, 99, 123);
  EXPECT_TRUE(host.Isos().empty());
  iface.iso_changed = FakeHost::IsoChanged;
  cameraChangeCB(&iface, 99, 123);
  EXPECT_EQ(host.Isos(), std::vector<int>{123});
  reflectStateChangeCB(&iface, kReflectIsoProbe);
  EXPECT_EQ(iface.last_state.load(), 1);
}

}  // namespace

namespace {

// The default clock: a short sequence on real time plays through the probe.
TEST(ReflectionRealClock, ShortRunReachesTheEnd) {
  zv_reflection::SetFlashClock(nullptr);
  ZVReflectionInterface iface;
  FakeHost host;
  ASSERT_EQ(host.Init(iface, "0 5 0 0 0 0 0 0"), 0);  // seven colours of 5 ms
  for (int i = 0; i < 2000 && iface.last_state.load() != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(iface.last_state.load(), 2);
  const auto colours = host.Colours();
  // On a loaded machine the 35 ms of colours may pass before the first one is
  // painted; the restore colour always comes.
  ASSERT_GE(colours.size(), 1u);
  EXPECT_EQ(colours.back().a, 0x11);
  EXPECT_EQ(host.Isos(), (std::vector<int>{360, 400}));
  iface.releaseReflection();
  EXPECT_EQ(host.Finishes(), std::vector<int>{-1});
}

}  // namespace
