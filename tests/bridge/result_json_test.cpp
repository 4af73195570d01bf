#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bridge/result_json.h"
#include "bridge_fakes.h"
#include "liveness/flash/base64.h"
#include "liveness/flash/integrity.h"
#include "liveness/flash/sm3.h"

namespace {

using DQ::Json;

std::string HexSm3(const std::string& t) {
  uint8_t d[32];
  OneShotSm3(t.data(), t.size(), d);
  return ToLowerHex(d, 32);
}

// An action image's integrity string, recomputed from its key index over the
// decoded JPEG bytes (default version "" and number "0").
void ExpectVerifies(const std::string& checksum, const std::string& jpeg) {
  ASSERT_EQ(checksum.size(), 79u);
  const int k = std::stoi(checksum.substr(0, 4));
  const std::string key = pelko_utils::memdecode(pelko_utils::IntegrityKeyEntry(k));
  const std::string h = HexSm3("0" + key + jpeg);
  EXPECT_EQ(checksum.substr(5, 64), h);
  EXPECT_EQ(checksum.substr(69), HexSm3(h).substr(0, 10));
}

bool IsJpeg(const std::string& b) {
  return b.size() > 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
         static_cast<unsigned char>(b[b.size() - 2]) == 0xFF && static_cast<unsigned char>(b[b.size() - 1]) == 0xD9;
}

TEST(ResultJson, Base64OfEveryTailLength) {
  struct Row {
    std::vector<uint8_t> in;
    const char* out;
  } rows[] = {{{}, ""}, {{0xFF}, "/w=="}, {{0xFF, 0xEE}, "/+4="}, {{0, 1, 2}, "AAEC"}, {{0xFB, 0xFF, 0xBF, 1}, "+/+/AQ=="}};
  for (const Row& r : rows) EXPECT_EQ(DQ::PackSerializer::base64_encode(r.in), r.out);
}

TEST(ResultJson, WholeResultHasEveryKeyTypeAndFormat) {
  const PoseDetectData action = bridge_test::ActionDone(1);
  ZVFullPack pack;
  bridge_test::FillPack(pack);
  DQ::ZvReflectData data;
  data.color_data = "0 1 2;AAAA";
  data.live_image = DQ::PackSerializer::imageInfo(action.bestImage);
  data.eye_image = DQ::PackSerializer::imageInfo(action.eyeImage);
  data.mouth_image = DQ::PackSerializer::imageInfo(action.mouthImage);
  data.action_video = "AAAAAWdC";
  data.reflect_data = DQ::PackSerializer::reflectColorData(pack);
  const std::string text = DQ::DumpJson(data.to_json());

  // Keys in byte order at the top.
  const size_t a = text.find("\"action_video\""), cd = text.find("\"color_data\""), e = text.find("\"eye_image\""),
               l = text.find("\"live_image\""), m = text.find("\"mouth_image\""), rd = text.find("\"reflect_data\""),
               s = text.find("\"select_data\"");
  EXPECT_TRUE(a < cd && cd < e && e < l && l < m && m < rd && rd < s) << text.substr(0, 200);
  EXPECT_NE(text.find(R"("select_data": {})"), std::string::npos);
  // One colour image exactly, and the pack's numbers.
  EXPECT_NE(text.find(R"({"capture_time": 1700000000123456, "checksum": "", "image": ")"), std::string::npos);
  EXPECT_NE(text.find(R"(", "x": 37, "y": 12})"), std::string::npos);
  EXPECT_NE(text.find(R"("offset_sys": 123.40000152587891)"), std::string::npos);
  EXPECT_NE(text.find(R"("config_begin": 3, "frame_num": 2, "height": 8)"), std::string::npos);
  EXPECT_NE(text.find(R"("log": "line one\nline two")"), std::string::npos);
  EXPECT_NE(text.find(R"("five_points": [10.5, 12.75, 15, )"), std::string::npos);

  Json r;
  ASSERT_TRUE(DQ::ParseJson(text, &r));
  ASSERT_EQ(r.size(), 7u);
  EXPECT_TRUE(r["action_video"].is_string());
  EXPECT_EQ(r["color_data"], "0 1 2;AAAA");
  for (const char* key : {"live_image", "eye_image", "mouth_image"}) {
    SCOPED_TRACE(key);
    const Json& img = r[key];
    ASSERT_EQ(img.size(), 3u);
    ASSERT_TRUE(img["five_points"].is_array());
    EXPECT_EQ(img["five_points"].size(), 10u);
    for (const Json& p : img["five_points"]) EXPECT_TRUE(p.is_number());
    const std::string jpeg = pelko_pelkosdk::base64_decode(img["image"].get<std::string>());
    EXPECT_TRUE(IsJpeg(jpeg));
    ExpectVerifies(img["checksum"].get<std::string>(), jpeg);
  }
  const Json& rf = r["reflect_data"];
  ASSERT_EQ(rf.size(), 12u);
  for (const char* key : {"begin_time", "changepoint_time", "config_begin", "offset_sys"})
    EXPECT_TRUE(rf[key].is_number()) << key;
  for (const char* key : {"frame_num", "landmark_num", "width", "height"}) EXPECT_TRUE(rf[key].is_number_integer()) << key;
  EXPECT_EQ(rf["changepoint_time_list"], Json::array({1700000000500000.0, 1700000001000000.0}));
  EXPECT_EQ(rf["version"], "3.7.5");
  ASSERT_EQ(rf["images_data"].size(), 2u);
  for (const Json& img : rf["images_data"]) {
    EXPECT_EQ(img.size(), 5u);
    EXPECT_EQ(img["checksum"], "");
    EXPECT_TRUE(IsJpeg(pelko_pelkosdk::base64_decode(img["image"].get<std::string>())));
  }
}

TEST(ResultJson, AbsentPartsAndNullTexts) {
  ZVDataPack pack;  // null log and version texts
  std::unique_ptr<DQ::ReflectColorData> rc = DQ::PackSerializer::reflectColorData(pack);
  EXPECT_EQ(rc->log, "");
  EXPECT_EQ(rc->version, "");
  DQ::ZvReflectData data;
  data.select_data = "app text";
  EXPECT_EQ(DQ::DumpJson(data.to_json()),
            R"({"action_video": "", "color_data": "", )"
            R"("eye_image": {"checksum": "", "five_points": [], "image": ""}, )"
            R"("live_image": {"checksum": "", "five_points": [], "image": ""}, )"
            R"("mouth_image": {"checksum": "", "five_points": [], "image": ""}, "select_data": "app text"})");
}

}  // namespace
