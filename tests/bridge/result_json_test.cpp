/*
 * Tests the bridge's JSON output of liveness results: base64 text, the whole reflect result with
 * its image checksums and colour-flash pack, defaults for absent parts, the second form of the
 * pack, and the hex fingerprint of a frame. The checks pair exact text matches, which pin key
 * order and number formatting, with parsing the text back to count keys and check value types.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bridge/face_detect.h"
#include "bridge/result_json.h"
#include "bridge_fakes.h"
#include "liveness/flash/base64.h"
#include "liveness/flash/integrity.h"
#include "liveness/flash/sm3.h"

namespace {

using DQ::Json;

// SM3 digest of the text as 64 lowercase hex characters.
std::string HexSm3(const std::string& t) {
  uint8_t d[32];
  OneShotSm3(t.data(), t.size(), d);
  return ToLowerHex(d, 32);
}

// An action image's integrity string, recomputed from its key index over the
// decoded JPEG bytes (default version "" and number "0").
void ExpectVerifies(const std::string& checksum, const std::string& jpeg) {
  // The string is a 4-digit key index, one separator, the 64-character digest and a 10-character
  // tail: 4 + 1 + 64 + 10 = 79.
  ASSERT_EQ(checksum.size(), 79u);
  const int k = std::stoi(checksum.substr(0, 4));
  const std::string key = pelko_utils::memdecode(pelko_utils::IntegrityKeyEntry(k));
  const std::string h = HexSm3("0" + key + jpeg);
  // Characters 5 to 68 are the digest; the last 10 are the first 10 hex characters of the SM3 of
  // that digest's hex text.
  EXPECT_EQ(checksum.substr(5, 64), h);
  EXPECT_EQ(checksum.substr(69), HexSm3(h).substr(0, 10));
}

// Checks for the JPEG start marker FF D8 and the end marker FF D9; more than 4 bytes are required
// so the two pairs cannot overlap.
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
  // The three image entries come from the finished action's images, and reflect_data comes from a
  // pack filled with known numbers.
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
  // On failure the start of the text is printed so the key order can be seen.
  EXPECT_TRUE(a < cd && cd < e && e < l && l < m && m < rd && rd < s) << text.substr(0, 200);
  // An unset select_data is written as an empty object.
  EXPECT_NE(text.find(R"("select_data": {})"), std::string::npos);
  // One colour image exactly, and the pack's numbers.
  EXPECT_NE(text.find(R"({"capture_time": 1700000000123456, "checksum": "", "image": ")"), std::string::npos);
  EXPECT_NE(text.find(R"(", "x": 37, "y": 12})"), std::string::npos);
  // The float offset is widened to double before printing, which adds the digits after 123.4.
  EXPECT_NE(text.find(R"("offset_sys": 123.40000152587891)"), std::string::npos);
  EXPECT_NE(text.find(R"("config_begin": 3, "frame_num": 2, "height": 8)"), std::string::npos);
  // The newline in the log must come out escaped in the text.
  EXPECT_NE(text.find(R"("log": "line one\nline two")"), std::string::npos);
  // Whole-valued points print without a decimal part, as 15 does here.
  EXPECT_NE(text.find(R"("five_points": [10.5, 12.75, 15, )"), std::string::npos);

  Json r;
  ASSERT_TRUE(DQ::ParseJson(text, &r));
  // Seven top-level keys: the six set above plus select_data.
  ASSERT_EQ(r.size(), 7u);
  EXPECT_TRUE(r["action_video"].is_string());
  EXPECT_EQ(r["color_data"], "0 1 2;AAAA");
  for (const char* key : {"live_image", "eye_image", "mouth_image"}) {
    SCOPED_TRACE(key);
    const Json& img = r[key];
    // Each action image has exactly the keys checksum, five_points and image.
    ASSERT_EQ(img.size(), 3u);
    ASSERT_TRUE(img["five_points"].is_array());
    // Ten numbers for the five points.
    EXPECT_EQ(img["five_points"].size(), 10u);
    for (const Json& p : img["five_points"]) EXPECT_TRUE(p.is_number());
    const std::string jpeg = pelko_pelkosdk::base64_decode(img["image"].get<std::string>());
    EXPECT_TRUE(IsJpeg(jpeg));
    // The checksum is checked against the decoded JPEG bytes, not against the base64 text.
    ExpectVerifies(img["checksum"].get<std::string>(), jpeg);
  }
  const Json& rf = r["reflect_data"];
  ASSERT_EQ(rf.size(), 12u);
  for (const char* key : {"begin_time", "changepoint_time", "config_begin", "offset_sys"})
    EXPECT_TRUE(rf[key].is_number()) << key;
  for (const char* key : {"frame_num", "landmark_num", "width", "height"}) EXPECT_TRUE(rf[key].is_number_integer()) << key;
  EXPECT_EQ(rf["changepoint_time_list"], Json::array({1700000000500000.0, 1700000001000000.0}));
  EXPECT_EQ(rf["version"], "3.7.5");
  // The colour-flash images carry five keys and an empty checksum, unlike the three action images.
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
  // With reflect_data unset its key is left out entirely, each unset image becomes an entry of
  // empty values, and a select_data that was set is written as its text.
  EXPECT_EQ(DQ::DumpJson(data.to_json()),
            R"({"action_video": "", "color_data": "", )"
            R"("eye_image": {"checksum": "", "five_points": [], "image": ""}, )"
            R"("live_image": {"checksum": "", "five_points": [], "image": ""}, )"
            R"("mouth_image": {"checksum": "", "five_points": [], "image": ""}, "select_data": "app text"})");
}

// The second form of the colour-flash pack, as text: its own key names, the
// crops' second byte buffer and integrity string, ints where the form has ints.
TEST(ResultJson, PackSerializerToJsonForms) {
  ZVRawImgData crop;
  crop.jpeg = {0xFF, 0xD8};  // not written in this form
  // Only this second buffer is written, under the key image: the bytes 00 01 02 FF give AAEC/w==.
  crop.extra = {0, 1, 2, 0xFF};
  crop.checksum = "0007-abc";
  crop.capture_time = 1700000000123456;
  crop.x = -37;
  crop.y = 12;
  ZVRawImgData bare;
  ZVDataPack full;
  full.VideoData = {crop, bare};
  full.BeginTime = 1700000000000001;
  full.ChangePointTime = 1700000000500000;
  // A second entry of 3 shows that list items are written as given.
  full.ChangePointTimeList = {1700000000500000, 3};
  full.OffsetSys = 123.4f;
  full.config_begin = 3;
  full.frameNum = 2;
  full.LandMarkNum = 90;
  full.width = 120;
  // A negative size passes through unchanged as an int.
  full.height = -8;
  // The quotes and the newline must come back escaped in the text.
  full.log = "line one\nline \"two\"";
  full.SeqID = "seq-9";
  full.version = "3.7.5";
  const ZVDataPack empty;  // null texts, no crops, no change points
  struct Row {
    const char* what;
    std::string text;
    const char* expected;
  } rows[] = {
      {"crop", DQ::DumpJson(DQ::PackSerializer::toJson(crop)),
       R"({"capture_time": 1700000000123456, "checksum": "0007-abc", "image": "AAEC/w==", "x": -37, "y": 12})"},
      {"empty crop", DQ::DumpJson(DQ::PackSerializer::toJson(bare)),
       R"({"capture_time": 0, "checksum": "", "image": "", "x": 0, "y": 0})"},
      {"pack", DQ::DumpJson(DQ::PackSerializer::toJson(full)),
       R"({"BeginTime": 1700000000000001, "ChangePointTime": 1700000000500000, )"
       R"("ChangePointTimeList": [1700000000500000, 3], "LandMarkNum": 90, "OffsetSys": 123.40000152587891, )"
       R"("SeqID": "seq-9", "VideoData": [{"capture_time": 1700000000123456, "checksum": "0007-abc", )"
       R"("image": "AAEC/w==", "x": -37, "y": 12}, {"capture_time": 0, "checksum": "", "image": "", "x": 0, "y": 0}], )"
       R"("config_begin": 3, "frameNum": 2, "height": -8, "log": "line one\nline \"two\"", "version": "3.7.5", )"
       R"("width": 120})"},
      {"empty pack", DQ::DumpJson(DQ::PackSerializer::toJson(empty)),
       R"({"BeginTime": 0, "ChangePointTime": 0, "ChangePointTimeList": [], "LandMarkNum": 0, "OffsetSys": 0, )"
       R"("SeqID": "", "VideoData": [], "config_begin": 0, "frameNum": 0, "height": 0, "log": "", "version": "", )"
       R"("width": 0})"},
  };
  // Keys sort by byte order, so upper-case names such as VideoData come before config_begin.
  for (const Row& r : rows) EXPECT_EQ(r.text, r.expected) << r.what;
  // Ints stay ints, times and the offset are doubles.
  const Json j = DQ::PackSerializer::toJson(full);
  for (const char* key : {"config_begin", "frameNum", "LandMarkNum", "width", "height"})
    EXPECT_TRUE(j[key].is_number_integer()) << key;
  for (const char* key : {"BeginTime", "ChangePointTime", "OffsetSys"}) EXPECT_TRUE(j[key].is_number_float()) << key;
  EXPECT_TRUE(j["VideoData"][0]["x"].is_number_integer());
  // Within a crop, x is an integer while capture_time is a double.
  EXPECT_TRUE(j["VideoData"][0]["capture_time"].is_number_float());
}

// The first bytes of a frame as hex text, at most 64 of them.
TEST(ResultJson, FingerPrintRendersTheFirstBytesOfAFrame) {
  // A buffer the size of a 640 x 480 NV21 frame whose byte i is (i*7 + 15) mod 256, so it begins
  // 0f 16 1d 24.
  std::vector<uint8_t> bytes(640 * 480 * 3 / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 0x0F);
  std::string first64;
  for (int i = 0; i < 64; ++i) {
    char b[4];
    // Two hex digits, a space and the terminator exactly fill the four-byte buffer.
    std::snprintf(b, sizeof(b), "%02x ", bytes[static_cast<size_t>(i)]);
    first64 += b;
  }
  struct Row {
    const char* what;
    const uint8_t* data;
    int width, height;
    std::string expected;
  } rows[] = {
      {"2 x 2: six bytes", bytes.data(), 2, 2, "0f 16 1d 24 2b 32 "},
      {"3 x 1: 4.5 bytes round down", bytes.data(), 3, 1, "0f 16 1d 24 "},
      {"1 x 1: one byte", bytes.data(), 1, 1, "0f "},
      {"a whole frame: 64 bytes", bytes.data(), 640, 480, first64},
      {"a product beyond int", bytes.data(), 100000, 100000, first64},
      {"no bytes", bytes.data(), 0, 480, ""},
      {"negative size", bytes.data(), -640, 480, ""},
      {"null data", nullptr, 640, 480, ""},
  };
  // The byte count is width*height*3/2 capped at 64: 2 x 2 gives 6, 3 x 1 gives 4.5 rounded down
  // to 4, and 100000 x 100000 still gives 64 although the product exceeds int; a zero or negative
  // size, or null data, gives empty text.
  for (const Row& r : rows) EXPECT_EQ(DQ::FaceDetect::fingerPrint(r.data, r.width, r.height), r.expected) << r.what;
  // 64 bytes at three characters each.
  EXPECT_EQ(first64.size(), 192u);
  EXPECT_EQ(first64.substr(0, 12), "0f 16 1d 24 ");
}

}  // namespace
