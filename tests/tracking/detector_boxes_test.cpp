/*
 * Checks the detector's box arithmetic with small hand-traced numbers. It covers the image pyramid
 * picked from face-size settings, the anchor grids of both network stages, and gathering and
 * shape-checking of network outputs. It also covers decoding scores and deltas into candidates,
 * suppression by IoU and IoM, and the squaring, padding, mapping, trimming and cropping of boxes.
 * Each function is called directly; no network runs.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "tracking/detector_boxes.h"

using namespace vistrel::tracking;

namespace {

// Builds a candidate from corner, size and score; the score defaults to 1 for tests that ignore
// scoring.
CandidateBox Box(float x, float y, float w, float h, float score = 1.f) {
  CandidateBox b;
  b.x = x, b.y = y, b.width = w, b.height = h, b.score = score;
  return b;
}

TEST(PyramidTest, LevelsOfTheDefaultAndHostSettings) {
  const struct {
    const char* what;
    int min_face, max_face, width, height;
    std::vector<std::pair<int, int>> levels;  // width x height, finest first
    bool searchable;
  } cases[] = {
      {"defaults on 640 x 480", 34, 9999999, 640, 480, {{194, 145}, {93, 70}, {45, 34}}, true},
      {"host on upright 480 x 640", 40, 9999999, 480, 640, {{123, 165}, {60, 79}, {29, 38}}, true},
      {"largest face below 1.75 x smallest", 40, 60, 640, 480, {}, true},
      {"first level exactly the window: searchable, no level", 34, 9999999, 60, 60, {}, true},
      {"image below the window", 34, 9999999, 50, 50, {}, false},
  };
  for (const auto& c : cases) {
    // The listed levels fit the image size divided by FirstScale and then by 2.0736 more per
    // level, rounded to nearest. For example, 640 / 3.3056 ≈ 193.6 gives 194, and 480 / (3.3056 ·
    // 2.0736) ≈ 70.03 gives 70.
    const DetectorSizes sizes{c.min_face, c.max_face, 18, 2.0736f};
    const auto levels = PyramidLevels(sizes, c.width, c.height);
    std::vector<std::pair<int, int>> got;
    for (const PyramidLevel& l : levels) got.emplace_back(l.width, l.height);
    EXPECT_EQ(got, c.levels) << c.what;
    // Being searchable and having levels are separate answers: the 60 x 60 image is searchable yet
    // yields no level.
    EXPECT_EQ(PyramidSearchable(sizes, c.width, c.height), c.searchable) << c.what;
  }
  EXPECT_FLOAT_EQ(FirstScale({34, 9999999, 18, 2.0736f}), 3.3055556f);
}

TEST(AnchorTest, LayoutPerCell) {
  const auto first = FirstStageAnchors(18, 40, 20, 2, 3);
  // Six cells of ten anchors each. Cell centres step by 4 from 8.5, and positions and sizes are
  // divided by the grid's 40 x 20.
  ASSERT_EQ(first.size(), 2u * 3u * 10u);
  // Cell (0, 0): size 7 with density 2, x offsets outer, y offsets inner.
  EXPECT_FLOAT_EQ(first[0].cx, 8.5f / 40 - 0.25f * 7 / 40);
  EXPECT_FLOAT_EQ(first[0].cy, 8.5f / 20 - 0.25f * 7 / 20);
  EXPECT_FLOAT_EQ(first[1].cy, 8.5f / 20 + 0.25f * 7 / 20);
  EXPECT_FLOAT_EQ(first[2].cx, 8.5f / 40 + 0.25f * 7 / 40);
  EXPECT_FLOAT_EQ(first[9].w, 18.f / 40);  // the last anchor of a cell: size 18
  EXPECT_FLOAT_EQ(first[10].cx, (4.f + 8.5f) / 40 - 0.25f * 7 / 40);  // next cell: column 1
  EXPECT_FLOAT_EQ(first[30].cy, (4.f + 8.5f) / 20 - 0.25f * 7 / 20);  // row 1
  EXPECT_TRUE(FirstStageAnchors(16, 40, 20, 2, 3).empty());
  const auto second = SecondStageAnchors(36, 36, 2, 2);
  ASSERT_EQ(second.size(), 12u);
  // Positions and sizes are divided by 36, so second[2] spans the full width and second[3] sits 8
  // right of second[0].
  EXPECT_FLOAT_EQ(second[0].cx, 17.5f / 36);
  EXPECT_FLOAT_EQ(second[2].w, 1.f);
  EXPECT_FLOAT_EQ(second[3].cx, 25.5f / 36);
}

TEST(OutputTest, GatherAndLayoutCheck) {
  // {1, 2, 2, 3}: value = 100 c + 10 r + k.
  std::vector<float> data;
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 3; ++k) data.push_back(100.f * c + 10.f * r + k);
  const OutputView view{data.data(), {1, 2, 2, 3}};
  // The channel-planar data is regrouped by position: each (r, k) gives its two channel values
  // together, so position (0, 1) yields 1 then 101.
  const std::vector<float> got = GatherOutput(view, 2, 3);
  const std::vector<float> expected = {0, 100, 1, 101, 2, 102, 10, 110, 11, 111, 12, 112};
  EXPECT_EQ(got, expected);

  std::vector<float> s(20 * 4), b(40 * 4);
  const struct {
    const char* what;
    std::vector<int> score_dims, box_dims;
    bool fits;
  } cases[] = {
      {"first network layout", {1, 20, 2, 2}, {1, 40, 2, 2}, true},
      {"score channels not 2 x 10", {1, 18, 2, 2}, {1, 40, 2, 2}, false},
      {"box channels not 4 x 10", {1, 20, 2, 2}, {1, 36, 2, 2}, false},
      {"different grids", {1, 20, 2, 2}, {1, 40, 1, 4}, false},
      {"batch 2", {2, 20, 1, 2}, {2, 40, 1, 2}, false},
      {"three dims", {20, 2, 2}, {40, 2, 2}, false},
  };
  for (const auto& c : cases) {
    // With 10 anchors per cell a fit needs 2 x 10 score channels, 4 x 10 box channels, one shared
    // grid, batch 1 and exactly four dims.
    EXPECT_EQ(OutputsFitAnchors({s.data(), c.score_dims}, {b.data(), c.box_dims}, 10), c.fits)
        << c.what;
  }
}

TEST(DecodeTest, ScoresDeltasAndTheStrictCut) {
  const std::vector<Anchor> anchors = {{0.5f, 0.5f, 0.2f, 0.4f}, {0.2f, 0.2f, 0.1f, 0.1f}};
  // Anchor 0: softmax 0.5 exactly (dropped at 0.5); anchor 1: e^2 / (1 + e^2).
  const std::vector<float> scores = {1.f, 1.f, 0.f, 2.f};
  const std::vector<float> deltas = {0, 0, 0, 0, 1.f, -1.f, 0.f, 5.f};
  // The trace for anchor 1 fits centre deltas scaled by 0.1 and size deltas by 0.2. dx 1 moves the
  // centre 1 · 0.1 · 0.1 = 0.01, and dh 5 scales the height by e^(5 · 0.2) = e.
  Boxes got = DecodeCandidates(anchors, scores, deltas, 2, 0.5f);
  ASSERT_EQ(got.size(), 1u);
  const float w = 0.1f, h = std::exp(1.0f) * 0.1f;
  EXPECT_FLOAT_EQ(got[0].width, w);
  EXPECT_FLOAT_EQ(got[0].height, h);
  EXPECT_FLOAT_EQ(got[0].x, 0.2f + 0.01f - 0.5f * w);
  EXPECT_FLOAT_EQ(got[0].y, 0.2f - 0.01f - 0.5f * h);
  EXPECT_NEAR(got[0].score, 0.8807971f, 1e-6f);
  EXPECT_EQ(DecodeCandidates(anchors, scores, deltas, 2, 0.4f).size(), 2u);
  // Counts beyond what the arrays hold are cut to them.
  EXPECT_EQ(DecodeCandidates(anchors, scores, {}, 2, 0.f).size(), 0u);
}

TEST(SuppressionTest, OverlapMeasuresAndThresholds) {
  EXPECT_FLOAT_EQ(CandidateBox::Intersection(Box(0, 0, 10, 10), Box(20, 20, 5, 5)), 0.f);
  EXPECT_FLOAT_EQ(CandidateBox::Intersection(Box(0, 0, 10, 10), Box(5, 20, 10, 5)), 0.f);
  // Overlap 5 x 10 = 50 over the union 100 + 100 - 50 = 150. IoM divides by the smaller area, 25 /
  // 25.
  EXPECT_FLOAT_EQ(CandidateBox::IoU(Box(0, 0, 10, 10), Box(5, 0, 10, 10)), 50.f / 150.f);
  EXPECT_FLOAT_EQ(CandidateBox::IoM(Box(0, 0, 10, 10), Box(0, 0, 5, 5)), 1.f);
  // Two empty boxes give 0 rather than dividing zero by zero.
  EXPECT_FLOAT_EQ(CandidateBox::IoU(Box(0, 0, 0, 0), Box(0, 0, 0, 0)), 0.f);

  // IoU of the pair is 1/3: at threshold 1/3 both stay, below it the weaker goes.
  const Boxes pair = {Box(0, 0, 10, 10, 0.5f), Box(5, 0, 10, 10, 0.9f)};
  const Boxes kept = SuppressByIoU(pair, 50.f / 150.f);
  ASSERT_EQ(kept.size(), 2u);
  // The result is ordered by descending score, whatever the input order.
  EXPECT_FLOAT_EQ(kept[0].score, 0.9f);  // highest first
  const Boxes one = SuppressByIoU(pair, 0.3f);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(one[0].score, 0.9f);
  // A box inside another: IoM 1 suppresses, IoU 0.25 does not at 0.3.
  const Boxes nested = {Box(0, 0, 20, 20, 0.9f), Box(5, 5, 10, 10, 0.8f)};
  // Nested IoU is 100 / 400 = 0.25, below 0.3.
  EXPECT_EQ(SuppressByIoU(nested, 0.3f).size(), 2u);
  EXPECT_EQ(SuppressByIoM(nested, 0.7f).size(), 1u);
}

TEST(BoxShapeTest, SquarePadMapTrimAndFilter) {
  // The side becomes max(30, 50) = 50 about the unchanged centre (25, 45), and the score is
  // carried over.
  Boxes squares = SquareBoxes({Box(10.f, 20.f, 30.f, 50.f, 0.7f)});
  EXPECT_FLOAT_EQ(squares[0].x, 0.f);  // 10 + 15 - 25
  EXPECT_FLOAT_EQ(squares[0].y, 20.f);
  EXPECT_FLOAT_EQ(squares[0].width, 50.f);
  EXPECT_FLOAT_EQ(squares[0].score, 0.7f);
  EXPECT_EQ(PadForCrops(squares, 100, 100), 0);
  EXPECT_EQ(PadForCrops({Box(-4, 10, 20, 20), Box(90, 90, 20, 20)}, 100, 100), 13);
  EXPECT_EQ(PadForCrops({Box(0, 0, 100, 100)}, 100, 100), 0);

  // The box is read relative to a square at (10, 20) of side 40: x = 10 + 0.25 · 40, and height =
  // 0.25 · 40.
  const CandidateBox back = MapFromSquare(Box(0.25f, 0.5f, 0.5f, 0.25f, 0.95f), 10.f, 20.f, 40.f);
  EXPECT_FLOAT_EQ(back.x, 20.f);
  EXPECT_FLOAT_EQ(back.y, 40.f);
  EXPECT_FLOAT_EQ(back.width, 20.f);
  EXPECT_FLOAT_EQ(back.height, 10.f);
  EXPECT_FLOAT_EQ(back.score, 0.95f);

  Boxes trim = {Box(100, 100, 40, 50)};
  TrimAndSquare(trim);
  // The result is a 45-side square whose top moves down 5. It is centred on x 120, and its left
  // edge rounds as noted below.
  EXPECT_FLOAT_EQ(trim[0].width, 45.f);
  EXPECT_FLOAT_EQ(trim[0].height, 45.f);
  EXPECT_FLOAT_EQ(trim[0].y, 105.f);
  EXPECT_FLOAT_EQ(trim[0].x, 98.f);  // 100 + 20 - 22.5 = 97.5, halves away from zero

  const Boxes scored = {Box(0, 0, 1, 1, 0.9f), Box(0, 0, 1, 1, 0.89f)};
  EXPECT_EQ(FilterByScore(scored, 0.9f).size(), 1u);  // equal to the final cut stays
  Boxes scaled = {Box(0.5f, 0.25f, 0.1f, 0.2f)};
  // x and width scale by 200, y and height by 100.
  ScaleBoxes(scaled, 200.f, 100.f);
  EXPECT_FLOAT_EQ(scaled[0].x, 100.f);
  EXPECT_FLOAT_EQ(scaled[0].height, 20.f);
}

TEST(BoxShapeTest, CropOfASquareTruncatesItsSide) {
  // Squares come out of SquareBoxes with whole corners and a side that is not
  // rounded; the crop converts the side toward zero.
  const struct {
    const char* what;
    CandidateBox square;
    int pad;
    CropRect crop;
  } cases[] = {
      {"side 117.6 is 117", Box(40, 50, 117.6f, 117.6f), 0, {40, 50, 117, 117}},
      {"side 56.5 is 56, corner shifted by the pad", Box(-4, 7, 56.5f, 56.5f), 9, {5, 16, 56, 56}},
      {"side 121.99 is 121", Box(0, 0, 121.99f, 121.99f), 3, {3, 3, 121, 121}},
      {"whole side unchanged", Box(10, 20, 64, 64), 0, {10, 20, 64, 64}},
      {"side below one is empty", Box(10, 20, 0.7f, 0.7f), 0, {10, 20, 0, 0}},
      {"non-finite side is empty", Box(10, 20, std::nanf(""), std::nanf("")), 0, {10, 20, 0, 0}},
      {"huge side is clamped", Box(0, 0, 1e30f, 1e30f), 0, {0, 0, 2000000000, 2000000000}},
  };
  for (const auto& c : cases) {
    // The pad moves the corner on both axes. The side converts toward zero; a side below one or
    // NaN gives 0, and a huge side is clamped.
    const CropRect r = CropOfSquare(c.square, c.pad);
    EXPECT_EQ(r.x, c.crop.x) << c.what;
    EXPECT_EQ(r.y, c.crop.y) << c.what;
    EXPECT_EQ(r.width, c.crop.width) << c.what;
    EXPECT_EQ(r.height, c.crop.height) << c.what;
  }
}

}  // namespace
