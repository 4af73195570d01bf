// The action controller: frame windows, the detector of the current action,
// post-pass recording, kept images, result-image picks and the video frames.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "liveness/action/face_move.h"
#include "liveness/action/face_quality.h"
#include "liveness/action/pose_liveness_detector.h"
#include "liveness/action/pose_types.h"
#include "liveness/action/pose_utils.h"

extern "C" const char ZV_FACEPOSE_SO_FILE_VERSION[];

namespace pelko {

// An image kept at a pass, with its landmark shape.
struct KeptImage {
  zv_tinycv::BgrMat image;
  std::vector<float> shape;
  bool empty() const { return image.data == nullptr; }
  void clear() {
    image.release();
    shape.clear();
  }
};

// Window keeper and detector front: the six parallel frame windows, the kept
// images and the recording state, forwarding every detector call.
class ZVPoseLiveDetector {
 public:
  ZVPoseLiveDetector(const int& a, const int& b, const int& c, const float& d, const float& e, const float& f,
                     const int& g);

  void Reset();
  int ExtractActionFeature(const std::vector<float>& shape, float pitch, float yaw, float roll);
  int EyeMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, ZVPOSE_SAFETY_LEVEL level, float pitch,
                  float yaw, float roll);
  int MouthMovement2(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, std::vector<float> visibility);
  int HeadMovementNod(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, bool& out, float pitch, float yaw,
                      float roll);
  int HeadMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, bool& out, float pitch, float yaw,
                   float roll);
  int SilenceMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch, float yaw, float roll);
  int TurnLeftMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch, float yaw, float roll);
  int TurnRightMovement(const std::vector<float>& shape, zv_tinycv::BgrMat& frame, float pitch, float yaw,
                        float roll);
  int RejectShaking(const std::vector<float>& shape);
  int RejectShakingMouth(const std::vector<float>& shape);
  int updateParam(const std::string& key, const std::string& value);

  // Appends one frame to the six windows and trims them to the window length.
  void append(const zv_tinycv::BgrMat& frame, const std::vector<float>& shape, const ZVPoseRect& rect, float pitch,
              float yaw, float roll);
  void clearWindows();

  int framesCounted = 0;
  int safetyLevel = 0;
  std::deque<zv_tinycv::BgrMat> frameWindow;
  std::deque<std::vector<float>> shapeWindow;
  std::deque<ZVPoseRect> rectWindow;
  std::deque<float> pitchWindow;
  std::deque<float> yawWindow;
  std::deque<float> rollWindow;
  KeptImage blinkBest;
  KeptImage mouthBest;
  KeptImage blinkEye;
  KeptImage mouthMouth;
  int frameNum = 20;
  int lastFrameNum = 5;
  bool passed = false;
  int framesToRecord = -1;
  int recordingLength = 0;
  bool recordingDone = false;
  int lastActionType = -1;
  int frameQuality = 0;
  int actionVideoShortenStrategy = 0;
  int needBestOriginalSize = 0;
  std::unique_ptr<PoseLivenessDetector> detector;
};

class FaceCheckLivePose {
 public:
  explicit FaceCheckLivePose(int frameNum);
  ~FaceCheckLivePose();
  FaceCheckLivePose(const FaceCheckLivePose&) = delete;
  FaceCheckLivePose& operator=(const FaceCheckLivePose&) = delete;

  PoseDetectData detect_liveness(DetectFaceInfo& info);
  PoseDetectData detect_action(const std::vector<float>& shape, std::vector<float> visibility, POSETYPE type,
                               zv_tinycv::BgrMat frame, float pitch, float yaw, float roll, PoseDetectData& data);
  PoseDetectData detect_far2Near(const std::vector<float>& shape, POSETYPE type, zv_tinycv::BgrMat frame,
                                 PoseDetectData& data);
  void reset();
  // Clears everything a verification run leaves behind (windows, recording,
  // kept images, the quality gate's pass and frame, the kept integrity
  // strings); the settings stay.
  void startNewRun();

  bool get_RecordingDone() const;
  bool get_CanReflect() const;
  bool isFrameListNull() const;
  void resetQualityContinuousCount();
  void setSafetyLevel(ZVPOSE_SAFETY_LEVEL level);
  ZVPOSE_SAFETY_LEVEL getSafetyLevel() const;
  std::string getVersion() const;

  void setChecksumBestJpg(std::string s) { bestChecksum_ = std::move(s); }
  void setChecksumEyeJpg(std::string s) { eyeChecksum_ = std::move(s); }
  void setChecksumMouthJpg(std::string s) { mouthChecksum_ = std::move(s); }
  void setChecksumJpg(std::string best, std::string eye, std::string mouth);
  std::string checksum(std::string bytes);
  void getPoseDataChecksum(std::string& selectChecksum, std::string& dataChecksum, const std::string& selectData,
                           const std::string& data);
  void setColorData(unsigned long number, std::string text0, std::string text1);

  int updateParam(const std::string& key, const std::string& value);
  void registerSDKLogger(int level, int (*callback)(void*, int, std::string));

  // Result images and video frames.
  void get_PoseImgMat(zv_tinycv::BgrMat& best, std::vector<float>& bestShape, zv_tinycv::BgrMat& eye,
                      std::vector<float>& eyeShape, zv_tinycv::BgrMat& mouth, std::vector<float>& mouthShape);
  zv_tinycv::BgrMat get_BestImgMat(std::vector<float>& shapeOut);
  zv_tinycv::BgrMat get_BestImgMat();
  zv_tinycv::BgrMat get_MaxActionEyeImgMat(std::vector<float>& shapeOut);
  zv_tinycv::BgrMat get_MaxActionMouthImgMat(std::vector<float>& shapeOut);
  void resizeImage(zv_tinycv::BgrMat image, zv_tinycv::BgrMat& out, std::vector<float> shape,
                   std::vector<float>& outShape, float target);
  void getOutImage(zv_tinycv::BgrMat image, zv_tinycv::BgrMat& out, std::vector<float> shape,
                   std::vector<float>& outShape);
  std::vector<zv_tinycv::BgrMat> get_bgrFrameList();
  int get_actionVideoShortenStrategy() const;

  // Face-distance forwards.
  int initFar2NearParam(int width, int height, int steps, float minArea, float maxArea);
  std::vector<FrameData> GetFaceDistanceDetectData() const;
  std::vector<zv_tinycv::Rect_<int>> GetFaceDistanceProcessRect() const;
  std::vector<int> GetLargeFace() const;
  std::vector<int> GetSmallFace() const;
  float GetFar2NearRectChangeScore() const;
  std::string getFaceDetectDistanceRectParam() const;

  // Parts, for observation by tests.
  ZVPoseLiveDetector& liveDetector() { return *liveDetector_; }
  ZVFaceQualityDetect& qualityGate() { return *quality_; }
  ZVFaceMoveImpl& faceMove() { return *faceMove_; }
  const std::string& anchorWidths() const { return anchorWidths_; }
  const std::string& bestChecksum() const { return bestChecksum_; }
  const std::string& eyeChecksum() const { return eyeChecksum_; }
  const std::string& mouthChecksum() const { return mouthChecksum_; }

 private:
  // The window pick with the smallest metric among frames with a face
  // rectangle of at least 96 x 96; the middle frame by default.
  zv_tinycv::BgrMat pickSmallest(std::vector<float>& shapeOut, float (*metric)(const std::vector<float>&));

  std::unique_ptr<ZVPoseLiveDetector> liveDetector_;
  std::unique_ptr<ZVFaceMoveImpl> faceMove_;
  std::string anchorWidths_;
  std::string bestChecksum_;
  std::string eyeChecksum_;
  std::string mouthChecksum_;
  std::unique_ptr<PoseUtils> utils_;
  std::unique_ptr<ZVFaceQualityDetect> quality_;
};

// Landmark measures of the result-image picks.
float getEyeOpenRatio(const std::vector<float>& shape);
float closedMouthRatio(const std::vector<float>& shape);
float openMouthRatio(const std::vector<float>& shape);

}  // namespace pelko

// Formats and hands a message to the registered log callback; nothing while
// none is registered.
void ZV_FACE_POSE_SDK_LOG(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
