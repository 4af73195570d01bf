#include <cmath>

#include <gtest/gtest.h>

#include "tracking/landmarks.h"

using namespace vistrel::tracking;

namespace {

// 117 points spread like a face of about 100 pixels, with a per-shape offset.
Points Shape(float dx = 0.f, float dy = 0.f) {
  Points p(117);
  for (size_t i = 0; i < p.size(); ++i) {
    p[i] = {100.f + 40.f * std::cos(0.37f * i) + dx, 120.f + 50.f * std::sin(0.23f * i) + dy};
  }
  return p;
}

TEST(ShapeHistoryTest, FirstShapePassesAndIdenticalHistoryGivesItBack) {
  ShapeHistory history;
  Points out;
  const Points s = Shape();
  ASSERT_EQ(history.Stabilize(s, out), 0);
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(out[i].x, s[i].x);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(history.Stabilize(s, out), 0);
  EXPECT_EQ(history.size(), 10u);  // the 11th call dropped the oldest
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_FLOAT_EQ(out[i].x, s[i].x);
    EXPECT_FLOAT_EQ(out[i].y, s[i].y);
  }
}

TEST(ShapeHistoryTest, SmallShiftIsDampedTowardTheMean) {
  ShapeHistory history;
  Points out;
  history.Stabilize(Shape(), out);
  ASSERT_EQ(history.Stabilize(Shape(0.5f, 0.f), out), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    const float x = out[i].x - Shape()[i].x;
    EXPECT_GT(x, 0.25f - 1e-3f) << i;  // at or past the mean of the two
    EXPECT_LT(x, 0.5f) << i;           // short of the newest
    EXPECT_NEAR(out[i].y, Shape()[i].y, 1e-3f);
  }
  // A large move passes almost whole.
  ShapeHistory moving;
  moving.Stabilize(Shape(), out);
  moving.Stabilize(Shape(60.f, 0.f), out);
  EXPECT_GT(out[0].x - Shape()[0].x, 55.f);
}

TEST(ShapeHistoryTest, SizeErrors) {
  ShapeHistory history;
  Points out;
  history.Stabilize(Shape(), out);
  Points shorter = Shape();
  shorter.pop_back();
  EXPECT_EQ(history.Stabilize(shorter, out), -1);
  EXPECT_EQ(history.size(), 1u);
  ShapeHistory other;
  other.Stabilize(shorter, out);
  EXPECT_EQ(other.Stabilize(shorter, out), -1);  // stored, but no fit for 116 points
  EXPECT_EQ(other.size(), 2u);
}

TEST(ShapeHistoryTest, GroupLambdaFromTheBoundingSquare) {
  Points mean = {{10, 10}, {30, 15}, {20, 25}};
  EXPECT_FLOAT_EQ(GroupLambda(mean, 0, 3, 100.f), 4.f);  // 20 pixels wide
  EXPECT_FLOAT_EQ(GroupLambda(mean, 0, 1, 100.f), 0.f);
}

// 76 points with a mouth of width 40 whose inner and outer lips open by the
// given gaps (pairs facing each other vertically).
Points Mouth(float inner_gap, float outer_gap) {
  Points p(117, Point2f{0, 0});
  p[54] = {80, 100};
  p[60] = {120, 100};
  const int inner[5][2] = {{66, 75}, {67, 74}, {68, 73}, {69, 72}, {70, 71}};
  const int outer[5][2] = {{55, 65}, {56, 64}, {57, 63}, {58, 62}, {59, 61}};
  for (int k = 0; k < 5; ++k) {
    p[inner[k][0]] = {85.f + 7 * k, 100 - inner_gap / 2};
    p[inner[k][1]] = {85.f + 7 * k, 100 + inner_gap / 2};
    p[outer[k][0]] = {85.f + 7 * k, 98 - outer_gap / 2};
    p[outer[k][1]] = {85.f + 7 * k, 98 + outer_gap / 2};
  }
  return p;
}

TEST(CompletionTest, CloseMouthByEachOpening) {
  Points p = Mouth(0.8f, 8.f);  // inner ratio 0.02, outer 0.2
  CloseMouth(p);
  EXPECT_NEAR(p[68].y, 100.f, 1e-3f);
  EXPECT_NEAR(p[73].y, 100.f, 1e-3f);
  EXPECT_NEAR(p[57].y, 94.f, 1e-3f);  // outer lips stay
  EXPECT_NEAR(p[63].y, 102.f, 1e-3f);
  p = Mouth(2.f, 2.f);  // both exactly 0.05: halfway pull
  CloseMouth(p);
  EXPECT_NEAR(p[73].y - p[68].y, 1.f, 1e-4f);
  EXPECT_NEAR(p[63].y - p[57].y, 1.f, 1e-4f);
}

// An upright symmetric face: nose axis 36 above 43, contour ends symmetric.
Points UprightFace() {
  Points p(117, Point2f{0, 0});
  p[36] = {100, 100};
  p[43] = {100, 120};
  p[76] = {40, 100};
  p[79] = {42, 130};
  p[116] = {160, 100};
  p[113] = {158, 130};
  return p;
}

TEST(CompletionTest, ForeheadArcIsSymmetricAboveTheNose) {
  Points p = UprightFace();
  std::vector<float> values(117, 0.5f);
  AddForeheadPoints(p, values);
  ASSERT_EQ(p.size(), 124u);
  for (int i = 117; i < 124; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], 1.0f);
  // Middle point: 2.6 nose-axis lengths above point 43.
  EXPECT_NEAR(p[120].x, 100.f, 1e-3f);
  EXPECT_NEAR(p[120].y, 120.f - 2.6f * 20.f, 1e-3f);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(p[117 + k].x - 100.f, 100.f - p[123 - k].x, 1e-3f) << k;
    EXPECT_NEAR(p[117 + k].y, p[123 - k].y, 1e-3f) << k;
  }
  EXPECT_GT(p[117].x, p[118].x);  // from the B side low up to the top
  EXPECT_GT(p[117].y, p[119].y);

  AddEyeCentres(p, values);
  ASSERT_EQ(p.size(), 130u);
  Points big(131);
  std::vector<float> v(131);
  AddEyeCentres(big, v);
  EXPECT_EQ(big.size(), 131u);
}

TEST(CompletionTest, EyeCentresAndTheirValues) {
  Points p(124, Point2f{0, 0});
  std::vector<float> v(124, 0.f);
  p[16] = {0, 0}, p[20] = {8, 0}, p[18] = {4, -2}, p[22] = {4, 2};
  p[24] = {40, 0}, p[28] = {32, 0}, p[26] = {36, -2}, p[30] = {36, 2};
  v[16] = 1, v[20] = 0.6f, v[18] = 0.2f, v[22] = 0.2f;
  AddEyeCentres(p, v);
  EXPECT_FLOAT_EQ(p[124].x, 4.f);
  EXPECT_FLOAT_EQ(p[125].x, 36.f);
  EXPECT_FLOAT_EQ(p[126].x, 2.f);   // between centre and 16
  EXPECT_FLOAT_EQ(p[127].x, 6.f);   // between centre and 20
  EXPECT_FLOAT_EQ(p[128].x, 34.f);  // between centre and 28
  EXPECT_FLOAT_EQ(p[129].x, 38.f);  // between centre and 24
  EXPECT_FLOAT_EQ(v[124], 0.5f);
  EXPECT_FLOAT_EQ(v[126], 0.75f);
}

TEST(CompletionTest, OcclusionRatio) {
  Points p(130);
  std::vector<float> v(130, 0.9f);
  EXPECT_FLOAT_EQ(OcclusionRatio(0.7f, p, v), 0.f);
  for (int i = 0; i < 59; ++i) v[static_cast<size_t>(i)] = 0.1f;
  EXPECT_FLOAT_EQ(OcclusionRatio(0.7f, p, v), 0.5f);
}

TEST(CompletionTest, SmoothingWeights) {
  std::vector<float> values(124, 1.0f);
  for (int i = 16; i < 24; ++i) values[static_cast<size_t>(i)] = 0.3f;
  for (int i = 24; i < 32; ++i) values[static_cast<size_t>(i)] = 0.6f;
  for (int i = 76; i < 117; ++i) values[static_cast<size_t>(i)] = 0.6f;
  EXPECT_FLOAT_EQ(GroupWeight(values, 16, 8), 0.8f);
  EXPECT_FLOAT_EQ(GroupWeight(values, 24, 8), 1.0f);
  EXPECT_NEAR(GroupWeight(values, 76, 41), 0.6f, 1e-6f);
  Points previous(124, Point2f{0, 0}), points(124, Point2f{10, 10});
  SmoothPoints(previous, points, values);
  EXPECT_FLOAT_EQ(points[16].x, 8.f);
  EXPECT_FLOAT_EQ(points[24].x, 10.f);
  EXPECT_NEAR(points[76].x, 6.f, 1e-5f);
  EXPECT_FLOAT_EQ(points[117].x, 10.f);  // forehead never blended

  std::vector<float> prev(124, 0.f);
  SmoothValues(prev, values);
  EXPECT_FLOAT_EQ(values[0], 0.5f);
  std::vector<float> other(3, 0.f);
  SmoothValues(other, values);
  EXPECT_FLOAT_EQ(values[0], 0.5f);
  Points shorter(3, Point2f{0, 0});
  SmoothPoints(shorter, points, values);
  EXPECT_FLOAT_EQ(points[16].x, 8.f);
}

}  // namespace
