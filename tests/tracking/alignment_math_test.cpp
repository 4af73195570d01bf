#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/alignment_math.h"

using namespace vistrel::tracking;

namespace {

struct Row {
  int index;
  float x, y;
};

TEST(MeanShapeTest, TellingRowsAndMirrorSymmetry) {
  const Points& sparse = SparseMeanTable();
  const Points& eye = EyeMeanTable();
  ASSERT_EQ(sparse.size(), 117u);
  ASSERT_EQ(eye.size(), 76u);
  const Row sparse_rows[] = {{0, 13.9491f, 8.6860f},  {8, 98.0509f, 8.6860f},   {16, 22.9087f, 22.4591f},
                             {20, 41.1781f, 23.6666f}, {24, 89.0913f, 22.4591f}, {28, 70.8219f, 23.6666f},
                             {32, 56.f, 47.6805f},     {43, 56.f, 59.3459f},     {54, 38.0668f, 77.4455f},
                             {60, 73.9332f, 77.4455f}, {76, 0.0161f, 24.5952f},  {96, 56.f, 112.f},
                             {116, 111.9839f, 24.5952f}};
  const Row eye_rows[] = {{0, 0.f, 11.0855f},       {8, 112.f, 11.0855f},      {16, 11.9317f, 28.6636f},
                          {20, 36.2614f, 30.2046f}, {24, 100.0683f, 28.6636f}, {28, 75.7386f, 30.2046f},
                          {32, 56.f, 60.8524f},     {43, 56.f, 75.7404f},      {54, 32.1180f, 98.8401f},
                          {60, 79.8820f, 98.8401f}};
  for (const Row& r : sparse_rows) {
    EXPECT_NEAR(sparse[r.index].x, r.x, 1e-4f) << r.index;
    EXPECT_NEAR(sparse[r.index].y, r.y, 1e-4f) << r.index;
  }
  for (const Row& r : eye_rows) {
    EXPECT_NEAR(eye[r.index].x, r.x, 2e-4f) << r.index;
    EXPECT_NEAR(eye[r.index].y, r.y, 2e-4f) << r.index;
  }
  // Every point has a mirror partner (x adding up to 112, equal y); both span the frame.
  for (const Points* table : {&sparse, &eye}) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const Point2f& p : *table) {
      bool partner = false;
      for (const Point2f& q : *table) partner |= std::fabs(p.x + q.x - 112.f) < 1e-3f && std::fabs(p.y - q.y) < 1e-3f;
      EXPECT_TRUE(partner) << p.x << "," << p.y;
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    EXPECT_NEAR(y0, 0.f, 1e-3f);
    EXPECT_NEAR(y1, 112.f, 1e-3f);
    EXPECT_LT(x0, 0.02f);
    EXPECT_GT(x1, 111.98f);
  }
}

TEST(AlignmentMathTest, SimilarityRecoversARotatedScaledShape) {
  const MeanShape mean = MeanShapeForInput(SparseMeanTable(), 56);
  EXPECT_NEAR(mean.centre.x, 28.f, 1e-3f);
  // The face at twice the size, turned by 0.3 radians, moved.
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  Points face;
  for (const Point2f& p : SparseMeanTable()) {
    face.push_back({300.f + 2.f * (c * (p.x - 56) - s * (p.y - 56)), 200.f + 2.f * (s * (p.x - 56) + c * (p.y - 56))});
  }
  std::vector<float> history;
  const Affine u = EstimateSimilarity(face, mean, history);
  ASSERT_EQ(history.size(), 6u);
  EXPECT_NEAR(history[1], 0.3f, 1e-4f);  // (a, b, -b, a) with b = k sin 0.3 undoes the turn
  const Points mapped = TransformShape(u, face);
  for (size_t i = 0; i < mapped.size(); ++i) {
    EXPECT_NEAR(mapped[i].x, SparseMeanTable()[i].x / 2, 1e-2f) << i;
    EXPECT_NEAR(mapped[i].y, SparseMeanTable()[i].y / 2, 1e-2f) << i;
  }
  // A second estimate smooths against the first: the same face gives the same map.
  const Affine again = EstimateSimilarity(face, mean, history);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(again[k], u[k], 1e-4f);
  // An angle jump across the wrap is taken unsmoothed.
  std::vector<float> wrap = {history[0], -3.1f, history[2], history[3], history[4], history[5]};
  Points turned;
  const float c2 = std::cos(3.1f), s2 = std::sin(3.1f);
  for (const Point2f& p : SparseMeanTable()) {
    turned.push_back({c2 * (p.x - 56) - s2 * (p.y - 56), s2 * (p.x - 56) + c2 * (p.y - 56)});
  }
  EstimateSimilarity(turned, mean, wrap);
  EXPECT_NEAR(wrap[1], 3.1f, 1e-3f);
}

// The mean table as a face of `factor` times its size, turned by `angle`, centred
// near (cx, cy).
Points PlacedFace(float factor, float angle, float cx, float cy) {
  const float c = std::cos(angle), s = std::sin(angle);
  Points face;
  for (const Point2f& p : SparseMeanTable()) {
    face.push_back({cx + factor * (c * (p.x - 56) - s * (p.y - 56)),
                    cy + factor * (s * (p.x - 56) + c * (p.y - 56))});
  }
  return face;
}

Point2f Centroid(const Points& p) {
  double x = 0, y = 0;
  for (const Point2f& q : p) x += q.x, y += q.y;
  return {static_cast<float>(x / p.size()), static_cast<float>(y / p.size())};
}

// A second, different face is smoothed against the first with weights 0.2 (the
// history) and 0.8 (the new estimate), scale, angle and centre alike.
TEST(AlignmentMathTest, SimilaritySmoothingWeights) {
  const MeanShape mean = MeanShapeForInput(SparseMeanTable(), 56);
  const Points first = PlacedFace(2.f, 0.3f, 300.f, 200.f);   // scale k = 0.5 / 2 = 0.25
  const Points second = PlacedFace(4.f, 0.5f, 340.f, 180.f);  // k = 0.125
  std::vector<float> history;
  EstimateSimilarity(first, mean, history);
  ASSERT_EQ(history.size(), 6u);
  EXPECT_NEAR(history[0], 0.25f, 1e-5f);
  EXPECT_NEAR(history[1], 0.3f, 1e-5f);
  const Affine u = EstimateSimilarity(second, mean, history);
  const float k = 0.2f * 0.25f + 0.8f * 0.125f, theta = 0.2f * 0.3f + 0.8f * 0.5f;
  EXPECT_NEAR(history[0], k, 1e-5f);
  EXPECT_NEAR(history[1], theta, 1e-5f);
  const Point2f c1 = Centroid(first), c2 = Centroid(second);
  EXPECT_NEAR(history[2], 0.2f * c1.x + 0.8f * c2.x, 1e-3f);
  EXPECT_NEAR(history[3], 0.2f * c1.y + 0.8f * c2.y, 1e-3f);
  EXPECT_NEAR(history[4], mean.centre.x, 1e-4f);
  EXPECT_NEAR(u[0], k * std::cos(theta), 1e-5f);
  EXPECT_NEAR(u[1], k * std::sin(theta), 1e-5f);
}

// Rectangles from the caller can reach the int limits: the crop is computed in
// a wider type (no signed overflow) and stays finite.
TEST(AlignmentMathTest, RectCropOfHugeRectangles) {
  std::vector<float> history;
  // top = trunc(y + 0.3 h) = 2600000000 and bottom = y + h = 4000000000 lie beyond
  // the int range; side = max(w, bottom - top) = 1400000000.
  const Affine a = RectCropTransform(0, 2000000000, 10, 2000000000, 112, 1.f, history);
  for (float v : a) EXPECT_TRUE(std::isfinite(v));
  EXPECT_FLOAT_EQ(a[0], 112.f / 1400000000.f);
  const Affine b = RectCropTransform(-2147483647 - 1, 2147483647, 2147483647, 2147483647, 112, 1.f, history);
  for (float v : b) EXPECT_TRUE(std::isfinite(v));
  // top = trunc(y + 0.3 h) = 2791728741, bottom = 4294967294: side = max(w, 1503238553) = w.
  EXPECT_FLOAT_EQ(b[0], 112.f / 2147483647.f);
}

TEST(AlignmentMathTest, CropTransforms) {
  std::vector<float> history;
  // 100 x 100 with scale 1: side max(100, 70), centred 15 below the rectangle's centre.
  const Affine a = RectCropTransform(0, 0, 100, 100, 50, 1.0f, history);
  EXPECT_FLOAT_EQ(a[0], 0.5f);
  const Point2f centre = TransformPoint(a, {50.f, 65.f});
  EXPECT_FLOAT_EQ(centre.x, 25.f);
  EXPECT_FLOAT_EQ(centre.y, 25.f);
  EXPECT_EQ(history, (std::vector<float>{0.5f, 0.f, 0.f, 0.f, 0.f, -15.f}));
  // Scale 0 (missing key): side falls back to 2 pixels.
  EXPECT_FLOAT_EQ(RectCropTransform(0, 0, 100, 100, 50, 0.f, history)[0], 25.f);

  const Affine id = {1, 0, 0, 0, 1, 0};
  // A one-pixel part grows to 6 x 6; a 40 x 4 box to 40 x 20.
  Affine part = PartCropTransform({{10, 10}, {11, 11}}, id, 24, false, 1.f);
  EXPECT_FLOAT_EQ(part[0], 4.f);
  EXPECT_FLOAT_EQ(part[4], 4.f);
  part = PartCropTransform({{0, 0}, {40, 4}}, id, 40, false, 1.f);
  EXPECT_FLOAT_EQ(part[0], 1.f);
  EXPECT_FLOAT_EQ(part[4], 2.f);
  const Affine mirrored = PartCropTransform({{0, 0}, {40, 4}}, id, 40, true, 1.f);
  EXPECT_FLOAT_EQ(TransformPoint(mirrored, {0.f, 2.f}).x, 39.f);

  const Affine face = FaceCropTransform({{10, 20}, {30, 60}}, id, 80, 1.f);
  EXPECT_FLOAT_EQ(face[0], 2.f);
  EXPECT_FLOAT_EQ(TransformPoint(face, {20.f, 40.f}).x, 40.f);
}

TEST(AlignmentMathTest, InverseAndSettings) {
  const Affine a = {2, 1, 5, -1, 3, 7};
  const Affine inv = InvertAffine(a);
  const Point2f p = TransformPoint(inv, TransformPoint(a, {3.f, -4.f}));
  EXPECT_NEAR(p.x, 3.f, 1e-5f);
  EXPECT_NEAR(p.y, -4.f, 1e-5f);
  const Affine zero = InvertAffine({1, 2, 3, 2, 4, 6});
  for (float v : zero) EXPECT_EQ(v, 0.f);
  const AlignmentSettings s = AlignmentSettings::FromConfig({{"sparse_scale", "1.25"}, {"version", "v3"}});
  EXPECT_FLOAT_EQ(s.sparse_scale, 1.25f);
  EXPECT_FLOAT_EQ(s.eye_scale, 0.f);
  EXPECT_EQ(s.version, "v3");
  EXPECT_EQ(s.mode, 1);
  EXPECT_FLOAT_EQ(s.visibility_threshold, 0.7f);
}

// The eye network's outputs by element count: the points through the two eyes'
// inverse transforms, the scores through the sigmoid; other counts write nothing.
TEST(AlignmentMathTest, EyeOutputsByTheirCount) {
  const Affine first = {1, 0, 10, 0, 1, 20};   // shift by (10, 20)
  const Affine second = {2, 0, 0, 0, 2, 0};    // twice the crop coordinates
  std::vector<float> out(32);
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<float>(i);
  const float ln3 = std::log(3.f);
  std::vector<float> scores = {0.f, ln3, -ln3, 0.f, 0.f, 0.f, 0.f, 0.f,
                               0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, -ln3};
  const struct {
    const char* what;
    const float* data;
    int64_t count;
    int result;
    bool points, values;
  } cases[] = {
      {"eye points", out.data(), 32, 0, true, false},
      {"eye point scores", scores.data(), 16, 0, false, true},
      {"one score short", scores.data(), 15, -1, false, false},
      {"one point value short", out.data(), 31, -1, false, false},
      {"a value too many", out.data(), 17, -1, false, false},
      {"empty", out.data(), 0, -1, false, false},
  };
  for (const auto& c : cases) {
    Points points = {{-1.f, -1.f}};
    std::vector<float> values = {-1.f};
    EXPECT_EQ(DecodeEyeOutput(c.data, c.count, first, second, points, values), c.result) << c.what;
    if (c.points) {
      ASSERT_EQ(points.size(), 16u) << c.what;
      EXPECT_EQ(points[0].x, 10.f);   // (0, 1) + (10, 20)
      EXPECT_EQ(points[0].y, 21.f);
      EXPECT_EQ(points[7].x, 24.f);   // (14, 15) + (10, 20)
      EXPECT_EQ(points[7].y, 35.f);
      EXPECT_EQ(points[8].x, 32.f);   // 2 (16, 17)
      EXPECT_EQ(points[8].y, 34.f);
      EXPECT_EQ(points[15].x, 60.f);  // 2 (30, 31)
      EXPECT_EQ(points[15].y, 62.f);
    } else {
      EXPECT_EQ(points.size(), 1u) << c.what;
    }
    if (c.values) {
      ASSERT_EQ(values.size(), 16u) << c.what;
      EXPECT_FLOAT_EQ(values[0], 0.5f);
      EXPECT_FLOAT_EQ(values[1], 0.75f);
      EXPECT_FLOAT_EQ(values[2], 0.25f);
      EXPECT_FLOAT_EQ(values[15], 0.25f);
    } else {
      EXPECT_EQ(values.size(), 1u) << c.what;
    }
  }
}

}  // namespace
