/*
 * Runs a colour-flash capture across two threads. ZVReflectionInterface faces the host: initAG
 * stores the host callbacks, has the engine build its sequence and starts the worker thread, and
 * PushImgSequence routes each camera frame by the last state the worker reported.
 * ZVFaceReflect::processTask plays the colours through the screen callback, stamping begin, end
 * and change points in the store, then lowers the ISO for a short probe and restores it. Crops,
 * probe frames and the process state are shared under mutex_ and atomics. The first frame after
 * the worker reports finished builds the pack and hands it to the finish callback.
 */
#include "liveness/flash/reflection.h"

#include <cstdint>
#include <sstream>

#include "imaging/imgproc.h"
#include "imaging/jpeg.h"

using zv_backend_face_reflect_liveness::AGUtil;
using zv_backend_face_reflect_liveness::ColorItem;
using zv_backend_face_reflect_liveness::SSData;
using zv_reflection::TimevalMicros;

// Written by updateParam under the key "log_level".
std::atomic<int> zv_reflect_log_level{0};

namespace {

// Sent to the screen callback, with the app brightness, whenever the colour phase ends, stopped or
// not.
constexpr unsigned int kRestoreColour = 0x11CCCCCCu;
// Length of the single ISO-probe sleep that follows the colours.
constexpr int64_t kProbeMs = 250;
constexpr int kJpegQuality = 95;
// Conversion code passed to zv_tinycv::cvtColor when a probe frame becomes an SS::Frame4.
constexpr int kColourToBgra = 2;

// The microsecond difference is truncated toward zero: 1999 us gives 1 ms. A clock that runs
// backwards gives a negative value.
int64_t ElapsedMs(const timeval& from, const timeval& to) {
  return (TimevalMicros(to) - TimevalMicros(from)) / 1000;
}

// The host's ISO reading may be anything; keep the conversion defined.
int IsoToInt(double v) {
  // NaN fails both comparisons; v != v singles it out and maps it to 0. -inf and anything at or
  // below INT32_MIN give INT32_MIN.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return int(v);
}

ZVReflectionInterface* AsInterface(void* iface) { return static_cast<ZVReflectionInterface*>(iface); }

}  // namespace

// ---- internal callbacks -------------------------------------------------

int reflectStateChangeCB(void* iface, ZvReflectProcessState state) {
  // last_state is what PushImgSequence switches on. This callback runs on the worker thread, hence
  // the atomic store.
  if (iface != nullptr) AsInterface(iface)->last_state.store(int(state), std::memory_order_release);
  return 0;
}

int screenChangeCB(void* iface, unsigned int argb, float screen) {
  ZVReflectionInterface* i = AsInterface(iface);
  if (i != nullptr && i->colour != nullptr) {
    // The packed colour is unpacked from the high byte down: 0xFF102030 gives alpha 255, then red
    // 16, green 32 and blue 48.
    i->colour(i->user, (unsigned char)(argb >> 24), (unsigned char)(argb >> 16),
              (unsigned char)(argb >> 8), (unsigned char)argb, screen);
  }
  return 0;
}

int cameraChangeCB(void* iface, long /*ignored*/, int iso) {
  ZVReflectionInterface* i = AsInterface(iface);
  if (i != nullptr && i->iso_changed != nullptr) i->iso_changed(i->user, iso);
  return 0;
}

int cameraInfoFetchCB(void* iface, ZVDeviceInfo& info) {
  ZVReflectionInterface* i = AsInterface(iface);
  // Without a fetch_iso callback, info is left as the caller passed it.
  if (i != nullptr && i->fetch_iso != nullptr) {
    float a = 0.0f, b = 0.0f, c = 0.0f;
    i->fetch_iso(i->user, a, b, c);
    info.iso = a;
    info.second = b;
    info.third = c;
  }
  return 0;
}

// ---- engine ---------------------------------------------------------------

ZVFaceReflect::ZVFaceReflect() : clock_(zv_reflection::CurrentFlashClock()) {}

// The worker is stopped and joined so it cannot outlive the engine it reads.
ZVFaceReflect::~ZVFaceReflect() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

int ZVFaceReflect::Init(bool loose, const std::string& configuration, std::string& sequence_json,
                        int& duration_ms, float brightness) {
  // The store and the delivery flag are reset before generation, so a failed configuration leaves
  // an empty store and skips the timing setters below.
  app_brightness_ = brightness;
  store_.Set_LooseMode(loose);
  store_.Init();
  counter_.store(0, std::memory_order_release);
  pack_delivered_ = false;
  const int rc = AGUtil().GenSignalSequence(configuration, loose, sequence_, sequence_json, brightness);
  if (rc != 0) return rc;
  store_.Set_TimeInterval(double(sequence_.interval));
  store_.Set_Direction(sequence_.direction);
  store_.Set_ConfigBegin(sequence_.config_begin);
  store_.Set_ConfigEnd(sequence_.config_end);
  store_.Set_ChangePoints(sequence_.change_points);
  // Block time in ms: seconds 2 and microseconds 500000 give 2500.
  SS::config_timestamp_millisecond = sequence_.seconds * 1000 + sequence_.microseconds / 1000;
  // Adds the 250 ms probe and a further 100 ms to the colour time: 40 colours at 0.1 s give 4000 +
  // 350 = 4350 ms.
  const float planned = float(sequence_.colors.size()) * sequence_.interval * 1000.0f + 250.0f + 100.0f;
  // Clamped so a very long plan cannot overflow int.
  duration_ms = planned < 2147483647.0f ? int(planned) : 2147483647;
  return 0;
}

int ZVFaceReflect::startProcess(void* iface, ReflectStateCallback state, ReflectScreenCallback screen,
                                ReflectCameraCallback camera, ReflectFetchCallback fetch) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Refuses with -2 unless the engine is idle, so only one worker exists at a time.
  if (process_state_ != kReflectIdle) return -2;
  state_cb_ = state;
  screen_cb_ = screen;
  camera_cb_ = camera;
  fetch_cb_ = fetch;
  iface_ = iface;
  // Cleared before the thread starts, so a stop request from an earlier run does not end the new
  // one at once.
  stop_.store(false, std::memory_order_release);
  if (thread_.joinable()) thread_.join();  // it has returned: the state is idle
  // Set under the lock before the thread exists, so a concurrent second call already sees a
  // non-idle state.
  process_state_ = kReflectColours;
  thread_ = std::thread(&ZVFaceReflect::processTask, this);
  return 0;
}

int ZVFaceReflect::stopProcess() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  return 0;
}

void ZVFaceReflect::Reset() {
  store_.Reset();
  counter_.store(0, std::memory_order_release);
  pack_delivered_ = false;
}

bool ZVFaceReflect::IsRunning() { return GetProcessState() != kReflectIdle; }

void ZVFaceReflect::JoinFinishedThread() {
  // Only a thread that has marked the engine idle is joined, so this never blocks on a run in
  // progress.
  if (!IsRunning() && thread_.joinable()) thread_.join();
}

int ZVFaceReflect::GetProcessState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return process_state_;
}

void ZVFaceReflect::setProcessState(int state) {
  std::lock_guard<std::mutex> lock(mutex_);
  process_state_ = state;
}

void ZVFaceReflect::PushRawImg(const ZVRawImgData& crop) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Crops that arrive outside the colour phase are dropped. The lock makes the state check and the
  // push one step against the worker's state changes.
  if (process_state_ == kReflectColours) store_.PushRawImg(crop);
}

void ZVFaceReflect::PushCaptureTime(const timeval& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (process_state_ == kReflectColours) store_.PushCaptureTime(time);
}

void ZVFaceReflect::PushISOImg(const SS::Frame4& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (process_state_ == kReflectIsoProbe) store_.PushISOImg(frame.clone());
}

void ZVFaceReflect::PushISOCaptureTime(const timeval& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (process_state_ == kReflectIsoProbe) store_.PushISOCaptureTime(time);
}

int ZVFaceReflect::updateParam(const std::string& key, const std::string& value) {
  int v = 0;
  std::istringstream in(value);
  // A value that does not start with an integer counts as 0; an unknown key changes nothing and
  // returns -2.
  if (!(in >> v)) v = 0;
  if (key == "log_level") {
    zv_reflect_log_level = v;
    return 0;
  }
  if (key == "is_alone_raw_push") {
    is_alone_raw_push_ = v != 0;
    return 0;
  }
  if (key == "is_shorten_strategy") {
    is_shorten_strategy_ = v;
    return 0;
  }
  return -2;
}

unsigned int PackArgb(const ColorItem& item) {
  // Alpha is scaled from 0..1 and truncated: A = 0.5 gives 127. Each channel is masked to 8 bits,
  // so an out-of-range value wraps instead of spilling into the next byte.
  return (unsigned(int(item.A * 255.0f)) & 0xFFu) << 24 | (unsigned(item.R) & 0xFFu) << 16 |
         (unsigned(item.G) & 0xFFu) << 8 | (unsigned(item.B) & 0xFFu);
}

void ZVFaceReflect::processTask() {
  // However the thread leaves, its last act is to mark the engine idle.
  struct IdleOnExit {
    ZVFaceReflect* self;
    ~IdleOnExit() { self->setProcessState(kReflectIdle); }
  } idle_on_exit{this};

  const std::vector<ColorItem>& colors = sequence_.colors;
  const int64_t n = int64_t(colors.size());
  const float interval = sequence_.interval;
  // The whole play time in ms: 40 colours at 0.1 s give 4000. The loop ends once the elapsed time
  // passes it, even if colours remain.
  const int64_t limit = int64_t(float(n) * interval * 1000.0f);
  const int64_t hold = int64_t(interval * 1000.0f);
  const timeval start = now();

  if (state_cb_ != nullptr) state_cb_(iface_, kReflectColours);
  counter_.store(0, std::memory_order_release);
  const std::vector<int> change_points = store_.Get_ChangePoints();
  const int config_begin = store_.Get_ConfigBegin();
  const int config_end = store_.Get_ConfigEnd();
  bool begin_stamped = false;
  bool end_stamped = false;

  while (!stop_.load(std::memory_order_acquire)) {
    if (ElapsedMs(start, now()) > limit) break;
    const int c = counter_.load(std::memory_order_relaxed);
    if (c >= n) break;  // only reachable with a clock that runs backwards
    const timeval t = now();
    // Stamps are taken just before the colour at index c is sent, so they mark when that colour
    // appears.
    if (c == config_begin) {
      store_.Set_Begin(t);
      begin_stamped = true;
    }
    if (c == config_end) {
      store_.Set_End(t);
      end_stamped = true;
    }
    // A change point listed twice is stamped twice.
    for (int cp : change_points) {
      if (cp == c) store_.Add_ChangePoint(t);
    }
    const ColorItem& item = colors[size_t(c)];
    if (screen_cb_ != nullptr) screen_cb_(iface_, PackArgb(item), item.screen);
    // A release store, so other threads that read counter_ see the index of the colour now
    // showing.
    counter_.store(c + 1, std::memory_order_release);
    // The hold sleeps in steps of 1 ms and ends early on a stop, however long
    // the colour is held.
    const timeval mark = now();
    do {
      clock_->SleepMs(1);
    } while (ElapsedMs(mark, now()) <= hold && !stop_.load(std::memory_order_acquire));
  }

  const timeval t = now();
  // A loop that ended before reaching config_begin or config_end stamps both with the end time, so
  // the store always holds the two.
  if (!begin_stamped) store_.Set_Begin(t);
  if (!end_stamped) store_.Set_End(t);

  // A stopped run restores the screen and skips the ISO probe; IdleOnExit still marks the engine
  // idle.
  if (stop_.load(std::memory_order_acquire)) {
    if (screen_cb_ != nullptr) screen_cb_(iface_, kRestoreColour, app_brightness_);
    return;
  }

  // ISO probe: ask for a lower ISO and watch for the frame at which it shows.
  if (screen_cb_ != nullptr) screen_cb_(iface_, kRestoreColour, app_brightness_);
  ZVDeviceInfo info;
  if (fetch_cb_ != nullptr) fetch_cb_(iface_, info);
  const float iso = info.iso;
  // The probe ISO is 90% of the current reading: 400 gives 360.
  const float iso_min = iso * 9.0f / 10.0f;
  store_.Set_ISOchangeFrame(-1);
  store_.Set_ISObackup(double(iso));
  store_.Set_ISOmin(double(iso_min));
  if (camera_cb_ != nullptr) camera_cb_(iface_, -1, IsoToInt(store_.Get_ISOmin()));
  store_.Set_ISOchangeTime(now());
  store_.Set_DoingDelayCalc(true);
  // The state changes before the callback, so PushISOImg and PushISOCaptureTime accept probe
  // frames as soon as the host learns of the probe.
  setProcessState(kReflectIsoProbe);
  if (state_cb_ != nullptr) state_cb_(iface_, kReflectIsoProbe);
  // Frames pushed during this sleep are the probe frames.
  clock_->SleepMs(kProbeMs);
  if (stop_.load(std::memory_order_acquire)) {
    if (screen_cb_ != nullptr) screen_cb_(iface_, kRestoreColour, app_brightness_);
    return;
  }
  // Finished is set before the ISO is restored. IdleOnExit then makes the engine idle as the
  // thread returns, while last_state keeps the finished value this callback stores, which is what
  // lets the next frame deliver the pack.
  setProcessState(kReflectFinished);
  if (camera_cb_ != nullptr) camera_cb_(iface_, -1, IsoToInt(store_.Get_ISObackup()));
  if (state_cb_ != nullptr) state_cb_(iface_, kReflectFinished);
}

// ---- host interface -------------------------------------------------------

void PackCropImages(ZVFullPack& pack, int shorten_strategy) {
  const int m = int(pack.VideoData.size());
  std::string empty;
  for (int i = 0; i < m; ++i) {
    ZVRawImgData& crop = pack.VideoData[size_t(i)];
    // With strategy 1, odd indices strictly between 2 and m - 2 are dropped without JPEG or
    // checksum: for m = 10 these are 3, 5 and 7. Every crop's raw image is released either way.
    if (shorten_strategy == 1 && i > 2 && i < m - 2 && (i & 1) == 1) {
      crop.img.release();
      continue;
    }
    zv_tinycv::toJpegBytes(crop.img, kJpegQuality, &crop.jpeg);
    std::string bytes(crop.jpeg.begin(), crop.jpeg.end());
    // The JPEG bytes are copied into a string and passed to SS::Checksum with an empty first text.
    crop.checksum = SS::Checksum(empty, bytes);
    crop.img.release();
  }
}

// The interface owns the engine it created with new.
ZVReflectionInterface::~ZVReflectionInterface() { delete engine; }

int ZVReflectionInterface::initAG(const std::string& configuration, const std::string& version,
                                  void* user_data, ReflectFinishCallback finish_cb,
                                  ReflectRawImageCallback raw, ReflectColourCallback colour_cb,
                                  ReflectBrightnessCallback brightness,
                                  ReflectIsoChangedCallback iso_changed_cb,
                                  ReflectFetchIsoCallback fetch_iso_cb) {
  // Without a brightness callback nothing is stored and no engine is created.
  if (brightness == nullptr) return kReflectNoBrightnessCallback;
  if (engine == nullptr) engine = new ZVFaceReflect();
  if (engine->IsRunning()) {
    // A run is playing: it is left alone. The configuration is only checked.
    SSData scratch;
    std::string json;
    return AGUtil().GenSignalSequence(configuration, false, scratch, json, app_brightness);
  }
  // A thread that ended on its own is joined before its callbacks are replaced.
  engine->JoinFinishedThread();
  SS::pipeline_version = version;
  finish = finish_cb;
  raw_image = raw;
  colour = colour_cb;
  app_brightness_cb = brightness;
  iso_changed = iso_changed_cb;
  fetch_iso = fetch_iso_cb;
  user = user_data;
  started = true;
  // The host's brightness callback is called once with app_brightness before the run begins.
  app_brightness_cb(user, app_brightness);
  std::string sequence_json;
  int duration_ms = 0;
  const int rc = engine->Init(false, configuration, sequence_json, duration_ms, app_brightness);
  // Init has emptied the store. Frames that arrive before a new thread reports
  // its first state (or with no run at all) belong to no run: an earlier run's
  // final state must not align the new, empty one.
  last_state.store(-1, std::memory_order_release);
  if (rc != 0) return rc;
  // The result is not checked: startProcess refuses only a non-idle engine, which IsRunning ruled
  // out above, and only this thread starts a run.
  engine->startProcess(this, reflectStateChangeCB, screenChangeCB, cameraChangeCB, cameraInfoFetchCB);
  return 0;
}

int ZVReflectionInterface::PushImgSequence(zv_tinycv::Mat_<uint8_t, 3>& frame,
                                           std::vector<std::vector<int>>& landmarks) {
  // Frames without pixels are refused even before an engine exists.
  if (frame.data == nullptr || frame.rows <= 0 || frame.cols <= 0) return kReflectNoPixels;
  // Before the first initAG or updateParam there is no engine, and frames are ignored.
  if (engine == nullptr) return 0;
  // Routes by the state the worker last reported, not by the engine's own state, which is back to
  // idle once the thread has returned.
  switch (last_state.load(std::memory_order_acquire)) {
    case kReflectColours:
      return pushColourFrame(frame, landmarks);
    case kReflectIsoProbe:
      return pushProbeFrame(frame);
    case kReflectFinished:
      return deliverPack();
    default:
      return 0;
  }
}

int ZVReflectionInterface::pushColourFrame(zv_tinycv::Mat_<uint8_t, 3>& frame,
                                           std::vector<std::vector<int>>& landmarks) {
  const int low = engine->Get_Config_begin() - 2;
  const int high = engine->Get_Config_end() + 4;
  const int c = engine->getTriggerTimes();
  // A frame counts only while the trigger count lies strictly between config_begin - 2 and
  // config_end + 4: with begin 5 and end 20, counts 4 through 23 are kept.
  if (!(low < c && c < high)) return 0;
  const timeval now = engine->clock()->Now();
  ZVRawImgData crop = engine->CropAloneRawImg(landmarks, frame, now);
  // A frame that gives no crop (too few or ragged landmarks, a face outside the
  // frame) is skipped like any unusable frame: nothing of it is stored, so the
  // crops, landmark lists and capture times stay aligned, and the caller sees 0.
  if (crop.img.data == nullptr) return 0;
  engine->PushRawImg(crop);
  engine->Add_Landmarks(landmarks);
  engine->PushCaptureTime(now);
  // The crop goes to the host at once only when is_alone_raw_push was set through updateParam.
  if (engine->is_alone_raw_push() && raw_image != nullptr) raw_image(user, crop);
  return 0;
}

int ZVReflectionInterface::pushProbeFrame(const zv_tinycv::Mat_<uint8_t, 3>& frame) {
  SS::Frame4 bgra(frame.rows, frame.cols);
  // A frame that cannot be converted is skipped.
  if (bgra.data == nullptr || zv_tinycv::cvtColor(frame, bgra, kColourToBgra) != 0) return 0;
  const timeval now = engine->clock()->Now();
  engine->PushISOImg(bgra);
  engine->PushISOCaptureTime(now);
  return 0;
}

int ZVReflectionInterface::deliverPack() {
  // The host leaves the stage with the pack; a frame after it changes nothing.
  if (engine->pack_delivered()) return 0;
  engine->CalcTimeSequence();
  // A non-zero label returns -1 without delivering. pack_delivered stays false, so the next frame
  // in the finished state tries again.
  if (engine->Get_LabelShowing() != 0) return -1;
  engine->CropRawImgVec();
  if (engine->Get_LabelShowing() != 0) return -1;
  ZVFullPack pack;
  // Only the ZVDataPack base is assigned from Get_AGin; the captcha part comes from Get_CP.
  static_cast<ZVDataPack&>(pack) = engine->Get_AGin();
  pack.captcha = engine->Get_CP();
  PackCropImages(pack, engine->is_shorten_strategy());
  // Set before finish is called, so a frame pushed from inside the callback stops at the check
  // above.
  engine->set_pack_delivered(true);
  if (finish != nullptr) finish(user, 0, pack);
  return 0;
}

void ZVReflectionInterface::releaseReflection() {
  if (!started) return;
  // The worker is stopped first, so no screen or state callback runs during teardown.
  if (engine != nullptr) engine->stopProcess();
  if (finish != nullptr) {
    ZVFullPack empty;
    // The host learns of the release through code -1 with an empty pack, and is not called again
    // until the next initAG.
    finish(user, -1, empty);
    finish = nullptr;
  }
  if (colour != nullptr) {
    // The screen is reset with 255 on all four channels at the app brightness.
    colour(user, 255, 255, 255, 255, app_brightness);
    colour = nullptr;
  }
  if (engine != nullptr) engine->Reset();
  raw_image = nullptr;
  app_brightness_cb = nullptr;
  iso_changed = nullptr;
  fetch_iso = nullptr;
  started = false;
  // -1 matches no case in PushImgSequence, so frames after a release are ignored until the next
  // initAG.
  last_state.store(-1, std::memory_order_release);
}

int ZVReflectionInterface::updateParam(const std::string& key, const std::string& value) {
  // The engine is created if needed, so parameters can be set before initAG.
  if (engine == nullptr) engine = new ZVFaceReflect();
  return engine->updateParam(key, value);
}
