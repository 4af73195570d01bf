/*
 * Backs the action check's helpers: a wall clock that tests can replace, number parsing through
 * standard streams with optional clamping, splitting of a separated list into a float vector of
 * fixed length, and the definitions of the setting key strings. wallClockMs reads whichever clock
 * setWallClockForTesting last installed, and falls back to gettimeofday while none is set.
 */
#include "liveness/action/action_support.h"

#include <atomic>
#include <algorithm>
#include <sstream>
#include <sys/time.h>

namespace pelko {
namespace {

int64_t systemWallClockMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Seconds and microseconds folded into milliseconds: tv_sec 2 and tv_usec 345678 give 2345.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + static_cast<int64_t>(tv.tv_usec) / 1000;
}

// Null means the system clock. The release store in setWallClockForTesting pairs with the acquire
// load in wallClockMs, so a clock installed on one thread is seen by readers on other threads.
std::atomic<WallClockFn> g_clock{nullptr};

}  // namespace

int64_t wallClockMs() {
  WallClockFn fn = g_clock.load(std::memory_order_acquire);
  return fn ? fn() : systemWallClockMs();
}

void setWallClockForTesting(WallClockFn fn) { g_clock.store(fn, std::memory_order_release); }

}  // namespace pelko

int intFromText(const std::string& text) {
  std::istringstream in(text);
  // Stays 0 when the text has no leading number; a number outside the int range reads as the
  // largest or smallest int.
  int value = 0;
  in >> value;
  return value;
}

float floatFromText(const std::string& text) {
  std::istringstream in(text);
  float value = 0.f;
  in >> value;
  return value;
}

int boundedIntFromText(const std::string& text, int lo, int hi) {
  // "500" with bounds 1 and 300 gives 300; "abc" reads 0 and so gives lo whenever lo is above 0.
  return std::min(hi, std::max(lo, intFromText(text)));
}

std::string textFromInt(int value) { return std::to_string(value); }

void splitToFloats(const std::string& text, const std::string& separator, std::vector<float>& values) {
  auto push = [&values](const std::string& piece) {
    values.push_back(floatFromText(piece));
    // On an empty vector each piece is appended and dropped again, so the vector stays empty.
    values.erase(values.begin());
  };
  if (separator.empty()) {
    push(text);
    return;
  }
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type pos = text.find(separator, start);
    if (pos == std::string::npos) break;
    push(text.substr(start, pos - start));
    // Skipping the separator's full length lets separators of several characters work; two
    // adjacent separators yield an empty piece, which reads as 0.
    start = pos + separator.size();
  }
  push(text.substr(start));
}

namespace pose_keys {
const std::string kStableRoiThreshold = "stable_roi_threshold";
const std::string kNeedFrameQuality = "need_frame_quality";
const std::string kContinuousQualityNumThreshold = "continuous_quality_num_threshold";
const std::string kSecondaryYawThreshold = "secondary_yaw_threshold";
const std::string kSecondaryPitchThreshold = "secondary_pitch_threshold";
const std::string kSecondaryRollThreshold = "secondary_roll_threshold";
const std::string kQualityCloseEyeLeftThreshold = "quality_close_eye_left_threshold";
const std::string kQualityCloseEyeRightThreshold = "quality_close_eye_right_threshold";
const std::string kQualityCloseMouthThreshold = "quality_close_mouth_threshold";
const std::string kFrameQuality = "frame_quality";
const std::string kAnchorWidths = "anchor_widths";
const std::string kFrameNum = "frame_num";
const std::string kLastFrameNum = "last_frame_num";
const std::string kActionVideoShortenStrategy = "action_video_shorten_strategy";
const std::string kNeedBestOriginalSize = "need_best_original_size";
const std::string kVideoColorFormatType = "video_color_format_type";
const std::string kScreenOrientation = "screen_orientation";
const std::string kOutImageType = "out_image_type";
const std::string kActionCloseMouthThreshold = "action_close_mouth_threshold";
}  // namespace pose_keys
