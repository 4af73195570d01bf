#include "tools/pipeline_parts.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "bridge/clock.h"
#include "bridge/commands.h"
#include "bridge/events.h"
#include "bridge/face_detect.h"
#include "bridge/recorder/action_video.h"
#include "bridge/stage_backends.h"
#include "bridge/tracker_api.h"
#include "camera_frame.h"
#include "liveness/action/action_support.h"
#include "liveness/flash/flash_clock.h"
#include "simulated_user.h"
#include "tools/tracker_models.h"
#include "tracking/io.h"

namespace vistrel {
namespace pipeline {

namespace {

constexpr int64_t kFrameMs = 33;
constexpr int kMaxFrames = 900;  // 30 s of camera frames: a run that takes longer fails
const std::vector<int> kActions = {1, 2};
// A short colour sequence: two steps between colours, 100 ms per entry.
const char kColorData[] = "2 100 1 1 1 1 0 0";
const char kParams[] =
    R"({"actionType":[1,2],"detectSequence":[2,3],"actionTimeout":15000,)"
    R"("zvLightData":"{\"color_data\":\"2 100 1 1 1 1 0 0\"}"})";

// The one clock of a run: the controller's timeouts, the action check's time
// windows and the colour thread's timing all read it, and only the driver moves
// it. After every step the driver waits until the colour thread is asleep again
// (or no colour run plays), so frames and colours take turns the same way on
// every run.
class LockstepClock final : public DQ::BridgeClock, public zv_reflection::FlashClock {
 public:
  int64_t WallMicros() override {
    std::lock_guard<std::mutex> lock(m_);
    return nowUs_;
  }
  // The controller's delayed reset after a failed stage.
  bool SleepMs(int64_t ms, const std::atomic<bool>* cancel) override {
    std::unique_lock<std::mutex> lock(m_);
    const int64_t until = nowUs_ + ms * 1000;
    while (nowUs_ < until) {
      if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  }
  timeval Now() override {
    const int64_t us = WallMicros();
    timeval t;
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return t;
  }
  // The colour thread's sleeps.
  void SleepMs(int64_t ms) override {
    std::unique_lock<std::mutex> lock(m_);
    if (free_) return;
    const int64_t target = nowUs_ + ms * 1000;
    const auto it = targets_.insert(target);
    cv_.notify_all();
    cv_.wait(lock, [&] { return nowUs_ >= target || free_; });
    targets_.erase(it);
  }
  int64_t NowMs() { return WallMicros() / 1000; }

  // Steps the clock by ms between two settled states of the colour thread.
  void Advance(int64_t ms) {
    Settle();
    {
      std::lock_guard<std::mutex> lock(m_);
      nowUs_ += ms * 1000;
      cv_.notify_all();
    }
    Settle();
  }
  // While set, colour-thread sleeps return at once: a colour run being stopped
  // ends without the clock moving.
  void FreeSleeps(bool free) {
    std::lock_guard<std::mutex> lock(m_);
    free_ = free;
    cv_.notify_all();
  }
  // Whether no colour run is playing; set once by the pipeline.
  std::function<bool()> coloursIdle;

 private:
  void Settle() {
    std::unique_lock<std::mutex> lock(m_);
    // A colour thread that goes to sleep notifies; the short timeout covers a
    // thread that ends instead.
    while (!(!targets_.empty() && *targets_.rbegin() > nowUs_) && !(coloursIdle && coloursIdle()))
      cv_.wait_for(lock, std::chrono::milliseconds(1));
  }

  std::mutex m_;
  std::condition_variable cv_;
  int64_t nowUs_ = int64_t(1700000000) * 1000000;
  std::multiset<int64_t> targets_;
  bool free_ = false;
};

LockstepClock* g_clock = nullptr;
int64_t ActionClockMs() { return g_clock->NowMs(); }

// The colour runs that exist, so that the clock can ask whether one plays.
class LockstepFlash;
struct FlashRegistry {
  std::mutex mutex;
  std::set<LockstepFlash*> flashes;
};

// The colour flash the controller (and the flash part) plays: the real run
// interface, watched so that the clock knows whether a colour thread plays, and
// whose successful result is kept for the result part. The interface calls this
// object back, which hands every call on to the caller's callbacks.
class LockstepFlash final : public DQ::FlashBackend {
 public:
  LockstepFlash(LockstepClock* clock, FlashRegistry* registry, std::function<void(const ZVFullPack&)> onPack)
      : clock_(clock), registry_(registry), onPack_(std::move(onPack)), iface_(new ZVReflectionInterface()) {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    registry_->flashes.insert(this);
  }
  ~LockstepFlash() override {
    {
      std::lock_guard<std::mutex> lock(registry_->mutex);
      registry_->flashes.erase(this);
    }
    clock_->FreeSleeps(true);
    iface_.reset();
    clock_->FreeSleeps(false);
  }
  std::string getVersion() override { return iface_->getVersion(); }
  int initAG(const std::string& config, const std::string& version, void* user, ReflectFinishCallback finish,
             ReflectRawImageCallback raw, ReflectColourCallback colour, ReflectBrightnessCallback brightness,
             ReflectIsoChangedCallback isoChanged, ReflectFetchIsoCallback fetchIso) override {
    user_ = user;
    finish_ = finish, raw_ = raw, colour_ = colour, brightness_ = brightness, iso_ = isoChanged, fetch_ = fetchIso;
    const int rc = iface_->initAG(config, version, this, &LockstepFlash::Finished, raw ? &LockstepFlash::Raw : nullptr,
                                  colour ? &LockstepFlash::Colour : nullptr,
                                  brightness ? &LockstepFlash::Brightness : nullptr, isoChanged ? &LockstepFlash::Iso : nullptr,
                                  fetchIso ? &LockstepFlash::Fetch : nullptr);
    if (rc == 0) active_.store(true, std::memory_order_release);
    return rc;
  }
  int PushImgSequence(zv_tinycv::Mat_<uint8_t, 3>& frame, std::vector<std::vector<int>>& landmarks) override {
    return iface_->PushImgSequence(frame, landmarks);
  }
  void releaseReflection() override {
    clock_->FreeSleeps(true);
    iface_->releaseReflection();
    active_.store(false, std::memory_order_release);
    clock_->FreeSleeps(false);
  }
  bool playing() const {
    return active_.load(std::memory_order_acquire) && iface_->last_state.load() != kReflectFinished;
  }

 private:
  static LockstepFlash* Of(void* self) { return static_cast<LockstepFlash*>(self); }
  static void Finished(void* self, int result, ZVFullPack& pack) {
    LockstepFlash* f = Of(self);
    if (result == 0 && f->onPack_) f->onPack_(pack);
    if (f->finish_ != nullptr) f->finish_(f->user_, result, pack);
  }
  static void Raw(void* self, ZVRawImgData& crop) { Of(self)->raw_(Of(self)->user_, crop); }
  static void Colour(void* self, unsigned char a, unsigned char r, unsigned char g, unsigned char b, float screen) {
    Of(self)->colour_(Of(self)->user_, a, r, g, b, screen);
  }
  static void Brightness(void* self, float& brightness) { Of(self)->brightness_(Of(self)->user_, brightness); }
  static void Iso(void* self, int iso) { Of(self)->iso_(Of(self)->user_, iso); }
  static void Fetch(void* self, float& a, float& b, float& c) { Of(self)->fetch_(Of(self)->user_, a, b, c); }

  LockstepClock* clock_;
  FlashRegistry* registry_;
  std::function<void(const ZVFullPack&)> onPack_;
  std::unique_ptr<ZVReflectionInterface> iface_;
  void* user_ = nullptr;
  ReflectFinishCallback finish_ = nullptr;
  ReflectRawImageCallback raw_ = nullptr;
  ReflectColourCallback colour_ = nullptr;
  ReflectBrightnessCallback brightness_ = nullptr;
  ReflectIsoChangedCallback iso_ = nullptr;
  ReflectFetchIsoCallback fetch_ = nullptr;
  std::atomic<bool> active_{false};
};

// What the tracker answered for one frame, with the frame.
struct TrackRecord {
  std::vector<uint8_t> bgr;
  int width = 0, height = 0;
  int rc = -1;
  int count = 0;
  zv_tracked_face_t_liveness face{};
};

// The real tracker, keeping every frame and answer while recording.
class RecordingTracker final : public DQ::TrackerApi {
 public:
  explicit RecordingTracker(DQ::TrackerApi* real) : real_(real) {}
  int createHandle(void** h, const char* dir, const char* config, IO* reader) override {
    return real_->createHandle(h, dir, config, reader);
  }
  int getParam(void* h, TrackerParam* p) override { return real_->getParam(h, p); }
  int setParam(void* h, const TrackerParam* p) override { return real_->setParam(h, p); }
  int track(void* h, const zv_image_t* image, zv_tracked_face_t_liveness** faces, int* count) override {
    const int rc = real_->track(h, image, faces, count);
    if (recording) {
      TrackRecord r;
      const auto* px = static_cast<const uint8_t*>(image->data);
      r.bgr.assign(px, px + size_t(image->width) * image->height * 3);
      r.width = image->width, r.height = image->height;
      r.rc = rc;
      r.count = *count;
      if (rc == 0 && *faces != nullptr && *count > 0) r.face = (*faces)[0];
      records.push_back(std::move(r));
    }
    return rc;
  }
  void releaseTrackedFaces(zv_tracked_face_t_liveness* faces) override { real_->releaseTrackedFaces(faces); }
  void destroyHandle(void* h) override { real_->destroyHandle(h); }
  const char* version() override { return real_->version(); }

  bool recording = false;
  std::vector<TrackRecord> records;

 private:
  DQ::TrackerApi* real_;
};

// The real action check, keeping the result images of the run.
class RecordingPose final : public DQ::PoseBackend {
 public:
  explicit RecordingPose(DQ::PoseBackend* real) : real_(real) {}
  void setActionTypeArray(const std::vector<int>& types) override { real_->setActionTypeArray(types); }
  PoseDetectData detect_liveness(zv_tinycv::Rect_<int>& rect, const std::vector<float>& shape,
                                 std::vector<float>& visibility, zv_tinycv::Mat_<uint8_t, 3>& image, float pitch,
                                 float yaw, float roll) override {
    PoseDetectData d = real_->detect_liveness(rect, shape, visibility, image, pitch, yaw, roll);
    if (recording && !d.bestImage.jpeg.empty() && !d.mouthImage.jpeg.empty() && !d.eyeImage.jpeg.empty()) {
      live = DQ::PackSerializer::imageInfo(d.bestImage);
      mouth = DQ::PackSerializer::imageInfo(d.mouthImage);
      eye = DQ::PackSerializer::imageInfo(d.eyeImage);
    }
    return d;
  }
  void reset() override { real_->reset(); }
  void release() override { real_->release(); }
  void bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag) override {
    real_->bgr_to_yuvNV(bgr, w, h, out, flag);
  }
  DQ::PoseBackend* real() const { return real_; }

  bool recording = false;
  DQ::ZVImageInfo live, mouth, eye;

 private:
  DQ::PoseBackend* real_;
};

// The H.264 recorder, keeping the frames of the run's video.
class RecordingVideo final : public DQ::VideoRecorder {
 public:
  RecordingVideo(std::unique_ptr<DQ::VideoRecorder> real, std::vector<uint8_t>* keep) : real_(std::move(real)), keep_(keep) {}
  void setFrameList(const std::vector<uint8_t>& frames) override {
    if (keep_ != nullptr) *keep_ = frames;
    real_->setFrameList(frames);
  }
  int initAVRecorder() override { return real_->initAVRecorder(); }
  bool waitForEndOfStream(int64_t ms) override { return real_->waitForEndOfStream(ms); }
  std::string getVideoResult() override { return real_->getVideoResult(); }
  void stopAvRecorder() override { real_->stopAvRecorder(); }
  void destroy() override { real_->destroy(); }

 private:
  std::unique_ptr<DQ::VideoRecorder> real_;
  std::vector<uint8_t>* keep_;
};

bool SameFace(const synth::CameraFace& a, const synth::CameraFace& b) {
  const synth::FaceParams &p = a.params, &q = b.params;
  if (a.present != b.present) return false;
  if (!a.present) return true;
  return p.cx == q.cx && p.cy == q.cy && p.width == q.width && p.height == q.height &&
         p.leftEyeOpen == q.leftEyeOpen && p.rightEyeOpen == q.rightEyeOpen && p.mouthOpen == q.mouthOpen &&
         p.yaw == q.yaw && p.pitch == q.pitch && p.roll == q.roll && p.faceGray == q.faceGray &&
         a.tintStrength == b.tintStrength && std::equal(a.tint, a.tint + 3, b.tint);
}

enum class Stage { kPlacing, kAction, kFlash };

// The frame points as the controller hands them to the colour flash.
std::vector<std::vector<int>> FlashPoints(const DQ::FaceModel& model) {
  std::vector<std::vector<int>> points;
  points.reserve(model.landmarks.size());
  for (const auto& p : model.landmarks) points.push_back({static_cast<int>(p.first), static_cast<int>(p.second)});
  return points;
}

void NoColour(void*, uint8_t, uint8_t, uint8_t, uint8_t, float) {}
void NoIso(void*, int) {}
void AppBrightness(void*, float& b) { b = 0.75f; }
void NoFetch(void*, float& a, float& b, float& c) { a = b = c = 0.f; }
void NoFinish(void*, int, ZVFullPack&) {}

}  // namespace

struct Pipeline::State {
  LockstepClock clock;
  std::string tempDir, modelDir;
  std::unique_ptr<RecordingTracker> tracker;
  std::unique_ptr<RecordingPose> pose;
  std::unique_ptr<DqZvFaceTrackerManager> runWrapper, partWrapper;
  std::shared_ptr<DQ::FaceDetect> controller, intakeController;

  FlashRegistry flashes;

  struct Event {
    int32_t type;
    std::string payload;
    int64_t ms;
  };
  std::mutex eventMutex;
  std::vector<Event> events;

  // The run's camera frames, rendered once: a later run whose user shows the
  // same face reuses them, so a run costs the module's work alone.
  struct Frame {
    synth::CameraFace face;
    std::vector<uint8_t> nv21;
  };
  std::vector<Frame> frames;
  int rerendered = 0;
  int lastRunFrames = 0;
  std::string lastResult;
  std::vector<Stage> stages;       // per frame of the recorded run
  std::vector<int> trackIndex;     // its tracker record, or -1
  std::vector<int> tracked, action, flash;  // record indexes per part
  std::vector<uint8_t> videoFrames;
  int videoWidth = 0, videoHeight = 0;
  std::unique_ptr<DQ::ReflectColorData> colour;
  std::unique_ptr<DQ::ReflectColorData> partColour;
  int eventsInRun = 0;

  std::map<std::string, int> position;
  std::string lastPart;
  std::unique_ptr<LockstepFlash> partFlash;
  std::vector<uint8_t> partVideo;

  ~State() {
    if (controller) controller->release();
    controller.reset();
    if (intakeController) intakeController->release();
    intakeController.reset();
    partFlash.reset();
    if (runWrapper) runWrapper->destroy();
    if (partWrapper) partWrapper->destroy();
    DQ::SetFlashBackendFactory(nullptr);
    DQ::SetPoseBackendSource(nullptr);
    DQ::SetVideoRecorderFactory(nullptr);
    DQ::SetTrackerApi(nullptr);
    DQ::SetBridgeClock(nullptr);
    zv_reflection::SetFlashClock(nullptr);
    pelko::setWallClockForTesting(nullptr);
    FaceTipsCallback::setSink(nullptr);
    g_clock = nullptr;
    if (!tempDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tempDir, ec);
    }
  }

  std::unique_ptr<LockstepFlash> NewFlash(std::function<void(const ZVFullPack&)> onPack) {
    return std::unique_ptr<LockstepFlash>(new LockstepFlash(&clock, &flashes, std::move(onPack)));
  }
  bool ColoursIdle() {
    std::lock_guard<std::mutex> lock(flashes.mutex);
    for (LockstepFlash* f : flashes.flashes)
      if (f->playing()) return false;
    return true;
  }

  std::vector<Event> TakeEvents() {
    std::lock_guard<std::mutex> lock(eventMutex);
    std::vector<Event> out;
    out.swap(events);
    return out;
  }

  // One verification through the controller with a new simulated user.
  bool Drive(bool record) {
    TakeEvents();
    controller->setTrackerParam(kParams);
    synth::SimulatedUser user;
    const int64_t t0 = clock.NowMs();
    bool actionDone = false;
    bool done = false;
    int i = 0;
    eventsInRun = 0;
    for (; i < kMaxFrames; ++i) {
      for (const Event& e : TakeEvents()) {
        eventsInRun += 1;
        user.onEvent(e.type, e.payload, double(e.ms - t0));
        if (e.type == CB_ACTION_DONE) actionDone = true;
        if (e.type == CB_RESULT) {
          lastResult = e.payload;
          done = true;
        }
      }
      if (done) break;
      const synth::CameraFace face = user.face(double(clock.NowMs() - t0));
      if (size_t(i) >= frames.size()) frames.emplace_back();
      Frame& f = frames[size_t(i)];
      if (f.nv21.empty() || !SameFace(f.face, face)) {
        if (!f.nv21.empty()) rerendered += 1;
        f.face = face;
        f.nv21.resize(synth::kCameraFrameBytes);
        synth::renderCameraFrame(face, f.nv21.data());
      }
      const DQ::DetectState st = controller->state();
      const size_t before = tracker->records.size();
      controller->detect(f.nv21.data(), f.nv21.size(), synth::kCameraCols, synth::kCameraRows);
      for (int k = 0; k < 3; ++k) controller->waitIdle();
      if (record) {
        stages.push_back(st == DQ::Detect ? (actionDone ? Stage::kFlash : Stage::kAction) : Stage::kPlacing);
        trackIndex.push_back(tracker->records.size() > before ? int(before) : -1);
      }
      clock.Advance(kFrameMs);
    }
    lastRunFrames = i;
    return done;
  }

  const TrackRecord& Record(const std::vector<int>& list, int at) { return tracker->records[size_t(list[size_t(at)])]; }

  bool Intake(int at) {
    const Frame& f = frames[size_t(at)];
    const int r = intakeController->preprocessingFrame(f.nv21.data(), f.nv21.size(), synth::kCameraCols,
                                                        synth::kCameraRows, 7, 0);
    for (int k = 0; k < 2; ++k) intakeController->waitIdle();
    return r == DQ::kFrameQueued;
  }

  // What the controller's worker does with a frame before its stage sees it.
  bool Tracking(TrackRecord& r) {
    zv_image_t image{};
    image.data = r.bgr.data();
    image.width = r.width;
    image.height = r.height;
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = 0;
    const int rc = partWrapper->track(image, &faces, &count);
    std::unique_ptr<DQ::FaceModel> model;
    if (rc != 0 || faces == nullptr || count < 1) {
      model.reset(new DQ::FaceModel());
    } else {
      model.reset(new DQ::FaceModel(faces[0], 0.0f));
      model->faceCount = count;
      DQ::checkTrackedFace(*model, r.bgr.data(), r.width, r.height, DQ::FaceLimits());
    }
    if (rc == 0 && faces != nullptr) partWrapper->releaseTrackedFaces(faces);
    return rc == 0;
  }

  // One frame of the action stage, handled as the controller handles it.
  bool ActionCheck(int at) {
    DQ::PoseBackend* real = pose->real();
    if (at == 0) real->setActionTypeArray(kActions);
    TrackRecord& r = tracker->records[size_t(action[size_t(at)])];
    DQ::FaceModel model(r.face, 0.0f);
    model.faceCount = 1;
    // The controller hands the action check only faces that pass its checks; a face
    // out of place ends that frame in a tip, as it does here.
    if (DQ::checkTrackedFace(model, r.bgr.data(), r.width, r.height, DQ::FaceLimits()) != 0) {
      clock.Advance(kFrameMs);
      return true;
    }
    zv_tinycv::Mat_<uint8_t, 3> mat(r.height, r.width, r.bgr.data());
    zv_tinycv::Rect_<int> rect(model.faceRect.x, model.faceRect.y, model.faceRect.width, model.faceRect.height);
    PoseDetectData d = real->detect_liveness(rect, model.shape, model.visibility, mat, float(model.pitch),
                                             float(model.yaw), float(model.roll));
    if (!d.bestImage.jpeg.empty() && !d.mouthImage.jpeg.empty() && !d.eyeImage.jpeg.empty()) {
      DQ::ZVImageInfo images[3] = {DQ::PackSerializer::imageInfo(d.bestImage),
                                   DQ::PackSerializer::imageInfo(d.mouthImage),
                                   DQ::PackSerializer::imageInfo(d.eyeImage)};
      (void)images;
    }
    if (!d.recordedFrames.empty()) {
      partVideo.clear();
      for (const zv_tinycv::BgrMat& f : d.recordedFrames) {
        if (f.data == nullptr || f.rows <= 0 || f.cols <= 0) continue;
        const size_t n = size_t(f.rows) * f.cols * 3 / 2;
        const size_t from = partVideo.size();
        partVideo.resize(from + n);
        real->bgr_to_yuvNV(f.data, f.cols, f.rows, partVideo.data() + from, 1);
      }
    }
    clock.Advance(kFrameMs);
    // Every code of the check is a frame handled: the controller goes on whatever it
    // is (a shaken head, -5, only restarts the action).
    return true;
  }

  // One frame of the colour flash; the first frame starts a run, as the last
  // frame of the action stage does in the controller.
  bool FlashCheck(int at) {
    if (at == 0) {
      if (!partFlash) {
        partFlash = NewFlash([this](const ZVFullPack& pack) { partColour = DQ::PackSerializer::reflectColorData(pack); });
      }
      partFlash->releaseReflection();
      partColour.reset();
      const int rc = partFlash->initAG(kColorData, partFlash->getVersion(), nullptr, &NoFinish, nullptr, &NoColour,
                                       &AppBrightness, &NoIso, &NoFetch);
      if (rc != 0) return false;
      clock.Advance(kFrameMs);
    }
    TrackRecord& r = tracker->records[size_t(flash[size_t(at)])];
    DQ::FaceModel model(r.face, 0.0f);
    std::vector<std::vector<int>> points = FlashPoints(model);
    zv_tinycv::Mat_<uint8_t, 3> mat(r.height, r.width, r.bgr.data());
    const int rc = partFlash->PushImgSequence(mat, points);
    clock.Advance(kFrameMs);
    return rc == 0;
  }

  // The controller's final state: the video to its end, the result JSON.
  bool ResultAssembly() {
    std::unique_ptr<DQ::VideoRecorder> recorder = DQ::MakeActionVideoRecorder(videoWidth, videoHeight);
    recorder->setFrameList(videoFrames);
    recorder->initAVRecorder();
    recorder->waitForEndOfStream(DQ::kVideoWaitMs);
    DQ::ZvReflectData data;
    data.color_data = kColorData;
    data.live_image = pose->live;
    data.eye_image = pose->eye;
    data.mouth_image = pose->mouth;
    data.action_video = recorder->getVideoResult();
    recorder->stopAvRecorder();
    recorder->destroy();
    if (colour) data.reflect_data.reset(new DQ::ReflectColorData(*colour));
    const std::string text = DQ::DumpJson(data.to_json());
    return !data.action_video.empty() && text.size() > 2;
  }
};

Pipeline::Pipeline() : s_(new State) {}
Pipeline::~Pipeline() = default;

const std::vector<std::string>& Pipeline::Parts() {
  static const std::vector<std::string> parts = {"verification", "intake",      "tracking",
                                                 "action_check", "flash_check", "result_assembly"};
  return parts;
}

bool Pipeline::Init(std::string* error) {
  State& s = *s_;
  char dir[] = "/tmp/vistrel_pipeline_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    *error = "cannot make a temporary folder";
    return false;
  }
  s.tempDir = dir;
  s.modelDir = s.tempDir + "/face-tracker-v003";
  trackermodels::FitReport report;
  if (!trackermodels::WriteTrackerModelFolder(s.modelDir, trackermodels::FolderSize::kRealistic,
                                              tracking::ModelDescriptionKey(), &report, error))
    return false;

  g_clock = &s.clock;
  s.clock.coloursIdle = [&s] { return s.ColoursIdle(); };
  DQ::SetBridgeClock(&s.clock);
  zv_reflection::SetFlashClock(&s.clock);
  pelko::setWallClockForTesting(&ActionClockMs);
  FaceTipsCallback::setSink([&s](int32_t type, const std::string& payload) {
    const int64_t ms = s.clock.NowMs();
    std::lock_guard<std::mutex> lock(s.eventMutex);
    s.events.push_back({type, payload, ms});
  });

  DQ::BindRealTracker();
  s.tracker.reset(new RecordingTracker(DQ::CurrentTrackerApi()));
  DQ::SetTrackerApi(s.tracker.get());
  s.pose.reset(new RecordingPose(DQ::AcquirePoseBackend()));
  DQ::SetPoseBackendSource([&s] { return s.pose.get(); });
  DQ::SetFlashBackendFactory([&s]() -> std::unique_ptr<DQ::FlashBackend> {
    return s.NewFlash([&s](const ZVFullPack& pack) {
      if (s.tracker->recording) s.colour = DQ::PackSerializer::reflectColorData(pack);
    });
  });
  DQ::SetVideoRecorderFactory([&s](int w, int h) -> std::unique_ptr<DQ::VideoRecorder> {
    if (s.tracker->recording) s.videoWidth = w, s.videoHeight = h;
    return std::unique_ptr<DQ::VideoRecorder>(new RecordingVideo(DQ::MakeActionVideoRecorder(w, h),
                                                                 s.tracker->recording ? &s.videoFrames : nullptr));
  });

  IO::Builder builder;
  builder.set_type(0);
  std::unique_ptr<IO> reader = builder.build();
  s.runWrapper.reset(new DqZvFaceTrackerManager(s.tracker.get()));
  s.partWrapper.reset(new DqZvFaceTrackerManager(s.tracker.get()));
  for (DqZvFaceTrackerManager* w : {s.runWrapper.get(), s.partWrapper.get()}) {
    const int rc = w->initZvTracker(s.modelDir.c_str(), DQ::kModelConfig, reader.get());
    if (rc != 0) {
      *error = "the tracker cannot load " + s.modelDir + " (status " + std::to_string(rc) + ")";
      return false;
    }
  }
  // The tracker has read every model file: the folder goes now, whatever way
  // the program ends.
  std::error_code ec;
  std::filesystem::remove_all(s.tempDir, ec);
  s.tempDir.clear();
  s.partWrapper->setParam(6);  // as the controller sets its tracker up
  s.controller = std::make_shared<DQ::FaceDetect>();
  s.controller->setZvFaceTracker(s.runWrapper.get());
  s.intakeController = std::make_shared<DQ::FaceDetect>();

  // The first run starts on a tracker that has seen nothing; every later run on
  // the tracker as the run before left it. The second run is the one kept, as
  // every later one repeats it.
  if (!s.Drive(false)) {
    *error = "the first verification did not pass: " + Summary();
    return false;
  }
  s.rerendered = 0;
  s.tracker->recording = s.pose->recording = true;
  const bool passed = s.Drive(true);
  s.tracker->recording = s.pose->recording = false;
  s.rerendered = 0;  // from here: frames that later runs draw differently
  if (!passed || !s.colour || s.videoFrames.empty() || s.pose->live.image.empty()) {
    *error = "the recorded verification did not pass: " + Summary();
    return false;
  }
  for (size_t i = 0; i < s.stages.size(); ++i) {
    const int r = s.trackIndex[i];
    if (r < 0) continue;
    if (s.stages[i] != Stage::kPlacing) s.tracked.push_back(r);
    if (s.stages[i] == Stage::kAction) s.action.push_back(r);
    if (s.stages[i] == Stage::kFlash) s.flash.push_back(r);
  }
  // The tracking part's tracker follows the user in as the run's did, so that its
  // pass over the tracked frames starts on a face it tracks already.
  for (size_t i = 0; i < s.stages.size() && s.stages[i] == Stage::kPlacing; ++i) {
    if (s.trackIndex[i] >= 0) s.Tracking(s.tracker->records[size_t(s.trackIndex[i])]);
  }
  // The frames of the placing stage are not replayed: only the intake reads them.
  for (size_t i = 0; i < s.stages.size(); ++i) {
    if (s.stages[i] == Stage::kPlacing && s.trackIndex[i] >= 0) {
      std::vector<uint8_t>().swap(s.tracker->records[size_t(s.trackIndex[i])].bgr);
    }
  }
  if (s.action.empty() || s.flash.empty()) {
    *error = "the recorded verification has no action or no flash frames: " + Summary();
    return false;
  }
  return true;
}

int Pipeline::CycleCalls(const std::string& part) const {
  const State& s = *s_;
  if (part == "intake") return int(s.stages.size());
  if (part == "tracking") return int(s.tracked.size());
  if (part == "action_check") return int(s.action.size());
  if (part == "flash_check") return int(s.flash.size());
  return 1;
}

int Pipeline::CycleFrames(const std::string& part) const {
  if (part == "verification" || part == "result_assembly") return int(s_->stages.size());
  return CycleCalls(part);
}

bool Pipeline::Run(const std::string& part) {
  State& s = *s_;
  // A part entered anew starts from its first frame.
  if (part != s.lastPart) s.position[part] = 0;
  s.lastPart = part;
  int& at = s.position[part];
  const int n = CycleCalls(part);
  const int k = at;
  at = (at + 1) % n;
  if (part == "verification") return s.Drive(false);
  if (part == "intake") return s.Intake(k);
  if (part == "tracking") return s.Tracking(s.tracker->records[size_t(s.tracked[size_t(k)])]);
  if (part == "action_check") return s.ActionCheck(k);
  if (part == "flash_check") return s.FlashCheck(k);
  if (part == "result_assembly") return s.ResultAssembly();
  return false;
}

std::string Pipeline::Summary() const {
  const State& s = *s_;
  int counts[3] = {0, 0, 0};
  for (Stage st : s.stages) counts[int(st)] += 1;
  std::ostringstream o;
  o << s.stages.size() << " frames (placing " << counts[0] << ", action " << counts[1] << ", flash " << counts[2]
    << "), " << s.eventsInRun << " events, result " << s.lastResult.size() << " bytes, video "
    << s.videoFrames.size() / synth::kCameraFrameBytes << " frames, last run " << s.lastRunFrames << " frames"
    << ", later runs drew " << s.rerendered << " frames anew";
  return o.str();
}

}  // namespace pipeline
}  // namespace vistrel
