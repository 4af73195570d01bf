#include "bridge/face_detect.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <new>

#include "bridge/clock.h"
#include "bridge/events.h"
#include "imaging/orientation.h"
#include "imaging/yuv.h"

namespace DQ {

namespace {

// Tip text of a frame problem code.
const std::string& TipForCode(UnusualType code) {
  switch (code) {
    case 1: return TipCode(2);    // 10000
    case 2: return TipCode(18);   // 10022
    case 3: return TipCode(8);    // 10012
    case 4: return TipCode(9);    // 10013
    case 5:
    case 6:
    case 7: return TipCode(4);    // 10005
    case 8: return TipCode(12);   // 10016
    case 9: return TipCode(11);   // 10015
    case 10: return TipCode(16);  // 10020
    case 11: return TipCode(10);  // 10014
    case 12: return TipCode(5);   // 10006
    case 13: return TipCode(17);  // 10021
    default: return TipCode(1);   // 1
  }
}

// Tip of the action that became current; none for turning left and right.
const std::string* TipForAction(int type) {
  switch (type) {
    case 1: return &TipCode(20);  // 20001
    case 2: return &TipCode(21);  // 20002
    case 3: return &TipCode(23);  // 20004
    case 4: return &TipCode(22);  // 20003
    case 5: return &TipCode(3);   // 10002
    default: return nullptr;
  }
}

void Tip(const std::string& code) { FaceTipsCallback::inform(CB_TIPS, code); }

// Integers of a JSON array kept when inside [lo, hi], in order.
std::vector<int> KeptInts(const Json* array, int lo, int hi) {
  std::vector<int> out;
  if (array == nullptr || !array->is_array()) return out;
  for (const Json& v : *array) {
    const int x = v.is_number() ? IntOf(&v) : 0;
    if (x >= lo && x <= hi) out.push_back(x);
  }
  return out;
}

}  // namespace

FrameIntake CheckFrame(const uint8_t* data, size_t length, int width, int height, int rotateTag) {
  if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide || (width & 1) || (height & 1))
    return kFrameBadSize;
  if (rotateTag < 1 || rotateTag > 8) return kFrameBadOrientation;
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
  if (data == nullptr || length < need) return kFrameTooShort;
  return kFrameQueued;
}

FaceDetect::FaceDetect() : taskQueue(new TaskQueue()) {}

FaceDetect::~FaceDetect() {
  releasing_.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(resetMutex);
    for (ResetThread& t : resetThreads) t.thread.join();
    resetThreads.clear();
  }
  if (reflection) reflection->releaseReflection();
  reflection.reset();
  if (poseDetector != nullptr) poseDetector->release();
  poseDetector = nullptr;
  dropRecorder();
}

int64_t FaceDetect::nowMicros() const { return CurrentBridgeClock()->WallMicros(); }

int64_t FaceDetect::elapsedMsSince(int64_t startMicros) const { return (nowMicros() - startMicros) / 1000; }

int64_t FaceDetect::getCurrentTimestampInMillis() { return CurrentBridgeClock()->WallMicros() / 1000; }

int64_t FaceDetect::getDurationMillisFrom(const std::chrono::steady_clock::time_point& t) {
  return getDurationMillisFrom(t, std::chrono::steady_clock::now());
}

int64_t FaceDetect::getDurationMillisFrom(const std::chrono::steady_clock::time_point& a,
                                          const std::chrono::steady_clock::time_point& b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

namespace {
std::atomic<TraceSink> g_traceSink{nullptr};
}  // namespace

void SetTraceSink(TraceSink sink) { g_traceSink.store(sink, std::memory_order_release); }

void FaceDetect::printCurrentTimestamp(const char* format, ...) {
  // Without a receiver the text would be thrown away: it is not even formatted,
  // so a frame pays one atomic load per trace point.
  const TraceSink sink = g_traceSink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  sink(text);
}

void FaceDetect::traceElapsed(const char* format, int64_t sinceMillis) {
  // The clock is read only for a receiver: without one a frame reads no clock here.
  if (g_traceSink.load(std::memory_order_acquire) == nullptr) return;
  printCurrentTimestamp(format, static_cast<long long>(getCurrentTimestampInMillis() - sinceMillis));
}

void FaceDetect::runOnWorker(const std::function<void()>& work) {
  if (taskQueue->onWorker()) {
    work();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  taskQueue->addTask([&work, done] {
    work();
    done->set_value();
  });
  finished.wait();
}

void FaceDetect::setZvFaceTracker(DqZvFaceTrackerManager* tracker) {
  // The worker reads the wrapper for every frame: change it between frames.
  runOnWorker([this, tracker] { faceTracker = tracker; });
}

int FaceDetect::setTrackerParam(const std::string& paramJson) {
  if (releasing_.load(std::memory_order_acquire)) return 0;
  // Applied as one task, so that no frame is judged halfway through the change.
  int status = 0;
  runOnWorker([this, &paramJson, &status] { status = applyParams(paramJson); });
  return status;
}

int FaceDetect::applyParams(const std::string& paramJson) {
  poseDetector = AcquirePoseBackend();
  Json params, light;
  const Json* lightText = nullptr;
  bool readable = ParseJson(paramJson, &params);
  if (readable) {
    // Absent, "zvLightData" leaves the colour data and select_data as they are;
    // present, it must be JSON text.
    lightText = Member(params, "zvLightData");
    if (lightText != nullptr && !(lightText->is_string() && ParseJson(StringOf(lightText), &light))) readable = false;
  }
  if (readable) {
    // JSON that is not an object reads every key as missing.
    if (lightText != nullptr) {
      colorData = StringOf(Member(light, "color_data"));
      const Json* select = Member(light, "select_data");
      selectData = select != nullptr ? *select : Json();
    }
    actionTypes = KeptInts(Member(params, "actionType"), 1, 6);
    detectSequence = KeptInts(Member(params, "detectSequence"), 1, 3);
    actionTimeoutMs = Int64Of(Member(params, "actionTimeout"));
  } else {
    // Running on with the earlier parameters would pass their data off as this
    // run's: they are forgotten, and no run starts until readable ones come.
    colorData.clear();
    selectData = Json();
    actionTypes.clear();
    detectSequence.clear();
    actionTimeoutMs = 0;
    stageIndex = 0;
    currentStage = 0;
    frameQueue.clear();
  }
  // Every run hands the action list over again: the facade then starts from a
  // clean state, with nothing of an earlier run.
  poseDetector->setActionTypeArray(actionTypes);
  if (faceTracker != nullptr) faceTracker->setParam(6);
  // A colour flash still playing belongs to the run being replaced.
  stopFlash();
  preDetectTimeoutReported = false;
  actionTimeoutReported = false;
  imagesReady = false;
  videoReady = false;
  colorResult.reset();
  // The evidence of an earlier run never reaches this run's result.
  liveImage = ZVImageInfo();
  mouthImage = ZVImageInfo();
  eyeImage = ZVImageInfo();
  actionVideo.clear();
  dropRecorder();
  // A colour stage without a sequence could only fail again and again: no run,
  // as for unreadable parameters.
  const int refused = !readable ? kParamsUnreadable : !colourConfigPlayable() ? kInitColourConfigRefused : 0;
  if (refused != 0) {
    started_.store(false, std::memory_order_release);
    state_.store(Idle, std::memory_order_release);
    return refused;
  }
  started_.store(true, std::memory_order_release);
  state_.store(PreDetect, std::memory_order_release);
  didEnterPreDetectState();
  return 0;
}

bool FaceDetect::colourConfigPlayable() {
  if (std::find(detectSequence.begin(), detectSequence.end(), 3) == detectSequence.end()) return true;
  if (!reflection) reflection = MakeFlashBackend();
  const int64_t playMs = reflection->sequencePlayMs(colorData);
  return playMs > 0 && playMs <= kMaxColourPlayMs;
}

void FaceDetect::didEnterPreDetectState() {
  resetDetectSequence();
  lastActionType = -1;
  preDetectStart = nowMicros();
}

void FaceDetect::resetDetectSequence() {
  if (!detectSequence.empty()) {
    stageIndex = 0;
    currentStage = detectSequence[0];
  }
  actionPathStarted = false;
}

void FaceDetect::didEnterDetectState() { startNextDetectStage(); }

void FaceDetect::release() {
  started_.store(false, std::memory_order_release);
  releasing_.store(true, std::memory_order_release);
  runOnWorker([this] {
    frameQueue.clear();
    processing = false;
    stopFlash();
    reflection.reset();
    if (poseDetector != nullptr) poseDetector->release();
    poseDetector = nullptr;
  });
}

// ---- Frame intake (caller's thread) ----

int FaceDetect::detect(const uint8_t* data, size_t length, int width, int height) {
  if (!started() || state() == Calc) return kFrameIgnored;
  printCurrentTimestamp("CPP receive frame");
  return preprocessingFrame(data, length, width, height, 7, 0);
}

int FaceDetect::detect(const uint8_t* data, size_t length, const std::string& frameJson) {
  if (!started() || state() == Calc) return kFrameIgnored;
  printCurrentTimestamp("CPP receive frame");
  Json frame;
  if (!ParseJson(frameJson, &frame) || !frame.is_object()) return kFrameBadJson;
  const int width = IntOf(Member(frame, "width"));
  const int height = IntOf(Member(frame, "height"));
  const int rotateTag = IntOf(Member(frame, "rotateTag"));
  const int64_t timestamp = Int64Of(Member(frame, "timestamp"));
  return preprocessingFrame(data, length, width, height, rotateTag, timestamp);
}

int FaceDetect::preprocessingFrame(const uint8_t* data, size_t length, int width, int height, int rotateTag,
                                   int64_t timestamp) {
  printCurrentTimestamp("CPP preprocessingFrame begin");
  const FrameIntake check = CheckFrame(data, length, width, height, rotateTag);
  if (check != kFrameQueued) return check;
  const bool upright = rotateTag >= 1 && rotateTag <= 4;
  const int outWidth = upright ? width : height;
  const int outHeight = upright ? height : width;
  const size_t nv21Bytes = static_cast<size_t>(width) * height * 3 / 2;
  std::unique_ptr<uint8_t[]> turned(new (std::nothrow) uint8_t[nv21Bytes]);
  PreprocessedFrame frame;
  frame.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(outWidth) * outHeight * 3]);
  if (!turned || !frame.data) return kFrameIgnored;
  kanna_rotate_yuv420sp(data, width, height, turned.get(), outWidth, outHeight, rotateTag);
  GraphicsUtils::NV21ToBGR(turned.get(), frame.data.get(), outWidth, outHeight);
  printCurrentTimestamp("CPP preprocessingFrame done");
  frame.width = outWidth;
  frame.height = outHeight;
  frame.timestamp = timestamp;
  addFrame(std::move(frame));
  return kFrameQueued;
}

void FaceDetect::addFrame(PreprocessedFrame frame) {
  printCurrentTimestamp("CPP add frame to queue");
  auto shared = std::make_shared<PreprocessedFrame>(std::move(frame));
  std::weak_ptr<FaceDetect> weak = weak_from_this();
  taskQueue->addTask([weak, shared] {
    std::shared_ptr<FaceDetect> self = weak.lock();
    if (!self || self->releasing_.load(std::memory_order_acquire)) return;
    if (static_cast<int64_t>(self->frameQueue.size()) >= self->maxQueuedFrames) self->frameQueue.pop_front();
    self->frameQueue.push_back(shared);
    if (!self->processing) {
      self->processing = true;
      self->processNextFrame();
    }
  });
}

void FaceDetect::processNextFrame() {
  std::weak_ptr<FaceDetect> weak = weak_from_this();
  taskQueue->addTask([weak] {
    std::shared_ptr<FaceDetect> self = weak.lock();
    if (!self) return;
    if (self->frameQueue.empty()) {
      self->processing = false;
      return;
    }
    printCurrentTimestamp("CPP pop frame from queue");
    std::shared_ptr<PreprocessedFrame> frame = self->frameQueue.front();
    self->frameQueue.pop_front();
    self->processFrame(*frame);
    self->processNextFrame();
  });
}

void FaceDetect::stopProcessing() {
  std::weak_ptr<FaceDetect> weak = weak_from_this();
  taskQueue->addTask([weak] {
    std::shared_ptr<FaceDetect> self = weak.lock();
    if (!self) return;
    self->frameQueue.clear();
    self->processing = false;
  });
}

// ---- Per frame (worker) ----

void FaceDetect::processFrame(const PreprocessedFrame& frame) {
  if (releasing_.load(std::memory_order_acquire)) return;
  const DetectState s = state();
  if (s == Calc || s == Intermediate || s == Idle) return;
  printCurrentTimestamp("CPP processFrame begin");
  zv_image_t image{};
  image.data = frame.data.get();
  image.width = frame.width;
  image.height = frame.height;
  image.format = 0;
  zv_tracked_face_t_liveness* faces = nullptr;
  int count = 0;
  traceElapsed("CPP track begin trace_elapsed=%lldms", frame.timestamp);
  const int rc = faceTracker != nullptr ? faceTracker->track(image, &faces, &count) : -1;
  printCurrentTimestamp("CPP track end");
  zv_tinycv::Mat_<uint8_t, 3> mat(frame.height, frame.width, frame.data.get());

  std::unique_ptr<FaceModel> model;
  UnusualType code;
  const bool tracked = rc == 0 && faces != nullptr && count >= 1;
  if (!tracked) {
    model.reset(new FaceModel());
    code = rc != 0 ? -1 : 1;
  } else {
    model.reset(new FaceModel(faces[0], eyeOpenThreshold));
    model->faceCount = count;
    code = checkTrackedFace(*model, frame.data.get(), frame.width, frame.height, limits);
  }
  switch (state()) {
    case PreDetect:
      doPreDetect(*model, mat, code);
      break;
    case Detect:
      doDetect(*model, mat, code);
      break;
    default:
      break;
  }
  printCurrentTimestamp("doDetect finish");
  if (!tracked || !model->valid) {
    printCurrentTimestamp("CPP processFrame failed %s", tracked ? "Invalid" : "NoFace");
  } else if (code != 0) {
    printCurrentTimestamp("CPP processFrame finish %d", code);
  } else {
    printCurrentTimestamp("CPP processFrame finish Satisfy");
  }
  if (rc == 0 && faces != nullptr) faceTracker->releaseTrackedFaces(faces);
  traceElapsed("CPP all done trace_elapsed=%lldms", frame.timestamp);
}

void FaceDetect::doDetect(FaceModel& model, zv_tinycv::Mat_<uint8_t, 3>& image, UnusualType code) {
  if (currentStage == 3) {
    lightDetect(model, image, code);
  } else {
    poseDetect(model, image, code);
  }
}

UnusualType FaceDetect::checkFrameQuality(const FaceModel& model, const zv_tinycv::Mat_<uint8_t, 3>&) const {
  return checkUnusualType(model, limits);
}

void FaceDetect::doPreDetect(FaceModel& model, zv_tinycv::Mat_<uint8_t, 3>&, UnusualType code) {
  const int64_t elapsed = elapsedMsSince(preDetectStart);
  if (elapsed > preDetectTimeoutMs) {
    if (preDetectTimeoutReported) return;
    preDetectTimeoutReported = true;
    FaceTipsCallback::inform(CB_TIMEOUT, "0--1--" + std::to_string(elapsed));
    return;
  }
  if (!model.valid) {
    Tip(TipCode(2));
    return;
  }
  if (model.faceCount > 1) code = 13;
  if (code == 0) {
    state_.store(Detect, std::memory_order_release);
    didEnterDetectState();
    return;
  }
  Tip(TipForCode(code));
}

void FaceDetect::startNextDetectStage() {
  if (state() != Detect) return;
  if (stageIndex >= static_cast<int32_t>(detectSequence.size())) {
    state_.store(Calc, std::memory_order_release);
    didEnterCalcState();
    return;
  }
  currentStage = detectSequence[static_cast<size_t>(stageIndex)];
  stageIndex += 1;
  // The evidence of the stage that ended must not complete the next one.
  imagesReady = false;
  videoReady = false;
  if (currentStage != 3) {
    // Stages 1 and 2 take the action path. The action check hands over its
    // images and recording once per action list: every such stage after the
    // first of this placing runs the list again from its start.
    if (actionPathStarted) rearmActionCheck();
    actionPathStarted = true;
    // Each stage reports its own timeout, stage 1 on the clock it keeps.
    actionTimeoutReported = false;
  }
  if (currentStage == 2) {
    actionStart = nowMicros();
  } else if (currentStage == 3) {
    startReflect();
  }
}

void FaceDetect::rearmActionCheck() {
  // A new list drops the images and the recording the check still keeps.
  if (poseDetector != nullptr) poseDetector->setActionTypeArray(actionTypes);
  // The user is asked for the first action again.
  lastActionType = -1;
}

void FaceDetect::poseDetect(FaceModel& model, zv_tinycv::Mat_<uint8_t, 3>& image, UnusualType code) {
  if (code != 0) {
    failStage();
    Tip(TipForCode(code));
    return;
  }
  const int64_t elapsed = elapsedMsSince(actionStart);
  if (elapsed > actionTimeoutMs) {
    if (actionTimeoutReported) return;
    actionTimeoutReported = true;
    FaceTipsCallback::inform(CB_TIMEOUT, "1--1--" + std::to_string(elapsed));
    return;
  }
  zv_tinycv::Rect_<int> rect(model.faceRect.x, model.faceRect.y, model.faceRect.width, model.faceRect.height);
  PoseDetectData result =
      poseDetector->detect_liveness(rect, model.shape, model.visibility, image, static_cast<float>(model.pitch),
                                    static_cast<float>(model.yaw), static_cast<float>(model.roll));
  informActionTipsIfNeed(result.currentActionType);
  if (!result.bestImage.jpeg.empty() && !result.mouthImage.jpeg.empty() && !result.eyeImage.jpeg.empty()) {
    liveImage = PackSerializer::imageInfo(result.bestImage);
    mouthImage = PackSerializer::imageInfo(result.mouthImage);
    eyeImage = PackSerializer::imageInfo(result.eyeImage);
    imagesReady = true;
  }
  if (!result.recordedFrames.empty()) {
    if (!recorder) startRecording(result.recordedFrames);
    videoReady = true;
  }
  if (imagesReady && videoReady) {
    FaceTipsCallback::inform(CB_ACTION_DONE, std::string());
    startNextDetectStage();
  }
}

void FaceDetect::startRecording(const std::vector<zv_tinycv::Mat_<uint8_t, 3>>& frames) {
  // The video takes the size of the first recorded frame: the camera frames turned
  // upright, whatever their orientation and size. NV21 needs even sides; a frame
  // of another size than the first would be cut at the wrong places, so it is
  // left out of the video.
  const zv_tinycv::Mat_<uint8_t, 3>& first = frames.front();
  const int width = first.cols, height = first.rows;
  if (first.data == nullptr || width <= 0 || height <= 0 || (width & 1) || (height & 1)) return;
  const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
  std::vector<uint8_t> bytes;
  for (const zv_tinycv::Mat_<uint8_t, 3>& f : frames) {
    if (f.data == nullptr || f.cols != width || f.rows != height) continue;
    const size_t at = bytes.size();
    bytes.resize(at + frameBytes);
    poseDetector->bgr_to_yuvNV(f.data, width, height, bytes.data() + at, 1);
  }
  recorder = MakeVideoRecorder(width, height);
  recorder->setFrameList(bytes);
  recorder->initAVRecorder();
}

void FaceDetect::informActionTipsIfNeed(int actionType) {
  if (actionType == lastActionType) return;
  lastActionType = actionType;
  if (const std::string* tip = TipForAction(actionType)) Tip(*tip);
}

void FaceDetect::failStage() {
  state_.store(Intermediate, std::memory_order_release);
  didEnterIntermediateState();
}

void FaceDetect::didEnterIntermediateState() {
  if (poseDetector != nullptr) poseDetector->reset();
  stopProcessing();
  imagesReady = false;
  videoReady = false;
  colorResult.reset();
  // The retry records its own video: a passing attempt's result never carries
  // the frames of the attempt that failed.
  dropRecorder();
  delayResetState();
}

void FaceDetect::delayResetState() {
  const uint64_t generation = ++resetGeneration;
  std::lock_guard<std::mutex> lock(resetMutex);
  // Threads that have posted their task (or given up) are done: joining them
  // costs nothing. A thread still sleeping is left alone; its reset is stale now.
  for (auto it = resetThreads.begin(); it != resetThreads.end();) {
    if (it->finished->load(std::memory_order_acquire)) {
      it->thread.join();
      it = resetThreads.erase(it);
    } else {
      ++it;
    }
  }
  std::weak_ptr<FaceDetect> weak = weak_from_this();
  TaskQueue* queue = taskQueue.get();
  const std::atomic<bool>* cancel = &releasing_;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The thread is joined by the destructor at the latest, so the queue outlives it.
  std::thread thread([weak, queue, cancel, generation, finished] {
    if (CurrentBridgeClock()->SleepMs(500, cancel)) {
      queue->addTask([weak, generation] {
        std::shared_ptr<FaceDetect> self = weak.lock();
        if (!self || self->resetGeneration != generation || self->state() != Intermediate ||
            self->releasing_.load(std::memory_order_acquire)) {
          return;
        }
        self->state_.store(PreDetect, std::memory_order_release);
        self->preDetectTimeoutReported = false;
        self->didEnterPreDetectState();
      });
    }
    finished->store(true, std::memory_order_release);
  });
  resetThreads.push_back(ResetThread{std::move(thread), std::move(finished)});
}

void FaceDetect::dropRecorder() {
  if (!recorder) return;
  recorder->stopAvRecorder();
  recorder->destroy();
  recorder.reset();
}

void FaceDetect::didEnterCalcState() {
  FaceTipsCallback::inform(CB_CALC_START, std::string());
  if (recorder) {
    recorder->waitForEndOfStream(kVideoWaitMs);
    actionVideo = recorder->getVideoResult();
    dropRecorder();
  }
  ZvReflectData data;
  data.color_data = colorData;
  data.select_data = selectData;
  data.live_image = liveImage;
  data.eye_image = eyeImage;
  data.mouth_image = mouthImage;
  data.action_video = actionVideo;
  data.reflect_data = std::move(colorResult);
  std::string text;
  try {
    text = DumpJson(data.to_json());
  } catch (...) {
    text = "{}";  // only an allocation failure gets here
  }
  FaceTipsCallback::inform(CB_RESULT, text);
}

// ---- Colour flash (worker, colour thread) ----

void FaceDetect::startReflect() {
  if (!reflection) reflection = MakeFlashBackend();
  colourStageStart = nowMicros();
  colourStageErrors = 0;
  Tip(TipCode(24));  // 20005
  const std::string version = reflection->getVersion();
  const int rc = reflection->initAG(colorData, version, this, &FaceDetect::onReflectionFinish, nullptr,
                                    &FaceDetect::onReflectionColorEvent, &FaceDetect::onReflectionGetAppBrightness,
                                    &FaceDetect::onReflectionISOChanged, &FaceDetect::onReflectionFetchISO);
  if (rc != 0) {
    // A rejected colour configuration can never finish: the stage fails at once
    // instead of waiting for a run that does not exist.
    failColourStage(rc);
  }
}

void FaceDetect::stopFlash() {
  if (!reflection) return;
  // The finish report of a run the controller stops itself advances nothing.
  stoppingFlash = true;
  reflection->releaseReflection();
  stoppingFlash = false;
}

void FaceDetect::lightDetect(FaceModel& model, zv_tinycv::Mat_<uint8_t, 3>& image, UnusualType code) {
  if (code != 0) {
    failStage();
    stopFlash();
    Tip(TipForCode(code));
    return;
  }
  if (elapsedMsSince(colourStageStart) > kColourStageMaxMs) {
    failColourStage(kLightStageTimedOut);
    return;
  }
  if (model.landmarks.empty()) {
    colourFrameFailed(kLightErrorText);
    return;
  }
  std::vector<std::vector<int>> points;
  points.reserve(model.landmarks.size());
  auto toInt = [](float v) -> int {
    if (!(v == v)) return 0;
    if (v > 2e9f) return 2000000000;
    if (v < -2e9f) return -2000000000;
    return static_cast<int>(v);
  };
  for (const auto& p : model.landmarks) points.push_back({toInt(p.first), toInt(p.second)});
  const int r = reflection->PushImgSequence(image, points);
  if (r != 0) colourFrameFailed(kLightErrorText + std::to_string(r));
}

void FaceDetect::colourFrameFailed(const std::string& error) {
  FaceTipsCallback::inform(CB_LIGHT_ERROR, error);
  // A failure the run cannot recover from (an alignment that fails once fails
  // for every later frame) must not hold the stage for ever.
  if (++colourStageErrors >= kColourStageMaxErrors) {
    failStage();
    stopFlash();
  }
}

void FaceDetect::failColourStage(int code) {
  FaceTipsCallback::inform(CB_LIGHT_ERROR, kLightErrorText + std::to_string(code));
  failStage();
  stopFlash();
}

void FaceDetect::handleReflectionFinish(int result, ZVFullPack& pack) {
  // Reports of a run the controller stops itself (stage failure, restart,
  // release) and reports outside the colour stage advance nothing.
  if (stoppingFlash || releasing_.load(std::memory_order_acquire) || state() != Detect || currentStage != 3) return;
  if (result == 0) {
    colorResult = PackSerializer::reflectColorData(pack);
    startNextDetectStage();
    return;
  }
  // A run that ends in failure leaves the stage without colour evidence: it
  // fails the stage instead of passing it.
  FaceTipsCallback::inform(CB_LIGHT_ERROR, kLightErrorText + std::to_string(result));
  failStage();
}

void FaceDetect::onReflectionFinish(void* user, int result, ZVFullPack& pack) {
  static_cast<FaceDetect*>(user)->handleReflectionFinish(result, pack);
}

void FaceDetect::onReflectionColorEvent(void* user, uint8_t a, uint8_t r, uint8_t g, uint8_t b, float) {
  const FaceDetect* self = static_cast<FaceDetect*>(user);
  if (self->state() != Detect) return;
  FaceTipsCallback::inform(CB_COLOR, std::to_string(ColorConverter::combineARGB(a, r, g, b)));
}

void FaceDetect::onReflectionGetAppBrightness(void*, float& brightness) { brightness = 0.75f; }

void FaceDetect::onReflectionISOChanged(void*, int iso) { FaceTipsCallback::inform(CB_ISO, std::to_string(iso)); }

void FaceDetect::onReflectionFetchISO(void*, float& first, float& second, float& third) {
  first = 0.f;
  second = 0.f;
  third = 0.f;
}

void FaceDetect::handleColorEvent(uint8_t a, uint8_t r, uint8_t g, uint8_t b, float screen) {
  onReflectionColorEvent(this, a, r, g, b, screen);
}

void FaceDetect::handleGetAppBrightness(float& brightness) { onReflectionGetAppBrightness(this, brightness); }

void FaceDetect::handleISOChanged(int iso) { onReflectionISOChanged(this, iso); }

void FaceDetect::handleFetchISO(float& first, float& second, float& third) {
  onReflectionFetchISO(this, first, second, third);
}

std::string FaceDetect::fingerPrint(const uint8_t* data, int width, int height) {
  std::string text;
  if (data == nullptr) return text;
  const int64_t frameBytes = int64_t(width) * height * 3 / 2;
  const int64_t n = std::min<int64_t>(frameBytes, 64);
  char hex[4];
  for (int64_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof(hex), "%02x ", data[i]);
    text += hex;
  }
  return text;
}

// ---- The one controller ----

namespace {
std::mutex g_managerMutex;
std::shared_ptr<FaceDetect> g_instance;
}  // namespace

std::shared_ptr<FaceDetect> FaceDetectManager::getInstance() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  if (!g_instance) g_instance = std::make_shared<FaceDetect>();
  return g_instance;
}

std::shared_ptr<FaceDetect> FaceDetectManager::peekInstance() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  return g_instance;
}

void FaceDetectManager::releaseInstance() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  if (!g_instance) return;
  std::shared_ptr<FaceDetect> c = std::move(g_instance);
  c->release();
  // Frame calls already inside the controller and the tasks they posted end
  // soon; dropping the last reference here, not on the worker, lets the
  // destructor join the worker.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (c.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    c->waitIdle();
    if (c.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  c.reset();
}

}  // namespace DQ
