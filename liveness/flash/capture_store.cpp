/*
 * Collects the captures of a colour-flash run and turns them into the result pack. The engine
 * pushes crops, capture times, landmark lists and ISO probe frames and times. It then calls
 * CalcTimeSequence, which runs CalcSysOff and CalcISOChangeFrame to estimate the camera offset and
 * pick the run of frames inside the colour window. Next it calls CropRawImgVec, which runs
 * FillEmptyLandmarks to fill gaps and then copies the window's crops, each given a checksum, into
 * pack_. CalcSysOff, CalcTimeSequence, FillEmptyLandmarks and CropRawImgVec return early once
 * error_code_ is nonzero.
 */
#include "liveness/flash/capture_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "imaging/imgproc.h"
#include "liveness/flash/flash_clock.h"
#include "liveness/flash/integrity.h"

using zv_reflection::TimevalMicros;

const char ZV_FACEREFLECT_SO_FILE_VERSION[] = "3.7.5";

// Built once on first use and never changed, so the pointer the constructor takes from it stays
// valid while the program runs.
const std::string& ReflectVersionString() {
  static const std::string version(ZV_FACEREFLECT_SO_FILE_VERSION);
  return version;
}

// Shared by every SS. Checksum reads both, so they must be set before CropRawImgVec runs.
std::string SS::pipeline_version;
int64_t SS::config_timestamp_millisecond = 0;

namespace {

constexpr char kPackLog[] = "1.4\ngg\n";
constexpr char kSeqId[] = "";
constexpr char kCaptchaText[] = "12345";
// Offsets are in milliseconds. CalcSysOff clamps into [kOffsetLower, upper], with
// kOffsetUpperDefault serving as both the fallback offset and the default upper bound.
// CalcTimeSequence shifts capture times only when the offset is below kOffsetCorrectionLimit.
constexpr int kOffsetUpperDefault = 200;
constexpr int kOffsetLower = 50;
constexpr int kOffsetCorrectionLimit = 300;
constexpr int kBoxPad = 10;

int ClampToInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return int(v);
}

// NaN fails the first comparison and maps to int min; values at or past either bound saturate.
int ClampToInt(double v) {
  if (!(v > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
  if (!(v < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return int(v);
}

}  // namespace

SS::SS() {
  // The version is pointed at once; Reset leaves it alone.
  pack_.version = ReflectVersionString().c_str();
  Reset();
}

// seq_begin_ -1 and seq_end_ -2 mark "no window yet", which FillEmptyLandmarks rejects. Loose
// mode, direction, time interval and the config window keep their values.
void SS::Reset() {
  doing_delay_calc_ = false;
  iso_change_time_ = timeval{};
  iso_backup_ = -1.0;
  iso_min_ = -1.0;
  iso_change_frame_ = -1;
  offset_ = 0.0;
  begin_time_ = timeval{};
  end_time_ = timeval{};
  capture_count_ = 0;
  seq_begin_ = -1;
  seq_end_ = -2;
  aligned_count_ = 0;
  safety_ = 0;
  crop_width_ = 0;
  crop_height_ = 0;
  error_code_ = 0;
  std::memset(log_, 0, sizeof(log_));
  crops_.clear();
  capture_times_.clear();
  landmarks_.clear();
  iso_times_.clear();
  iso_frames_.clear();
  change_points_.clear();
  change_point_times_.clear();
  pack_.VideoData.clear();
  pack_.ChangePointTimeList.clear();
  captcha_.values.clear();
  captcha_.text = kCaptchaText;
}

// The code stays until Reset. ISO frames and change-point times are kept, while the other capture
// lists are dropped.
void SS::error(int code) {
  error_code_ = code;
  crops_.clear();
  capture_times_.clear();
  landmarks_.clear();
  iso_times_.clear();
}

SS::Frame4 SS::Get_ISOFirstFrame() const {
  // With no probe frame this returns a 1x1 all-zero frame instead of failing.
  if (iso_frames_.empty()) return Frame4(1, 1, zv_tinycv::Scalar_<double>::all(0));
  return iso_frames_.front();
}

// Takes the last probe frame as the change frame: m frames give index m-1. With 0 or 1 frames, the
// index keeps what Set_ISOchangeFrame or Reset left (-1 after Reset).
void SS::CalcISOChangeFrame() {
  const size_t m = iso_frames_.size();
  if (m <= 1) return;
  iso_change_frame_ = int(m - 1);
  iso_frames_.clear();
}

void SS::CalcSysOff(zv_backend_face_reflect_liveness::_CAPTCHA_V2_ configuration) {
  if (error_code_ != 0) return;
  CalcISOChangeFrame();
  const int f = iso_change_frame_;
  // The probe frame before the change frame must have a capture time.
  if (f > 0 && size_t(f - 1) < iso_times_.size()) {
    // Milliseconds from the ISO change time to the capture time of the probe frame just before the
    // change frame; for example, 120000 microseconds apart gives 120.
    const uint64_t delta =
        uint64_t(TimevalMicros(iso_times_[size_t(f - 1)]) - TimevalMicros(iso_change_time_));
    offset_ = double(float(delta) / 1000.0f);
  } else {
    // Otherwise a note is appended to log_ while room remains, and the default offset is used.
    const size_t used = std::strlen(log_);
    if (used < sizeof(log_) - 1) {
      std::snprintf(log_ + used, sizeof(log_) - used, "Cam changeFrame: %d\n-1494 error\n", f);
    }
    offset_ = kOffsetUpperDefault;
  }
  float upper = kOffsetUpperDefault;
  const auto& params = configuration.params;
  // params[0] == 1 turns on the block's overrides: params[3] caps the offset here, and
  // GenSignalSequence_v2 reads params[1] and params[2].
  if (!params.empty() && params[0] == 1 && params.size() >= 4) upper = float(params[3]);
  // The upper bound is applied first and the lower second, so an upper bound below 50 still yields
  // 50.
  if (!(offset_ < upper)) offset_ = upper;
  if (offset_ < kOffsetLower) offset_ = kOffsetLower;
  iso_frames_.clear();
  iso_times_.clear();
}

void SS::CalcTimeSequence(zv_backend_face_reflect_liveness::_CAPTCHA_V2_ configuration) {
  CalcSysOff(std::move(configuration));
  if (error_code_ != 0) return;
  const size_t n = capture_times_.size();
  // Needs at least 2 * min_sequence_factor_ capture times (4 with the default factor), both here
  // and after alignment.
  if (n < size_t(2 * min_sequence_factor_)) {
    error(zv_reflection::kTooFewFrames);
    return;
  }
  capture_count_ = ClampToInt(int64_t(n));
  const int64_t b = TimevalMicros(begin_time_);
  // Times are milliseconds from begin_time_; span is the length of the colour window.
  const int64_t span = (TimevalMicros(end_time_) - b) / 1000;
  const bool correct = std::fabs(offset_) < kOffsetCorrectionLimit;
  const int64_t shift = correct ? int64_t(offset_) : 0;
  // first starts past every index and last before every index, so a window holding no frame gives
  // aligned_count_ = 2 - n, which fails the minimum.
  int first = int(n) - 1;
  int last = 0;
  // Index 0 never enters the window. Example: n = 10, captures every 100 ms from begin, span 1000,
  // shift 100. Then t = 100i - 100 lies in (0, 1000) for i = 2..9, giving 8 aligned frames.
  for (size_t i = 1; i < n; ++i) {
    const int64_t t = (TimevalMicros(capture_times_[i]) - b) / 1000 - shift;
    if (t > 0 && t < span) {
      first = std::min(first, int(i));
      last = std::max(last, int(i));
    }
  }
  seq_begin_ = first;
  seq_end_ = last;
  aligned_count_ = last - first + 1;
  if (aligned_count_ < 2 * min_sequence_factor_) error(zv_reflection::kTooFewFrames);
}

void SS::FillEmptyLandmarks() {
  if (error_code_ != 0) return;
  // Rejects a window never computed, including the -1/-2 values left by Reset.
  if (seq_begin_ < 0 || seq_end_ < seq_begin_) {
    error(zv_reflection::kLandmarksMissing);
    return;
  }
  // A frame without a landmark list of its own counts as not full.
  if (landmarks_.size() <= size_t(seq_end_)) landmarks_.resize(size_t(seq_end_) + 1);
  std::vector<int> full;
  int not_full = 0;
  for (int k = seq_begin_; k <= seq_end_; ++k) {
    if (landmarks_[size_t(k)].size() == size_t(landmark_count_)) {
      full.push_back(k);
    } else {
      ++not_full;
    }
  }
  // (a>>1) + (a>>2) is about three quarters of the window: with 20 aligned frames, up to 15 may
  // lack a full list.
  if (full.empty() || not_full > (aligned_count_ >> 1) + (aligned_count_ >> 2)) {
    error(zv_reflection::kLandmarksMissing);
    return;
  }
  for (int k = seq_begin_; k <= seq_end_; ++k) {
    if (landmarks_[size_t(k)].size() == size_t(landmark_count_)) continue;
    // Nearest full frame; the lower index of two equally near ones. full is ascending.
    int best = full.front();
    for (int r : full) {
      if (std::abs(k - r) < std::abs(k - best)) best = r;
    }
    landmarks_[size_t(k)] = landmarks_[size_t(best)];
  }
}

// Coordinates are treated as 1-based. The padded box is clamped into [1, cols] x [1, rows], and
// out holds the 0-based x and y plus the inclusive width and height. Example: xs from 20 to 80,
// pad 10 and cols 640 give the range 10..90, so out[0] = 9 and out[2] = 81. pad_y comes before
// pad_x.
void SS::GetBBox(std::vector<int> xs, std::vector<int> ys, int pad_y, int pad_x, int rows, int cols,
                 int out[4]) {
  int64_t min_x = cols, min_y = rows, max_x = 1, max_y = 1;
  for (int x : xs) {
    min_x = std::min<int64_t>(min_x, x);
    max_x = std::max<int64_t>(max_x, x);
  }
  for (int y : ys) {
    min_y = std::min<int64_t>(min_y, y);
    max_y = std::max<int64_t>(max_y, y);
  }
  min_y -= pad_y;
  max_y += pad_y;
  min_x -= pad_x;
  max_x += pad_x;
  min_x = std::max<int64_t>(min_x, 1);
  min_y = std::max<int64_t>(min_y, 1);
  min_x = std::min<int64_t>(min_x, cols);
  min_y = std::min<int64_t>(min_y, rows);
  max_x = std::max(max_x, min_x);
  max_y = std::max(max_y, min_y);
  max_x = std::min<int64_t>(max_x, cols);
  max_y = std::min<int64_t>(max_y, rows);
  out[0] = ClampToInt(min_x - 1);
  out[1] = ClampToInt(min_y - 1);
  out[2] = ClampToInt(max_x - min_x + 1);
  out[3] = ClampToInt(max_y - min_y + 1);
}

// Levels other than 1 and 2, including 0 after Reset, get 184.
int SS::FaceSize(int safety) {
  switch (safety) {
    case 1:
      return 150;
    case 2:
      return 196;
    default:
      return 184;
  }
}

ZVRawImgData SS::CropAloneRawImg(LandmarkList& landmarks, Frame3& frame, const timeval& time) {
  ZVRawImgData crop;
  crop.capture_time = TimevalMicros(time);
  const size_t count = size_t(landmark_count_);
  if (frame.data == nullptr || frame.rows <= 0 || frame.cols <= 0 || landmarks.size() < count) {
    return crop;
  }
  std::vector<int> xs(count), ys(count);
  for (size_t i = 0; i < count; ++i) {
    if (landmarks[i].size() < 2) return crop;
    xs[i] = landmarks[i][0];
    ys[i] = landmarks[i][1];
  }
  int box[4];
  GetBBox(xs, ys, kBoxPad, kBoxPad, frame.rows, frame.cols, box);
  int w = box[2];
  int h = box[3];
  // Downscales only when the box exceeds the face size. Example: a 300x250 box at safety 0 gives s
  // = 184/300 ≈ 0.613, so the box becomes 184x153. Frame and landmarks shrink by the same factor,
  // and the caller sees both changed.
  const float s = float(FaceSize(safety_)) / float(std::max(w, h));
  if (s < 1.0f) {
    w = int(float(w) * s);
    h = int(float(h) * s);
    const int new_rows = int(float(frame.rows) * s);
    const int new_cols = int(float(frame.cols) * s);
    Frame3 scaled(new_rows, new_cols);
    if (scaled.data == nullptr || zv_tinycv::resize(frame, scaled, 1) != 0) return crop;
    frame = scaled;
    for (size_t i = 0; i < count; ++i) {
      landmarks[i][0] = ClampToInt(double(float(landmarks[i][0]) * s));
      landmarks[i][1] = ClampToInt(double(float(landmarks[i][1]) * s));
    }
  }
  // The crop is centred on the landmark mean, not on the padded box.
  int64_t sum_x = 0, sum_y = 0;
  for (size_t i = 0; i < count; ++i) {
    sum_x += landmarks[i][0];
    sum_y += landmarks[i][1];
  }
  const int64_t cx = sum_x / int64_t(count);
  const int64_t cy = sum_y / int64_t(count);
  // The crop size is fixed by the first frame that reaches this point and rounded up to even (153
  // becomes 154). Every later crop uses that size unless the frame edge clips it.
  if (crop_width_ == 0) {
    crop_width_ = w + (w & 1);
    crop_height_ = h + (h & 1);
  }
  const int left = ClampToInt(double(cx) - 0.5 * crop_width_);
  const int top = ClampToInt(double(cy) - 0.5 * crop_height_);
  // Intersect in 64 bits: left + width may pass the int range.
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(left) + crop_width_, frame.cols);
  const int64_t y1 = std::min<int64_t>(int64_t(top) + crop_height_, frame.rows);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return crop;  // the rectangle misses the frame
  const zv_tinycv::Rect_<int> rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
  frame.copyTo(crop.img, rect);
  crop.x = rect.x;
  crop.y = rect.y;
  return crop;
}

void SS::CropRawImgVec() {
  if (error_code_ != 0) return;
  FillEmptyLandmarks();
  if (error_code_ != 0) return;
  // Every window index needs a stored crop.
  if (crops_.size() <= size_t(seq_end_)) {
    error(zv_reflection::kTooFewFrames);
    return;
  }
  pack_.BeginTime = TimevalMicros(begin_time_);
  // Only the first change-point time goes into ChangePointTime; it is 0 when none was added.
  pack_.ChangePointTime = change_point_times_.empty() ? 0 : TimevalMicros(change_point_times_.front());
  pack_.ChangePointTimeList.clear();
  for (const timeval& t : change_point_times_) pack_.ChangePointTimeList.push_back(TimevalMicros(t));
  pack_.OffsetSys = float(offset_);
  pack_.config_begin = config_begin_;
  pack_.frameNum = aligned_count_;
  pack_.LandMarkNum = landmark_count_;
  pack_.log = kPackLog;
  pack_.SeqID = kSeqId;
  pack_.width = crop_width_;
  pack_.height = crop_height_;
  pack_.VideoData.clear();
  // aligned_count_ equals seq_end_ - seq_begin_ + 1, so each window frame lands at i - seq_begin_.
  pack_.VideoData.resize(size_t(aligned_count_));
  for (int i = seq_begin_; i <= seq_end_; ++i) {
    ZVRawImgData& crop = crops_[size_t(i)];
    std::string empty;
    // The checksum is written into crops_ as well, before the crop is copied into the pack.
    crop.checksum = Checksum(empty, crop.text);
    pack_.VideoData[size_t(i - seq_begin_)] = crop;
  }
}

// The key index is drawn at random below kIntegrityKeyCount. The other inputs are the two statics,
// so they must be set beforehand.
std::string SS::Checksum(std::string& a, std::string& b) {
  const int k = std::rand() % pelko_utils::kIntegrityKeyCount;
  return pelko_utils::KeyedIntegrityString(k, pipeline_version, config_timestamp_millisecond, a, b);
}
