// Colour sequence of a colour-flash run: the colour configuration string, the
// built-in and block generators, the expansion into timed entries and the
// sequence JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv_backend_face_reflect_liveness {

// Magic number that starts a configuration block.
constexpr int32_t kCaptchaMagic = 471418;

// Bounds that keep sequence lengths, indices and durations in range. A
// configuration beyond them is refused (string integers) or its block is
// treated as absent.
constexpr int32_t kMaxSteps = 1000;
constexpr int32_t kMaxHold = 1000;
constexpr int32_t kMaxBlockHolds = 256;
// Time bounds: an interval of at most 10 minutes per colour; block time stamps
// (seconds, microseconds) from 0 to 2^40, whose milliseconds fit 64 bits.
constexpr int32_t kMaxIntervalMs = 600000;
constexpr int64_t kMaxBlockTime = int64_t(1) << 40;

// One entry of a sequence.
struct ColorItem {
  int16_t R = 0;
  int16_t G = 0;
  int16_t B = 0;
  float A = 0.0f;
  float screen = 0.0f;  // screen brightness while the entry is shown

  ColorItem() = default;
  ColorItem(int16_t r, int16_t g, int16_t b, float a, float s) : R(r), G(g), B(b), A(a), screen(s) {}
  ColorItem(const ColorItem&) = default;
  ColorItem& operator=(const ColorItem&) = default;
};

// The parsed colour configuration.
struct _CAPTCHA_V2_ {
  int32_t steps = 0;        // intermediate entries of each transition
  int32_t interval_ms = 0;  // ms per entry (built-in generator)
  std::vector<int32_t> holds;
  int32_t start = 0;    // palette rotation 0..3
  int32_t reverse = 0;  // palette reversal 0..3 (non-zero reverses)
  int32_t magic = -1;   // kCaptchaMagic when a block was read
  int32_t hold_count = 0;  // N: the block holds N + 1 colours
  int32_t reserved = 0;
  int32_t block_interval_ms = 0;
  int32_t replace_ends = 0;
  int64_t seconds = 0;
  int64_t microseconds = 0;
  std::vector<int32_t> colors;
  std::vector<int32_t> block_holds;
  std::vector<int32_t> params;
  std::string text;
};

// The generated sequence of one run.
struct SSData {
  int direction = 0;
  int config_begin = 0;
  int config_end = 0;
  int magic = 0;
  float interval = 0.0f;  // seconds per colour
  int64_t seconds = 0;
  int64_t microseconds = 0;
  std::vector<int> change_points;
  std::vector<ColorItem> colors;
  _CAPTCHA_V2_ captcha;
};

class AGUtil {
 public:
  // Parses config and runs the generator it selects. 0, or -1 (malformed
  // integers), -2 (block colour count), -4 (fewer than two change points).
  int GenSignalSequence(const std::string& config, bool loose, SSData& data, std::string& json,
                        float brightness);
  int GenSignalSequence_v1(_CAPTCHA_V2_ record, bool loose, SSData& data, std::string& json,
                           float brightness);
  int GenSignalSequence_v2(_CAPTCHA_V2_ record, bool loose, SSData& data, std::string& json,
                           float brightness);
  int genFinalJsonFixStartEnd(std::vector<ColorItem> colors, std::vector<int> holds, SSData& data,
                              std::vector<int>& change_points, std::string& json,
                              const _CAPTCHA_V2_* record);
  int genFinalVecFixStartEnd(std::vector<ColorItem> colors, std::vector<int> holds,
                             std::vector<int>& change_points, std::vector<ColorItem>& final_colors,
                             const _CAPTCHA_V2_* record);
  int genJsonWithVector(std::vector<ColorItem> final_colors, std::string& json,
                        const _CAPTCHA_V2_* record);
};

// How long the colour thread plays the sequence config yields, in milliseconds
// (colours x interval, the thread's own limit); the generator's negative code
// when config yields no sequence.
int64_t SequencePlayMs(const std::string& config);

// 0, or -1 when piece 0 does not hold eight valid integers.
int ParseCaptchaConfig(const std::string& config, _CAPTCHA_V2_& record);
std::vector<std::string> CutAtDelimiter(const std::string& text, char delimiter);
ColorItem ColorItemFromPacked(int32_t packed);

// Entry points kept for the library's interface; they do nothing.
int global_Genss_gen_init();
int Gen_CAPTCHA_Str(int, std::string&, int, std::string);

}  // namespace zv_backend_face_reflect_liveness
