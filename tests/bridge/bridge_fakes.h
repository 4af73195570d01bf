// Scripted stand-ins for what the liveness controller talks to: a clock the test
// steps, a tracker that answers from a script, action and colour-flash checks
// that answer what the test tells them, a recorder, and an event log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/clock.h"
#include "bridge/events.h"
#include "bridge/stage_backends.h"
#include "bridge/tracker_api.h"
#include "bridge/video_recorder.h"

namespace bridge_test {

class ManualClock : public DQ::BridgeClock {
 public:
  int64_t WallMicros() override;
  bool SleepMs(int64_t ms, const std::atomic<bool>* cancel) override;
  void AdvanceMs(int64_t ms);
  // Number of sleeps now waiting.
  int Sleepers();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t nowUs_ = int64_t(1700000000) * 1000000;
  int sleepers_ = 0;
};

// One face as the tracker reports it: a well-placed, frontal, fully visible
// face whose eye-nose patch lies on the (bright) frame.
zv_tracked_face_t_liveness GoodFace();

struct TrackAnswer {
  int rc = 0;
  std::vector<zv_tracked_face_t_liveness> faces;
};

class FakeTracker : public DQ::TrackerApi {
 public:
  int createHandle(void** handle, const char*, const char*, IO*) override;
  int getParam(void* handle, TrackerParam* param) override;
  int setParam(void* handle, const TrackerParam* param) override;
  int track(void* handle, const zv_image_t* image, zv_tracked_face_t_liveness** faces, int* count) override;
  void releaseTrackedFaces(zv_tracked_face_t_liveness* faces) override;
  void destroyHandle(void* handle) override;
  const char* version() override { return ""; }

  // The answer of every following track call.
  void answer(TrackAnswer a);
  int liveArrays() const { return live_.load(); }
  TrackerParam lastSet;
  // Called at the start of every track call (outside the fake's lock).
  std::function<void()> onTrack;
  std::atomic<int> tracks{0};
  std::atomic<int> lastWidth{0}, lastHeight{0};
  int setCalls = 0;
  int createStatus = 0;
  int destroyed = 0;

 private:
  std::mutex mutex_;
  TrackAnswer answer_;
  std::atomic<int> live_{0};
  int handle_ = 0;
};

class FakePose : public DQ::PoseBackend {
 public:
  void setActionTypeArray(const std::vector<int>& types) override;
  PoseDetectData detect_liveness(zv_tinycv::Rect_<int>&, const std::vector<float>& shape, std::vector<float>&,
                                 zv_tinycv::Mat_<uint8_t, 3>&, float, float, float) override;
  void reset() override {
    ++resets;
    listDone = false;
  }
  void release() override { ++releases; }
  void bgr_to_yuvNV(const unsigned char*, int w, int h, unsigned char* out, int) override;

  // Results of the following detect calls, in order; when used up, a result
  // with current action `current`. Once a result with allActionsDone has been
  // handed over, later ones carry no images or frames until the next
  // setActionTypeArray or reset.
  std::deque<PoseDetectData> script;
  bool listDone = false;
  int current = 1;
  std::vector<std::vector<int>> actionLists;
  int detects = 0;
  size_t lastShapeSize = 0;
  int resets = 0;
  int releases = 0;
};

// Images and recorded frames of a passed last action: real JPEG bytes with
// integrity strings, five points each.
PoseDetectData ActionDone(int actionType);
// Recorded frames only / images only.
PoseDetectData RecordedFrames(int actionType, int frames);
PoseDetectData ImagesOnly(int actionType);

class FakeFlash : public DQ::FlashBackend {
 public:
  std::string getVersion() override { return "3.7.5"; }
  int initAG(const std::string& config, const std::string& version, void* user, ReflectFinishCallback finish,
             ReflectRawImageCallback raw, ReflectColourCallback colour, ReflectBrightnessCallback brightness,
             ReflectIsoChangedCallback isoChanged, ReflectFetchIsoCallback fetchIso) override;
  int PushImgSequence(zv_tinycv::Mat_<uint8_t, 3>& frame, std::vector<std::vector<int>>& landmarks) override;
  void releaseReflection() override;
  int64_t sequencePlayMs(const std::string& config) override;

  // Shared record of every interface the factory made.
  struct Record {
    std::mutex mutex;
    int made = 0;
    int inits = 0;
    int releases = 0;
    int pushes = 0;
    int initResult = 0;
    int pushResult = 0;
    int64_t playMs = 1400;  // of every configuration
    bool finishOnNextPush = false;  // the next push delivers a pack with finish(0)
    bool finishEveryPush = false;   // every push of a started run does
    std::string lastConfig;
    float brightness = -1.f;
    void* user = nullptr;
    ReflectColourCallback colour = nullptr;
    ReflectIsoChangedCallback iso = nullptr;
    ReflectFetchIsoCallback fetch = nullptr;
  };
  explicit FakeFlash(std::shared_ptr<Record> r) : rec_(std::move(r)) {}

 private:
  std::shared_ptr<Record> rec_;
  void* user_ = nullptr;
  ReflectFinishCallback finish_ = nullptr;
  bool started_ = false;
};

// A pack of two crops as a finished run delivers it.
void FillPack(ZVFullPack& pack);

class FakeRecorder : public DQ::VideoRecorder {
 public:
  struct Record {
    std::mutex mutex;
    std::vector<std::pair<int, int>> sizes;
    std::vector<size_t> frameBytes;
    int destroyed = 0;
  };
  FakeRecorder(std::shared_ptr<Record> r, int w, int h);
  void setFrameList(const std::vector<uint8_t>& frames) override;
  int initAVRecorder() override { return 0; }
  bool waitForEndOfStream(int64_t) override { return true; }
  std::string getVideoResult() override { return "AAAAAWdC"; }
  void stopAvRecorder() override {}
  void destroy() override;

 private:
  std::shared_ptr<Record> rec_;
};

struct Event {
  int32_t type;
  std::string payload;
  bool operator==(const Event& o) const { return type == o.type && payload == o.payload; }
};

class EventLog {
 public:
  EventLog();
  ~EventLog();
  std::vector<Event> take();
  std::vector<Event> all();
  // Called with every event after it is recorded, on the informing thread.
  std::function<void(const Event&)> onEvent;

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

std::string Tip(const char* code);

}  // namespace bridge_test
