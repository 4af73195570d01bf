#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "bridge/json_text.h"

namespace {

using DQ::Json;

TEST(JsonText, WritesTheResultForm) {
  Json o = Json::object();
  o["b"] = Json::array({1, 2.5, "x"});
  o["a"] = Json::object();
  o["c"] = 123.4f;
  o["d"] = 3.0;
  o["e"] = 1700000000123456.0;
  o["f"] = nullptr;
  o["g"] = true;
  o["h"] = std::numeric_limits<double>::infinity();
  o["i"] = -7;
  EXPECT_EQ(DQ::DumpJson(o),
            R"({"a": {}, "b": [1, 2.5, "x"], "c": 123.40000152587891, "d": 3, "e": 1700000000123456, )"
            R"("f": null, "g": true, "h": null, "i": -7})");
  EXPECT_EQ(DQ::DumpJson(Json::array()), "[]");
}

TEST(JsonText, EscapesOnlyWhatTheFormEscapes) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80", "\"\xE2\x80\""},        // cut sequence copied as it is
      {"\xff\xfe/\x7f", "\"\xff\xfe/\x7f\""},  // invalid UTF-8 copied, slash and DEL too
      {"\xE5\x8F\x98", "\"\xE5\x8F\x98\""},
  };
  for (const Row& r : rows) {
    std::string out;
    DQ::AppendJsonString(out, r.in);
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(DQ::DumpJson(Json(r.in)), r.out);  // no exception on bad UTF-8
  }
}

TEST(JsonText, DeepValuesAreWrittenWithoutRecursion) {
  Json v = Json::array();
  Json* at = &v;
  for (int i = 0; i < 100000; ++i) {
    at->push_back(Json::array());
    at = &(*at)[0];
  }
  const std::string text = DQ::DumpJson(v);
  EXPECT_EQ(text.size(), 2u * 100001);
}

TEST(JsonText, ReadsWithoutThrowing) {
  Json j;
  ASSERT_TRUE(DQ::ParseJson(R"({"i":7,"f":-2.9,"s":"t","big":1e300,"u":18446744073709551615,"n":null})", &j));
  EXPECT_EQ(DQ::IntOf(DQ::Member(j, "i")), 7);
  EXPECT_EQ(DQ::IntOf(DQ::Member(j, "f")), -2);
  EXPECT_EQ(DQ::IntOf(DQ::Member(j, "big")), 2147483647);
  EXPECT_EQ(DQ::IntOf(DQ::Member(j, "u")), 2147483647);
  EXPECT_EQ(DQ::IntOf(DQ::Member(j, "s")), 0);
  EXPECT_EQ(DQ::IntOf(DQ::Member(j, "missing")), 0);
  EXPECT_EQ(DQ::StringOf(DQ::Member(j, "s")), "t");
  EXPECT_EQ(DQ::StringOf(DQ::Member(j, "i")), "");
  EXPECT_EQ(DQ::Member(Json::array(), "i"), nullptr);
  for (const std::string& bad : std::vector<std::string>{"", "{", "{\"a\":1}x", "\"\xff\"", "nul", std::string(300, '[') + std::string(300, ']')}) {
    Json untouched = 5;
    EXPECT_FALSE(DQ::ParseJson(bad, &untouched)) << bad;
    EXPECT_EQ(untouched, 5);
  }
  EXPECT_TRUE(DQ::ParseJson(std::string(200, '[') + std::string(200, ']'), &j));
  EXPECT_TRUE(DQ::ParseJson(R"(["[[[[", "\"]"])", &j));  // brackets in strings do not nest
}

// JSON.stringify writes a lone UTF-16 surrogate (a string cut inside an emoji)
// as a \u escape; the grammar allows it. Each one reads as U+FFFD, so the value
// stays valid UTF-8 for the result text; a proper pair still reads as its code
// point. The texts are what node's JSON.stringify produces.
TEST(JsonText, LoneSurrogatesReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Row {
    const char* what;
    std::string text;
    std::string value;  // the one string inside
  } rows[] = {
      {"high at the end: an emoji cut after its first half", R"(["ab\ud83d"])", "ab" + fffd},
      {"low alone at the start", R"(["\ude00x"])", fffd + "x"},
      {"two highs", R"(["\ud83d\ud83d"])", fffd + fffd},
      {"low then high: neither is a pair", R"(["\ude00\ud83d"])", fffd + fffd},
      {"high then a plain escape", R"(["\uD800\u0041"])", fffd + "A"},
      {"high before the closing quote of a key's value", R"(["\udbff"])", fffd},
      {"pair kept", R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
      {"pair in capitals", R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},
      {"lone high, then a pair", R"(["\ud83d\ud83d\ude00"])", fffd + "\xF0\x9F\x98\x80"},
      {"escaped backslash before u is no escape", R"(["\\ud83d"])", "\\ud83d"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Json j;
    ASSERT_TRUE(DQ::ParseJson(r.text, &j)) << r.text;
    ASSERT_TRUE(j.is_array() && j.size() == 1u && j[0].is_string());
    EXPECT_EQ(j[0].get<std::string>(), r.value);
  }
  // Keys too, and the parameter text of an app whose select_data was cut inside
  // an emoji, as JSON.stringify(JSON.stringify(...)) builds it.
  Json j;
  ASSERT_TRUE(DQ::ParseJson(R"({"\ud800":1})", &j));
  EXPECT_EQ(DQ::IntOf(DQ::Member(j, fffd.c_str())), 1);
  ASSERT_TRUE(DQ::ParseJson(
      R"({"zvLightData":"{\"color_data\":\"0 1 2 3\",\"select_data\":{\"name\":\"ab\\ud83d\"}}","detectSequence":[3]})", &j));
  Json light;
  ASSERT_TRUE(DQ::ParseJson(DQ::StringOf(DQ::Member(j, "zvLightData")), &light));
  EXPECT_EQ(DQ::StringOf(DQ::Member(light, "color_data")), "0 1 2 3");
  EXPECT_EQ(DQ::StringOf(DQ::Member(*DQ::Member(light, "select_data"), "name")), "ab" + fffd);
  // Broken escapes stay malformed.
  for (const char* bad : {R"(["\ud83"])", R"(["\ud83g"])", R"(["\ud83d\u"])", R"(["\ud83d)"}) {
    EXPECT_FALSE(DQ::ParseJson(bad, &j)) << bad;
  }
}

}  // namespace
