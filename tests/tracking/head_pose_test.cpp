#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "tracking/head_pose.h"

using namespace vistrel::tracking;

namespace {

struct Row {
  int index;
  float value;
};

TEST(HeadPoseTablesTest, TellingRowsAndMonotonicity) {
  const HeadPoseTables t;
  ASSERT_EQ(t.a.size(), 6001u);
  ASSERT_EQ(t.b.size(), 6001u);
  ASSERT_EQ(t.c.size(), 3001u);
  const Row a[] = {{0, 16.8695f}, {1000, 3.69769f}, {3000, 1.16542f}, {4500, 0.573634f}, {6000, 0.208247f}};
  const Row b[] = {{0, 0.752248f}, {2500, 0.989439f}, {3000, 1.0f}, {5500, 0.866444f}, {6000, 0.80882f}};
  const Row c[] = {{0, 0.0f}, {500, 0.0569382f}, {2000, 0.216873f}, {3000, 0.30559f}};
  for (const Row& r : a) EXPECT_FLOAT_EQ(t.a[r.index], r.value) << r.index;
  for (const Row& r : b) EXPECT_FLOAT_EQ(t.b[r.index], r.value) << r.index;
  for (const Row& r : c) EXPECT_FLOAT_EQ(t.c[r.index], r.value) << r.index;
  for (size_t i = 1; i < t.a.size(); ++i) ASSERT_LT(t.a[i], t.a[i - 1]) << i;
  for (size_t i = 1; i < t.c.size(); ++i) ASSERT_GT(t.c[i], t.c[i - 1]) << i;
  // B stays a smooth scale near 1 about the upright pose.
  for (size_t i = 0; i < t.b.size(); ++i) ASSERT_TRUE(t.b[i] > 0.7f && t.b[i] < 1.01f) << i;
}

// B has one peak, 1.00059 at r = 3137 (1.37 degrees): it rises to it without a
// step back and falls after it.
TEST(HeadPoseTablesTest, BPeaksOnceAt3137) {
  const HeadPoseTables t;
  const size_t peak = 3137;
  EXPECT_NEAR(t.b[peak], 1.00059f, 5e-6f);
  EXPECT_EQ(*std::max_element(t.b.begin(), t.b.end()), t.b[peak]);
  for (size_t i = 1; i <= peak; ++i) ASSERT_GE(t.b[i], t.b[i - 1]) << i;
  for (size_t i = peak + 1; i < t.b.size(); ++i) ASSERT_LE(t.b[i], t.b[i - 1]) << i;
  // A peak, not a plateau: 0.3 degrees away either side B is clearly lower.
  EXPECT_LT(t.b[peak - 30], t.b[peak] - 1e-6f);
  EXPECT_LT(t.b[peak + 30], t.b[peak] - 1e-6f);
}

// Eyes on y = 0 about x = 0, mouth corners at y = h, nose at (nx, ny): ratio1 is
// (h - ny) / ny and ratio2 nx / h.
void Pose(const HeadPoseTables& t, float h, float nx, float ny, float out[3], bool swap_eyes = false) {
  PosePoint e1a{-30, 0}, e1b{-10, 0}, e2a{30, 0}, e2b{10, 0};
  if (swap_eyes) {
    std::swap(e1a, e2a);
    std::swap(e1b, e2b);
  }
  EstimateHeadPose(t, out, e1a, e1b, e2a, e2b, {-15, h}, {15, h}, {nx, ny});
}

HeadPoseTables LinearTables() {
  // A[r] = (6001 - r) / 2, B = 1, C[j] = j / 1024: every entry exact.
  std::vector<unsigned char> bytes(4 * (6001 * 2 + 3001));
  auto put = [&bytes](size_t i, float v) { std::memcpy(&bytes[4 * i], &v, 4); };
  for (int r = 0; r < 6001; ++r) put(r, (6001 - r) * 0.5f), put(6001 + r, 1.0f);
  for (int j = 0; j < 3001; ++j) put(12002 + j, j / 1024.0f);
  return HeadPoseTables(bytes.data());
}

TEST(HeadPoseTest, LookupsAreStrict) {
  const HeadPoseTables t = LinearTables();
  float angles[3];
  Pose(t, 3003.f, 0.f, 2.f, angles);  // ratio1 = 1500.5 = A[3000]: not selected
  EXPECT_FLOAT_EQ(angles[0], 0.01f);
  Pose(t, 3003.5f, 0.f, 2.f, angles);  // just above A[3000]
  EXPECT_FLOAT_EQ(angles[0], 0.f);
  EXPECT_FLOAT_EQ(angles[1], 0.01f);  // nose on the eye-mouth line: yaw is never 0
  Pose(t, 4.f, 0.f, 2.f, angles);  // ratio1 1: above A[6000] = 0.5 only
  EXPECT_FLOAT_EQ(angles[0], 30.f);
  Pose(t, 2.5f, 0.f, 2.f, angles);  // ratio1 0.25, below every entry
  EXPECT_FLOAT_EQ(angles[0], 30.01f);
  Pose(t, 8.f, 8.f * 0.5f, 4.f, angles);  // v = 0.5 = C[512]: j = 513
  EXPECT_FLOAT_EQ(angles[1], 5.13f);
  Pose(t, 8.f, 8.f * 5.f, 4.f, angles);  // past C[3000]
  EXPECT_FLOAT_EQ(angles[1], 30.01f);
}

TEST(HeadPoseTest, RealTablesOnPlainGeometry) {
  const HeadPoseTables t;
  float angles[3];
  Pose(t, 2.f * 1.5f, 0.f, 1.5f * 2.f / 2.f, angles);  // ratio1 1: between rows 3000 and 3500
  EXPECT_GT(angles[0], 0.f);
  EXPECT_LT(angles[0], 5.f);
  EXPECT_NEAR(angles[2], 0.f, 1e-4f);  // upright: no roll
  Pose(t, 100.f, 17.f, 46.f, angles);
  const float yaw = angles[1];
  EXPECT_GT(yaw, 10.f);
  EXPECT_LT(yaw, 20.f);
  Pose(t, 100.f, 17.f, 46.f, angles, true);
  EXPECT_FLOAT_EQ(angles[1], -yaw);
  Pose(t, 100.f, 0.f, 99.5f, angles);  // ratio1 at or below A[6000]
  EXPECT_FLOAT_EQ(angles[0], 30.01f);
  Pose(t, 100.f, 0.f, 5.f, angles);  // ratio1 19 above A[0]
  EXPECT_FLOAT_EQ(angles[0], -30.f);
}

TEST(HeadPoseTest, RollFollowsTheFaceAxis) {
  const HeadPoseTables t;
  float angles[3];
  // The face turned by `deg` in the image plane (y grows downwards, so a positive
  // turn lowers the second eye): the mid-eye point then lies at a larger x than
  // the foot G below it and roll is negative; turned the other way, positive.
  for (float deg : {30.f, -30.f, 90.f, -90.f, 5.f}) {
    const float c = std::cos(deg * 3.14159265f / 180.f), s = std::sin(deg * 3.14159265f / 180.f);
    auto turn = [c, s](float x, float y) { return PosePoint{c * x - s * y, s * x + c * y}; };
    EstimateHeadPose(t, angles, turn(-30, 0), turn(-10, 0), turn(30, 0), turn(10, 0), turn(-15, 50),
                     turn(15, 50), turn(0, 25));
    EXPECT_NEAR(angles[2], -deg, 0.01f) << deg;
  }
  // Degenerate points: roll is not a number, yaw 30.01.
  EstimateHeadPose(t, angles, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0});
  EXPECT_FLOAT_EQ(angles[0], 0.01f * 6001 - 30.f);
  EXPECT_FLOAT_EQ(angles[1], 30.01f);
  EXPECT_TRUE(std::isnan(angles[2]));
}

}  // namespace
