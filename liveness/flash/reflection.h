// The colour-flash run: ZVFaceReflect plays the generated colour sequence on
// a thread of its own through host callbacks, probes the camera ISO, and owns
// the capture store; ZVReflectionInterface is the record the host holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "liveness/flash/capture_store.h"
#include "liveness/flash/color_sequence.h"
#include "liveness/flash/flash_clock.h"
#include "liveness/flash/pack.h"

struct ZVReflectionInterface;

// Log level setting of the component; stored by updateParam, read by nothing.
extern std::atomic<int> zv_reflect_log_level;

// Run state as the host sees it; the engine also uses 3 for idle.
enum ZvReflectProcessState {
  kReflectColours = 0,
  kReflectIsoProbe = 1,
  kReflectFinished = 2,
  kReflectIdle = 3,
};

// Result codes beyond those of the generator and the alignment.
constexpr int kReflectNoPixels = -2;          // PushImgSequence: frame without pixels
constexpr int kReflectNoBrightnessCallback = -3;  // initAG: the app-brightness callback is missing

// Three floats filled by the host's fetch-ISO callback; the first is the ISO.
struct ZVDeviceInfo {
  float iso = 0.0f;
  float second = 0.0f;
  float third = 0.0f;
};

// Host callbacks; the user data comes first.
using ReflectFinishCallback = void (*)(void* user, int result, ZVFullPack& pack);
using ReflectRawImageCallback = void (*)(void* user, ZVRawImgData& crop);
using ReflectColourCallback = void (*)(void* user, unsigned char a, unsigned char r, unsigned char g,
                                       unsigned char b, float screen);
using ReflectBrightnessCallback = void (*)(void* user, float& brightness);
using ReflectIsoChangedCallback = void (*)(void* user, int iso);
using ReflectFetchIsoCallback = void (*)(void* user, float& iso, float& second, float& third);

// Internal callbacks of the engine; the first argument is the interface.
using ReflectStateCallback = int (*)(void* iface, ZvReflectProcessState state);
using ReflectScreenCallback = int (*)(void* iface, unsigned int argb, float screen);
using ReflectCameraCallback = int (*)(void* iface, long ignored, int iso);
using ReflectFetchCallback = int (*)(void* iface, ZVDeviceInfo& info);

int reflectStateChangeCB(void* iface, ZvReflectProcessState state);
int screenChangeCB(void* iface, unsigned int argb, float screen);
int cameraChangeCB(void* iface, long ignored, int iso);
int cameraInfoFetchCB(void* iface, ZVDeviceInfo& info);

// The colour as the screen callback receives it: a = int(A x 255), then r, g, b,
// each cut to its low 8 bits (R = 300 is sent as 44, A = 0.5 as 127).
unsigned int PackArgb(const zv_backend_face_reflect_liveness::ColorItem& item);

// Encodes every crop of the pack as a JPEG of quality 95, gives it the
// integrity string over its JPEG bytes and frees its image. With the shorten
// strategy 1, every odd crop i with 2 < i < m - 2 only loses its image.
void PackCropImages(ZVFullPack& pack, int shorten_strategy);

class ZVFaceReflect {
 public:
  ZVFaceReflect();
  ~ZVFaceReflect();
  ZVFaceReflect(const ZVFaceReflect&) = delete;
  ZVFaceReflect& operator=(const ZVFaceReflect&) = delete;

  int Init(bool loose, const std::string& configuration, std::string& sequence_json,
           int& duration_ms, float brightness);
  int startProcess(void* iface, ReflectStateCallback state, ReflectScreenCallback screen,
                   ReflectCameraCallback camera, ReflectFetchCallback fetch);
  int stopProcess();
  void Reset();
  // True while a colour thread runs (process state other than idle).
  bool IsRunning();
  // Joins a colour thread that has already returned on its own.
  void JoinFinishedThread();
  int GetProcessState();
  // Whether a stop has been asked for (the colour thread looks at it between colours).
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

  int getTriggerTimes() const { return counter_.load(std::memory_order_acquire); }
  int Get_Config_begin() const { return store_.Get_ConfigBegin(); }
  int Get_Config_end() const { return store_.Get_ConfigEnd(); }

  ZVRawImgData CropAloneRawImg(SS::LandmarkList& landmarks, SS::Frame3& frame, const timeval& time) {
    return store_.CropAloneRawImg(landmarks, frame, time);
  }
  void PushRawImg(const ZVRawImgData& crop);
  void PushCaptureTime(const timeval& time);
  void Add_Landmarks(const SS::LandmarkList& landmarks) { store_.Add_Landmarks(landmarks); }
  void PushISOImg(const SS::Frame4& frame);
  void PushISOCaptureTime(const timeval& time);
  void CalcTimeSequence() { store_.CalcTimeSequence(sequence_.captcha); }
  void CropRawImgVec() { store_.CropRawImgVec(); }
  int Get_LabelShowing() const { return store_.Get_LabelShowing(); }
  const ZVDataPack& Get_AGin() const { return store_.Get_AGin(); }
  const ZVCAPTCHA& Get_CP() const { return store_.Get_CP(); }
  std::string Checksum(std::string& a, std::string& b) { return SS::Checksum(a, b); }
  int updateParam(const std::string& key, const std::string& value);
  void Set_PipelineVersion(const std::string& v) { SS::pipeline_version = v; }
  std::string Get_PipelineVersion() const { return SS::pipeline_version; }

  bool is_alone_raw_push() const { return is_alone_raw_push_; }
  int is_shorten_strategy() const { return is_shorten_strategy_; }
  float app_brightness() const { return app_brightness_; }
  zv_reflection::FlashClock* clock() const { return clock_; }
  const zv_backend_face_reflect_liveness::SSData& sequence() const { return sequence_; }

  // Pass-through accessors of the capture store.
  int Get_ISOchangeFrame() const { return store_.Get_ISOchangeFrame(); }
  bool Get_DoingDelayCalc() const { return store_.Get_DoingDelayCalc(); }
  double Get_ISObackup() const { return store_.Get_ISObackup(); }
  double Get_ISOmin() const { return store_.Get_ISOmin(); }
  int Get_ISOImgVecSize() const { return store_.Get_ISOImgVecSize(); }
  int Get_ISOCaptureTimeVecSize() const { return store_.Get_ISOCaptureTimeVecSize(); }
  int Get_Channel() const { return store_.Get_Channel(); }
  void ClearRAW() { store_.ClearRAW(); }
  int Get_SeqBeginInd() const { return store_.Get_SeqBeginInd(); }
  int Get_SeqEndInd() const { return store_.Get_SeqEndInd(); }
  int Get_Safety() const { return store_.Get_Safety(); }
  std::vector<SS::LandmarkList> Get_Landmarks() const { return store_.Get_Landmarks(); }
  double Get_TimeInterval() const { return store_.Get_TimeInterval(); }
  void Set_DoingDelayCalc(bool b) { store_.Set_DoingDelayCalc(b); }
  void Set_ISObackup(double v) { store_.Set_ISObackup(v); }
  void Set_ISOmin(double v) { store_.Set_ISOmin(v); }
  void Set_ISOchangeFrame(int i) { store_.Set_ISOchangeFrame(i); }
  void Set_ISOchangeTime(const timeval& t) { store_.Set_ISOchangeTime(t); }
  void Set_Begin(const timeval& t) { store_.Set_Begin(t); }
  void Set_End(const timeval& t) { store_.Set_End(t); }
  void Add_Change_Point_Time(const timeval& t) { store_.Add_ChangePoint(t); }
  void Set_Direction(int d) { store_.Set_Direction(d); }
  void Set_LabelShowing(int c) { store_.Set_LabelShowing(c); }
  void Set_Landmarks(const std::vector<SS::LandmarkList>& l) { store_.Set_Landmarks(l); }
  void Set_Safety(int s) { store_.Set_Safety(s); }
  std::vector<int> Get_Change_Point_List() const { return store_.Get_ChangePoints(); }
  void Set_Config_begin(int b) { store_.Set_ConfigBegin(b); }
  void Set_Config_end(int e) { store_.Set_ConfigEnd(e); }

  // Whether the pack of the current run went to the host already.
  bool pack_delivered() const { return pack_delivered_; }
  void set_pack_delivered(bool d) { pack_delivered_ = d; }

  // The store itself, for inspection.
  const SS& store() const { return store_; }

 private:
  void processTask();
  void setProcessState(int state);
  timeval now() { return clock_->Now(); }

  bool is_alone_raw_push_ = false;
  int is_shorten_strategy_ = 0;
  ReflectStateCallback state_cb_ = nullptr;
  ReflectScreenCallback screen_cb_ = nullptr;
  ReflectCameraCallback camera_cb_ = nullptr;
  ReflectFetchCallback fetch_cb_ = nullptr;
  std::thread thread_;
  SS store_;
  zv_backend_face_reflect_liveness::SSData sequence_;
  std::atomic<bool> stop_{false};
  void* iface_ = nullptr;
  std::atomic<int> counter_{0};
  float app_brightness_ = 0.0f;
  std::mutex mutex_;
  int process_state_ = kReflectIdle;
  zv_reflection::FlashClock* clock_;
  bool pack_delivered_ = false;
};

struct ZVReflectionInterface {
  ZVReflectionInterface() = default;
  ~ZVReflectionInterface();
  ZVReflectionInterface(const ZVReflectionInterface&) = delete;
  ZVReflectionInterface& operator=(const ZVReflectionInterface&) = delete;

  std::string getVersion() const { return ReflectVersionString(); }
  int initAG(const std::string& configuration, const std::string& version, void* user,
             ReflectFinishCallback finish, ReflectRawImageCallback raw, ReflectColourCallback colour,
             ReflectBrightnessCallback brightness, ReflectIsoChangedCallback iso_changed,
             ReflectFetchIsoCallback fetch_iso);
  int PushImgSequence(zv_tinycv::Mat_<uint8_t, 3>& frame, std::vector<std::vector<int>>& landmarks);
  void releaseReflection();
  int updateParam(const std::string& key, const std::string& value);

  // -1 before the first run and after a release, else the last state the
  // colour thread reported (0, 1 or 2).
  std::atomic<int> last_state{-1};
  ReflectFinishCallback finish = nullptr;
  ReflectRawImageCallback raw_image = nullptr;
  ReflectColourCallback colour = nullptr;
  ReflectBrightnessCallback app_brightness_cb = nullptr;
  ReflectIsoChangedCallback iso_changed = nullptr;
  ReflectFetchIsoCallback fetch_iso = nullptr;
  void* user = nullptr;
  bool started = false;
  ZVFaceReflect* engine = nullptr;
  float app_brightness = 0.0f;

 private:
  int pushColourFrame(zv_tinycv::Mat_<uint8_t, 3>& frame, std::vector<std::vector<int>>& landmarks);
  int pushProbeFrame(const zv_tinycv::Mat_<uint8_t, 3>& frame);
  int deliverPack();
};
