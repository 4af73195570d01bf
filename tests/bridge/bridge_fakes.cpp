/*
 * Test doubles for the bridge, built on shared records that tests inspect. ManualClock moves only
 * when AdvanceMs is called; sleeping threads recheck it every 5 ms of real time and can be
 * cancelled. FakeTracker and FakePose replay scripted answers and count calls. FakeFlash,
 * FakeRecorder and EventLog write what they receive into state shared with the test. The free
 * helpers build a valid face, pose results and a filled pack for those answers.
 */
#include "bridge_fakes.h"

#include <chrono>
#include <cstring>

#include "imaging/jpeg.h"
#include "liveness/action/pose_utils.h"

namespace bridge_test {

int64_t ManualClock::WallMicros() {
  std::lock_guard<std::mutex> lock(mutex_);
  return nowUs_;
}

// The target is fixed on entry, so time advanced later counts toward it. For example, with nowUs_
// at 1000, SleepMs(3) waits for 4000: AdvanceMs(2) leaves it waiting and AdvanceMs(1) releases it
// with true. The 5 ms timed wait lets a cancel flag that was set without any notify be seen; a
// cancelled sleep returns false. An ms of 0 returns true at once.
bool ManualClock::SleepMs(int64_t ms, const std::atomic<bool>* cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int64_t until = nowUs_ + ms * 1000;
  // Counted under the lock, so a test can poll Sleepers() to learn that a thread is parked before
  // it advances the clock.
  ++sleepers_;
  cv_.notify_all();
  bool done = true;
  while (nowUs_ < until) {
    if (cancel != nullptr && cancel->load()) {
      done = false;
      break;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(5));
  }
  --sleepers_;
  return done;
}

void ManualClock::AdvanceMs(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  nowUs_ += ms * 1000;
  cv_.notify_all();
}

int ManualClock::Sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

// All 130 points get confidence 1 and sit on a 10-wide grid starting at (240, 300); points 124 and
// 125 are then moved to serve as the eyes.
zv_tracked_face_t_liveness GoodFace() {
  zv_tracked_face_t_liveness f{};
  f.point_count = 130;
  for (int i = 0; i < 130; ++i) {
    f.points[i][0] = 240.f + static_cast<float>(i % 10);
    f.points[i][1] = 300.f + static_cast<float>(i / 10);
    f.point_values[i] = 1.0f;
  }
  f.points[124][0] = 200.f;  // eyes 80 pixels apart
  f.points[124][1] = 250.f;
  f.points[125][0] = 280.f;
  f.points[125][1] = 250.f;
  f.rect = zv_rect_t{100, 150, 280, 300};  // area ratio 0.34, inside the placing box
  return f;
}

int FakeTracker::createHandle(void** handle, const char*, const char*, IO*) {
  // On failure the handle is left untouched.
  if (createStatus != 0) return createStatus;
  *handle = &handle_;
  return 0;
}

int FakeTracker::getParam(void* handle, TrackerParam* param) {
  if (handle == nullptr) return -99;
  *param = DQ::DefaultTrackerParam();
  return 0;
}

int FakeTracker::setParam(void* handle, const TrackerParam* param) {
  if (handle == nullptr) return -99;
  std::lock_guard<std::mutex> lock(mutex_);
  lastSet = *param;
  ++setCalls;
  return 0;
}

int FakeTracker::track(void* handle, const zv_image_t* image, zv_tracked_face_t_liveness** faces, int* count) {
  if (handle == nullptr) return -99;
  // Refused images return before anything is counted, so tracks and lastWidth reflect only
  // accepted frames.
  if (image == nullptr || image->data == nullptr || image->format > 1) return -110;
  ++tracks;
  lastWidth = image->width;
  lastHeight = image->height;
  // The hook runs before mutex_ is taken, so it can call answer() without deadlocking on the
  // non-recursive mutex.
  if (onTrack) onTrack();
  std::lock_guard<std::mutex> lock(mutex_);
  if (answer_.rc != 0) return answer_.rc;
  *count = static_cast<int>(answer_.faces.size());
  *faces = new zv_tracked_face_t_liveness[answer_.faces.size() + 1];
  for (size_t i = 0; i < answer_.faces.size(); ++i) (*faces)[i] = answer_.faces[i];
  ++live_;
  return 0;
}

void FakeTracker::releaseTrackedFaces(zv_tracked_face_t_liveness* faces) {
  if (faces == nullptr) return;
  delete[] faces;
  --live_;
}

void FakeTracker::destroyHandle(void*) { ++destroyed; }

void FakeTracker::answer(TrackAnswer a) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(a);
}

void FakePose::setActionTypeArray(const std::vector<int>& types) {
  // Every list is kept in order, and resetting listDone lets the next done result through.
  actionLists.push_back(types);
  listDone = false;
}

PoseDetectData FakePose::detect_liveness(zv_tinycv::Rect_<int>&, const std::vector<float>& shape,
                                         std::vector<float>&, zv_tinycv::Mat_<uint8_t, 3>&, float, float, float) {
  ++detects;
  lastShapeSize = shape.size();
  // With no script left, only the last action type is repeated.
  if (script.empty()) {
    PoseDetectData d;
    d.currentActionType = current;
    return d;
  }
  PoseDetectData d = std::move(script.front());
  script.pop_front();
  current = d.currentActionType;
  // The result that first carries allActionsDone passes intact, because listDone is set only after
  // this check.
  if (listDone) {
    // As the action check: after the last action nothing more is handed over
    // until the list is set again or the check is reset.
    d.bestImage = ZVActionImage();
    d.mouthImage = ZVActionImage();
    d.eyeImage = ZVActionImage();
    d.recordedFrames.clear();
    d.allActionsDone = false;
  }
  if (d.allActionsDone) listDone = true;
  return d;
}

void FakePose::bgr_to_yuvNV(const unsigned char*, int w, int h, unsigned char* out, int) {
  // NV layout is w*h luma bytes plus half as many chroma bytes; 8 x 6 gives 72 bytes, all 0x5A.
  std::memset(out, 0x5A, static_cast<size_t>(w) * h * 3 / 2);
}

namespace {

ZVActionImage MakeImage(int size, uint8_t shade) {
  ZVActionImage img;
  // A solid colour image encoded as JPEG. Its checksum is taken over the JPEG bytes, and the ten
  // point values run from 10.5 to 30.75 in steps of 2.25.
  zv_tinycv::Mat_<uint8_t, 3> m(size, size, zv_tinycv::Scalar_<double>(shade, shade / 2, 255 - shade, 0));
  zv_tinycv::toJpegBytes(m, 95, &img.jpeg);
  PoseUtils utils;
  img.checksum = utils.checksum(std::string(img.jpeg.begin(), img.jpeg.end()));
  for (int i = 0; i < 10; ++i) img.fivePoints.push_back(10.5f + 2.25f * static_cast<float>(i));
  return img;
}

}  // namespace

PoseDetectData ImagesOnly(int actionType) {
  PoseDetectData d;
  d.currentActionType = actionType;
  d.resultCode = 1;
  d.bestImage = MakeImage(16, 200);
  d.mouthImage = MakeImage(8, 100);
  d.eyeImage = MakeImage(8, 50);
  return d;
}

PoseDetectData RecordedFrames(int actionType, int frames) {
  PoseDetectData d;
  d.currentActionType = actionType;
  d.resultCode = 1;
  // Frame i is filled with the value i, so tests can tell the frames apart and check their order.
  for (int i = 0; i < frames; ++i) d.recordedFrames.emplace_back(8, 6, zv_tinycv::Scalar_<double>(i, i, i, 0));
  return d;
}

PoseDetectData ActionDone(int actionType) {
  // Combines images, the done flag and three recorded frames in one result.
  PoseDetectData d = ImagesOnly(actionType);
  d.allActionsDone = true;
  d.recordedFrames = RecordedFrames(actionType, 3).recordedFrames;
  return d;
}

int FakeFlash::initAG(const std::string& config, const std::string&, void* user, ReflectFinishCallback finish,
                      ReflectRawImageCallback, ReflectColourCallback colour, ReflectBrightnessCallback brightness,
                      ReflectIsoChangedCallback isoChanged, ReflectFetchIsoCallback fetchIso) {
  std::lock_guard<std::mutex> lock(rec_->mutex);
  ++rec_->inits;
  rec_->lastConfig = config;
  user_ = user;
  finish_ = finish;
  started_ = true;
  rec_->user = user;
  rec_->colour = colour;
  rec_->iso = isoChanged;
  rec_->fetch = fetchIso;
  // The brightness callback is called once, starting from -1, and whatever it leaves is stored for
  // the test.
  float b = -1.f;
  brightness(user, b);
  rec_->brightness = b;
  return rec_->initResult;
}

int FakeFlash::PushImgSequence(zv_tinycv::Mat_<uint8_t, 3>&, std::vector<std::vector<int>>&) {
  bool deliver;
  int r;
  {
    std::lock_guard<std::mutex> lock(rec_->mutex);
    ++rec_->pushes;
    // finishOnNextPush fires once and is cleared; finishEveryPush fires only between init and
    // release.
    deliver = rec_->finishOnNextPush || (rec_->finishEveryPush && started_);
    rec_->finishOnNextPush = false;
    r = rec_->pushResult;
  }
  // The callback runs outside rec_->mutex, so it may reach back into the fake.
  if (deliver && finish_ != nullptr) {
    ZVFullPack pack;
    FillPack(pack);
    finish_(user_, 0, pack);
  }
  return r;
}

void FakeFlash::releaseReflection() {
  // Only a started flash counts a release and reports code -1 with an empty pack. Clearing finish_
  // and started_ makes a second release do nothing.
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(rec_->mutex);
    ++rec_->releases;
  }
  ZVFullPack empty;
  if (finish_ != nullptr) finish_(user_, -1, empty);
  finish_ = nullptr;
  started_ = false;
}

int64_t FakeFlash::sequencePlayMs(const std::string&) {
  std::lock_guard<std::mutex> lock(rec_->mutex);
  return rec_->playMs;
}

void FillPack(ZVFullPack& pack) {
  static const char kLog[] = "line one\nline two";
  static const char kVersion[] = "3.7.5";
  for (int i = 0; i < 2; ++i) {
    ZVRawImgData crop;
    zv_tinycv::Mat_<uint8_t, 3> m(8, 8, zv_tinycv::Scalar_<double>(30 * i, 60, 90, 0));
    zv_tinycv::toJpegBytes(m, 95, &crop.jpeg);
    crop.checksum = "not carried";
    // The two crops are 33333 microseconds apart, with x at 37 and 38.
    crop.capture_time = int64_t(1700000000123456) + i * 33333;
    crop.x = 37 + i;
    crop.y = 12;
    pack.VideoData.push_back(std::move(crop));
  }
  pack.BeginTime = int64_t(1700000000000001);
  pack.ChangePointTime = int64_t(1700000000500000);
  pack.ChangePointTimeList = {int64_t(1700000000500000), int64_t(1700000001000000)};
  pack.OffsetSys = 123.4f;
  pack.config_begin = 3;
  pack.frameNum = 2;
  pack.LandMarkNum = 90;
  pack.width = 8;
  pack.height = 8;
  pack.log = kLog;
  pack.version = kVersion;
}

FakeRecorder::FakeRecorder(std::shared_ptr<Record> r, int w, int h) : rec_(std::move(r)) {
  std::lock_guard<std::mutex> lock(rec_->mutex);
  // Each recorder appends its size, so the Record keeps one entry per construction.
  rec_->sizes.emplace_back(w, h);
}

void FakeRecorder::setFrameList(const std::vector<uint8_t>& frames) {
  std::lock_guard<std::mutex> lock(rec_->mutex);
  // Only the byte count is kept, not the frames.
  rec_->frameBytes.push_back(frames.size());
}

void FakeRecorder::destroy() {
  std::lock_guard<std::mutex> lock(rec_->mutex);
  ++rec_->destroyed;
}

EventLog::EventLog() {
  // Installs a global sink: constructing a second log replaces it, and destroying either log
  // clears it. Events are stored under the lock, and onEvent runs after the lock is released.
  FaceTipsCallback::setSink([this](int32_t type, const std::string& payload) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(Event{type, payload});
    }
    if (onEvent) onEvent(Event{type, payload});
  });
}

EventLog::~EventLog() { FaceTipsCallback::setSink(nullptr); }

std::vector<Event> EventLog::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> out;
  // The swap drains the log, so a second take returns only newer events; all() copies and leaves
  // the log intact.
  out.swap(events_);
  return out;
}

std::vector<Event> EventLog::all() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::string Tip(const char* code) { return code; }

}  // namespace bridge_test
