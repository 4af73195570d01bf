#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "tracking/face_alignment_api.h"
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

// Two shapes that differ by a shift dx of the 22 nose points alone. Rows of the
// history are -d/2 and +d/2, so the reconstruction is d S/4 / (S/2 + lambda) with
// S = 22 dx^2, on top of the mean: the nose lands at
// dx (1/2 + (S/4) / (S/2 + lambda)) from the first shape, every other point on it.
TEST(ShapeHistoryTest, UniformShiftOfOneGroupInClosedForm) {
  Points first = Shape();
  for (int i = 32; i < 54; ++i) {  // the nose spans 40 x 30 pixels: lambda 40^2 / 200 = 8
    first[static_cast<size_t>(i)] = {80.f + 40.f * (i - 32) / 21.f, 100.f + 30.f * ((i - 32) % 4) / 3.f};
  }
  Points second = first;
  const float dx = 1.f;
  for (int i = 32; i < 54; ++i) second[static_cast<size_t>(i)].x += dx;
  ShapeHistory history;
  Points out;
  ASSERT_EQ(history.Stabilize(first, out), 0);
  ASSERT_EQ(history.Stabilize(second, out), 0);
  const double s = 22.0 * dx * dx, lambda = 8.0;
  const double moved = dx * (0.5 + (s / 4) / (s / 2 + lambda));  // 0.78947...
  for (size_t i = 0; i < out.size(); ++i) {
    const bool nose = i >= 32 && i < 54;
    EXPECT_NEAR(out[i].x, first[i].x + (nose ? moved : 0.0), 1e-4) << i;
    EXPECT_NEAR(out[i].y, first[i].y, 1e-4) << i;
  }
}

// The reconstruction of the newest of `history` in double precision, straight
// from the formula: per group A^T (A A^T + lambda I)^-1 A b on the rows less their
// mean, lambda = (rounded side of the group's mean bounding square)^2 / divisor.
Points DoubleRidge(const std::vector<Points>& history) {
  const size_t rows = history.size(), n = history[0].size();
  std::vector<double> mx(n, 0.0), my(n, 0.0);
  for (const Points& shape : history) {
    for (size_t i = 0; i < n; ++i) mx[i] += shape[i].x, my[i] += shape[i].y;
  }
  for (size_t i = 0; i < n; ++i) mx[i] /= rows, my[i] /= rows;
  Points out(n);
  const struct { size_t first, end; double divisor; } groups[] = {
      {0, 32, 100}, {32, 54, 200}, {54, 76, 100}, {76, 117, 80}};
  for (const auto& g : groups) {
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (size_t i = g.first; i < g.end; ++i) {
      x0 = std::min(x0, mx[i]), x1 = std::max(x1, mx[i]), y0 = std::min(y0, my[i]), y1 = std::max(y1, my[i]);
    }
    const double side = std::floor(std::max(x1 - x0, y1 - y0) + 0.5);
    const double lambda = side * side / g.divisor;
    const size_t cols = 2 * (g.end - g.first);
    std::vector<std::vector<double>> a(rows, std::vector<double>(cols));
    for (size_t r = 0; r < rows; ++r) {
      for (size_t i = g.first; i < g.end; ++i) {
        a[r][2 * (i - g.first)] = history[r][i].x - mx[i];
        a[r][2 * (i - g.first) + 1] = history[r][i].y - my[i];
      }
    }
    const std::vector<double>& b = a[rows - 1];
    // Solve (A A^T + lambda I) w = A b by Gauss-Jordan with partial pivoting.
    std::vector<std::vector<double>> m(rows, std::vector<double>(rows + 1, 0.0));
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < rows; ++c) {
        for (size_t k = 0; k < cols; ++k) m[r][c] += a[r][k] * a[c][k];
      }
      m[r][r] += lambda;
      for (size_t k = 0; k < cols; ++k) m[r][rows] += a[r][k] * b[k];
    }
    for (size_t c = 0; c < rows; ++c) {
      size_t p = c;
      for (size_t r = c + 1; r < rows; ++r) if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
      std::swap(m[c], m[p]);
      for (size_t r = 0; r < rows; ++r) {
        if (r == c) continue;
        const double f = m[r][c] / m[c][c];
        for (size_t k = c; k <= rows; ++k) m[r][k] -= f * m[c][k];
      }
    }
    for (size_t i = g.first; i < g.end; ++i) {
      double gx = 0, gy = 0;
      for (size_t r = 0; r < rows; ++r) {
        const double w = m[r][rows] / m[r][r];
        gx += a[r][2 * (i - g.first)] * w;
        gy += a[r][2 * (i - g.first) + 1] * w;
      }
      out[i] = {static_cast<float>(mx[i] + gx), static_cast<float>(my[i] + gy)};
    }
  }
  return out;
}

// A still face 800 pixels across with a pixel of jitter: the system is well
// conditioned, but the product of its ten pivots overflows float. The stabiliser
// must still damp the jitter as the formula says, not hand back the newest shape.
TEST(ShapeHistoryTest, LargeFaceIsStabilisedLikeTheDoubleFormula) {
  std::vector<Points> shapes;
  uint32_t state = 7;
  auto jitter = [&state]() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.f - 0.5f;  // [-0.5, 0.5)
  };
  for (int k = 0; k < 12; ++k) {
    Points p(117);
    for (size_t i = 0; i < p.size(); ++i) {
      p[i] = {500.f + 400.f * std::cos(0.37f * i) + 2.f * jitter(),
              500.f + 400.f * std::sin(0.23f * i) + 2.f * jitter()};
    }
    shapes.push_back(p);
  }
  ShapeHistory history;
  Points out;
  for (const Points& p : shapes) ASSERT_EQ(history.Stabilize(p, out), 0);
  const std::vector<Points> held(shapes.end() - 10, shapes.end());
  const Points expected = DoubleRidge(held);
  double moved = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].x, expected[i].x, 2e-3) << i;
    EXPECT_NEAR(out[i].y, expected[i].y, 2e-3) << i;
    moved = std::max(moved, double(std::fabs(expected[i].x - shapes.back()[i].x)));
  }
  EXPECT_GT(moved, 0.2);  // the formula really moves points away from the newest shape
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
  // Groups far wider than a face (landmarks of an untrusted network) are squared
  // past the int range; an infinite side gives an infinite weight.
  EXPECT_FLOAT_EQ(GroupLambda({{0, 0}, {46341, 10}}, 0, 2, 1.f), 46341.f * 46341.f);
  EXPECT_FLOAT_EQ(GroupLambda({{-4e6f, 0}, {4e6f, 10}}, 0, 2, 1e4f), 6.4e9f);
  EXPECT_EQ(GroupLambda({{0, 0}, {INFINITY, 10}}, 0, 2, 100.f), INFINITY);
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

// Degenerate network output, every point at one spot: the mouth closing and the
// forehead arc stay defined (no 0 / 0), so no point becomes not a number.
TEST(CompletionTest, CoincidentPointsGiveFinitePoints) {
  for (const Point2f spot : {Point2f{0.f, 0.f}, Point2f{50.f, 60.f}}) {
    Points p(117, spot);
    std::vector<float> values(117, 0.5f);
    CloseMouth(p);
    AddForeheadPoints(p, values);
    AddEyeCentres(p, values);
    ASSERT_EQ(p.size(), 130u);
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_TRUE(std::isfinite(p[i].x) && std::isfinite(p[i].y)) << i;
    }
    EXPECT_FLOAT_EQ(p[120].x, spot.x);  // an upright arc of radius 0
  }
  // Mouth corners at one spot with parted lips: the lips stay where they were.
  Points mouth = Mouth(4.f, 8.f);
  mouth[60] = mouth[54];
  const Points before = mouth;
  CloseMouth(mouth);
  for (int i = 54; i < 76; ++i) EXPECT_EQ(mouth[static_cast<size_t>(i)].y, before[static_cast<size_t>(i)].y) << i;
}

// Acceptance decisions at the edge values: each row is one decision.
TEST(AcceptanceTest, EdgeValues) {
  const float nan = std::nanf("");
  const struct {
    const char* what;
    bool first;  // first frame, or a later frame with the default threshold 0.85
    float conf;
    int outside;
    float vis;
    bool kept;
  } cases[] = {
      {"first: conf 0.98 passes", true, 0.98f, 0, 0.f, true},
      {"first: conf 0.97 is lost", true, 0.97f, 0, 0.f, false},
      {"later: conf 0.97 passes the threshold 0.85", false, 0.97f, 0, 0.f, true},
      {"later: conf just under 0.85 is lost", false, 0.8499999f, 0, 0.f, false},
      {"first: 52 of 130 outside pass", true, 0.99f, 52, 0.f, true},
      {"first: 53 of 130 outside are lost", true, 0.99f, 53, 0.f, false},
      {"later: 104 of 130 outside pass", false, 0.99f, 104, 0.f, true},
      {"later: 105 of 130 outside are lost", false, 0.99f, 105, 0.f, false},
      {"first: vis 0.5 passes", true, 0.99f, 0, 0.5f, true},
      {"first: vis above 0.5 is lost", true, 0.99f, 0, 0.50000006f, false},
      {"later: vis 0.9 passes", false, 0.99f, 0, 0.9f, true},
      {"later: vis above 0.9 is lost", false, 0.99f, 0, 0.90000004f, false},
      {"first: conf not a number is lost", true, nan, 0, 0.f, false},
      {"later: conf not a number is lost", false, nan, 0, 0.f, false},
      {"first: vis not a number is lost", true, 0.99f, 0, nan, false},
      {"later: vis not a number is lost", false, 0.99f, 0, nan, false},
  };
  for (const auto& c : cases) {
    const bool kept = c.first ? FirstFrameAccepted(c.conf, c.outside, 130, c.vis)
                              : NextFrameAccepted(c.conf, 0.85f, c.outside, 130, c.vis);
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST(AcceptanceTest, PointsOutsideTheImage) {
  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    const char* what;
    Point2f p;
    int outside;  // in a 100 x 80 image
  } cases[] = {
      {"inside", {50.f, 40.f}, 0},
      {"x = 0.5 is inside", {0.5f, 40.f}, 0},
      {"x = 0 is outside", {0.f, 40.f}, 1},
      {"x = width - 1 is outside", {99.f, 40.f}, 1},
      {"x just under width - 1 is inside", {98.99f, 40.f}, 0},
      {"y = 0 is outside", {50.f, 0.f}, 1},
      {"y = height - 1 is outside", {50.f, 79.f}, 1},
      {"x not a number is outside", {nan, 40.f}, 1},
      {"y not a number is outside", {50.f, nan}, 1},
      {"infinite x is outside", {inf, 40.f}, 1},
      {"minus infinite y is outside", {50.f, -inf}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CountOutside({c.p}, 100, 80), c.outside) << c.what;
  EXPECT_EQ(CountOutside(Points(130, Point2f{nan, nan}), 100, 80), 130);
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

// The record's slots, internal index by internal index (eyebrows 0-7 and 16-23,
// eyes 32-39 and 56-63, nose 80-101, mouth 102-123, contour 174-214, forehead
// 215-221, eye centres 222-227).
int SlotOf(int i) {
  const int runs[][3] = {{0, 8, 0},    {8, 8, 16},   {16, 8, 32},   {24, 8, 56},  {32, 22, 80},
                         {54, 22, 102}, {76, 41, 174}, {117, 7, 215}, {124, 6, 222}};
  for (const auto& r : runs) {
    if (i >= r[0] && i < r[0] + r[1]) return r[2] + i - r[0];
  }
  return -1;
}

// A record whose every slot holds its own number: point (slot, -slot), value slot / 1000.
FaceShape NumberedShape() {
  FaceShape shape{};
  for (int s = 0; s < 256; ++s) {
    shape.points[s][0] = static_cast<float>(s);
    shape.points[s][1] = static_cast<float>(-s);
    shape.values[s] = static_cast<float>(s) / 1000.f;
  }
  return shape;
}

TEST(FaceShapeTest, FillThenFlattenGivesThePointsBackInInternalOrder) {
  Points points(130);
  std::vector<float> values(130);
  for (int i = 0; i < 130; ++i) {
    points[static_cast<size_t>(i)] = {1000.f + i, 2000.f + i};
    values[static_cast<size_t>(i)] = 0.5f + i / 1000.f;
  }
  FaceShape shape = NumberedShape();
  FillFaceShape(points, values, shape);
  EXPECT_EQ(std::vector<int32_t>(shape.counts, shape.counts + 7),
            (std::vector<int32_t>{8, 8, 22, 22, 41, 7, 6}));
  std::vector<bool> used(256, false);
  for (int i = 0; i < 130; ++i) used[static_cast<size_t>(SlotOf(i))] = true;
  for (int s = 0; s < 256; ++s) {  // the other slots are left as they were
    if (!used[static_cast<size_t>(s)]) {
      EXPECT_EQ(shape.points[s][0], static_cast<float>(s)) << s;
    }
  }
  Points back = {{7.f, 7.f}};
  std::vector<float> back_values = {7.f};
  ASSERT_EQ(FlattenFaceShape(shape, back, back_values), 130);
  ASSERT_EQ(back.size(), 130u);
  ASSERT_EQ(back_values.size(), 130u);
  for (size_t i = 0; i < 130; ++i) {
    EXPECT_EQ(back[i].x, points[i].x) << i;
    EXPECT_EQ(back[i].y, points[i].y) << i;
    EXPECT_EQ(back_values[i], values[i]) << i;
  }
}

// Counts that are not the standard ones: each group is read from its own first
// slot for its stored count (both eyes by counts[0], both eyebrows by
// counts[1]), never past the record's last slot, and the result is the sum of
// the stored counts.
TEST(FaceShapeTest, FlattenWalksTheStoredCounts) {
  const struct {
    const char* what;
    std::vector<int32_t> counts;
    int64_t result;
    std::vector<int> slots;  // the slots read, in order
  } cases[] = {
      {"one contour point short", {8, 8, 22, 22, 40, 7, 6}, 129, {}},
      {"ten points per eye", {10, 8, 22, 22, 41, 7, 6}, 134, {}},
      {"one point per group", {1, 1, 1, 1, 1, 1, 1}, 9, {0, 16, 32, 56, 80, 102, 174, 215, 222}},
      {"no points", {0, 0, 0, 0, 0, 0, 0}, 0, {}},
      {"a negative count reads nothing", {-3, 0, 0, 0, 0, 0, 2}, -4, {222, 223}},
      {"eye centres past the end stop at slot 255", {0, 0, 0, 0, 0, 0, 40}, 40, {}},
      {"the largest counts", {INT32_MAX, 0, 0, 0, 0, 0, INT32_MAX}, 3 * int64_t(INT32_MAX), {}},
  };
  auto expected_slots = [](const std::vector<int32_t>& c) {
    const int runs[][2] = {{0, 1}, {16, 1}, {32, 0}, {56, 0}, {80, 2}, {102, 3}, {174, 4}, {215, 5}, {222, 6}};
    std::vector<int> slots;
    for (const auto& r : runs) {
      for (int64_t s = r[0]; s < r[0] + int64_t(c[static_cast<size_t>(r[1])]) && s < 256; ++s) {
        slots.push_back(static_cast<int>(s));
      }
    }
    return slots;
  };
  const FaceShape numbered = NumberedShape();
  for (const auto& c : cases) {
    FaceShape shape = numbered;
    std::copy(c.counts.begin(), c.counts.end(), shape.counts);
    Points points;
    std::vector<float> values;
    EXPECT_EQ(FlattenFaceShape(shape, points, values), c.result) << c.what;
    const std::vector<int> slots = c.slots.empty() && c.result != 0 ? expected_slots(c.counts) : c.slots;
    ASSERT_EQ(points.size(), slots.size()) << c.what;
    ASSERT_EQ(values.size(), slots.size()) << c.what;
    for (size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(points[i].x, static_cast<float>(slots[i])) << c.what << " " << i;
      EXPECT_EQ(points[i].y, static_cast<float>(-slots[i])) << c.what << " " << i;
      EXPECT_EQ(values[i], static_cast<float>(slots[i]) / 1000.f) << c.what << " " << i;
    }
  }
}

}  // namespace
