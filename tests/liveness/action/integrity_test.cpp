/*
 * Checks the integrity strings built by PoseUtils, the pose interface singleton and
 * FaceCheckLivePose. expectValid recomputes each SM3 digest from the key index read at the front
 * of the string. With no version and the default number 0, a string is 4 + 1 + 64 + 10 = 79
 * characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "liveness/action/face_check_live_pose.h"
#include "liveness/action/pose_detect_interface.h"
#include "liveness/action/pose_utils.h"
#include "integrity_check.h"

namespace {

TEST(ActionIntegrity, DefaultStringsAre79Characters) {
  PoseUtils u;
  // The explicit length keeps the embedded zero byte; the string is then checked alongside an
  // empty payload.
  const std::string jpeg("\xff\xd8\x00\x01\x02\xff\xd9", 7);
  for (const std::string& payload : {jpeg, std::string()}) {
    const std::string s = u.checksum(payload);
    EXPECT_EQ(s.size(), 79u);
    // Position 4 starts the number text, which is "0" by default.
    EXPECT_EQ(s[4], '0');
    expectValid(s, "", "0", "", payload);
  }
}

TEST(ActionIntegrity, TamperingChangesTheDigest) {
  PoseUtils u;
  const std::string a = u.checksum("abcdef");
  const std::string b = u.checksum("abcdeg");
  expectValid(b, "", "0", "", "abcdeg");
  // Under the key index of a, the tampered payload gives another digest.
  const std::string key = pelko_utils::memdecode(pelko_utils::IntegrityKeyEntry(std::stoi(a.substr(0, 4))));
  // Offset 5 skips the 4-character key index and the 1-character number, leaving a's 64-character
  // digest.
  EXPECT_NE(a.substr(5, 64), hexSm3("0" + key + "abcdeg"));
}

TEST(ActionIntegrity, VersionNumberAndFirstInput) {
  // Releasing first gives the singleton fresh options, and releasing at the end keeps them from
  // leaking into other tests.
  ZVPoseDetectInterface::release();
  ZVPoseDetectInterface* pose = ZVPoseDetectInterface::getInstance();
  pose->setChecksumOpt("123", "2.0", "");
  const std::string s = pose->controller()->checksum("payload");
  EXPECT_EQ(s.size(), 84u);
  // The version comes before the number text: "2.0" then "123", for 4 + 3 + 3 + 64 + 10 = 84
  // characters.
  EXPECT_EQ(s.substr(4, 6), "2.0123");
  expectValid(s, "2.0", "123", "", "payload");

  PoseUtils u;
  u.setColorData(7, "v1", "first");
  expectValid(u.checksum("xyz"), "v1", "7", "first", "xyz");
  // Number text that does not parse gives a one-character number again, back to 79 characters.
  pose->setChecksumOpt("not a number", "", "");
  EXPECT_EQ(pose->controller()->checksum("q").size(), 79u);
  ZVPoseDetectInterface::release();
}

TEST(ActionIntegrity, NumberIsWrittenInFullDecimal) {
  // Unsigned 64-bit numbers: above the signed range too, in the string and in
  // the digested message.
  struct Case {
    unsigned long number;
    const char* text;
  };
  const Case cases[] = {
      {0ul, "0"},
      {9223372036854775808ul, "9223372036854775808"},
      {18446744073709551615ul, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    pelko::FaceCheckLivePose ctl(20);
    ctl.setColorData(c.number, "v", "first");
    expectValid(ctl.checksum("jpeg"), "v", c.text, "first", "jpeg");
    ctl.setChecksumJpg("B", "E", "M");
    std::string select, data;
    ctl.getPoseDataChecksum(select, data, "S", "D");
    expectValid(data, "v", c.text, "first", "D");
    // setChecksumJpg takes best, eye, mouth, but the select digest reads best, mouth, eye and then
    // the data checksum, hence "BME".
    expectValid(select, "v", c.text, "first", "S" + std::string("BME") + data);
  }
}

TEST(ActionIntegrity, DataChecksumCoversTheImageStrings) {
  pelko::FaceCheckLivePose ctl(20);
  ctl.setChecksumJpg("BEST", "EYE", "MOUTH");
  std::string select, data;
  ctl.getPoseDataChecksum(select, data, "SEL", "DATA");
  expectValid(data, "", "0", "", "DATA");
  // select data, best, mouth, eye, then the data checksum.
  expectValid(select, "", "0", "", "SEL" + std::string("BEST") + "MOUTH" + "EYE" + data);
}

}  // namespace
