// Post-operations of the convolutions and the four-lane exp and sigmoid they use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/arm/arm_conv_layer_common.h"
#include "engine/arm/post_operation_kernels.h"

namespace vekliveness {
namespace {

float Lane0(const FourLaneFloat& v) { return v[0]; }

TEST(PostOperations, ExpAndSigmoidEdges) {
  EXPECT_EQ(Lane0(ExpFourLanes(FourLaneFloat(0.f))), 1.f);
  EXPECT_EQ(Lane0(ExpFourLanes(FourLaneFloat(-100.f))), 0.f);
  EXPECT_EQ(Lane0(ExpFourLanes(FourLaneFloat(100.f))), Lane0(ExpFourLanes(FourLaneFloat(88.37626f))));
  EXPECT_NEAR(Lane0(ExpFourLanes(FourLaneFloat(88.37626f))), 2.4e38, 0.1e38);
  for (float x : {-20.f, -3.5f, -1.f, 0.25f, 1.f, 7.f, 40.f}) {
    EXPECT_NEAR(Lane0(ExpFourLanes(FourLaneFloat(x))), std::exp(double(x)), 3e-7 * std::exp(double(x))) << x;
    EXPECT_NEAR(Lane0(SigmoidFourLanes(FourLaneFloat(x))), 1 / (1 + std::exp(-double(x))), 3e-5) << x;
  }
  EXPECT_EQ(Lane0(SigmoidFastFourLanes(FourLaneFloat(256.f))), 1.f);
  EXPECT_EQ(Lane0(SigmoidFastFourLanes(FourLaneFloat(1000.f))), 1.f);
  EXPECT_NEAR(Lane0(SigmoidFastFourLanes(FourLaneFloat(0.f))), 0.5f, 1e-4);
  // Far below zero the power overflows to infinity and the reciprocal gives 0.
  EXPECT_EQ(Lane0(SigmoidFastFourLanes(FourLaneFloat(-5000.f))), 0.f);
}

TEST(PostOperations, KernelsPerLaneOverGroupsAndTails) {
  // Two groups of 5 pixels: one block of four and a single pixel each.
  const int64_t plane = 5, groups = 2;
  std::vector<float> data(static_cast<size_t>(plane * groups * 4));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i) * 0.75f - 14.f;
  const std::vector<float> bias = {0.5f, -1.f, 2.f, 0.f, 3.f, -3.f, 0.25f, 1.f};
  struct Row {
    const char* what;
    PostOperationKernel kernel;
    double (*want)(double);
  };
  const Row rows[] = {
      {"bias", PostAddBias, [](double u) { return u; }},
      {"ReLU", PostAddBiasRelu, [](double u) { return std::max(u, 0.0); }},
      {"ReLU6", PostAddBiasRelu6, [](double u) { return std::min(std::max(u, 0.0), 6.0); }},
      {"x sigmoid(x)", PostAddBiasSwish, [](double u) { return u / (1 + std::exp(-u)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto got = data;
    row.kernel(got.data(), bias.data(), plane, groups);
    for (size_t i = 0; i < got.size(); ++i) {
      const double u = double(data[i]) + bias[(i / static_cast<size_t>(plane * 4)) * 4 + i % 4];
      ASSERT_NEAR(got[i], row.want(u), 3e-5 * std::fabs(row.want(u)) + 1e-6) << i;
    }
  }
  // Without bias the x sigmoid(x) forms take the values as they are.
  auto got = data;
  PostAddBiasSwishFast(got.data(), nullptr, plane, groups);
  for (size_t i = 0; i < got.size(); ++i) {
    const double u = data[i];
    ASSERT_NEAR(got[i], u / (1 + std::pow(1 - u / 256, 256)), 3e-5 * std::fabs(u) + 1e-6) << i;
  }
}

TEST(PostOperations, ClampAndChannelScaleBias) {
  std::vector<float> v = {1, 7, 6, -2, 9, 6.5f, 0, 12, 3, 4, 5, 6.0001f, 100, 2, 8, -8, 7, 7, 7, 7};
  PostClampMax(v.data(), 5, 6.f);
  for (float x : v) EXPECT_LE(x, 6.f);
  EXPECT_EQ(v[3], -2.f);
  // Three channels, two pixels: lane 3 ends at 0 whatever it held; in place.
  std::vector<float> img = {1, 2, 3, 99, 4, 5, 6, 99};
  const float scale[3] = {2, -1, 0.5f}, bias[3] = {1, 1, -1};
  ApplyChannelScaleBias(img.data(), 3, 2, scale, bias, nullptr);
  EXPECT_EQ(img, (std::vector<float>{3, -1, 0.5f, 0, 9, -4, 2, 0}));
}

}  // namespace
}  // namespace vekliveness
