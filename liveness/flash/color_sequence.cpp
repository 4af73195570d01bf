/*
 * Turns a captcha configuration string into the colour sequence a screen plays. ParseCaptchaConfig
 * reads eight integers before the first ";" and an optional base64 block after it.
 * GenSignalSequence takes the v2 path when the block's magic checks out, and otherwise the v1 path
 * with a rotated fixed palette. Both paths build a short list of key colours and pass it, with
 * hold counts, to genFinalVecFixStartEnd. That function expands the list into one entry per
 * interval, with fade steps at the ends and hold copies between, and records the change points.
 * The change points then give the frame window config_begin..config_end.
 */
#include "liveness/flash/color_sequence.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "liveness/flash/base64.h"

namespace zv_backend_face_reflect_liveness {

namespace {

constexpr size_t kMinBlockLength = 19;  // shortest configuration that may carry a block
// Fixed part of a block with no holds: fields up to byte 36, one packed colour and sixteen params
// (36 + 4 + 64). The layout is: magic 0, hold count 4, reserved 8, interval 12, replace flag 16,
// seconds 20, microseconds 28, n+1 colours from 36, n holds from 40+4n, params from 40+8n, and
// NUL-ended text from 104+8n.
constexpr size_t kBlockFixedBytes = 104;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one integer (whitespace, optional sign, digits) within 32-bit range.
bool ReadInt(const std::string& s, size_t* pos, int32_t* out) {
  // pos moves only on success, so a failed read leaves it where it was.
  size_t i = *pos;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t digits = i;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    // Allows magnitudes up to 2^31 so that -2147483648 parses; 2147483648 itself fails the range
    // test below. The guard also keeps v from overflowing on long digit runs.
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
    ++i;
  }
  if (i == digits) return false;
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
  *pos = i;
  *out = int32_t(v);
  return true;
}

// Little-endian; the caller must keep off + 4 within b.
int32_t LoadLe32(const std::string& b, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[off + size_t(i)]);
  return int32_t(v);
}

int64_t LoadLe64(const std::string& b, size_t off) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(b[off + size_t(i)]);
  return int64_t(v);
}

// Reads the block into record. False when it is shorter than its declared
// content or its counts or times are out of bounds: such a block is treated as
// absent.
bool ReadBlock(const std::string& b, _CAPTCHA_V2_& record) {
  if (b.size() < kBlockFixedBytes) return false;
  const int32_t n = LoadLe32(b, 4);
  if (n < 0 || n > kMaxBlockHolds) return false;
  // 104 + 8n is also where the sixteen params end, so this size check covers every fixed offset
  // read below.
  const size_t text_at = kBlockFixedBytes + 8 * size_t(n);
  if (b.size() < text_at) return false;
  std::vector<int32_t> holds(static_cast<size_t>(n));
  for (size_t i = 0; i < holds.size(); ++i) {
    holds[i] = LoadLe32(b, 40 + 4 * size_t(n) + 4 * i);
    if (holds[i] < 0 || holds[i] > kMaxHold) return false;
  }
  const int32_t interval_ms = LoadLe32(b, 12);
  const int64_t seconds = LoadLe64(b, 20), microseconds = LoadLe64(b, 28);
  if (interval_ms < 0 || interval_ms > kMaxIntervalMs || seconds < 0 || seconds > kMaxBlockTime ||
      microseconds < 0 || microseconds > kMaxBlockTime) {
    return false;
  }
  // Every bound is checked before record is written, so a rejected block leaves record as it was.
  record.magic = LoadLe32(b, 0);
  record.hold_count = n;
  record.reserved = LoadLe32(b, 8);
  record.block_interval_ms = LoadLe32(b, 12);
  record.replace_ends = LoadLe32(b, 16);
  record.seconds = LoadLe64(b, 20);
  record.microseconds = LoadLe64(b, 28);
  record.colors.assign(size_t(n) + 1, 0);
  for (size_t i = 0; i <= size_t(n); ++i) record.colors[i] = LoadLe32(b, 36 + 4 * i);
  record.block_holds = holds;
  record.params.assign(16, 0);
  for (size_t i = 0; i < 16; ++i) record.params[i] = LoadLe32(b, 40 + 8 * size_t(n) + 4 * i);
  // The text runs to the first NUL or to the end of the block.
  const size_t end = b.find('\0', text_at);
  record.text = b.substr(text_at, end == std::string::npos ? std::string::npos : end - text_at);
  return true;
}

struct Margins {
  int before;
  int after;
  int end_limit;
};

// A 120 ms interval uses 3 before and 3 after in either mode; otherwise loose mode widens 3/2 to
// 4/4. end_limit caps the window end relative to the last change point.
Margins WindowMargins(int32_t interval_ms, bool loose) {
  Margins m;
  m.before = interval_ms == 120 ? 3 : (loose ? 4 : 3);
  m.after = interval_ms == 120 ? 3 : (loose ? 4 : 2);
  m.end_limit = loose ? 7 : 6;
  return m;
}

// Truncates toward zero, then narrows to 16 bits.
int16_t TruncToInt16(float v) { return int16_t(int32_t(v)); }

const ColorItem kStartEntry(0, 0, 0, 0.3f, 0.0f);
// v1 permutes these four entries by start and reverse.
const ColorItem kPalette[4] = {
    ColorItem(31, 191, 70, 0.95f, 1.0f),
    ColorItem(55, 30, 200, 0.95f, 1.0f),
    ColorItem(255, 207, 12, 0.95f, 1.0f),
    ColorItem(230, 53, 135, 0.95f, 1.0f),
};

}  // namespace

// Always yields at least one piece: "" gives {""} and "a;" gives {"a", ""}, so pieces[0] exists
// for any input.
std::vector<std::string> CutAtDelimiter(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(delimiter, from);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

// The low three bytes give the three colour channels, lowest first. The top byte becomes alpha in
// 0..1, rounded to two decimals: 128 gives 128/255 ≈ 0.502, which is 50 hundredths, or 0.50.
ColorItem ColorItemFromPacked(int32_t packed) {
  const uint32_t p = uint32_t(packed);
  const float quotient = float(p >> 24) / 255.0f;
  const float hundredfold = quotient * 100.0f;
  const float a = float(int32_t(double(hundredfold) + 0.5)) / 100.0f;
  return ColorItem(int16_t(p & 0xFF), int16_t((p >> 8) & 0xFF), int16_t((p >> 16) & 0xFF), a, 1.0f);
}

int ParseCaptchaConfig(const std::string& config, _CAPTCHA_V2_& record) {
  const std::vector<std::string> pieces = CutAtDelimiter(config, ';');
  const std::string& head = pieces[0];
  int32_t v[8];
  size_t pos = 0;
  // The eight integers are, in order: steps, interval in ms, four holds, start and reverse. Text
  // after the eighth is ignored, and any failure returns -1 before record is touched.
  for (int32_t& x : v) {
    if (!ReadInt(head, &pos, &x)) return -1;
  }
  if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0 || v[4] < 0 || v[5] < 0) return -1;
  if (v[6] < 0 || v[6] > 3 || v[7] < 0 || v[7] > 3) return -1;
  if (v[0] > kMaxSteps || v[1] > kMaxIntervalMs || v[2] > kMaxHold || v[3] > kMaxHold ||
      v[4] > kMaxHold || v[5] > kMaxHold) {
    return -1;
  }
  record.steps = v[0];
  record.interval_ms = v[1];
  record.holds.clear();
  record.holds.insert(record.holds.end(), v + 2, v + 6);
  record.start = v[6];
  record.reverse = v[7];

  // Without a block, record keeps only the head fields, and magic is left as it was.
  if (config.size() < kMinBlockLength || pieces.size() < 2) return 0;
  const std::string block = pelko_pelkosdk::base64_decode(pieces[1]);
  if (block.empty()) return 0;
  // A block that is too short, has another magic or fails ReadBlock gets magic -1, so
  // GenSignalSequence falls back to v1.
  if (block.size() < 4 || LoadLe32(block, 0) != kCaptchaMagic || !ReadBlock(block, record)) {
    record.magic = -1;
  }
  return 0;
}

int AGUtil::GenSignalSequence(const std::string& config, bool loose, SSData& data, std::string& json,
                              float brightness) {
  _CAPTCHA_V2_ record;
  const std::string copy = config;
  const int rc = ParseCaptchaConfig(copy, record);
  if (rc != 0) return rc;
  data.captcha = record;
  if (config.size() >= kMinBlockLength && record.magic == kCaptchaMagic) {
    return GenSignalSequence_v2(record, loose, data, json, brightness);
  }
  data.magic = -1;
  return GenSignalSequence_v1(record, loose, data, json, brightness);
}

int64_t SequencePlayMs(const std::string& config) {
  SSData data;
  std::string json;
  const int rc = AGUtil().GenSignalSequence(config, false, data, json, 1.0f);
  // Errors come back negative. Duration is the entry count times the interval: 40 entries at 0.1 s
  // give 4000 ms.
  if (rc != 0) return rc < 0 ? rc : -1;
  return int64_t(float(data.colors.size()) * data.interval * 1000.0f);
}

int AGUtil::GenSignalSequence_v1(_CAPTCHA_V2_ record, bool loose, SSData& data, std::string& json,
                                 float brightness) {
  const bool reversed = record.reverse != 0;
  data.direction = reversed ? -1 : 1;
  data.interval = float(record.interval_ms) / 1000.0f;

  ColorItem start = kStartEntry;
  start.screen = brightness;
  std::vector<ColorItem> list{start, kPalette[0], kPalette[1], kPalette[2], kPalette[3]};
  int p[5] = {0, 0, 0, 0, 0};
  // p[i] is the slot that palette entry i moves to; it rotates by start and is mirrored when
  // reversed. Example: start 1 forward gives p = 2, 3, 4, 1, so slot 1 gets the fourth entry;
  // start 1 reversed gives 3, 2, 1, 4.
  for (int i = 1; i <= 4; ++i) {
    p[i] = ((i + record.start - 1) % 4) + 1;
    if (reversed) p[i] = 5 - p[i];
  }
  const std::vector<ColorItem> copy = list;
  for (int i = 1; i <= 4; ++i) list[size_t(p[i])] = copy[size_t(i)];

  // o picks the change point that opens the window. Because p lies in 1..4, o lies in 0..3; for
  // example, start 1 forward gives o = p[2] - 1 = 2.
  const int o = reversed ? p[1] - 1 : p[2] - 1;
  if (record.holds.size() < 4) record.holds.resize(4, 0);
  // For o 2 or 3, the first slot repeats the second with no hold. For o 1, the last slot repeats
  // the third. For o 0, the list stays as it is.
  if (o == 2 || o == 3) {
    list[1] = list[2];
    record.holds[0] = 0;
  } else if (o == 1) {
    list[4] = list[3];
    record.holds[3] = 0;
  }
  // The list becomes: start, four colours, the last colour again, then start.
  list.push_back(list[4]);
  list.push_back(start);

  std::vector<int> cp;
  genFinalJsonFixStartEnd(list, record.holds, data, cp, json, &record);
  if (cp.size() < 4) return -1;  // cannot happen: seven entries give four change points

  const Margins m = WindowMargins(record.interval_ms, loose);
  int b, e;
  // cp[o + 1] does not exist for o 3, so that case uses cp[2]..cp[3]. Example: cp = 5, 20, 35, 50,
  // o 2, 100 ms strict gives b = 32 and e = 52 (under the cap of 56). The kept change point is 35.
  if (o == 3) {
    b = cp[2] - m.before;
    e = cp[3] + m.after;
  } else {
    b = cp[size_t(o)] - m.before;
    e = cp[size_t(o) + 1] + m.after;
  }
  data.config_begin = b > 0 ? b : 0;
  data.config_end = e < cp[3] + m.end_limit ? e : cp[3] + m.end_limit;
  data.change_points.assign(1, cp[size_t(o)]);
  return 0;
}

int AGUtil::GenSignalSequence_v2(_CAPTCHA_V2_ record, bool loose, SSData& data, std::string& json,
                                 float brightness) {
  // The block's own interval and holds replace those from the head.
  data.interval = float(record.block_interval_ms) / 1000.0f;
  data.magic = record.magic;
  const int32_t n = record.hold_count;
  // Returns -2 when the colour count is not the hold count plus one.
  if (n < 0 || record.colors.size() != size_t(n) + 1) return -2;

  std::vector<ColorItem> list;
  list.reserve(record.colors.size() + 2);
  for (int32_t packed : record.colors) list.push_back(ColorItemFromPacked(packed));
  // Appending the last colour and then the first gives n+3 entries: a fade at each end and n
  // change points between.
  list.push_back(list.back());
  list.push_back(list.front());
  // With replace_ends 1, the two end entries copy their neighbours, so each end fade stays on one
  // colour.
  if (record.replace_ends == 1 && list.size() > 1) {
    list[0] = list[1];
    list.back() = list[list.size() - 2];
  }
  data.seconds = record.seconds;
  data.microseconds = record.microseconds;
  list.front().screen = brightness;
  list.back().screen = brightness;

  std::vector<int> cp;
  genFinalJsonFixStartEnd(list, record.block_holds, data, cp, json, &record);
  // Returns -4 for fewer than two change points, that is, fewer than two holds.
  if (cp.size() < 2) return -4;

  Margins m = WindowMargins(record.block_interval_ms, loose);
  // params[0] == 1 lets params[1] and params[2] replace the margins.
  if (!record.params.empty() && record.params[0] == 1 && record.params.size() >= 3) {
    m.before = record.params[1];
    m.after = record.params[2];
  }
  const int last = cp.back();
  data.direction = 1;
  // The window starts from cp[1], not cp[0], and cp[0] is left out of change_points. Both bounds
  // are computed in 64 bits, then brought into int range.
  const int64_t b = int64_t(cp[1]) - m.before;
  data.config_begin = b > 0 ? int(b < std::numeric_limits<int>::max() ? b : std::numeric_limits<int>::max()) : 0;
  const int64_t e = int64_t(last) + m.after;
  const int64_t limit = int64_t(last) + m.end_limit;
  const int64_t end = e < limit ? e : limit;
  data.config_end = int(end < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min() : end);
  data.change_points.assign(cp.begin() + 1, cp.end());
  return 0;
}

int AGUtil::genFinalJsonFixStartEnd(std::vector<ColorItem> colors, std::vector<int> holds,
                                    SSData& data, std::vector<int>& change_points,
                                    std::string& json, const _CAPTCHA_V2_* record) {
  // The JSON is written even when the expansion fails; the expansion's code wins over the JSON's.
  data.colors.clear();
  const int rc = genFinalVecFixStartEnd(std::move(colors), std::move(holds), change_points,
                                        data.colors, record);
  const int rc_json = genJsonWithVector(data.colors, json, record);
  return rc != 0 ? rc : rc_json;
}

int AGUtil::genFinalVecFixStartEnd(std::vector<ColorItem> colors, std::vector<int> holds,
                                   std::vector<int>& change_points,
                                   std::vector<ColorItem>& final_colors,
                                   const _CAPTCHA_V2_* record) {
  // Entries 1 and n-1 are reached through s interpolated steps (negative steps count as 0). Each
  // entry from 2 to n-2 is preceded by holds[i-2] extra copies of the entry before it, and the
  // index where those copies start is a change point. Example: R from 0 to 90 with s 2 gives steps
  // 30 and 60, then 90.
  if (record == nullptr || colors.empty()) return -1;
  const int s = record->steps > 0 ? record->steps : 0;
  const size_t n = colors.size();
  final_colors.push_back(colors[0]);
  for (size_t i = 1; i < n; ++i) {
    const ColorItem& prev = colors[i - 1];
    const ColorItem& cur = colors[i];
    if (i == 1 || i == n - 1) {
      const float step_r = float(cur.R - prev.R) / float(s + 1);
      const float step_g = float(double(cur.G - prev.G) / (s + 1.0));
      const float step_b = float(double(cur.B - prev.B) / (s + 1.0));
      const float step_a = float(double(cur.A - prev.A) / (s + 1.0));
      // Fade-in steps take the first entry's screen value; fade-out steps take the last entry's.
      const float screen = i == 1 ? colors[0].screen : cur.screen;
      for (int k = 1; k <= s; ++k) {
        const float kf = float(k);
        final_colors.emplace_back(TruncToInt16(std::fma(kf, step_r, float(prev.R))),
                                  TruncToInt16(std::fma(kf, step_g, float(prev.G))),
                                  TruncToInt16(std::fma(kf, step_b, float(prev.B))),
                                  std::fma(kf, step_a, prev.A), screen);
      }
    } else {
      change_points.push_back(int(final_colors.size()));
      const size_t h = i - 2;
      // A missing or non-positive hold adds no copies.
      const int copies = h < holds.size() && holds[h] > 0 ? holds[h] : 0;
      final_colors.insert(final_colors.end(), size_t(copies), prev);
    }
    final_colors.push_back(cur);
  }
  return 0;
}

int AGUtil::genJsonWithVector(std::vector<ColorItem> final_colors, std::string& json,
                              const _CAPTCHA_V2_* record) {
  if (record == nullptr) return -1;
  json.clear();
  // v2 records use block_interval_ms. Duration is the unit times the entry count, for example 100
  // ms times 3 entries gives 300.
  const int64_t unit = record->magic == kCaptchaMagic ? record->block_interval_ms : record->interval_ms;
  char buf[1024];
  std::memset(buf, 0, sizeof(buf));
  std::snprintf(buf, sizeof(buf), "{\"duration\":%lld, \"unit\":%lld, \"configs\":[",
                static_cast<long long>(unit * int64_t(final_colors.size())),
                static_cast<long long>(unit));
  json += buf;
  for (const ColorItem& c : final_colors) {
    std::memset(buf, 0, sizeof(buf));
    std::snprintf(buf, sizeof(buf), "{\"R\":%u, \"G\":%u, \"B\":%u, \"A\":%f, \"screen\":%f},",
                  unsigned(c.R), unsigned(c.G), unsigned(c.B), double(c.A), double(c.screen));
    json += buf;
  }
  // Drops the trailing comma; an empty list gives "configs":[].
  if (!json.empty() && json.back() == ',') json.pop_back();
  json += "]}";
  return 0;
}

// Returns 0 and does nothing else; so does Gen_CAPTCHA_Str.
int global_Genss_gen_init() { return 0; }

int Gen_CAPTCHA_Str(int, std::string&, int, std::string) { return 0; }

}  // namespace zv_backend_face_reflect_liveness
