// Resize coefficient tables, bilinear weight pairs, the affine inverse and rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/mat_utils.h"

namespace vekliveness {
namespace {

// One axis of a resize table: a source offset per destination position and its weight pair.
struct AxisTable {
  std::vector<int> offsets;
  std::vector<std::pair<int, int>> weights;
};

// The x axis of a bilinear table built with a one-row source and destination.
AxisTable BilinearX(int src_w, int dst_w, int channels) {
  int* table = nullptr;
  BuildBilinearResizeTables(src_w, 1, dst_w, 1, channels, table);
  // The builder hands back the table through the reference, and owner frees it when the function
  // returns.
  std::unique_ptr<int[]> owner(table);
  AxisTable axis;
  for (int i = 0; i < dst_w; ++i) {
    // The table holds the x offsets, then the y offsets (one here, hence the + 1), then one int
    // per x position packing two int16 weights.
    axis.offsets.push_back(table[i]);
    int16_t pair[2];
    std::memcpy(pair, table + dst_w + 1 + i, sizeof(pair));
    axis.weights.push_back({pair[0], pair[1]});
  }
  return axis;
}

TEST(ResizeTablesTest, BilinearAxisValues) {
  struct Case {
    const char* what;
    int src, dst, channels;
    std::vector<int> offsets;
    std::vector<std::pair<int, int>> weights;
  };
  // Weights are fixed point summing to 2048, and positions follow (i + 0.5) * src / dst - 0.5: for
  // 2 to 4 that is -0.25 (clamped to 0), 0.25, 0.75 and 1.25, the last past the final pair so it
  // weighs the second sample fully.
  const Case cases[] = {
      {"2 to 4 upscale", 2, 4, 1, {0, 0, 0, 0}, {{2048, 0}, {1536, 512}, {512, 1536}, {0, 2048}}},
      {"4 to 2 downscale", 4, 2, 1, {0, 2}, {{1024, 1024}, {1024, 1024}}},
      {"offsets carry the channel count", 4, 2, 3, {0, 6}, {{1024, 1024}, {1024, 1024}}},
      {"same size", 3, 3, 4, {0, 4, 4}, {{2048, 0}, {2048, 0}, {0, 2048}}},
      {"destination of 1 samples the centre", 3, 1, 1, {1}, {{2048, 0}}},
      {"source of 1 stays on its one sample", 1, 3, 3, {0, 0, 0}, {{2048, 0}, {2048, 0}, {2048, 0}}},
  };
  for (const Case& c : cases) {
    AxisTable axis = BilinearX(c.src, c.dst, c.channels);
    EXPECT_EQ(axis.offsets, c.offsets) << c.what;
    EXPECT_EQ(axis.weights, c.weights) << c.what;
  }
}

TEST(ResizeTablesTest, LayoutPutsYAfterX) {
  // 4 x 2 source to 2 x 4: the y axis is the 2-to-4 upscale.
  int* table = nullptr;
  BuildBilinearResizeTables(4, 2, 2, 4, 1, table);
  std::unique_ptr<int[]> owner(table);
  // x offsets 0 and 2 come first, then the four y offsets, all 0 for a 2-to-4 axis; the y weight
  // pairs follow the two x pairs at index 8.
  EXPECT_EQ(std::vector<int>(table, table + 6), (std::vector<int>{0, 2, 0, 0, 0, 0}));
  int16_t y_pairs[8];
  std::memcpy(y_pairs, table + 6 + 2, sizeof(y_pairs));
  EXPECT_EQ(std::vector<int>(y_pairs, y_pairs + 8),
            (std::vector<int>{2048, 0, 1536, 512, 512, 1536, 0, 2048}));
}

TEST(ResizeTablesTest, NearestSelectorsTieToTheLowerSample) {
  // 4 columns to 2: positions 0.5 and 2.5 (ties); 3 rows to 4: positions -0.125
  // (clamped, fraction 0), 0.625, 1.375 and 2.125 (past the last pair: fraction 1).
  int* table = nullptr;
  BuildNearestResizeTables(4, 3, 2, 4, 1, table);
  std::unique_ptr<int[]> owner(table);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[1], 2);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table + 2 + 4);
  // 0xFF selects the lower sample of a pair and 0 the upper, so the ties at 0.5 and 2.5 take the
  // lower one.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  // The y selectors begin 8 bytes after the x ones, the size of two ints.
  const uint8_t* y = bytes + 4 * 2;
  EXPECT_EQ(std::vector<int>(table + 2, table + 6), (std::vector<int>{0, 0, 1, 1}));
  // Row 0.625 is nearest sample 1, the upper of pair (0, 1), giving 0; row 1.375 is nearest sample
  // 1, the lower of pair (1, 2), giving 0xFF.
  EXPECT_EQ(std::vector<int>(y, y + 4), (std::vector<int>{0xFF, 0, 0xFF, 0}));
}

TEST(BilinearWeightsTest, ThirtyTwoSteps) {
  float pairs[64];
  InitBilinearWeights(pairs, 32);
  // Step k holds 1 - k/32 then k/32: step 16 is 0.5, 0.5 and step 31 is 1/32, 31/32.
  EXPECT_EQ(pairs[0], 1.0f);
  EXPECT_EQ(pairs[1], 0.0f);
  EXPECT_EQ(pairs[32], 0.5f);
  EXPECT_EQ(pairs[33], 0.5f);
  EXPECT_EQ(pairs[62], 1.0f / 32.0f);
  EXPECT_EQ(pairs[63], 31.0f / 32.0f);
}

TEST(AffineInverseTest, Values) {
  struct Case {
    const char* what;
    float m[6];
    double inverse[6];
  };
  // Matrices are the rows (a, b, c) and (d, e, f); a singular matrix, its rows proportional,
  // yields all zeros.
  const Case cases[] = {
      {"translation", {1, 0, 5, 0, 1, -3}, {1, 0, -5, 0, 1, 3}},
      {"singular", {1, 2, 3, 2, 4, 6}, {0, 0, 0, 0, 0, 0}},
      {"scale by 2 then shift", {2, 0, 4, 0, 2, 8}, {0.5, 0, -2, 0, 0.5, -4}},
      {"swap axes", {0, 1, 0, 1, 0, 0}, {0, 1, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    double inverse[6];
    InverseOfAffine2x3(c.m, inverse);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(inverse[i], c.inverse[i]) << c.what << " entry " << i;
  }
}

// Halves round away from zero in both directions, so 2.5 gives 3, not the even 2.
TEST(RoundFloatTest, HalvesAwayFromZero) {
  EXPECT_EQ(RoundFloat(2.5f), 3.0f);
  EXPECT_EQ(RoundFloat(-2.5f), -3.0f);
  EXPECT_EQ(RoundFloat(0.4f), 0.0f);
  EXPECT_EQ(RoundFloat(1.5f), 2.0f);
  EXPECT_EQ(RoundFloat(-0.4f), 0.0f);
}

}  // namespace
}  // namespace vekliveness
