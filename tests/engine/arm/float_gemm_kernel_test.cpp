// The 12 x 8 tile kernel against a double-accumulation reference, against the fused
// single-precision order it promises (so both builds give the same bits), and, on
// aarch64, the assembly against the intrinsics form.
#include "engine/arm/float_gemm_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// count is the number of pixels, ic4 the number of 4-lane input blocks, ocBlocks4 the number of
// 4-channel output blocks, and a nonzero relu clamps the results at zero.
struct GemmCase {
  int64_t count, ic4, ocBlocks4;
  int64_t relu;
};

// Pixel-major values x[q][p][k] into the A format: per region, groups of 12, then 4,
// then single pixels.
std::vector<float> PackA(const std::vector<float>& x, int64_t count, int64_t ic4) {
  // Region q takes count x 4 floats. For count 17, its groups cover pixels 0..11, then 12..15,
  // then pixel 16.
  std::vector<float> a(static_cast<size_t>(count * ic4 * 4));
  for (int64_t q = 0; q < ic4; ++q) {
    float* region = a.data() + q * count * 4;
    int64_t p = 0;
    // Inside a group of n pixels, lane k of pixel p+i goes to k*n+i, so all n values of lane 0
    // come first. The group still fills exactly the n x 4 floats that its pixels hold in x.
    auto group = [&](int64_t n) {
      for (int64_t k = 0; k < 4; ++k)
        for (int64_t i = 0; i < n; ++i) region[p * 4 + k * n + i] = x[((q * count) + p + i) * 4 + k];
      p += n;
    };
    while (count - p >= 12) group(12);
    while (count - p >= 4) group(4);
    while (p < count) group(1);
  }
  return a;
}

// Deterministic value from the index alone. h % 2001 - 1000 gives an integer in [-1000, 1000], and
// dividing by 250 maps it to [-4, 4] in steps of 0.004.
float Value(uint32_t i) {
  uint32_t h = i * 2654435761u;
  h ^= h >> 13;
  return float(int(h % 2001) - 1000) / 250.0f;
}

// x holds the pixel-major input and a its packed copy for the kernel. The offsets added to the
// indices for b and bias keep their values from repeating x.
struct GemmData {
  std::vector<float> x, a, b, bias;
  GemmData(const GemmCase& c) {
    x.resize(static_cast<size_t>(c.ic4 * c.count * 4));
    // b is laid out in groups of 8 output channels, each holding ic4 blocks of 4 lanes x 8
    // channels. Its size equals W's range only because every case has an even ocBlocks4.
    b.resize(static_cast<size_t>(c.ocBlocks4 * c.ic4 * 16));
    bias.resize(static_cast<size_t>(c.ocBlocks4 * 4));
    for (size_t i = 0; i < x.size(); ++i) x[i] = Value(uint32_t(i));
    for (size_t i = 0; i < b.size(); ++i) b[i] = Value(uint32_t(i + 7777));
    for (size_t i = 0; i < bias.size(); ++i) bias[i] = Value(uint32_t(i + 99));
    a = PackA(x, c.count, c.ic4);
  }
  float X(const GemmCase& c, int64_t q, int64_t p, int64_t k) const { return x[((q * c.count) + p) * 4 + k]; }
  // Weight of input lane k of block q for output channel o.
  float W(const GemmCase& c, int64_t q, int64_t k, int64_t o) const {
    // Example with ic4 2, o 11, q 1, k 2: 1*64 + 1*32 + 2*8 + 3 = 115.
    return b[static_cast<size_t>((o / 8) * c.ic4 * 32 + q * 32 + k * 8 + o % 8)];
  }
};

// The counts fall below, at and past 12 and 16, so each run of 12-groups, 4-groups and single
// pixels is reached alone and in combination.
const GemmCase kCases[] = {
    {1, 1, 2, 0},  {3, 2, 2, 1},  {4, 1, 2, 0},  {7, 3, 4, 1},  {11, 2, 2, 0},
    {12, 1, 2, 1}, {13, 3, 2, 0}, {16, 2, 4, 0}, {17, 1, 2, 1}, {24, 2, 2, 0},
    {25, 3, 6, 1}, {37, 2, 2, 0},
};

class FloatGemmKernelTest : public ::testing::TestWithParam<GemmCase> {};

TEST_P(FloatGemmKernelTest, MatchesReferenceAndPromisedOrder) {
  const GemmCase c = GetParam();
  GemmData d(c);
  const int64_t stride = c.count * 4 + 8;  // output blocks with a gap between them
  const float kSentinel = -12345.0f;
  std::vector<float> out(static_cast<size_t>(c.ocBlocks4 * stride), kSentinel);
  FloatGemmMicroKernel(out.data(), d.a.data(), d.b.data(), c.ic4, stride, c.ocBlocks4, c.count,
                       d.bias.data(), c.relu);
  for (int64_t o = 0; o < c.ocBlocks4 * 4; ++o) {
    for (int64_t p = 0; p < c.count; ++p) {
      double ref = d.bias[static_cast<size_t>(o)];
      // single is one fused chain over every product starting from the bias. even and odd are two
      // fused chains over the even and odd lanes, with the bias in even, added together at the
      // end.
      float even = d.bias[static_cast<size_t>(o)], odd = 0.0f, single = even;
      for (int64_t q = 0; q < c.ic4; ++q)
        for (int64_t k = 0; k < 4; ++k) {
          const float xv = d.X(c, q, p, k), wv = d.W(c, q, k, o);
          ref += double(xv) * double(wv);
          single = std::fma(xv, wv, single);
          if (k % 2 == 0) even = std::fma(xv, wv, even);
          else odd = std::fma(xv, wv, odd);
        }
      // Pixels past the last group of 4 are single pixels with two partial sums.
      const bool is_single = p >= c.count / 12 * 12 + (c.count % 12) / 4 * 4;
      float expect = is_single ? even + odd : single;
      if (c.relu) {
        ref = std::max(ref, 0.0);
        expect = std::max(expect, 0.0f);
      }
      const float got = out[static_cast<size_t>((o / 4) * stride + p * 4 + o % 4)];
      // This checks closeness to the double sum with a relative 1e-4 bound. The next check demands
      // the exact bits of the promised order.
      EXPECT_NEAR(got, ref, 1e-4 * (1 + std::fabs(ref))) << "o " << o << " p " << p;
      EXPECT_EQ(got, expect) << "o " << o << " p " << p;
    }
    for (int64_t i = c.count * 4; i < stride; ++i)
      EXPECT_EQ(out[static_cast<size_t>((o / 4) * stride + i)], kSentinel);
  }
}

// The outputs start as 1.0 and 2.0, so any element that only one form writes makes memcmp fail.
TEST_P(FloatGemmKernelTest, SelectedKernelEqualsIntrinsicsForm) {
  const GemmCase c = GetParam();
  GemmData d(c);
  const int64_t stride = c.count * 4;
  std::vector<float> selected(static_cast<size_t>(c.ocBlocks4 * stride), 1.0f);
  std::vector<float> intrinsics(selected.size(), 2.0f);
  FloatGemmMicroKernel(selected.data(), d.a.data(), d.b.data(), c.ic4, stride, c.ocBlocks4,
                       c.count, d.bias.data(), c.relu);
  FloatGemmMicroKernelIntrinsics(intrinsics.data(), d.a.data(), d.b.data(), c.ic4, stride,
                                 c.ocBlocks4, c.count, d.bias.data(), c.relu);
  EXPECT_EQ(0, std::memcmp(selected.data(), intrinsics.data(), selected.size() * 4));
}

INSTANTIATE_TEST_SUITE_P(Shapes, FloatGemmKernelTest, ::testing::ValuesIn(kCases));

// With count 0, no element of out may change from 3.0.
TEST(FloatGemmKernel, CountZeroWritesNothing) {
  std::vector<float> out(16, 3.0f), a(4, 1.0f), b(64, 1.0f), bias(8, 1.0f);
  FloatGemmMicroKernel(out.data(), a.data(), b.data(), 1, 8, 2, 0, bias.data(), 0);
  for (float v : out) EXPECT_EQ(v, 3.0f);
}

}  // namespace
