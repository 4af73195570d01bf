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

}  // namespace
