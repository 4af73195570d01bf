#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "liveness/action/face_check_live_pose.h"
#include "liveness/action/pose_detect_interface.h"
#include "liveness/action/pose_utils.h"
#include "liveness/flash/integrity.h"
#include "liveness/flash/sm3.h"

namespace {

std::string hexSm3(const std::string& t) {
  uint8_t d[32];
  OneShotSm3(t.data(), t.size(), d);
  std::string out;
  char buf[3];
  for (uint8_t b : d) {
    std::snprintf(buf, sizeof(buf), "%02x", b);
    out += buf;
  }
  return out;
}

// Recomputes an integrity string from its key index with version v, number text
// n and first input a over the payload.
void expectValid(const std::string& s, const std::string& v, const std::string& n, const std::string& a,
                 const std::string& payload) {
  ASSERT_EQ(s.size(), 4 + v.size() + n.size() + 64 + 10) << s;
  const int k = std::stoi(s.substr(0, 4));
  ASSERT_GE(k, 0);
  ASSERT_LE(k, 9);
  EXPECT_EQ(s.substr(0, 3), "000");
  EXPECT_EQ(s.substr(4, v.size() + n.size()), v + n);
  const std::string key = pelko_utils::memdecode(pelko_utils::IntegrityKeyEntry(k));
  ASSERT_EQ(key.size(), 10u);
  const std::string h = hexSm3(v + n + key + a + payload);
  EXPECT_EQ(s.substr(4 + v.size() + n.size(), 64), h);
  EXPECT_EQ(s.substr(s.size() - 10), hexSm3(h).substr(0, 10));
}

TEST(ActionIntegrity, DefaultStringsAre79Characters) {
  PoseUtils u;
  const std::string jpeg("\xff\xd8\x00\x01\x02\xff\xd9", 7);
  for (const std::string& payload : {jpeg, std::string()}) {
    const std::string s = u.checksum(payload);
    EXPECT_EQ(s.size(), 79u);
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
  EXPECT_NE(a.substr(5, 64), hexSm3("0" + key + "abcdeg"));
}

TEST(ActionIntegrity, VersionNumberAndFirstInput) {
  ZVPoseDetectInterface::release();
  ZVPoseDetectInterface* pose = ZVPoseDetectInterface::getInstance();
  pose->setChecksumOpt("123", "2.0", "");
  const std::string s = pose->controller()->checksum("payload");
  EXPECT_EQ(s.size(), 84u);
  EXPECT_EQ(s.substr(4, 6), "2.0123");
  expectValid(s, "2.0", "123", "", "payload");

  PoseUtils u;
  u.setColorData(7, "v1", "first");
  expectValid(u.checksum("xyz"), "v1", "7", "first", "xyz");
  pose->setChecksumOpt("not a number", "", "");
  EXPECT_EQ(pose->controller()->checksum("q").size(), 79u);
  ZVPoseDetectInterface::release();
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
