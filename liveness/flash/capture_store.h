// Capture store of a colour-flash run: face crops, landmark lists and capture
// times of the frames taken while the colours play, the time stamps of the
// colour sequence, the ISO probe, the time alignment and the result pack.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/mat.h"
#include "liveness/flash/color_sequence.h"
#include "liveness/flash/pack.h"

namespace zv_reflection {

// Failure codes kept by the store until its next reset.
constexpr int kTooFewFrames = -1493;
constexpr int kLandmarksMissing = -1491;

using LandmarkList = std::vector<std::vector<int>>;
using Frame3 = zv_tinycv::Mat_<uint8_t, 3>;
using Frame4 = zv_tinycv::Mat_<uint8_t, 4>;

}  // namespace zv_reflection

class SS {
 public:
  using LandmarkList = zv_reflection::LandmarkList;
  using Frame3 = zv_reflection::Frame3;
  using Frame4 = zv_reflection::Frame4;

  // Process-wide inputs of the integrity strings.
  static std::string pipeline_version;
  static int64_t config_timestamp_millisecond;

  SS();

  // Stores (the engine decides when to call them).
  void PushRawImg(const ZVRawImgData& crop) { crops_.push_back(crop); }
  void PushCaptureTime(const timeval& t) { capture_times_.push_back(t); }
  void Add_Landmarks(const std::vector<std::vector<int>>& points) { landmarks_.push_back(points); }
  void Set_Landmarks(const std::vector<LandmarkList>& lists) { landmarks_ = lists; }
  std::vector<LandmarkList> Get_Landmarks() const { return landmarks_; }
  void PushISOImg(const Frame4& frame) { iso_frames_.push_back(frame); }
  void PushISOCaptureTime(const timeval& t) { iso_times_.push_back(t); }
  int Get_ISOImgVecSize() const { return int(iso_frames_.size()); }
  int Get_ISOCaptureTimeVecSize() const { return int(iso_times_.size()); }
  Frame4 Get_ISOFirstFrame() const;
  void Add_ChangePoint(const timeval& t) { change_point_times_.push_back(t); }
  void Set_Begin(const timeval& t) { begin_time_ = t; }
  void Set_End(const timeval& t) { end_time_ = t; }
  void Set_ISOchangeTime(const timeval& t) { iso_change_time_ = t; }
  void Set_ISObackup(double v) { iso_backup_ = v; }
  void Set_ISOmin(double v) { iso_min_ = v; }
  void Set_ISOchangeFrame(int i) { iso_change_frame_ = i; }
  void Set_DoingDelayCalc(bool b) { doing_delay_calc_ = b; }
  void Set_Direction(int d) { direction_ = d; }
  void Set_LabelShowing(int c) { error_code_ = c; }
  void Set_Safety(int s) { safety_ = s; }
  void Set_LooseMode(bool b) { loose_ = b; }
  void Set_TimeInterval(double t) { time_interval_ = t; }
  void Set_ConfigBegin(int b) { config_begin_ = b; }
  void Set_ConfigEnd(int e) { config_end_ = e; }
  void Set_ChangePoints(const std::vector<int>& cp) { change_points_ = cp; }
  double Get_ISObackup() const { return iso_backup_; }
  double Get_ISOmin() const { return iso_min_; }
  int Get_ISOchangeFrame() const { return iso_change_frame_; }
  bool Get_DoingDelayCalc() const { return doing_delay_calc_; }
  int Get_LabelShowing() const { return error_code_; }
  int Get_SeqBeginInd() const { return seq_begin_; }
  int Get_SeqEndInd() const { return seq_end_; }
  int Get_Safety() const { return safety_; }
  int Get_Channel() const { return channel_; }
  double Get_TimeInterval() const { return time_interval_; }
  bool Get_LooseMode() const { return loose_; }
  int Get_ConfigBegin() const { return config_begin_; }
  int Get_ConfigEnd() const { return config_end_; }
  std::vector<int> Get_ChangePoints() const { return change_points_; }
  double Get_SysOffset() const { return offset_; }
  int Get_AlignedCount() const { return aligned_count_; }
  int Get_CaptureCount() const { return capture_count_; }
  int Get_CropWidth() const { return crop_width_; }
  int Get_CropHeight() const { return crop_height_; }
  const char* Get_Log() const { return log_; }
  size_t Get_RawCount() const { return crops_.size(); }
  size_t Get_CaptureTimeCount() const { return capture_times_.size(); }
  void ClearRAW() {
    crops_.clear();
    capture_times_.clear();
  }
  const ZVDataPack& Get_AGin() const { return pack_; }
  const ZVCAPTCHA& Get_CP() const { return captcha_; }

  void Init() { Reset(); }
  void Reset();
  void error(int code);

  void CalcISOChangeFrame();
  void CalcSysOff(zv_backend_face_reflect_liveness::_CAPTCHA_V2_ configuration);
  void CalcTimeSequence(zv_backend_face_reflect_liveness::_CAPTCHA_V2_ configuration);
  void FillEmptyLandmarks();
  static void GetBBox(std::vector<int> xs, std::vector<int> ys, int pad_y, int pad_x, int rows,
                      int cols, int out[4]);
  // The face crop of one frame; may scale frame and landmarks in place. The
  // crop comes back without pixels when the landmarks hold fewer than 90
  // points of two values, when the frame has no pixels or cannot be scaled,
  // or when the crop rectangle misses the frame: such a frame is no capture.
  ZVRawImgData CropAloneRawImg(LandmarkList& landmarks, Frame3& frame, const timeval& time);
  void CropRawImgVec();
  static std::string Checksum(std::string& a, std::string& b);

  // Face size of the crops by safety level.
  static int FaceSize(int safety);

 private:
  int channel_ = 1;
  bool loose_ = false;
  int config_begin_ = 0;
  int config_end_ = 0;
  std::vector<int> change_points_;
  std::vector<timeval> change_point_times_;
  ZVDataPack pack_;
  ZVCAPTCHA captcha_;
  char log_[10000] = {};
  int min_sequence_factor_ = 2;
  int landmark_count_ = 90;
  int direction_ = 0;
  bool doing_delay_calc_ = false;
  timeval iso_change_time_{};
  double iso_backup_ = 0.0;
  double iso_min_ = 0.0;
  int iso_change_frame_ = 0;
  double offset_ = 0.0;
  std::vector<timeval> iso_times_;
  std::vector<Frame4> iso_frames_;
  timeval begin_time_{};
  timeval end_time_{};
  int capture_count_ = 0;
  int seq_begin_ = 0;
  int seq_end_ = 0;
  int aligned_count_ = 0;
  double time_interval_ = 0.0;
  std::vector<ZVRawImgData> crops_;
  std::vector<timeval> capture_times_;
  std::vector<LandmarkList> landmarks_;
  int error_code_ = 0;
  int safety_ = 0;
  int crop_width_ = 0;
  int crop_height_ = 0;
};
