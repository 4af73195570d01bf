/*
 * Two lazily built singletons, each guarded by its own mutex, each wrap one action controller. The
 * action interface keeps a sequence of action types with an index into it and hands each frame to
 * the controller. Once the current action has both passed and finished recording, the next action
 * becomes current and the controller is reset. On the last action, result images are JPEG-encoded,
 * reduced to five landmarks and checksummed; the second singleton only holds frame-format settings
 * and converts BGR to YUV.
 */
#include "liveness/action/pose_detect_interface.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "imaging/jpeg.h"
#include "imaging/yuv.h"

namespace {

std::mutex g_poseMutex;
ZVPoseDetectInterface* g_pose = nullptr;

std::mutex g_jniMutex;
ZVPoseDetectJNIInterface* g_jni = nullptr;

// Decimal digits at the start of a text (after white space); 0 when there are
// none, saturated at the largest value.
unsigned long numberFromText(const std::string& text) {
  // strtoull sets errno only on overflow, so errno must be cleared first for the check below to
  // reflect this call.
  errno = 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  unsigned long long v = std::strtoull(begin, &end, 10);
  // No digits were parsed, as for an empty or alphabetic text, so the result is 0.
  if (end == begin) return 0;
  size_t i = 0;
  while (begin[i] == ' ' || begin[i] == '\t' || begin[i] == '\n' || begin[i] == '\r' || begin[i] == '\f' ||
         begin[i] == '\v')
    ++i;
  // strtoull accepts a leading minus and negates the value, so a minus after the white space
  // yields 0: "-5" gives 0 while " 42x" gives 42.
  if (begin[i] == '-') return 0;
  if (errno == ERANGE || v > std::numeric_limits<unsigned long>::max()) return std::numeric_limits<unsigned long>::max();
  return static_cast<unsigned long>(v);
}

}  // namespace

ZVPoseDetectInterface::ZVPoseDetectInterface() : holder_(new pelko::ZVFaceCheckLivePose(20)) {}

ZVPoseDetectInterface::~ZVPoseDetectInterface() = default;

ZVPoseDetectInterface* ZVPoseDetectInterface::getInstance() {
  std::lock_guard<std::mutex> lock(g_poseMutex);
  if (g_pose == nullptr) g_pose = new ZVPoseDetectInterface();
  return g_pose;
}

void ZVPoseDetectInterface::release() {
  std::lock_guard<std::mutex> lock(g_poseMutex);
  delete g_pose;
  g_pose = nullptr;
}

int ZVPoseDetectInterface::setActionTypeArray(std::vector<int> types) {
  sequence_ = std::move(types);
  nextIndex_ = 0;
  // A new sequence is a new verification run: evidence kept by an earlier run
  // must not reach this run's result.
  holder_->get()->startNewRun();
  recordingDone_ = false;
  actionPassed_ = false;
  return changeToNextAction() ? 1 : 0;
}

bool ZVPoseDetectInterface::changeToNextAction() {
  // nextIndex_ counts the entries already made current: for {3, 5} the first call makes 3 current
  // and sets it to 1, the second makes 5 current, and the third returns false.
  if (nextIndex_ < static_cast<int>(sequence_.size())) {
    currentActionType_ = sequence_[static_cast<size_t>(nextIndex_)];
    nextIndex_ += 1;
    return true;
  }
  return false;
}

PoseDetectData ZVPoseDetectInterface::detect_liveness(zv_tinycv::Rect_<int>& faceRect,
                                                      const std::vector<float>& shape,
                                                      std::vector<float>& visibility, void* frame, float pitch,
                                                      float yaw, float roll) {
  pelko::FaceCheckLivePose* ctl = holder_->get();
  DetectFaceInfo info;
  info.shape = shape;
  info.visibility = visibility;
  // When a frame is given, it is read as a BgrMat and copied into the frame info.
  if (frame != nullptr) info.frame = *static_cast<const zv_tinycv::BgrMat*>(frame);
  info.pitch = pitch;
  info.yaw = yaw;
  info.roll = roll;
  info.faceRect = faceRect;
  info.actionType = currentActionType_;

  PoseDetectData data = ctl->detect_liveness(info);
  data.currentActionType = currentActionType_;
  data.actionCount = static_cast<int>(sequence_.size());
  // The recorded frames are handed out once per action, on the first frame where the controller
  // reports recording done.
  if (!recordingDone_ && ctl->get_RecordingDone()) {
    recordingDone_ = true;
    data.recordedFrames = ctl->get_bgrFrameList();
  }
  // Both flags stay set across frames, so the pass and the end of recording may come in either
  // order.
  if (data.resultCode == 1) actionPassed_ = true;
  // This is the 1-based position of the action the frame was checked against, taken before any
  // advance.
  data.currentActionPosition = nextIndex_;
  if (recordingDone_ && actionPassed_) {
    if (changeToNextAction()) {
      // The controller restarts for the next action; after the last action it is not reset and
      // allActionsDone is set instead.
      ctl->reset();
      data.allActionsDone = false;
    } else {
      data.allActionsDone = true;
    }
    recordingDone_ = false;
    actionPassed_ = false;
  }
  // With two actions the position is 2 on every frame of the second one, so images are built on
  // any such frame where the controller allows it.
  if (ctl->get_CanReflect() && data.currentActionPosition >= data.actionCount) makePoseImageData(data);
  return data;
}

void ZVPoseDetectInterface::reset() { holder_->get()->reset(); }

void ZVPoseDetectInterface::resetContinuousCount() { holder_->get()->resetQualityContinuousCount(); }

int ZVPoseDetectInterface::setParam(std::string& key, std::string& value) {
  return holder_->get()->updateParam(key, value);
}

void ZVPoseDetectInterface::setChecksumOpt(std::string numberText, std::string text0, std::string text1) {
  holder_->get()->setColorData(numberFromText(numberText), std::move(text0), std::move(text1));
}

void ZVPoseDetectInterface::getPoseDataChecksum(std::string& selectChecksum, std::string& dataChecksum,
                                                const std::string& selectData, const std::string& data) {
  holder_->get()->getPoseDataChecksum(selectChecksum, dataChecksum, selectData, data);
}

void ZVPoseDetectInterface::faceShape2FivePoints(const std::vector<float>& shape, std::vector<float>& out) {
  // A shape of another size is copied into out, and one shorter than 180 values stops here.
  // Otherwise ten values, x then y of landmarks 88, 89, 32, 45 and 51, are appended; for exactly
  // 180 values out is not cleared first.
  if (shape.size() != 180) out = shape;
  if (shape.size() < 180) return;
  static const int kPoints[5] = {88, 89, 32, 45, 51};
  for (int k : kPoints) {
    out.push_back(shape[2 * static_cast<size_t>(k)]);
    out.push_back(shape[2 * static_cast<size_t>(k) + 1]);
  }
}

void ZVPoseDetectInterface::makePoseImageData(PoseDetectData& data) {
  pelko::FaceCheckLivePose* ctl = holder_->get();
  zv_tinycv::BgrMat best, eye, mouth;
  std::vector<float> bestShape, eyeShape, mouthShape;
  ctl->get_PoseImgMat(best, bestShape, eye, eyeShape, mouth, mouthShape);
  // Each image is encoded at quality 95; the matrices are released right after, since only the
  // JPEG bytes are used below.
  zv_tinycv::toJpegBytes(best, 95, &data.bestImage.jpeg);
  zv_tinycv::toJpegBytes(eye, 95, &data.eyeImage.jpeg);
  zv_tinycv::toJpegBytes(mouth, 95, &data.mouthImage.jpeg);
  best.release();
  eye.release();
  mouth.release();
  faceShape2FivePoints(bestShape, data.bestImage.fivePoints);
  faceShape2FivePoints(eyeShape, data.eyeImage.fivePoints);
  faceShape2FivePoints(mouthShape, data.mouthImage.fivePoints);
  auto asText = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  // The checksums cover the JPEG bytes taken as text and go back to the controller once all three
  // exist.
  data.bestImage.checksum = ctl->checksum(asText(data.bestImage.jpeg));
  data.eyeImage.checksum = ctl->checksum(asText(data.eyeImage.jpeg));
  data.mouthImage.checksum = ctl->checksum(asText(data.mouthImage.jpeg));
  ctl->setChecksumMouthJpg(data.mouthImage.checksum);
  ctl->setChecksumEyeJpg(data.eyeImage.checksum);
  ctl->setChecksumBestJpg(data.bestImage.checksum);
}

// ---------------------------------------------------------------------------

ZVPoseDetectJNIInterface::ZVPoseDetectJNIInterface() : holder_(new pelko::ZVFaceCheckLivePose(20)) {}

ZVPoseDetectJNIInterface::~ZVPoseDetectJNIInterface() = default;

ZVPoseDetectJNIInterface* ZVPoseDetectJNIInterface::getInstance() {
  std::lock_guard<std::mutex> lock(g_jniMutex);
  if (g_jni == nullptr) g_jni = new ZVPoseDetectJNIInterface();
  return g_jni;
}

void ZVPoseDetectJNIInterface::releaseAll() {
  std::lock_guard<std::mutex> lock(g_jniMutex);
  if (g_jni == nullptr) return;
  g_jni->deinit();
  delete g_jni;
  g_jni = nullptr;
}

void ZVPoseDetectJNIInterface::deinit() { holder_.reset(); }

void ZVPoseDetectJNIInterface::bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag) {
  GraphicsUtils::bgr_to_yuvNV(bgr, w, h, out, flag);
}

void ZVPoseDetectJNIInterface::bgr_to_yuvYV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag) {
  GraphicsUtils::bgr_to_yuvYV(bgr, w, h, out, flag);
}

void ZVPoseDetectJNIInterface::bgrConvertYUV(const unsigned char* bgr, int w, int h, unsigned char* out) {
  ZVPoseDetectJNIInterface* self = getInstance();
  // The format is read from the singleton, so a call builds the singleton if none exists; format
  // 19 takes the YV path with flag 1, and any other format takes the NV path with flag 0.
  if (self->videoColorFormatType == 19) {
    bgr_to_yuvYV(bgr, w, h, out, 1);
  } else {
    bgr_to_yuvNV(bgr, w, h, out, 0);
  }
}

void ZVPoseDetectInterface::bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag) {
  GraphicsUtils::bgr_to_yuvNV(bgr, w, h, out, flag);
}
