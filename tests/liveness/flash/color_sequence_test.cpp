/*
 * Checks how AGUtil turns a configuration string into an SSData colour sequence and its JSON. It
 * covers two forms: the eight-integer built-in form, and a base64 block appended after a ';'.
 * Built-in cases compare every entry, the change point, the window, and each entry's opacity and
 * screen. Block cases build their bytes with flash_fixtures::Block, and every malformed block must
 * fall back to the built-in sequence with the caller's time fields untouched. The file also tests
 * SequencePlayMs, CutAtDelimiter, ColorItemFromPacked and the base64 helpers used to build block
 * configurations.
 */
#include "liveness/flash/color_sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "liveness/flash/base64.h"
#include "tests/liveness/flash/flash_fixtures.h"

namespace {

using namespace zv_backend_face_reflect_liveness;
using pelko_pelkosdk::base64_decode;
using pelko_pelkosdk::base64_encode;

// Expected channels of one entry; opacity and screen are checked separately, not through this
// type.
struct Rgb {
  int r, g, b;
};

// kStart is the colour of the first and last entry in every built-in case; the others appear as
// held entries in the expectations below.
const Rgb kStart{0, 0, 0}, kGreen{31, 191, 70}, kBlue{55, 30, 200}, kYellow{255, 207, 12},
    kMagenta{230, 53, 135};

// One built-in configuration with its expected entries, window bounds, single change point,
// direction and interval in seconds.
struct WorkedCase {
  const char* config;
  std::vector<Rgb> entries;
  int begin, end, change_point, direction;
  float interval;
};

// The ASSERT on size stops the helper before it indexes d.colors past its end; a channel mismatch
// reports the entry index i.
void ExpectEntries(const SSData& d, const std::vector<Rgb>& want) {
  ASSERT_EQ(d.colors.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(d.colors[i].R, want[i].r) << i;
    EXPECT_EQ(d.colors[i].G, want[i].g) << i;
    EXPECT_EQ(d.colors[i].B, want[i].b) << i;
  }
}

TEST(ColorSequence, WorkedBuiltInConfigurations) {
  // Steps between colours truncate. From kStart to kGreen the first step is 31/3, 191/3, 70/3 =
  // 10, 63, 23 and the second is 62/3, 382/3, 140/3 = 20, 127, 46. A last integer of 1 reverses
  // the list and gives direction -1. The second integer is the time per entry, so 100 gives
  // interval 0.1 and 120 gives 0.12.
  const WorkedCase cases[] = {
      {"2 100 1 1 1 1 0 0",
       {kStart, {10, 63, 23}, {20, 127, 46}, kGreen, kGreen, kBlue, kBlue, kYellow, kYellow, kYellow,
        kYellow, {170, 138, 8}, {85, 69, 4}, kStart},
       3, 10, 6, 1, 0.1f},
      {"2 100 1 1 1 1 0 1",
       {kStart, {85, 69, 4}, {170, 138, 8}, kYellow, kYellow, kYellow, kBlue, kBlue, kGreen, kGreen,
        kGreen, {20, 127, 46}, {10, 63, 23}, kStart},
       4, 11, 9, -1, 0.1f},
      {"0 120 2 2 2 2 2 0",
       {kStart, kMagenta, kMagenta, kMagenta, kMagenta, kGreen, kGreen, kGreen, kBlue, kBlue, kBlue,
        kBlue, kStart},
       3, 12, 9, 1, 0.12f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    SSData d;
    std::string json;
    // The bool is loose mode, off here; the final argument is the app brightness given to the
    // first and last entries.
    ASSERT_EQ(AGUtil().GenSignalSequence(c.config, false, d, json, 0.6f), 0);
    ExpectEntries(d, c.entries);
    EXPECT_EQ(d.config_begin, c.begin);
    EXPECT_EQ(d.config_end, c.end);
    EXPECT_EQ(d.change_points, std::vector<int>{c.change_point});
    EXPECT_EQ(d.direction, c.direction);
    // -1 marks a sequence built from the eight integers alone, with no block.
    EXPECT_EQ(d.magic, -1);
    EXPECT_FLOAT_EQ(d.interval, c.interval);
    // First and last entries show the app brightness, the others full screen.
    EXPECT_FLOAT_EQ(d.colors.front().screen, 0.6f);
    EXPECT_FLOAT_EQ(d.colors.back().screen, 0.6f);
    // The middle entry is a held colour, so it shows at full screen.
    EXPECT_FLOAT_EQ(d.colors[d.colors.size() / 2].screen, 1.0f);
  }
}

TEST(ColorSequence, TransitionsBlendOpacityAndTakeTheEndScreen) {
  SSData d;
  std::string json;
  ASSERT_EQ(AGUtil().GenSignalSequence("2 100 1 1 1 1 0 0", false, d, json, 0.25f), 0);
  // Opacity climbs in equal thirds from the start's 0.3 to 0.95: 0.3 + 0.65/3 = 0.516667 and 0.3 +
  // 2 x 0.65/3 = 0.733333.
  EXPECT_NEAR(d.colors[1].A, 0.516667f, 1e-6);
  EXPECT_NEAR(d.colors[2].A, 0.733333f, 1e-6);
  EXPECT_FLOAT_EQ(d.colors[3].A, 0.95f);
  // The steps at both ends, entries 1, 2, 11 and 12, keep the app brightness 0.25 rather than the
  // full screen of the colour they lead to.
  for (size_t i : {size_t(1), size_t(2), size_t(11), size_t(12)}) EXPECT_FLOAT_EQ(d.colors[i].screen, 0.25f);
  EXPECT_FLOAT_EQ(d.colors[0].A, 0.3f);
  // Duration is the 14 entries times the 100 ms unit; rfind at position 0 works as a prefix test.
  EXPECT_EQ(json.rfind("{\"duration\":1400, \"unit\":100, \"configs\":[{\"R\":0, \"G\":0, \"B\":0, \"A\":0.300000, \"screen\":0.250000},{", 0), 0u)
      << json;
  // These three checks pin the separators: entries are joined by ',' with no space, no comma
  // precedes ']', and the text closes with '}]}'.
  EXPECT_EQ(json.find(",]"), std::string::npos);
  EXPECT_EQ(json.find("}, {"), std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 3), "}]}");
}

TEST(ColorSequence, LooseModeWidensTheWindow) {
  SSData d;
  std::string json;
  ASSERT_EQ(AGUtil().GenSignalSequence("2 100 1 1 1 1 0 0", true, d, json, 0.5f), 0);
  // before 4, after 4: cp = 4, 6, 8, 10 and o = 1.
  EXPECT_EQ(d.config_begin, 2);
  EXPECT_EQ(d.config_end, 12);
}

TEST(ColorSequence, MalformedIntegersAreRefusedAndLeaveDataAlone) {
  // Each entry breaks one rule: a negative field, a 4 in either of the last two places, fewer than
  // eight integers, an empty string, a non-digit in or after a number, int overflow, a leading
  // ';', or a value past its cap (1001 in the first or fifth place, 600001 as time per entry).
  const char* bad[] = {
      "-1 100 1 1 1 1 0 0", "2 -1 1 1 1 1 0 0", "2 100 1 -1 1 1 0 0", "2 100 1 1 1 1 4 0",
      "2 100 1 1 1 1 0 4",  "2 100 1 1 1 1 0",  "",                   "2 100 1 1 1 1 0 x",
      "2x 100 1 1 1 1 0 0", "2 100 1 1 1 1 -1 0", "2 2147483648 1 1 1 1 0 0",
      "2 100 1 1 1 1 + 0",  ";2 100 1 1 1 1 0 0", "1001 100 1 1 1 1 0 0", "2 100 1 1 1001 1 0 0",
      "2 600001 1 1 1 1 0 0",
  };
  for (const char* config : bad) {
    SSData d;
    // Sentinel values show that a refused configuration returns -1 before writing to d or json.
    d.config_begin = 77;
    std::string json = "untouched";
    EXPECT_EQ(AGUtil().GenSignalSequence(config, false, d, json, 1.0f), -1) << config;
    EXPECT_EQ(d.config_begin, 77);
    EXPECT_TRUE(d.colors.empty());
    EXPECT_EQ(json, "untouched");
  }
  SSData d;
  std::string json;
  // Any whitespace separates the integers and anything after the eighth is ignored, so the extra 9
  // and "junk" still give the 14 entries of the worked case.
  EXPECT_EQ(AGUtil().GenSignalSequence("  2\t100\n1 1 1 1 0 0 9 junk", false, d, json, 1.0f), 0);
  EXPECT_EQ(d.colors.size(), 14u);
  // A leading '+' is accepted, and "-0" counts as zero rather than as a negative field.
  EXPECT_EQ(AGUtil().GenSignalSequence("+2 100 1 1 1 1 0 -0", false, d, json, 1.0f), 0);
}

TEST(ColorSequence, PlayTimeOfTheSequenceAConfigurationYields) {
  struct Row {
    const char* config;
    int64_t ms;
  } rows[] = {
      {"2 100 1 1 1 1 0 0", 14 * 100},  // the 14 entries of the worked case
      {"0 120 2 2 2 2 2 0", 13 * 120},
      {"0 600000 0 0 0 0 0 0", 7 * 600000},  // seven entries, no steps or holds
      {"0 0 0 0 0 0 0 0", 0},
      {"", -1},
      {"0 1 2 3", -1},
  };
  // Play time is the entry count times the second integer in milliseconds; an empty string or
  // fewer than eight integers gives -1.
  for (const Row& r : rows) EXPECT_EQ(SequencePlayMs(r.config), r.ms) << r.config;
}

TEST(ColorSequence, CutAtDelimiterKeepsEmptyPieces) {
  // Consecutive, trailing and absent delimiters each yield a piece, empty where nothing lies
  // between, so each case has one piece more than delimiters.
  EXPECT_EQ(CutAtDelimiter("a;;b;", ';'), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(CutAtDelimiter("abc", ';'), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(CutAtDelimiter("", ';'), (std::vector<std::string>{""}));
}

TEST(ColorSequence, PackedColoursRoundOpacityToTwoDecimals) {
  struct Case {
    uint32_t packed;
    int r, g, b;
    float a;
  } cases[] = {
      {0xFF332211u, 0x11, 0x22, 0x33, 1.0f},
      {0x80000000u, 0, 0, 0, 0.5f},    // 128/255 = 0.50196
      {0x00FFFFFFu, 255, 255, 255, 0.0f},
      {0x7F0000FFu, 255, 0, 0, 0.5f},  // 127/255 = 0.498 -> 0.50
      {0x01000000u, 0, 0, 0, 0.0f},    // 0.39 -> 0
      {0xF2000000u, 0, 0, 0, 0.95f},
  };
  // The packed int holds R in the low byte, then G, then B, with opacity in the high byte divided
  // by 255 and rounded to two decimals: 0xF2 = 242 gives 0.949, then 0.95. A packed colour gets
  // screen 1.0.
  for (const auto& c : cases) {
    const ColorItem item = ColorItemFromPacked(int32_t(c.packed));
    EXPECT_EQ(item.R, c.r);
    EXPECT_EQ(item.G, c.g);
    EXPECT_EQ(item.B, c.b);
    EXPECT_FLOAT_EQ(item.A, c.a) << std::hex << c.packed;
    EXPECT_FLOAT_EQ(item.screen, 1.0f);
  }
}

TEST(Base64, DecodesGroupsAndStopsAtTheFirstForeignCharacter) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},
      {"TQ==", "M"},
      {"TQ", "M"},
      {"T", ""},
      {"TWFuTWFu", "ManMan"},
      {"TWFu TWFu", "Man"},
      {"TWFu\nTWFu", "Man"},
      {"TW=uTWFu", "M"},
      {"+/+/", "\xfb\xff\xbf"},
      {"*TWFu", ""},
  };
  // Decoding stops at the first character outside the alphabet, '=' and whitespace included, and
  // keeps the whole bytes it has. A trailing group of three characters yields two bytes, two yield
  // one and one yields none, so "TW=uTWFu" gives only "M".
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodeRoundTripsEveryTailLength) {
  std::string bytes;
  // Twelve lengths cover each remainder modulo 3 four times, so every padding form is encoded and
  // decoded back.
  for (int n = 0; n < 12; ++n) {
    const std::string enc = base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          unsigned(bytes.size()));
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(base64_decode(enc), bytes);
    bytes.push_back(char(0xF0 + n));
  }
  EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>("Ma"), 2), "TWE=");
  // A null buffer encodes to an empty string whatever length is passed.
  EXPECT_EQ(base64_encode(nullptr, 4), "");
}

using flash_fixtures::Block;

// Each constant reads A, B, G, R from the high byte down, so kRed has R = 255 and kGrey has 128 in
// every channel, with opacity 128/255.
constexpr uint32_t kRed = 0xFF0000FFu, kLime = 0xFF00FF00u, kNavy = 0xFFFF0000u, kGrey = 0x80808080u;

TEST(ColorSequence, BlockDrivesTheSequence) {
  Block blk;
  blk.colors = {kRed, kLime, kNavy};
  blk.holds = {1, 2};
  // The text holds a NUL so the test can show the captcha text is cut there.
  blk.text = std::string("note\0tail", 9);
  SSData d;
  // Preset to 9 to show that a block sets the direction to 1 itself.
  d.direction = 9;
  std::string json;
  ASSERT_EQ(AGUtil().GenSignalSequence(blk.Config(), false, d, json, 0.4f), 0);
  // red, step, lime, lime, navy, navy, navy, navy(copy of last), step, red(copy of first)
  const std::vector<Rgb> want = {{255, 0, 0}, {127, 127, 0}, {0, 255, 0}, {0, 255, 0}, {0, 0, 255},
                                 {0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {127, 0, 127}, {255, 0, 0}};
  ExpectEntries(d, want);
  // Magic, seconds and microseconds come from the block's bytes; kCaptchaMagic is the Block
  // default.
  EXPECT_EQ(d.magic, kCaptchaMagic);
  EXPECT_EQ(d.direction, 1);
  EXPECT_EQ(d.change_points, std::vector<int>{5});  // cp = 3, 5: all but the first
  EXPECT_EQ(d.config_begin, 2);                      // 5 - 3
  EXPECT_EQ(d.config_end, 7);                        // 5 + 2
  EXPECT_EQ(d.seconds, 1700000000);
  EXPECT_EQ(d.microseconds, 654321);
  EXPECT_FLOAT_EQ(d.interval, 0.1f);
  EXPECT_FLOAT_EQ(d.colors.front().screen, 0.4f);
  EXPECT_FLOAT_EQ(d.colors.back().screen, 0.4f);
  EXPECT_FLOAT_EQ(d.colors[2].screen, 1.0f);
  EXPECT_EQ(d.captcha.text, "note");
  EXPECT_EQ(d.captcha.params.size(), 16u);
  // Ten entries at the block's 100 ms interval give the 1000 ms duration.
  EXPECT_EQ(json.rfind("{\"duration\":1000, \"unit\":100,", 0), 0u);
}

TEST(ColorSequence, BlockReplaceEndsAndWindowParameters) {
  Block blk;
  blk.colors = {kRed, kLime, kNavy, kGrey};
  blk.holds = {1, 1, 1};
  // With replace_ends set, the first entry takes lime, the second colour, rather than red.
  blk.replace_ends = 1;
  // params[1] is taken from the first kept change point and params[2] added to the last to form
  // the window; params[3] is only checked for reaching captcha.params unchanged.
  blk.params[0] = 1;
  blk.params[1] = 5;
  blk.params[2] = 0;
  blk.params[3] = 120;
  SSData d;
  std::string json;
  ASSERT_EQ(AGUtil().GenSignalSequence(blk.Config("0 100 1 1 1 1 0 0"), false, d, json, 0.7f), 0);
  // L = lime(first replaced), lime, navy, grey, grey, grey(last replaced); no steps.
  ASSERT_FALSE(d.colors.empty());
  EXPECT_EQ(d.colors.front().G, 255);
  EXPECT_EQ(d.colors.front().R, 0);
  EXPECT_EQ(d.colors.back().R, 128);
  EXPECT_FLOAT_EQ(d.colors.front().screen, 0.7f);
  EXPECT_FLOAT_EQ(d.colors.back().screen, 0.7f);
  // Entries: lime, lime, lime(hold), navy, navy(hold), grey, grey(hold), grey, grey: cp = 2, 4, 6.
  EXPECT_EQ(d.change_points, (std::vector<int>{4, 6}));
  EXPECT_EQ(d.config_begin, 0);  // 4 - 5, at least 0
  EXPECT_EQ(d.config_end, 6);    // 6 + 0
  EXPECT_EQ(d.captcha.params[3], 120);
}

TEST(ColorSequence, BlockWithTooFewChangePoints) {
  Block one;
  one.colors = {kRed, kLime};
  one.holds = {2};
  SSData d;
  std::string json;
  // One hold leaves too few change points once the first is dropped, so the call returns -4.
  EXPECT_EQ(AGUtil().GenSignalSequence(one.Config(), false, d, json, 1.0f), -4);
  EXPECT_EQ(d.magic, kCaptchaMagic);
  EXPECT_FALSE(d.colors.empty());  // written before the check
  EXPECT_EQ(d.seconds, 1700000000);

  // A colour list that does not match N (only reachable with a hand-made record).
  _CAPTCHA_V2_ rec;
  rec.magic = kCaptchaMagic;
  rec.hold_count = 2;
  rec.block_interval_ms = 200;
  rec.colors = {1, 2};
  SSData d2;
  // Two colours do not match hold_count 2, so -2 comes back, yet interval and magic were set
  // before the check.
  EXPECT_EQ(AGUtil().GenSignalSequence_v2(rec, false, d2, json, 1.0f), -2);
  EXPECT_FLOAT_EQ(d2.interval, 0.2f);
  EXPECT_EQ(d2.magic, kCaptchaMagic);
}

TEST(ColorSequence, BlockThatIsNotOneFallsBackToTheBuiltInSequence) {
  Block wrong_magic;
  // Each variant below breaks one field of an otherwise valid block; every one must be ignored in
  // favour of the built-in sequence.
  wrong_magic.magic = 471419;
  wrong_magic.colors = {kRed, kLime, kNavy};
  wrong_magic.holds = {1, 1};

  Block truncated = wrong_magic;
  truncated.magic = kCaptchaMagic;
  Block negative_n = truncated;
  negative_n.declared_n = -5;
  Block huge_n = truncated;
  huge_n.declared_n = 0x7FFFFFFF;
  Block longer_n = truncated;
  longer_n.declared_n = 3;  // declares more than the bytes hold
  Block negative_hold = truncated;
  negative_hold.holds = {1, -1};
  Block huge_hold = truncated;
  huge_hold.holds = {1, kMaxHold + 1};
  // Times out of bounds: each would overflow or convert out of range later.
  Block negative_interval = truncated;
  negative_interval.interval_ms = -100;
  Block long_interval = truncated;
  long_interval.interval_ms = kMaxIntervalMs + 1;
  Block huge_seconds = truncated;
  huge_seconds.seconds = int64_t(1) << 62;
  Block negative_seconds = truncated;
  negative_seconds.seconds = -1;
  Block huge_micros = truncated;
  huge_micros.micros = int64_t(1) << 62;

  // Cuts the block's bytes before encoding: 3 stops inside the magic, 4 right after it, 40 is the
  // 36-byte header plus one colour, and 119 is one byte short of 120 = 36 + 3 x 4 + 2 x 4 + 16 x
  // 4.
  auto short_config = [](const Block& b, size_t keep) {
    std::string bytes = b.Bytes().substr(0, keep);
    return "1 100 1 1 1 1 0 0;" +
           base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
  };
  // The three literal configurations have an empty block after the ';': nothing, a second ';', or
  // padding alone.
  const std::string configs[] = {
      wrong_magic.Config(), short_config(truncated, 3), short_config(truncated, 4),
      short_config(truncated, 40), short_config(truncated, 103 + 16), negative_n.Config(),
      huge_n.Config(), longer_n.Config(), negative_hold.Config(), huge_hold.Config(),
      "1 100 1 1 1 1 0 0;", "1 100 1 1 1 1 0 0;;", "1 100 1 1 1 1 0 0;====",
      negative_interval.Config(), long_interval.Config(), huge_seconds.Config(),
      negative_seconds.Config(), huge_micros.Config(),
  };
  for (const auto& config : configs) {
    SCOPED_TRACE(config);
    SSData d;
    // Sentinel times that a rejected block must leave alone.
    d.seconds = 11;
    d.microseconds = 22;
    std::string json;
    ASSERT_EQ(AGUtil().GenSignalSequence(config, false, d, json, 1.0f), 0);
    EXPECT_EQ(d.magic, -1);
    EXPECT_EQ(d.colors.size(), 12u);  // built-in: 7 entries + 2 x 1 step + holds 1, 1, 1, 0
    EXPECT_EQ(d.seconds, 11);
    EXPECT_EQ(d.microseconds, 22);
    EXPECT_EQ(d.captcha.magic, -1);
  }
}

TEST(ColorSequence, ExpansionNeedsARecordAndColours) {
  AGUtil util;
  std::vector<int> cp;
  std::vector<ColorItem> out;
  _CAPTCHA_V2_ rec;
  // A null record or an empty colour list is refused with -1, as is building JSON without a
  // record.
  EXPECT_EQ(util.genFinalVecFixStartEnd({ColorItem()}, {}, cp, out, nullptr), -1);
  EXPECT_EQ(util.genFinalVecFixStartEnd({}, {}, cp, out, &rec), -1);
  std::string json;
  EXPECT_EQ(util.genJsonWithVector({}, json, nullptr), -1);
  // Holds missing from the list count as none.
  rec.steps = 0;
  // Five colours with one hold of 3: the missing holds count as 0, so 5 + 3 = 8 entries.
  ASSERT_EQ(util.genFinalVecFixStartEnd(std::vector<ColorItem>(5), {3}, cp, out, &rec), 0);
  EXPECT_EQ(cp, (std::vector<int>{2, 6}));
  EXPECT_EQ(out.size(), 8u);
}

}  // namespace
