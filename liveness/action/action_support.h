// Small helpers shared by the action check: the wall-clock seam, the text
// conversions of the string settings and the setting key names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelko {

// Wall-clock milliseconds since the epoch. Tests install their own clock so
// that the time windows of the stability check run without waiting.
using WallClockFn = int64_t (*)();
int64_t wallClockMs();
// Installs a clock; null restores the system clock.
void setWallClockForTesting(WallClockFn fn);

}  // namespace pelko

// The leading number of a text, read the way a standard input stream reads an
// int or a float; a text that does not start with a number gives 0.
int intFromText(const std::string& text);
float floatFromText(const std::string& text);
// intFromText clamped to [lo, hi].
int boundedIntFromText(const std::string& text, int lo, int hi);
std::string textFromInt(int value);

// Splits text at separator; every piece is read with floatFromText, appended to
// values and the first element of values is dropped, so the vector keeps its
// length and holds the last numbers of the text.
void splitToFloats(const std::string& text, const std::string& separator, std::vector<float>& values);

// Setting keys of the action check.
namespace pose_keys {
extern const std::string kStableRoiThreshold;
extern const std::string kNeedFrameQuality;
extern const std::string kContinuousQualityNumThreshold;
extern const std::string kSecondaryYawThreshold;
extern const std::string kSecondaryPitchThreshold;
extern const std::string kSecondaryRollThreshold;
extern const std::string kQualityCloseEyeLeftThreshold;
extern const std::string kQualityCloseEyeRightThreshold;
extern const std::string kQualityCloseMouthThreshold;
extern const std::string kFrameQuality;
extern const std::string kAnchorWidths;
extern const std::string kFrameNum;
extern const std::string kLastFrameNum;
extern const std::string kActionVideoShortenStrategy;
extern const std::string kNeedBestOriginalSize;
extern const std::string kVideoColorFormatType;
extern const std::string kScreenOrientation;
extern const std::string kOutImageType;
extern const std::string kActionCloseMouthThreshold;
}  // namespace pose_keys
