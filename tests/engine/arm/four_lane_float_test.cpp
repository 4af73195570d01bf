/*
 * Checks FourLaneFloat: loading and storing four floats from unaligned memory, and lane-wise add,
 * subtract and multiply. It also covers lane indexing masked with & 3, copies that stay
 * independent, and how larger and smaller handle NaN and signed zero. The last test checks that
 * accumulateProduct rounds product plus sum once, as std::fma does.
 */
#include "engine/arm/four_lane_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vekliveness {
namespace {

TEST(FourLaneFloatTest, LoadsStoresAndLaneArithmetic) {
  const float a_values[] = {1.5f, -2.0f, 3.25f, 0.0f, 99.0f};
  // fromFloats needs no alignment: start one float in.
  FourLaneFloat a = FourLaneFloat::fromFloats(a_values + 1);
  // a holds -2, 3.25, 0, 99 and b broadcasts 2, so lane 0 of a+b is 0 and lane 3 is 101.
  FourLaneFloat b(2.0f);
  float out[4];
  FourLaneFloat::toFloats(out, a + b);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 101.0f);
  FourLaneFloat::toFloats(out, a - b);
  EXPECT_EQ(out[1], 1.25f);
  FourLaneFloat::toFloats(out, a * b);
  EXPECT_EQ(out[2], 0.0f);
  FourLaneFloat copy;
  copy = a;
  EXPECT_EQ(copy[0], -2.0f);
  copy[5] = 7.0f;  // lane 5 & 3 = 1
  EXPECT_EQ(copy[1], 7.0f);
  EXPECT_EQ(a[1], 3.25f);  // the copy is independent
  const FourLaneFloat& view = copy;
  EXPECT_EQ(view[-3], 7.0f);  // -3 & 3 = 1
}

TEST(FourLaneFloatTest, MaximumMinimumAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float out[4];
  // A NaN in either operand comes out in every lane, for larger and for smaller alike.
  FourLaneFloat::toFloats(out, FourLaneFloat::larger(FourLaneFloat(nan), FourLaneFloat(1.0f)));
  for (float v : out) EXPECT_TRUE(std::isnan(v));
  FourLaneFloat::toFloats(out, FourLaneFloat::smaller(FourLaneFloat(1.0f), FourLaneFloat(nan)));
  for (float v : out) EXPECT_TRUE(std::isnan(v));
  FourLaneFloat::toFloats(out, FourLaneFloat::larger(FourLaneFloat(-0.5f), FourLaneFloat(0.0f)));
  for (float v : out) EXPECT_EQ(v, 0.0f);
  FourLaneFloat::toFloats(out, FourLaneFloat::larger(FourLaneFloat(-0.0f), FourLaneFloat(0.0f)));
  for (float v : out) EXPECT_FALSE(std::signbit(v));  // max(-0, +0) is +0
  FourLaneFloat::toFloats(out, FourLaneFloat::smaller(FourLaneFloat(-0.5f), FourLaneFloat(0.0f)));
  for (float v : out) EXPECT_EQ(v, -0.5f);
}

TEST(FourLaneFloatTest, AccumulateProductRoundsOnce) {
  // b x b = 1 + 2^-11 + 2^-24: the last term survives only without rounding the product.
  const float b = 1.0f + std::ldexp(1.0f, -12);
  const float start = -(1.0f + std::ldexp(1.0f, -11));
  FourLaneFloat a(start);
  FourLaneFloat::accumulateProduct(a, FourLaneFloat(b), FourLaneFloat(b));
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(a[lane], std::ldexp(1.0f, -24));
  // Rounded on its own, b*b loses 2^-24, which is half an ulp at 1, and the tie goes to the even
  // value 1 + 2^-11. The sum then cancels to zero.
  const float separate = start + b * b;
  EXPECT_EQ(separate, 0.0f);

  // This compares against std::fma directly, with a nonzero start of 1.
  FourLaneFloat one(1.0f);
  FourLaneFloat::accumulateProduct(one, FourLaneFloat(b), FourLaneFloat(b));
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(one[lane], std::fma(b, b, 1.0f));
}

}  // namespace
}  // namespace vekliveness
