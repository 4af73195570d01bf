// Entry point of the action check for the liveness controller: the action
// sequence, one frame at a time, the recorded frames and the result images.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "liveness/action/face_check_live_pose.h"
#include "liveness/action/pose_types.h"

namespace pelko {

// Holder of exactly one action controller.
class ZVFaceCheckLivePose {
 public:
  explicit ZVFaceCheckLivePose(int frameNum) : impl_(new FaceCheckLivePose(frameNum)) {}
  FaceCheckLivePose* get() { return impl_.get(); }

 private:
  std::unique_ptr<FaceCheckLivePose> impl_;
};

}  // namespace pelko

class ZVPoseDetectInterface {
 public:
  static ZVPoseDetectInterface* getInstance();
  static void release();

  // Stores the sequence and makes its first entry current (1), or 0 for an
  // empty sequence. A new sequence starts a new run: nothing an earlier run
  // kept (images, recordings, the quality gate's frame) reaches its result.
  int setActionTypeArray(std::vector<int> types);
  bool changeToNextAction();
  PoseDetectData detect_liveness(zv_tinycv::Rect_<int>& faceRect, const std::vector<float>& shape,
                                 std::vector<float>& visibility, void* frame, float pitch, float yaw, float roll);
  void reset();
  int getCurrentActionType() const { return currentActionType_; }
  void resetContinuousCount();
  int setParam(std::string& key, std::string& value);
  void setChecksumOpt(std::string numberText, std::string text0, std::string text1);
  void getPoseDataChecksum(std::string& selectChecksum, std::string& dataChecksum, const std::string& selectData,
                           const std::string& data);
  void makePoseImageData(PoseDetectData& data);
  void faceShape2FivePoints(const std::vector<float>& shape, std::vector<float>& out);
  // Three channels (B, G, R) to YUV 4:2:0: flag != 0 NV21, flag 0 NV12.
  void bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag);

  pelko::FaceCheckLivePose* controller() { return holder_->get(); }
  bool recordingDoneFlag() const { return recordingDone_; }
  bool actionPassedFlag() const { return actionPassed_; }

 private:
  ZVPoseDetectInterface();
  ~ZVPoseDetectInterface();

  std::unique_ptr<pelko::ZVFaceCheckLivePose> holder_;
  int currentActionType_ = 0;
  bool recordingDone_ = false;
  bool actionPassed_ = false;
  std::vector<int> sequence_;
  int nextIndex_ = 0;
};

// Second singleton for frame-format settings, with a controller of its own.
class ZVPoseDetectJNIInterface {
 public:
  static ZVPoseDetectJNIInterface* getInstance();
  static void releaseAll();
  // Singleton's conversion for the video: planar (19) or semi-planar NV12.
  static void bgrConvertYUV(const unsigned char* bgr, int w, int h, unsigned char* out);
  static void bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag);
  static void bgr_to_yuvYV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag);
  void deinit();

  int videoColorFormatType = 0;
  int screenOrientation = 0;
  int outImageType = 0;

 private:
  ZVPoseDetectJNIInterface();
  ~ZVPoseDetectJNIInterface();
  std::unique_ptr<pelko::ZVFaceCheckLivePose> holder_;
};
