/*
 * Checks the static geometry helpers in Utils that the face-distance check relies on. They cover
 * rectangle overlap and area ratio, target bounds in a 480 x 640 frame, shrinking a view
 * rectangle, the aspect delta, landmark bounds, landmark compliance, prompt codes and the relation
 * of two rectangles. Each test pins exact integer outputs, so a change in rounding, clamping or
 * bound inclusiveness fails here first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "liveness/action/face_move.h"

namespace {

using R = zv_tinycv::Rect_<int>;

// Compares field by field, so a failure names the coordinate that differs rather than printing two
// whole rectangles.
void expectRect(const R& r, int x, int y, int w, int h) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
}

TEST(FaceDistanceGeometry, OverlapAndAreaRatio) {
  EXPECT_FLOAT_EQ(Utils::IOU(R(0, 0, 10, 10), R(0, 0, 10, 10)), 1.0f);
  EXPECT_FLOAT_EQ(Utils::IOU(R(0, 0, 10, 10), R(20, 20, 5, 5)), 0.0f);
  // Two empty rectangles count as identical (1), not as a zero-area division.
  EXPECT_FLOAT_EQ(Utils::IOU(R(), R()), 1.0f);
  // Shifted by half: intersection 5 x 10 = 50, union 100 + 100 - 50 = 150.
  EXPECT_FLOAT_EQ(Utils::IOU(R(0, 0, 10, 10), R(5, 0, 10, 10)), 50.0f / 150.0f);
  // The ratio is always the smaller area over the larger, so swapping the arguments still gives
  // 100 / 400.
  EXPECT_FLOAT_EQ(Utils::areaRatio(R(0, 0, 10, 10), R(0, 0, 20, 20)), 0.25f);
  EXPECT_FLOAT_EQ(Utils::areaRatio(R(0, 0, 20, 20), R(0, 0, 10, 10)), 0.25f);
  EXPECT_FLOAT_EQ(Utils::areaRatio(R(0, 0, 0, 5), R(0, 0, 10, 10)), 0.0f);
  // Two empty rectangles give 0 / 0, which is NaN here, unlike IOU above.
  EXPECT_TRUE(std::isnan(Utils::areaRatio(R(), R())));
}

TEST(FaceDistanceGeometry, TargetLayout) {
  struct Case {
    float r;
    int x, y, w, h;
  };
  // The width is the ratio times the frame width, truncated: 0.33 x 480 = 158.4 gives 158, 0.4725
  // x 480 = 226.8 gives 226, and 0.9 gives 432. The first two match the far and near targets in
  // the face-move tests.
  for (const Case& c : {Case{0.33f, 160, 267, 158, 158}, Case{0.9f, 24, 176, 432, 432},
                        Case{0.4725f, 126, 244, 226, 226}, Case{0.45f, 132, 248, 216, 216}}) {
    SCOPED_TRACE(c.r);
    expectRect(Utils::getFaceCheckBound(c.r, 480, 640), c.x, c.y, c.w, c.h);
  }
}

TEST(FaceDistanceGeometry, ViewRectAndDelta) {
  // A scale of 0.9 makes a 200 side 180 and moves the corner by half the loss (10), so the centre
  // stays at 200.
  expectRect(Utils::reCalculateViewRect(R(100, 100, 200, 200), 0.9f), 110, 110, 180, 180);
  expectRect(Utils::reCalculateViewRect(R(100, 100, 200, 200), 0.95f), 105, 105, 190, 190);
  // A scale far outside 0..1 (a setting stored as given) limits the corner and the
  // sides to +-10^7 pixels, so that intersections with the box cannot overflow.
  expectRect(Utils::reCalculateViewRect(R(100, 100, 200, 200), -1e10f), 10000000, 10000000, -10000000, -10000000);
  expectRect(Utils::reCalculateViewRect(R(-100, -100, 200, 200), 1e10f), -10000000, -10000000, 10000000, 10000000);
  const R huge = Utils::reCalculateViewRect(R(-100, -100, 200, 200), 1e10f);
  // The clamped rectangle is 10^7 on a side, area 10^14; the 100 x 100 box lies inside it, so the
  // overlap is 10^4 / 10^14 = 1e-10.
  EXPECT_FLOAT_EQ(Utils::IOU(huge, R(-100, -100, 100, 100)), 1e-10f);
  EXPECT_FLOAT_EQ(Utils::reFaceRectDelta(R(0, 0, 100, 100)), 0.0f);
  EXPECT_NEAR(Utils::reFaceRectDelta(R(0, 0, 100, 110)), 0.13 * 0.1 / 1.1, 1e-6);
  // A 1:2 face gives 0.03, the same delta the face-move test gets for a 140 x 182 face.
  EXPECT_FLOAT_EQ(Utils::reFaceRectDelta(R(0, 0, 100, 200)), 0.03f);
}

TEST(FaceDistanceGeometry, BoundsOfFivePoints) {
  const std::vector<float> pts = {10.5f, 20.2f, 30.9f, 25.f, 20.f, 40.7f, 12.f, 22.f, 28.f, 30.f};
  // Extents are x 10.5..30.9 and y 20.2..40.7; both the corner and the sides (20.4, 20.5) are
  // truncated, giving 10, 20, 20, 20.
  expectRect(Utils::getFaceBound(pts), 10, 20, 20, 20);
  // Square of twice the larger extent around the centre (20.7, 30.45), side 2 * 2 * 20.5.
  expectRect(Utils::updateBBox(pts), -20, -10, 82, 82);
  expectRect(Utils::getFaceBound({1.f, 2.f}), 0, 0, 0, 0);  // fewer than five points: empty
}

TEST(FaceDistanceGeometry, ComplianceOfLandmarks) {
  // 180 values are 90 x,y pairs, all at 100, so every point is inside.
  std::vector<float> shape(180, 100.f);
  EXPECT_TRUE(Utils::isComplianceRect(shape));
  // Point 5 placed at exactly (480, 640) still passes, so the frame edges are inclusive.
  shape[10] = 480.f;
  shape[11] = 640.f;
  EXPECT_TRUE(Utils::isComplianceRect(shape));
  shape[20] = -0.5f;
  EXPECT_FALSE(Utils::isComplianceRect(shape));
  shape[20] = 100.f;
  // Odd index 33 is the y of point 16; y 641 is one past the height.
  shape[33] = 641.f;
  EXPECT_FALSE(Utils::isComplianceRect(shape));
  // A shape with only 89 points is rejected on size alone.
  EXPECT_FALSE(Utils::isComplianceRect(std::vector<float>(178, 100.f)));
}

TEST(FaceDistanceGeometry, PromptCodes) {
  const R target(160, 267, 158, 158);
  struct Case {
    R face;
    int code;
  };
  // Each face rectangle is judged against the same target; the target itself and an empty
  // rectangle both give 6.
  for (const Case& c : {Case{R(155, 210, 170, 170), 4}, Case{R(170, 280, 120, 120), 5}, Case{target, 6},
                        Case{R(100, 100, 60, 60), 6}, Case{R(150, 250, 170, 175), 7}, Case{R(300, 400, 100, 100), 8},
                        Case{R(0, 0, 0, 0), 6}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Utils::get_prompt_info(target, c.face), c.code);
  }
}

TEST(FaceDistanceGeometry, RelationOfTwoRectangles) {
  const R r1(100, 100, 100, 100);
  EXPECT_EQ(Utils::getR2RRel(r1, R(90, 90, 120, 120)), 1);   // wider and lower
  EXPECT_EQ(Utils::getR2RRel(r1, R(110, 90, 80, 100)), 2);   // narrower and higher
  EXPECT_EQ(Utils::getR2RRel(r1, R(100, 100, 102, 102)), 3); // about the same
  // A 50 x 300 rectangle has 1.5 times the area of r1 and is classed like a wider one.
  EXPECT_EQ(Utils::getR2RRel(r1, R(0, 0, 50, 300)), 1);      // area quotient 1.5
}

}  // namespace
