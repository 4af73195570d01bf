// DQ::FaceDetect, the liveness controller: takes the app's parameters and its
// camera frames, tracks and judges every frame on its one worker thread, leads
// the user through placing, the action check and the colour flash, and sends
// tips, timeouts, progress events and the result JSON through FaceTipsCallback.
// FaceDetectManager holds the one controller of the process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/face_model.h"
#include "bridge/json_text.h"
#include "bridge/result_json.h"
#include "bridge/stage_backends.h"
#include "bridge/task_queue.h"
#include "bridge/tracker_wrapper.h"
#include "bridge/video_recorder.h"

namespace DQ {

enum DetectState : int32_t { Idle = 0, PreDetect = 1, Detect = 2, Calc = 3, Intermediate = 4 };

struct PreprocessedFrame {
  std::unique_ptr<uint8_t[]> data;  // upright B, G, R pixels, width x 3 bytes a row
  int32_t width = 0;
  int32_t height = 0;
  int64_t timestamp = 0;  // the app's capture time, milliseconds
};

// Answers of the frame intake. Frames the controller is not taking (not started,
// final state) are ignored without error, as the app expects.
enum FrameIntake : int {
  kFrameQueued = 0,
  kFrameIgnored = 1,
  kFrameBadSize = -2,         // width or height not positive and even, or beyond kMaxFrameSide
  kFrameBadOrientation = -3,  // orientation type outside 1..8
  kFrameTooShort = -4,        // fewer bytes than width x height x 3 / 2
  kFrameBadJson = -5,         // frame description is not a JSON object
};
constexpr int kMaxFrameSide = 4096;
// setTrackerParam's answer for parameter text it cannot read: malformed, beyond
// the JSON reader's limits, or a "zvLightData" that is present but not JSON text.
constexpr int kParamsUnreadable = -6;

// Bounds of one colour-flash stage. A colour configuration whose sequence plays
// for no time, or for longer than kMaxColourPlayMs, is refused when the run is
// set up; a stage fails at its kColourStageMaxErrors-th failed frame (each sent as
// event 6), or at its first frame more than kColourStageMaxMs after it started
// (event 6 with kLightStageTimedOut).
constexpr int kInitColourConfigRefused = -30;
constexpr int64_t kMaxColourPlayMs = 20000;
constexpr int kColourStageMaxErrors = 10;
constexpr int64_t kColourStageMaxMs = 30000;
constexpr int kLightStageTimedOut = -100;

// Receiver of the controller's trace texts (frame intake on the caller's thread,
// queue and per-frame steps on the worker), each at most 255 bytes. The module
// installs none; null removes one.
using TraceSink = void (*)(const char* text);
void SetTraceSink(TraceSink sink);

// Checks one NV21 frame before any byte of it is read.
FrameIntake CheckFrame(const uint8_t* data, size_t length, int width, int height, int rotateTag);

class FaceDetect : public std::enable_shared_from_this<FaceDetect> {
 public:
  FaceDetect();
  ~FaceDetect();
  FaceDetect(const FaceDetect&) = delete;
  FaceDetect& operator=(const FaceDetect&) = delete;

  void setZvFaceTracker(DqZvFaceTrackerManager* tracker);
  // Applies the parameters and starts a new run in PreDetect; returns once the
  // worker has applied them. When the sequence asks for the colour flash and the
  // colour configuration yields no sequence it can play within its bounds, no run
  // starts (frames are ignored) and kInitColourConfigRefused is returned; else 0.
  // Text it cannot read gives kParamsUnreadable: the current run ends, every
  // earlier parameter and all evidence are forgotten and no run starts (frames
  // are ignored until readable parameters arrive).
  int setTrackerParam(const std::string& paramJson);
  // Stops intake, ends an active colour flash and the action facade, and waits
  // until no frame task runs.
  void release();

  // Frame intake on the caller's thread: the frame is checked, turned upright,
  // converted and queued; the caller's bytes are only read, during the call.
  int detect(const uint8_t* data, size_t length, int width, int height);
  int detect(const uint8_t* data, size_t length, const std::string& frameJson);
  int preprocessingFrame(const uint8_t* data, size_t length, int width, int height, int rotateTag,
                         int64_t timestamp);
  void addFrame(PreprocessedFrame frame);
  void processNextFrame();
  void stopProcessing();

  // Inspection (any thread).
  DetectState state() const { return state_.load(std::memory_order_acquire); }
  bool started() const { return started_.load(std::memory_order_acquire); }
  // Waits until every task posted so far has run.
  void waitIdle() { taskQueue->waitIdle(); }

  // Colour-flash callbacks; user is the controller.
  static void onReflectionFinish(void* user, int result, ZVFullPack& pack);
  static void onReflectionColorEvent(void* user, uint8_t a, uint8_t r, uint8_t g, uint8_t b, float screen);
  static void onReflectionGetAppBrightness(void* user, float& brightness);
  static void onReflectionISOChanged(void* user, int iso);
  static void onReflectionFetchISO(void* user, float& first, float& second, float& third);
  // Member twins of the colour, brightness and ISO callbacks: each does what its
  // callback does for this controller. Nothing calls them.
  void handleColorEvent(uint8_t a, uint8_t r, uint8_t g, uint8_t b, float screen);
  void handleGetAppBrightness(float& brightness);
  void handleISOChanged(int iso);
  void handleFetchISO(float& first, float& second, float& third);

  // The trace hook: formats its text (256 bytes at most, the rest cut) for the
  // installed trace receiver; without one it does nothing.
  static void printCurrentTimestamp(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Wall-clock milliseconds since the epoch (the controller's clock), truncated.
  static int64_t getCurrentTimestampInMillis();
  // Milliseconds from t to now, and from a to b, on the steady clock, truncated
  // toward zero.
  static int64_t getDurationMillisFrom(const std::chrono::steady_clock::time_point& t);
  static int64_t getDurationMillisFrom(const std::chrono::steady_clock::time_point& a,
                                       const std::chrono::steady_clock::time_point& b);
  // The frame problem code of a face record (the picture is not consulted).
  UnusualType checkFrameQuality(const FaceModel& model, const zv_tinycv::Mat_<uint8_t, 3>& image) const;

  // Traces format with the milliseconds from sinceMillis to now on the controller's
  // clock; without a trace receiver it reads no clock.
  static void traceElapsed(const char* format, int64_t sinceMillis);

  // The first min(width x height x 3 / 2, 64) bytes of a frame as "%02x " text
  // (a trace aid: nothing calls it); empty for null data or no bytes.
  static std::string fingerPrint(const uint8_t* data, int width, int height);

 private:
  // Runs work on the worker between tasks and waits for it.
  void runOnWorker(const std::function<void()>& work);
  int applyParams(const std::string& paramJson);
  void processFrame(const PreprocessedFrame& frame);
  void doPreDetect(FaceModel& model, zv_tinycv::Mat_<uint8_t, 3>& image, UnusualType code);
  // The stage of a frame in Detect: the colour flash in stage 3, else the action path.
  void doDetect(FaceModel& model, zv_tinycv::Mat_<uint8_t, 3>& image, UnusualType code);
  void poseDetect(FaceModel& model, zv_tinycv::Mat_<uint8_t, 3>& image, UnusualType code);
  void lightDetect(FaceModel& model, zv_tinycv::Mat_<uint8_t, 3>& image, UnusualType code);
  void startRecording(const std::vector<zv_tinycv::Mat_<uint8_t, 3>>& frames);
  void informActionTipsIfNeed(int actionType);
  void startNextDetectStage();
  void rearmActionCheck();
  // Stage failure: Intermediate, then didEnterIntermediateState.
  void failStage();
  // The steps of a failure after the state change: the action check reset, the
  // waiting frames dropped, the stage's evidence cleared, the delayed reset started.
  void didEnterIntermediateState();
  // The first stage starts.
  void didEnterDetectState();
  // Placing starts again: the sequence from its first stage, the action tip
  // asked anew, the placing clock restarted.
  void didEnterPreDetectState();
  // The sequence from its first stage (an empty one leaves the stage as it is).
  void resetDetectSequence();
  void delayResetState();
  void didEnterCalcState();
  void startReflect();
  bool colourConfigPlayable();
  void colourFrameFailed(const std::string& error);
  void failColourStage(int code);
  void stopFlash();
  void handleReflectionFinish(int result, ZVFullPack& pack);
  void dropRecorder();
  int64_t nowMicros() const;
  int64_t elapsedMsSince(int64_t startMicros) const;

  DqZvFaceTrackerManager* faceTracker = nullptr;
  PoseBackend* poseDetector = nullptr;
  int64_t preDetectTimeoutMs = 30000;
  FaceLimits limits;
  float eyeOpenThreshold = 0.0f;

  std::atomic<DetectState> state_{Idle};
  std::vector<int> detectSequence;
  int32_t stageIndex = 0;
  int32_t currentStage = 0;
  std::atomic<bool> started_{false};
  std::atomic<bool> releasing_{false};
  bool stoppingFlash = false;  // the controller itself is stopping a colour-flash run
  std::vector<int> actionTypes;
  std::deque<std::shared_ptr<PreprocessedFrame>> frameQueue;
  int64_t maxQueuedFrames = 2;
  bool processing = false;
  int32_t lastActionType = -1;
  // A stage on the action path (1 or 2) has started since the last placing.
  bool actionPathStarted = false;
  std::unique_ptr<FlashBackend> reflection;
  // One flag per timeout: each PreDetect phase and each action stage reports
  // its own timeout once.
  bool preDetectTimeoutReported = false;
  bool actionTimeoutReported = false;
  int64_t preDetectStart = 0;
  int64_t actionStart = 0;
  int64_t actionTimeoutMs = 0;
  int64_t colourStageStart = 0;  // wall clock, microseconds
  int colourStageErrors = 0;     // failed frames of the colour stage
  ZVImageInfo liveImage, mouthImage, eyeImage;
  std::string colorData;
  std::unique_ptr<ReflectColorData> colorResult;
  Json selectData;
  std::string actionVideo;
  bool imagesReady = false;
  bool videoReady = false;
  std::unique_ptr<VideoRecorder> recorder;

  // Delayed resets: each stage failure starts one thread that sleeps through the
  // pause, then posts the reset task carrying the failure's generation; only the
  // reset of the latest failure acts. Finished threads are joined when the next
  // one starts (never one still sleeping), the rest by the destructor.
  struct ResetThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  uint64_t resetGeneration = 0;  // worker only
  std::mutex resetMutex;
  std::vector<ResetThread> resetThreads;
  // Declared last: destroyed first, so its worker ends before the members above go.
  std::unique_ptr<TaskQueue> taskQueue;
};

class FaceDetectManager {
 public:
  static std::shared_ptr<FaceDetect> getInstance();
  // The current controller, or null: never creates one.
  static std::shared_ptr<FaceDetect> peekInstance();
  static void releaseInstance();
};

}  // namespace DQ
