#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "bridge/face_model.h"
#include "bridge_fakes.h"

namespace {

TEST(FaceModel, ShapeTakesTheListedTrackerPoints) {
  zv_tracked_face_t_liveness f{};
  for (int i = 0; i < 130; ++i) {
    f.points[i][0] = static_cast<float>(i);
    f.points[i][1] = static_cast<float>(1000 + i);
    f.point_values[i] = static_cast<float>(i) / 200.f;
  }
  const DQ::FaceModel m(f, 0.f);
  ASSERT_EQ(m.landmarks.size(), 90u);
  ASSERT_EQ(m.shape.size(), 180u);
  struct Row {
    int shape;
    float tracker;
  } rows[] = {{0, 0}, {31, 31}, {32, 32}, {33, 36}, {36, 39}, {37, 40.5f}, {41, 45.5f}, {43, 53}, {44, 52},
              {45, 54}, {66, 75}, {67, 76}, {87, 116}, {88, 124}, {89, 125}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.shape);
    EXPECT_FLOAT_EQ(m.landmarks[static_cast<size_t>(r.shape)].first, r.tracker);
    EXPECT_FLOAT_EQ(m.landmarks[static_cast<size_t>(r.shape)].second, 1000.f + r.tracker);
    EXPECT_FLOAT_EQ(m.visibility[static_cast<size_t>(r.shape)], r.tracker / 200.f);
    EXPECT_EQ(m.shape[static_cast<size_t>(2 * r.shape)], m.landmarks[static_cast<size_t>(r.shape)].first);
  }
  EXPECT_FALSE(m.valid);
  EXPECT_EQ(m.faceCount, 0);
  ASSERT_TRUE(m.clarity);
}

TEST(FaceModel, OcclusionRegionsInOrder) {
  std::vector<float> s(90, 1.f);
  DQ::FaceShapeClarity none(s);
  EXPECT_EQ(none.isVisiableBelowRatio(0.4f, 0.8f), 0);
  std::vector<float> both = s;
  for (int i : {0, 1, 2, 3, 4, 5, 88}) both[static_cast<size_t>(i)] = 0.5f;
  for (int i = 45; i < 54; ++i) both[static_cast<size_t>(i)] = 0.5f;
  DQ::FaceShapeClarity c(both);
  EXPECT_EQ(c.isVisiableBelowRatio(0.4f, 0.8f), 1);  // left eye before mouth
  std::vector<float> nan = s;
  for (int i = 32; i < 45; ++i) nan[static_cast<size_t>(i)] = std::nanf("");
  EXPECT_EQ(DQ::FaceShapeClarity(nan).isVisiableBelowRatio(0.4f, 0.8f), 0);  // NaN is not below
  EXPECT_EQ(DQ::FaceShapeClarity(std::vector<float>(89, 0.f)).isVisiableBelowRatio(0.4f, 0.8f), 0);
}

// The brightness patch: a square of 0.85 x the eye distance around the middle of
// the eye centre and nose point 54, moved (not cut) at the top and left edges and
// cut at the right and bottom ones. Frames bright (120 in every channel) only in
// one rectangle tell where the patch lies: all of it bright measures
// 3 x 120 / 600 x 100 = 60, none of it 0.
TEST(FaceModel, BrightnessPatchPlacement) {
  struct Rect {
    int x, y, w, h;
  };
  struct Row {
    const char* what;
    float eyeX;  // x of the middle of the eyes, and of nose point 54
    Rect bright;
    bool brightOutside;  // the rectangle is dark, the rest bright
    int expect;
  };
  // Eyes (eyeX - 40, 100) and (eyeX + 40, 100), point 54 at (eyeX, 160): side
  // int(80 x 0.85) = 68, centre (eyeX, 130), top-left (eyeX - 34, 96).
  const Row rows[] = {
      {"bright only inside", 140, {106, 96, 68, 68}, false, 60},
      {"bright only outside", 140, {106, 96, 68, 68}, true, 0},
      {"one column right of it", 140, {107, 96, 68, 68}, false, 59},  // 67 of 68 columns: 59.1
      {"one column left of it", 140, {105, 96, 68, 68}, false, 59},
      {"one row below it", 140, {106, 97, 68, 68}, false, 59},
      {"one row above it", 140, {106, 95, 68, 68}, false, 59},
      {"a pixel wider on every side", 140, {105, 95, 70, 70}, false, 60},
      {"at the left edge the patch moves to x 0", 24, {0, 96, 68, 68}, false, 60},
      {"and keeps its width", 24, {0, 96, 58, 68}, false, 51},  // 58 of 68 columns: 51.2
      {"at the right edge it is cut", 314, {280, 96, 40, 68}, false, 60},
      {"to the frame's columns", 314, {280, 96, 20, 68}, false, 30},
  };
  constexpr int kW = 320, kH = 240;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    zv_tracked_face_t_liveness f = bridge_test::GoodFace();
    f.points[124][0] = r.eyeX - 40.f;  // shape point 88
    f.points[124][1] = 100.f;
    f.points[125][0] = r.eyeX + 40.f;  // shape point 89
    f.points[125][1] = 100.f;
    f.points[63][0] = r.eyeX;  // shape point 54
    f.points[63][1] = 160.f;
    const DQ::FaceModel m(f, 0.f);
    const uint8_t in = r.brightOutside ? 0 : 120, out = r.brightOutside ? 120 : 0;
    std::vector<uint8_t> img(static_cast<size_t>(kW) * kH * 3, out);
    for (int y = r.bright.y; y < r.bright.y + r.bright.h; ++y)
      for (int x = r.bright.x; x < r.bright.x + r.bright.w; ++x)
        for (int k = 0; k < 3; ++k) img[(static_cast<size_t>(y) * kW + x) * 3 + k] = in;
    EXPECT_EQ(DQ::FaceBrightness(m, img.data(), kW, kH), r.expect);
  }
}

TEST(FaceModel, HostileTrackerValuesNeverOverflow) {
  zv_tracked_face_t_liveness f = bridge_test::GoodFace();
  f.rect = zv_rect_t{2147483000, 2147483000, 2147483000, 2147483000};
  f.points[124][0] = 3e38f;
  f.points[125][1] = std::nanf("");
  DQ::FaceModel m(f, 0.f);
  m.valid = true;
  EXPECT_EQ(DQ::checkUnusualType(m, DQ::FaceLimits()), 3);
  std::vector<uint8_t> img(16 * 16 * 3, 200);
  const int b = DQ::FaceBrightness(m, img.data(), 16, 16);
  EXPECT_GE(b, -1);
  EXPECT_LE(b, 100);
  EXPECT_TRUE(DQ::isFaceRectInBoxRect(zv_rect_t{0, 80, 480, 520}, zv_rect_t{0, 80, 480, 520}));
  EXPECT_FALSE(DQ::isFaceRectInBoxRect(zv_rect_t{0, 80, 2147483647, 1}, zv_rect_t{0, 80, 480, 520}));
}

TEST(FaceModel, RelocatedFaceRectIsTheTrackedRect) {
  const zv_rect_t rows[] = {{0, 0, 0, 0},
                            {100, 150, 280, 300},
                            {-40, -7, 13, 9},
                            {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}};
  for (const zv_rect_t& r : rows) {
    const zv_rect_t out = DQ::relocateFaceRect(r);
    EXPECT_EQ(out.x, r.x);
    EXPECT_EQ(out.y, r.y);
    EXPECT_EQ(out.width, r.width);
    EXPECT_EQ(out.height, r.height);
  }
}

}  // namespace
