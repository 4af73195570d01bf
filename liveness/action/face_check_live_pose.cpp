/*
 * Runs the liveness action check frame by frame and picks its result images. FaceCheckLivePose
 * sends each DetectFaceInfo through a quality gate, then to either the face-distance checker or
 * ZVPoseLiveDetector, which wraps PoseLivenessDetector and keeps six parallel windows of recent
 * frames, shapes, face rectangles and angles. A passed action starts a short post-pass recording
 * and stores best-face and action images chosen from those windows; get_PoseImgMat and
 * get_bgrFrameList later read the stored images or the windows. reset clears the per-action state,
 * while startNewRun also clears the stored images, the quality state and the checksums.
 */
#include "liveness/action/face_check_live_pose.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "imaging/imgproc.h"
#include "liveness/action/action_support.h"
#include "liveness/action/pose_detect_interface.h"

// Exported under C linkage; kVersionText holds its text for getVersion.
extern "C" const char ZV_FACEPOSE_SO_FILE_VERSION[] = "3.7.5";

namespace {

const std::string kVersionText(ZV_FACEPOSE_SO_FILE_VERSION);

using SdkLogCallback = int (*)(void*, int, std::string);
// Set by registerSDKLogger and read by ZV_FACE_POSE_SDK_LOG; while it is null, log calls return
// before any formatting.
std::atomic<SdkLogCallback> g_sdkLogCallback{nullptr};

bool hasArea(const zv_tinycv::BgrMat& m) { return m.data != nullptr && m.rows > 0 && m.cols > 0; }

// Bilinear resize to cols x rows; an image too small for the resize keeps its size.
zv_tinycv::BgrMat scaledCopy(const zv_tinycv::BgrMat& src, int cols, int rows) {
  // A side under 4 on either the source or the target returns src itself.
  if (!hasArea(src) || cols < 4 || rows < 4 || src.cols < 4 || src.rows < 4) return src;
  zv_tinycv::BgrMat out(rows, cols);
  // A failed allocation yields an empty image instead of a resize into no buffer.
  if (out.data == nullptr) return zv_tinycv::BgrMat();
  zv_tinycv::resize(src, out, 1);
  return out;
}

}  // namespace

void ZV_FACE_POSE_SDK_LOG(int level, const char* format, ...) {
  SdkLogCallback cb = g_sdkLogCallback.load(std::memory_order_acquire);
  if (cb == nullptr || format == nullptr) return;
  // Messages longer than 4095 characters are cut by vsnprintf, which always terminates the buffer;
  // the callback receives a null context.
  char buf[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  cb(nullptr, level, std::string(buf));
}

namespace pelko {

float getEyeOpenRatio(const std::vector<float>& s) {
  // Landmark vectors shorter than 180 values give 0. Otherwise the result is the larger of the
  // ratios eyeRatio returns for the index groups starting at 16 and 24.
  if (s.size() < 180) return 0.f;
  const float first = PoseLivenessDetector::eyeRatio(s, 16, 18, 20, 22);
  const float second = PoseLivenessDetector::eyeRatio(s, 24, 26, 28, 30);
  return std::max(first, second);
}

float closedMouthRatio(const std::vector<float>& s) {
  if (s.size() < 180) return 0.f;
  // Absolute distances, so the value does not depend on the order of the points; openMouthRatio
  // keeps the signs.
  return std::fabs(s[102] - s[90]) / std::fabs(s[119] - s[129]);
}

float openMouthRatio(const std::vector<float>& s) {
  if (s.size() < 180) return 0.f;
  return (s[102] - s[90]) / (s[119] - s[129]);
}

// ---------------------------------------------------------------------------
// ZVPoseLiveDetector

ZVPoseLiveDetector::ZVPoseLiveDetector(const int& a, const int& b, const int& c, const float& d, const float& e,
                                       const float& f, const int& g)
    : detector(new PoseLivenessDetector(a, b, c, d, e, f, g)) {
  // The post-pass recording length before any setting; detect_action accepts values 2 to 5 and
  // replaces any other value with 3.
  lastFrameNum = 5;
}

void ZVPoseLiveDetector::Reset() {
  if (detector) detector->reset();
}

int ZVPoseLiveDetector::ExtractActionFeature(const std::vector<float>& shape, float pitch, float yaw, float roll) {
  return detector->ExtractActionFeatureInternal(shape, pitch, yaw, roll);
}

int ZVPoseLiveDetector::EyeMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, ZVPOSE_SAFETY_LEVEL,
                                    float pitch, float yaw, float roll) {
  return detector->EyeMovement(shape, frame, pitch, yaw, roll);
}

int ZVPoseLiveDetector::MouthMovement2(const std::vector<float>& shape, zv_tinycv::BgrMat& frame,
                                       std::vector<float> visibility) {
  return detector->MouthMovement2(shape, frame, visibility);
}

int ZVPoseLiveDetector::HeadMovementNod(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, bool& out,
                                        float pitch, float yaw, float roll) {
  return detector->HeadMovementNod(shape, frame, out, pitch, yaw, roll);
}

int ZVPoseLiveDetector::HeadMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, bool& out,
                                     float pitch, float yaw, float roll) {
  return detector->HeadMovement(shape, frame, out, pitch, yaw, roll);
}

int ZVPoseLiveDetector::SilenceMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch,
                                        float yaw, float roll) {
  return detector->SilenceMovement(shape, frame, pitch, yaw, roll);
}

int ZVPoseLiveDetector::TurnLeftMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch,
                                         float yaw, float roll) {
  return detector->TurnLeftMovement(shape, frame, pitch, yaw, roll);
}

int ZVPoseLiveDetector::TurnRightMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch,
                                          float yaw, float roll) {
  return detector->TurnRightMovement(shape, frame, pitch, yaw, roll);
}

int ZVPoseLiveDetector::RejectShaking(const std::vector<float>& shape) { return detector->RejectShaking(shape); }

int ZVPoseLiveDetector::RejectShakingMouth(const std::vector<float>& shape) {
  return detector->RejectShakingMouth(shape);
}

int ZVPoseLiveDetector::updateParam(const std::string& key, const std::string& value) {
  if (!detector) return -1;
  // -1 when no detector exists, else the detector's own code.
  return detector->updateParam(key, value);
}

void ZVPoseLiveDetector::append(const zv_tinycv::BgrMat& frame, const std::vector<float>& shape,
                                const ZVPoseRect& rect, float pitch, float yaw, float roll) {
  // The six deques grow together, so index j in each describes the same frame; any change must
  // push and pop all six.
  frameWindow.push_back(frame);
  shapeWindow.push_back(shape);
  rectWindow.push_back(rect);
  pitchWindow.push_back(pitch);
  yawWindow.push_back(yaw);
  rollWindow.push_back(roll);
  // One entry per append: a shortened window shrinks gradually.
  if (static_cast<int>(frameWindow.size()) > frameNum) {
    frameWindow.pop_front();
    shapeWindow.pop_front();
    rectWindow.pop_front();
    pitchWindow.pop_front();
    yawWindow.pop_front();
    rollWindow.pop_front();
  }
}

void ZVPoseLiveDetector::clearWindows() {
  rollWindow.clear();
  yawWindow.clear();
  pitchWindow.clear();
  rectWindow.clear();
  shapeWindow.clear();
  frameWindow.clear();
  // framesCounted feeds the half-window gate in detect_action, so it restarts together with the
  // windows.
  framesCounted = 0;
}

// ---------------------------------------------------------------------------
// FaceCheckLivePose

FaceCheckLivePose::FaceCheckLivePose(int frameNum)
    : liveDetector_(new ZVPoseLiveDetector(30, 5, 4, 0.15f, 0.2f, 1.0f, 5)),
      faceMove_(new ZVFaceMoveImpl()),
      utils_(new PoseUtils()),
      quality_(new ZVFaceQualityDetect()) {
  // The detector arguments go straight to PoseLivenessDetector. framesToRecord -1 marks that no
  // recording is pending, and a frameNum that is not positive becomes 1.
  ZVPoseLiveDetector& w = *liveDetector_;
  w.safetyLevel = 0;
  w.passed = false;
  w.framesToRecord = -1;
  w.recordingDone = false;
  w.frameNum = frameNum > 0 ? frameNum : 1;
  w.lastActionType = -1;
  // Seeds the C library's rand with the current time in seconds.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
}

FaceCheckLivePose::~FaceCheckLivePose() = default;

PoseDetectData FaceCheckLivePose::detect_liveness(DetectFaceInfo& info) {
  PoseDetectData data;
  data.resultCode = 0;
  // -4 when the landmarks are not exactly 180 values; nothing is appended.
  if (info.shape.size() != 180) {
    data.resultCode = -4;
    return data;
  }
  // While the quality gate is on and not yet passed, frames only feed the gate and its code is
  // returned.
  if (quality_->need_frame_quality == 1 && !quality_->passed) {
    data.resultCode = quality_->faceQualityIsPass(info);
    return data;
  }
  ZVPoseLiveDetector& w = *liveDetector_;
  // A new action type clears the windows unless the previous action has passed and still has
  // frames to record (framesToRecord is -1 before a pass and 0 once recording ends), so the
  // post-pass frames land in the same window.
  if (info.actionType != w.lastActionType && (!w.passed || w.framesToRecord <= 0)) {
    reset();
    w.lastActionType = info.actionType;
  }
  w.ExtractActionFeature(info.shape, info.pitch, info.yaw, info.roll);
  const POSETYPE type = static_cast<POSETYPE>(info.actionType);
  // Near-to-far and far-to-near go to faceMove_ and bypass the windows.
  if (type == POSE_NEAR_TO_FAR || type == POSE_FAR_TO_NEAR) return detect_far2Near(info.shape, type, info.frame, data);
  return detect_action(info.shape, info.visibility, type, info.frame, info.pitch, info.yaw, info.roll, data);
}

PoseDetectData FaceCheckLivePose::detect_action(const std::vector<float>& shape, std::vector<float> visibility,
                                                POSETYPE type, zv_tinycv::BgrMat frame, float pitch, float yaw,
                                                float roll, PoseDetectData& data) {
  ZVPoseLiveDetector& w = *liveDetector_;
  const ZVPoseRect r = getShapeEnclosingRect(shape);
  // Widening to int64_t keeps x + width from overflowing; a face that touches or crosses an edge
  // gives -3.
  const bool inside = r.x > 0 && r.y > 0 && static_cast<int64_t>(r.x) + r.width < frame.cols &&
                      static_cast<int64_t>(r.y) + r.height < frame.rows;
  if (!inside || frame.data == nullptr) {
    data.resultCode = -3;
    return data;
  }
  // Frames are appended until a pass and then for framesToRecord more: with lastFrameNum 3, the
  // next three calls count down 2, 1, 0, the third sets recordingDone, and later calls append
  // nothing.
  if (!w.passed || w.framesToRecord > 0) {
    w.append(frame, shape, r, pitch, yaw, roll);
    w.framesCounted += 1;
    if (w.framesToRecord > 0) {
      w.framesToRecord -= 1;
      if (w.framesToRecord == 0) w.recordingDone = true;
      std::printf("[Pelko] record2 done %d\n", w.framesToRecord);
    }
  }
  int code = 0;
  bool flag = false;
  switch (type) {
    case POSE_BLINK:
      code = w.EyeMovement(shape, frame, static_cast<ZVPOSE_SAFETY_LEVEL>(w.safetyLevel), pitch, yaw, roll);
      // A -1 from the shaking check overrides the movement code with -5.
      if (w.RejectShaking(shape) == -1) code = -5;
      break;
    case POSE_OPEN_MOUTH:
      code = w.MouthMovement2(shape, frame, visibility);
      if (w.RejectShakingMouth(shape) == -1) code = -5;
      break;
    case POSE_NOD:
      code = w.HeadMovementNod(shape, frame, flag, pitch, yaw, roll);
      break;
    case POSE_SHAKE_HEAD:
      code = w.HeadMovement(shape, frame, flag, pitch, yaw, roll);
      break;
    case POSE_KEEP_STILL:
      code = w.SilenceMovement(shape, frame, pitch, yaw, roll);
      if (w.RejectShaking(shape) == -1) code = -5;
      break;
    case POSE_TURN_LEFT:
      code = w.TurnLeftMovement(shape, frame, pitch, yaw, roll);
      break;
    case POSE_TURN_RIGHT:
      code = w.TurnRightMovement(shape, frame, pitch, yaw, roll);
      break;
    default:
      code = 0;
      break;
  }
  // No pass is reported before more than half the window has been counted (with frameNum 30, the
  // 16th frame at the earliest), and none after a pass, so 1 is returned once per action.
  if (w.framesCounted <= w.frameNum / 2 || w.passed) code = 0;
  // Result images are taken from the window as it stands at the pass; a mouth pass stores images
  // only when no blink best is held.
  if (code == 1) {
    if (type == POSE_BLINK) {
      w.blinkBest.image = get_BestImgMat(w.blinkBest.shape);
      w.blinkEye.image = get_MaxActionEyeImgMat(w.blinkEye.shape);
    } else if (type == POSE_OPEN_MOUTH && w.blinkBest.empty()) {
      w.mouthBest.image = get_BestImgMat(w.mouthBest.shape);
      w.mouthMouth.image = get_MaxActionMouthImgMat(w.mouthMouth.shape);
    }
    w.passed = true;
    // A lastFrameNum outside 2 to 5, such as 10 set through updateParam, is written back as 3
    // before the recording starts.
    if (w.lastFrameNum < 2 || w.lastFrameNum > 5) w.lastFrameNum = 3;
    w.recordingLength = w.lastFrameNum;
    w.framesToRecord = w.lastFrameNum;
    w.recordingDone = false;
  }
  data.resultCode = code;
  return data;
}

PoseDetectData FaceCheckLivePose::detect_far2Near(const std::vector<float>& shape, POSETYPE type,
                                                  zv_tinycv::BgrMat frame, PoseDetectData& data) {
  const int code = type == POSE_NEAR_TO_FAR ? faceMove_->Near2FarMove(shape, frame)
                                            : faceMove_->Far2NearMove(shape, frame);
  data.resultCode = code;
  // A pass resets the distance checker, so the next call starts a fresh measurement.
  if (code == 1) faceMove_->reset();
  return data;
}

void FaceCheckLivePose::reset() {
  // Clears per-action state only; the stored result images, lastActionType, the quality state and
  // the checksums survive for the result getters.
  ZVPoseLiveDetector& w = *liveDetector_;
  w.Reset();
  faceMove_->reset();
  w.passed = false;
  w.framesToRecord = -1;
  w.recordingDone = false;
  w.clearWindows();
}

void FaceCheckLivePose::startNewRun() {
  reset();
  // Beyond reset, drops the stored images, the quality gate's pass and counters, and the
  // checksums, so nothing from the previous run is returned.
  ZVPoseLiveDetector& w = *liveDetector_;
  w.blinkBest.clear();
  w.mouthBest.clear();
  w.blinkEye.clear();
  w.mouthMouth.clear();
  w.lastActionType = -1;
  w.recordingLength = 0;
  ZVFaceQualityDetect& q = *quality_;
  q.passed = false;
  q.passedFrame.release();
  q.passedShape.clear();
  q.continuousCount = 0;
  q.shelterCount = 0;
  q.lastFaceRect = zv_tinycv::Rect_<int>();
  bestChecksum_.clear();
  eyeChecksum_.clear();
  mouthChecksum_.clear();
}

bool FaceCheckLivePose::get_RecordingDone() const { return liveDetector_->recordingDone; }

bool FaceCheckLivePose::get_CanReflect() const {
  const ZVPoseLiveDetector& w = *liveDetector_;
  // True on the call where exactly two post-pass frames have been recorded, for example
  // recordingLength 3 and framesToRecord 1.
  return w.passed && w.recordingLength - w.framesToRecord == 2;
}

bool FaceCheckLivePose::isFrameListNull() const { return liveDetector_->frameWindow.empty(); }

void FaceCheckLivePose::resetQualityContinuousCount() { quality_->resetContinuousCount(); }

void FaceCheckLivePose::setSafetyLevel(ZVPOSE_SAFETY_LEVEL level) {
  // Levels outside 0 to 2 are ignored.
  if (level >= 0 && level < 3) liveDetector_->safetyLevel = level;
}

ZVPOSE_SAFETY_LEVEL FaceCheckLivePose::getSafetyLevel() const {
  return static_cast<ZVPOSE_SAFETY_LEVEL>(liveDetector_->safetyLevel);
}

std::string FaceCheckLivePose::getVersion() const { return kVersionText; }

void FaceCheckLivePose::setChecksumJpg(std::string best, std::string eye, std::string mouth) {
  // Stored for getPoseDataChecksum, which combines them with the data checksum.
  bestChecksum_ = std::move(best);
  eyeChecksum_ = std::move(eye);
  mouthChecksum_ = std::move(mouth);
}

std::string FaceCheckLivePose::checksum(std::string bytes) { return utils_->checksum(std::move(bytes)); }

void FaceCheckLivePose::getPoseDataChecksum(std::string& selectChecksum, std::string& dataChecksum,
                                            const std::string& selectData, const std::string& data) {
  // The data checksum is computed first because it is an input of the select checksum.
  dataChecksum = utils_->checksum(data);
  selectChecksum =
      utils_->getSelectDataChecksum(selectData, dataChecksum, bestChecksum_, mouthChecksum_, eyeChecksum_);
}

void FaceCheckLivePose::setColorData(unsigned long number, std::string text0, std::string text1) {
  utils_->setColorData(number, std::move(text0), std::move(text1));
}

namespace {

// The one bound on a setting: the frame windows keep a pixel copy of every frame,
// so their length is capped where the copies would no longer fit in memory (300
// upright 480 x 640 frames, ten seconds of camera frames, take 276 MB).
constexpr int kMaxFrameNum = 300;

}  // namespace

// Returns 0 for every key handled here; a value that does not start with a number stores 0. Keys
// not listed go to the detector, and its code is returned.
int FaceCheckLivePose::updateParam(const std::string& key, const std::string& value) {
  using namespace pose_keys;
  ZVPoseLiveDetector& w = *liveDetector_;
  ZVFaceQualityDetect& q = *quality_;
  ZVFaceMoveImpl& m = *faceMove_;
  // Every value is stored as given, except the frame window length.
  if (key == kStableRoiThreshold) {
    q.stable_roi_threshold = floatFromText(value);
  } else if (key == kNeedFrameQuality) {
    q.need_frame_quality = intFromText(value);
  } else if (key == kContinuousQualityNumThreshold) {
    q.continuous_quality_num_threshold = intFromText(value);
  } else if (key == kSecondaryYawThreshold) {
    q.secondary_yaw_threshold = floatFromText(value);
  } else if (key == kSecondaryPitchThreshold) {
    q.secondary_pitch_threshold = floatFromText(value);
  } else if (key == kSecondaryRollThreshold) {
    q.secondary_roll_threshold = floatFromText(value);
  } else if (key == kQualityCloseEyeLeftThreshold) {
    q.quality_close_eye_left_threshold = floatFromText(value);
  } else if (key == kQualityCloseEyeRightThreshold) {
    q.quality_close_eye_right_threshold = floatFromText(value);
  } else if (key == kQualityCloseMouthThreshold) {
    q.quality_close_mouth_threshold = floatFromText(value);
  } else if (key == kFrameQuality) {
    w.frameQuality = intFromText(value);
  } else if (key == kAnchorWidths) {
    anchorWidths_ = value;
  } else if (key == kFrameNum) {
    // A window holds at least one frame (with 0 nothing would ever be kept, a
    // negative length would never trim the windows, which would grow without
    // bound) and at most kMaxFrameNum.
    w.frameNum = boundedIntFromText(value, 1, kMaxFrameNum);
  } else if (key == kLastFrameNum) {
    w.lastFrameNum = intFromText(value);
  } else if (key == kActionVideoShortenStrategy) {
    w.actionVideoShortenStrategy = intFromText(value);
  } else if (key == kNeedBestOriginalSize) {
    w.needBestOriginalSize = intFromText(value);
  } else if (key == "far2near_iou_threshold") {
    m.iouThreshold = floatFromText(value);
  } else if (key == "far2near_stable_frame_count") {
    m.stableFrameCount = intFromText(value);
  } else if (key == "far2near_area_threshold") {
    m.areaThreshold = floatFromText(value);
  } else if (key == "far2near_width_threshold") {
    m.viewScale = floatFromText(value);
  } else if (key == "far2near_min_area_threshold") {
    m.minAreaRatio = floatFromText(value);
  } else if (key == "far2near_max_area_threshold") {
    m.maxAreaRatio = floatFromText(value);
  } else if (key == "far2near_iou_mode") {
    m.iouMode = intFromText(value);
  } else if (key == kVideoColorFormatType) {
    // Colour format, orientation and output type are kept on the shared JNI interface instance,
    // not on this object.
    ZVPoseDetectJNIInterface::getInstance()->videoColorFormatType = intFromText(value);
  } else if (key == kScreenOrientation) {
    ZVPoseDetectJNIInterface::getInstance()->screenOrientation = intFromText(value);
  } else if (key == kOutImageType) {
    ZVPoseDetectJNIInterface::getInstance()->outImageType = intFromText(value);
  } else {
    if (!liveDetector_) return -1;
    return w.updateParam(key, value);
  }
  return 0;
}

void FaceCheckLivePose::registerSDKLogger(int level, int (*callback)(void*, int, std::string)) {
  // "log_level" matches none of the keys in updateParam, so the level reaches the detector's
  // updateParam before the callback is stored.
  updateParam("log_level", textFromInt(level));
  g_sdkLogCallback.store(callback, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Result images and video frames

zv_tinycv::BgrMat FaceCheckLivePose::get_BestImgMat(std::vector<float>& shapeOut) {
  const ZVPoseLiveDetector& w = *liveDetector_;
  const int n = static_cast<int>(w.frameWindow.size());
  if (n == 0) {
    shapeOut.clear();
    return zv_tinycv::BgrMat();
  }
  // best starts at 0 and moves only past a leading run of frames without pixels; it is the
  // fallback when no ranked frame wins.
  int best = 0;
  // Ordered by eye ratio, largest first; emplace keeps the first frame that had a given ratio and
  // ignores later duplicates.
  std::map<float, int, std::greater<float>> byEye;
  std::vector<float> mouth(static_cast<size_t>(n), 0.f);
  for (int j = 0; j < n; ++j) {
    // A head turned or tilted either way is no best face (the last frame of the
    // window is taken all the same, so that there is always a candidate).
    const bool outOfLimits = std::fabs(w.pitchWindow[j]) >= 25 || std::fabs(w.yawWindow[j]) >= 25 ||
                             w.rollWindow[j] > 25 || w.rollWindow[j] < -25;
    if (outOfLimits && j != n - 1) continue;
    if (!hasArea(w.frameWindow[j])) {
      if (j == best) best = j + 1;
      continue;
    }
    const float e = getEyeOpenRatio(w.shapeWindow[j]);
    mouth[static_cast<size_t>(j)] = closedMouthRatio(w.shapeWindow[j]);
    // A metric that is not a number cannot be ordered; such a frame is not ranked.
    if (std::isnan(e)) continue;
    byEye.emplace(e, j);
  }
  // The ranked frame with the smallest eye metric is never a candidate (its eyes
  // are the most closed of the window), unless it is the only ranked frame: then
  // it is taken rather than a default that may be turned away. From the fourth
  // candidate on, the walk stops at clearly less open eyes.
  const size_t examine = byEye.size() > 1 ? byEye.size() - 1 : byEye.size();
  size_t examined = 0;
  float bestRatio = 0.f;
  const float eMax = byEye.empty() ? 0.f : byEye.begin()->first;
  for (auto it = byEye.begin(); it != byEye.end() && examined < examine; ++it, ++examined) {
    const double e = it->first;
    // With eMax 0.4, a fourth candidate at 0.35 (under 0.36) ends the walk; the first three
    // candidates are taken regardless.
    if (examined >= 3 && (e < 0.9 * static_cast<double>(eMax) || e < 0.25)) break;
    const float m = mouth[static_cast<size_t>(it->second)];
    // Strictly greater, so a candidate needs a ratio above 0, and ties keep the earlier frame,
    // whose eyes are more open.
    if (m > bestRatio) {
      best = it->second;
      bestRatio = m;
    }
  }
  // The fallback can be a frame without pixels (one skipped for its angles before the pixel check)
  // or n; either case returns an empty image and shape.
  if (best >= n || !hasArea(w.frameWindow[best])) {
    shapeOut.clear();
    return zv_tinycv::BgrMat();
  }
  shapeOut = w.shapeWindow[best];
  return w.frameWindow[best];
}

zv_tinycv::BgrMat FaceCheckLivePose::get_BestImgMat() {
  std::vector<float> bestShape;
  const ZVPoseLiveDetector& w = *liveDetector_;
  // Priority: the quality gate's passed frame, then the blink pass, then the mouth pass, then a
  // fresh pick from the window.
  if (quality_->passed && hasArea(quality_->passedFrame)) return quality_->passedFrame;
  if (!w.blinkBest.empty()) return w.blinkBest.image;
  if (!w.mouthBest.empty()) return w.mouthBest.image;
  return get_BestImgMat(bestShape);
}

zv_tinycv::BgrMat FaceCheckLivePose::pickSmallest(std::vector<float>& shapeOut,
                                                  float (*metric)(const std::vector<float>&)) {
  const ZVPoseLiveDetector& w = *liveDetector_;
  const int n = static_cast<int>(w.frameWindow.size());
  if (n == 0) {
    shapeOut.clear();
    return zv_tinycv::BgrMat();
  }
  // Defaults to the middle frame; only frames with pixels and a face rectangle of at least 96 x 96
  // compete, and the strict less-than keeps the earliest of equal values.
  int idx = n / 2;
  float mn = FLT_MAX;
  for (int j = 0; j < n; ++j) {
    const ZVPoseRect& r = w.rectWindow[j];
    if (!hasArea(w.frameWindow[j]) || r.width < 96 || r.height < 96) continue;
    const float v = metric(w.shapeWindow[j]);
    if (v < mn) {
      idx = j;
      mn = v;
    }
  }
  // The middle-frame default may lack pixels, which gives an empty result.
  if (!hasArea(w.frameWindow[idx])) {
    shapeOut.clear();
    return zv_tinycv::BgrMat();
  }
  shapeOut = w.shapeWindow[idx];
  return w.frameWindow[idx];
}

zv_tinycv::BgrMat FaceCheckLivePose::get_MaxActionEyeImgMat(std::vector<float>& shapeOut) {
  // The smallest eye-open ratio, that is, the most closed eyes in the window.
  return pickSmallest(shapeOut, &getEyeOpenRatio);
}

zv_tinycv::BgrMat FaceCheckLivePose::get_MaxActionMouthImgMat(std::vector<float>& shapeOut) {
  // The frame whose signed mouth ratio is smallest.
  return pickSmallest(shapeOut, &openMouthRatio);
}

void FaceCheckLivePose::get_PoseImgMat(zv_tinycv::BgrMat& bestOut, std::vector<float>& bestShapeOut,
                                       zv_tinycv::BgrMat& eyeOut, std::vector<float>& eyeShapeOut,
                                       zv_tinycv::BgrMat& mouthOut, std::vector<float>& mouthShapeOut) {
  const ZVPoseLiveDetector& w = *liveDetector_;
  zv_tinycv::BgrMat best, eye, mouth;
  std::vector<float> bestShape, eyeShape, mouthShape;
  // Best face in priority order: quality pass, blink pass, mouth pass, then the window; eye and
  // mouth images come from the stored passes, else from the window.
  if (quality_->passed && hasArea(quality_->passedFrame)) {
    best = quality_->passedFrame;
    bestShape = quality_->passedShape;
  }
  if (!w.blinkBest.empty() && !hasArea(best)) {
    best = w.blinkBest.image;
    bestShape = w.blinkBest.shape;
  }
  if (!w.blinkEye.empty()) {
    eye = w.blinkEye.image;
    eyeShape = w.blinkEye.shape;
  }
  if (!w.mouthBest.empty() && !hasArea(best)) {
    best = w.mouthBest.image;
    bestShape = w.mouthBest.shape;
  }
  if (!w.mouthMouth.empty()) {
    mouth = w.mouthMouth.image;
    mouthShape = w.mouthMouth.shape;
  }
  if (!w.frameWindow.empty()) {
    if (!hasArea(best)) best = get_BestImgMat(bestShape);
    if (!hasArea(eye)) eye = get_MaxActionEyeImgMat(eyeShape);
    if (!hasArea(mouth)) mouth = get_MaxActionMouthImgMat(mouthShape);
  }
  // All three images are needed; otherwise every output is left as it was.
  if (!hasArea(best) || !hasArea(eye) || !hasArea(mouth)) return;

  std::vector<float> anchors = {480.f, 240.f, 240.f};
  // splitToFloats keeps three values: "600" alone turns {480, 240, 240} into {240, 240, 600}.
  if (!anchorWidths_.empty()) splitToFloats(anchorWidths_, ",", anchors);
  if (w.needBestOriginalSize == 1) {
    getOutImage(best, bestOut, bestShape, bestShapeOut);
  } else {
    // Widths below 480 for the best face, and below 240 for the other two images, are raised to
    // those floors.
    resizeImage(best, bestOut, bestShape, bestShapeOut, std::max(anchors[0], 480.f));
  }
  resizeImage(eye, eyeOut, eyeShape, eyeShapeOut, std::max(anchors[1], 240.f));
  resizeImage(mouth, mouthOut, mouthShape, mouthShapeOut, std::max(anchors[2], 240.f));
}

void FaceCheckLivePose::resizeImage(zv_tinycv::BgrMat image, zv_tinycv::BgrMat& out, std::vector<float> shape,
                                    std::vector<float>& outShape, float target) {
  const int shorter = std::min(image.rows, image.cols);
  // target divides the shorter side: 720 columns by 1280 rows with target 480 give a scale of
  // 0.667, an image of 480 x 853 pixels and landmarks multiplied by the same scale.
  float scale = target / static_cast<float>(shorter);
  // Scales within 0.001 of 1 are treated as 1, so rounding alone does not cause a resize.
  if (std::fabs(scale - 1.0f) < 0.001f) scale = 1.0f;
  // Only shrinks; an image already at or below the target, or an empty one (infinite scale),
  // passes through with its shape.
  if (scale < 1.0f) {
    const int cols = truncToInt(static_cast<float>(image.cols) * scale);
    const int rows = truncToInt(static_cast<float>(image.rows) * scale);
    if (cols >= 4 && rows >= 4) {
      out = scaledCopy(image, cols, rows);
      outShape = shape;
      for (float& v : outShape) v *= scale;
      return;
    }
  }
  out = image;
  outShape = shape;
}

void FaceCheckLivePose::getOutImage(zv_tinycv::BgrMat image, zv_tinycv::BgrMat& out, std::vector<float> shape,
                                    std::vector<float>& outShape) {
  // Hands image and shape through unchanged when needBestOriginalSize is 1.
  out = image;
  outShape = shape;
}

std::vector<zv_tinycv::BgrMat> FaceCheckLivePose::get_bgrFrameList() {
  const ZVPoseLiveDetector& w = *liveDetector_;
  const int n = static_cast<int>(w.frameWindow.size());
  std::vector<zv_tinycv::BgrMat> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Strategy 1 keeps the first two, the last two and the odd indices: ten frames give 0, 1, 3,
    // 5, 7, 8, 9.
    if (w.actionVideoShortenStrategy == 1 && !(i < 2 || i >= n - 2 || i % 2 == 1)) continue;
    const zv_tinycv::BgrMat& f = w.frameWindow[i];
    // frameQuality 240 halves each side and 360 scales by 0.7501876, so 480 becomes 360; other
    // values keep the frames. scaledCopy leaves frames under 4 pixels on a side as they are.
    if (w.frameQuality == 240) {
      out.push_back(scaledCopy(f, truncToInt(static_cast<float>(f.cols) * 0.5f),
                               truncToInt(static_cast<float>(f.rows) * 0.5f)));
    } else if (w.frameQuality == 360) {
      out.push_back(scaledCopy(f, truncToInt(static_cast<float>(f.cols) * 0.7501876f),
                               truncToInt(static_cast<float>(f.rows) * 0.7501876f)));
    } else {
      out.push_back(f);
    }
  }
  return out;
}

int FaceCheckLivePose::get_actionVideoShortenStrategy() const { return liveDetector_->actionVideoShortenStrategy; }

// ---------------------------------------------------------------------------
// Face-distance forwards

int FaceCheckLivePose::initFar2NearParam(int width, int height, int steps, float minArea, float maxArea) {
  return faceMove_->InitFaceParam(width, height, steps, minArea, maxArea);
}

std::vector<FrameData> FaceCheckLivePose::GetFaceDistanceDetectData() const {
  return faceMove_->GetFaceDistanceDetectData();
}

std::vector<zv_tinycv::Rect_<int>> FaceCheckLivePose::GetFaceDistanceProcessRect() const {
  return faceMove_->GetFaceDistanceProcessRect();
}

std::vector<int> FaceCheckLivePose::GetLargeFace() const { return faceMove_->GetLargeFace(); }

std::vector<int> FaceCheckLivePose::GetSmallFace() const { return faceMove_->GetSmallFace(); }

float FaceCheckLivePose::GetFar2NearRectChangeScore() const { return faceMove_->GetFar2NearRectChangeScore(); }

std::string FaceCheckLivePose::getFaceDetectDistanceRectParam() const {
  std::vector<int> all = GetLargeFace();
  std::vector<int> small = GetSmallFace();
  // Large-face values first, then small-face ones, joined by single spaces: {1, 2} and {3} give "1
  // 2 3".
  all.insert(all.end(), small.begin(), small.end());
  std::string text;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i) text += ' ';
    text += std::to_string(all[i]);
  }
  return text;
}

}  // namespace pelko
