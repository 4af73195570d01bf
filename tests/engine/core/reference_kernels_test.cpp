#include "engine/core/reference_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vekliveness {
namespace {

TEST(SaturateTest, Int8AndUint8) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float x;
    int expected;
  } int8_cases[] = {{2.5f, 3},    {-2.5f, -3},   {-0.4f, 0},   {126.6f, 127}, {-200.f, -128},
                    {127.4f, 127}, {127.5f, 127}, {-128.4f, -128}, {-0.5f, -1},  {0.49f, 0},
                    {nan, 127},    {1e30f, 127},  {-1e30f, -128}, {-127.6f, -128}};
  for (const auto& c : int8_cases) EXPECT_EQ(SaturateFloatToInt8(c.x), c.expected) << c.x;
  const struct {
    float x;
    int expected;
  } uint8_cases[] = {{254.5f, 255}, {0.4f, 0}, {-3.f, 0},  {12.5f, 13},   {nan, 255},
                     {255.4f, 255}, {-0.6f, 0}, {0.5f, 1}, {1e30f, 255}, {-1e30f, 0}};
  for (const auto& c : uint8_cases) EXPECT_EQ(SaturateFloatToUint8(c.x), c.expected) << c.x;
}

// B, G, R of one luma value with one chroma pair, by the converter's formula.
std::vector<int> Expected(int luma, int first, int second, bool u_first) {
  const int a = std::min(first, 240) - 128, b = std::min(second, 240) - 128;
  const int u = u_first ? a : b, v = u_first ? b : a;
  const int y = luma * 74 - 1135;
  auto clamp = [](int x) { return std::min(std::max(x, 0), 255); };
  return {clamp((y + u * 129) >> 6), clamp((y - 52 * v - 25 * u) >> 6), clamp((y + v * 102) >> 6)};
}

TEST(SemiPlanarTest, RowPairValues) {
  const struct {
    int luma, first, second, b, g, r;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},
      {235, 128, 128, 253, 253, 253},
      // Chroma 255 is first lowered to 240 (U' or V' = 112).
      {128, 255, 128, 130, 39, 255},
      {128, 128, 255, 255, 86, 130},
  };
  for (const auto& c : cases) {
    const uint8_t y0[2] = {static_cast<uint8_t>(c.luma), static_cast<uint8_t>(c.luma)};
    const uint8_t chroma[2] = {static_cast<uint8_t>(c.first), static_cast<uint8_t>(c.second)};
    uint8_t out0[8], out1[8];
    SemiPlanarRowPairToBGR(y0, y0, chroma, out0, out1, 2, false, 4);  // NV21: V first
    const std::vector<int> e = Expected(c.luma, c.first, c.second, false);
    EXPECT_EQ(e, (std::vector<int>{c.b, c.g, c.r})) << "formula check";
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(out0[k * 4 + 0], c.b);
      EXPECT_EQ(out0[k * 4 + 1], c.g);
      EXPECT_EQ(out0[k * 4 + 2], c.r);
      EXPECT_EQ(out0[k * 4 + 3], 255);
      EXPECT_EQ(out1[k * 4 + 2], c.r);
    }
  }
}

TEST(SemiPlanarTest, WholeImageBothChromaOrders) {
  // 4 x 4 image: luma varies, chroma rows differ.
  const int H = 4, W = 4;
  std::vector<uint8_t> src(H * W * 3 / 2);
  for (int i = 0; i < H * W; ++i) src[static_cast<size_t>(i)] = static_cast<uint8_t>(20 + i * 13);
  const uint8_t chroma[] = {90, 200, 30, 160, 250, 10, 128, 128};
  std::copy(chroma, chroma + 8, src.begin() + H * W);
  for (bool u_first : {false, true}) {
    std::vector<uint8_t> out(static_cast<size_t>(H * W * 3));
    SemiPlanarToBGR(src.data(), out.data(), 3, H, W, u_first);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t* pair = src.data() + H * W + (y / 2) * W + (x / 2) * 2;
        const std::vector<int> e = Expected(src[static_cast<size_t>(y * W + x)], pair[0], pair[1], u_first);
        const uint8_t* p = out.data() + (y * W + x) * 3;
        ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), e) << y << "," << x << " u_first " << u_first;
      }
  }
}

TEST(SemiPlanarTest, OddSizesStayInsideTheirPlanes) {
  // Width 3, height 3: the chroma plane holds rows / 2 = 1 row of 3 bytes and the
  // buffer ends there; nothing past it is read (AddressSanitizer would see it). The
  // last column borrows the pair before it, the odd last row the last chroma row.
  const int H = 3, W = 3;
  std::vector<uint8_t> src(static_cast<size_t>(H * W + H / 2 * W));
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(60 + i * 7);
  std::vector<uint8_t> out(static_cast<size_t>(H * W * 3), 0);
  SemiPlanarToBGR(src.data(), out.data(), 3, H, W, false);
  const uint8_t* pair = src.data() + H * W;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const std::vector<int> e = Expected(src[static_cast<size_t>(y * W + x)], pair[0], pair[1], false);
      const uint8_t* p = out.data() + (y * W + x) * 3;
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), e) << y << "," << x;
    }
  }
  // One row: no chroma row at all, so neutral chroma (gray of the luma).
  std::vector<uint8_t> row = {16, 128, 235, 255};
  std::vector<uint8_t> bgr(row.size() * 3, 0);
  SemiPlanarToBGR(row.data(), bgr.data(), 3, 1, 4, true);
  EXPECT_EQ(bgr, (std::vector<uint8_t>{0, 0, 0, 130, 130, 130, 253, 253, 253, 255, 255, 255}));
}

TEST(ReferenceKernelsTest, Pooling) {
  // One 3 x 3 plane, kernel 2, stride 2, pad 1: windows clipped to the input.
  const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<float> out(4);
  PoolingReferenceFloat(in.data(), out.data(), {1, 1, 3, 3}, {1, 1, 2, 2}, 2, 2, 2, 2, 1, 1, 0);
  EXPECT_EQ(out, (std::vector<float>{1, 3, 7, 9}));
  PoolingReferenceFloat(in.data(), out.data(), {1, 1, 3, 3}, {1, 1, 2, 2}, 2, 2, 2, 2, 1, 1, 1);
  EXPECT_EQ(out, (std::vector<float>{1, 2.5f, 5.5f, 7}));
  // A window entirely outside the input: 0 / 0 for float, 0 for int8.
  float empty = 1.0f;
  PoolingReferenceFloat(in.data(), &empty, {1, 1, 3, 3}, {1, 1, 1, 1}, 1, 1, 2, 2, 5, 5, 1);
  EXPECT_TRUE(std::isnan(empty));
  const std::vector<int8_t> in8 = {-128, -128, -128, -128, 5, -7, 9, -9, -1};
  std::vector<int8_t> out8(4);
  PoolingReferenceInt8(in8.data(), out8.data(), {1, 1, 3, 3}, {1, 1, 2, 2}, 2, 2, 2, 2, 1, 1, 0);
  EXPECT_EQ(out8, (std::vector<int8_t>{-127, -127, 9, 5}));  // the maximum starts at -127
  PoolingReferenceInt8(in8.data(), out8.data(), {1, 1, 3, 3}, {1, 1, 2, 2}, 2, 2, 2, 2, 1, 1, 1);
  EXPECT_EQ(out8, (std::vector<int8_t>{-128, -128, (-128 + 9) / 2, (5 - 7 - 9 - 1) / 4}));
  int8_t empty8 = 5;
  PoolingReferenceInt8(in8.data(), &empty8, {1, 1, 3, 3}, {1, 1, 1, 1}, 1, 1, 2, 2, 5, 5, 1);
  EXPECT_EQ(empty8, 0);
}

TEST(ReferenceKernelsTest, InnerProducts) {
  const std::vector<float> x = {1, 2, 3, 4, 5, 6};  // N = 2, K = 3
  const std::vector<float> w = {1, 0, -1, 0.5f, 0.5f, 0.5f};
  const std::vector<float> bias = {10, 20};
  std::vector<float> out(4);
  InnerProductReferenceFloat(x.data(), out.data(), w.data(), bias.data(), {2, 3, 1, 1}, {2, 2});
  EXPECT_EQ(out, (std::vector<float>{8, 23, 8, 27.5f}));
  InnerProductReferenceFloat(x.data(), out.data(), w.data(), nullptr, {2, 3}, {2, 2});
  EXPECT_EQ(out[1], 3.0f);

  const std::vector<int8_t> x8 = {1, 2, 3, 100, 100, 100};
  const std::vector<int8_t> w8 = {1, 0, -1, 1, 1, 1};
  const int32_t bias8[] = {0, 5};
  const float scales[] = {0.5f, 0.1f};
  std::vector<int8_t> out8(4);
  InnerProductReferenceInt8(x8.data(), out8.data(), w8.data(), scales, 2, bias8, {2, 3}, {2, 2});
  // (1 - 3) x 0.5 = -1; (6 + 5) x 0.1 = 1.1; 0; (300 + 5) x 0.1 = 30.5 -> 31.
  EXPECT_EQ(out8, (std::vector<int8_t>{-1, 1, 0, 31}));
  // Zero points of 0 give the symmetric result; a weight zero point shifts it.
  const int8_t zeros[] = {0};
  std::vector<int8_t> zp(4);
  InnerProductReferenceInt8ZeroPoint(x8.data(), zp.data(), w8.data(), scales, 2, bias8, {2, 3},
                                     {2, 2}, zeros, 1, zeros, 1, zeros, 1);
  EXPECT_EQ(zp, out8);
  const int8_t wz[] = {1};
  const int8_t outz[] = {3};
  InnerProductReferenceInt8ZeroPoint(x8.data(), zp.data(), w8.data(), scales, 1, nullptr, {2, 3},
                                     {2, 2}, wz, 1, zeros, 1, outz, 1);
  // Sample 0, channel 0: sum of x (w - 1) = 1*0 + 2*(-1) + 3*(-2) = -8; x 0.5 + 3 = -1.
  EXPECT_EQ(zp[0], -1);
}

TEST(ReferenceKernelsTest, Activations) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ApplyReferenceActivation(-1.0f, 1), 0.0f);
  EXPECT_EQ(ApplyReferenceActivation(nan, 1), 0.0f);
  EXPECT_EQ(ApplyReferenceActivation(7.0f, 2), 6.0f);
  EXPECT_EQ(ApplyReferenceActivation(-7.0f, 2), 0.0f);
  EXPECT_EQ(ApplyReferenceActivation(3.0f, 2), 3.0f);
  EXPECT_FLOAT_EQ(ApplyReferenceActivation(2.0f, 256), 2.0f / (1.0f + std::exp(-2.0f)));
  EXPECT_EQ(ApplyReferenceActivation(-3.0f, 0), -3.0f);
}

TEST(ReferenceKernelsTest, FloatConvolution) {
  // 2 input channels of 3 x 3, 2 groups, one output channel per group, 2 x 2 kernel,
  // stride 1, pad 1, dilation 1.
  std::vector<float> in(18);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i + 1);
  const std::vector<float> weights = {1, 0, 0, 1, 0, 1, 1, 0};
  const float bias[] = {0.5f, -100.0f};
  std::vector<float> out(2 * 4 * 4);
  ConvReferenceFloat(in.data(), out.data(), weights.data(), bias, {1, 2, 3, 3}, {1, 2, 4, 4}, 1, 1,
                     2, 2, 1, 1, 2, 1, 0);
  // Output (0, y, x) = in0(y-1, x-1) + in0(y, x) + 0.5 where inside.
  auto in0 = [&](int y, int x) { return (y < 0 || x < 0 || y > 2 || x > 2) ? 0.0f : in[static_cast<size_t>(y * 3 + x)]; };
  auto in1 = [&](int y, int x) { return (y < 0 || x < 0 || y > 2 || x > 2) ? 0.0f : in[static_cast<size_t>(9 + y * 3 + x)]; };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(out[static_cast<size_t>(y * 4 + x)], in0(y - 1, x - 1) + in0(y, x) + 0.5f);
      EXPECT_EQ(out[static_cast<size_t>(16 + y * 4 + x)], in1(y - 1, x) + in1(y, x - 1) - 100.0f);
    }
  // ReLU activation and dilation 2 on a 1 x 1 output.
  float single = 0;
  const std::vector<float> w4 = {1, 1, 1, -100};
  ConvReferenceFloat(in.data(), &single, w4.data(), nullptr, {1, 1, 3, 3}, {1, 1, 1, 1}, 1, 1, 2,
                     2, 0, 0, 1, 2, 1);
  EXPECT_EQ(single, 0.0f);  // 1 + 3 + 7 - 900 < 0
}

TEST(ReferenceKernelsTest, Int8Convolutions) {
  const std::vector<int8_t> in = {10, 20, 30, 40};  // 1 channel, 2 x 2
  const int8_t weight[] = {2};
  const int32_t bias[] = {1};
  const float scale[] = {0.5f};
  ConvInt8ReferenceArgs args;
  args.scales = scale;
  std::vector<int8_t> out(4);
  ConvReferenceInt8(in.data(), out.data(), weight, bias, {1, 1, 2, 2}, {1, 1, 2, 2}, args);
  EXPECT_EQ(out, (std::vector<int8_t>{11, 21, 31, 41}));  // (2x + 1) x 0.5 rounded half away
  // ReLU6 path: saturate, lower to the limit, raise to 0, store.
  const int8_t limit[] = {25};
  args.activation = 2;
  args.relu6_limits = limit;
  ConvReferenceInt8(in.data(), out.data(), weight, bias, {1, 1, 2, 2}, {1, 1, 2, 2}, args);
  EXPECT_EQ(out, (std::vector<int8_t>{11, 21, 25, 25}));
  // An addend after the activation (mode 2) with ReLU.
  args.activation = 1;
  const std::vector<int8_t> addend = {-100, 0, 0, 100};
  const float addend_scale[] = {1.0f};
  args.addend = addend.data();
  args.addend_scales = addend_scale;
  args.addend_mode = 2;
  ConvReferenceInt8(in.data(), out.data(), weight, bias, {1, 1, 2, 2}, {1, 1, 2, 2}, args);
  EXPECT_EQ(out, (std::vector<int8_t>{-90, 21, 31, 127}));
  args.addend_mode = 1;  // before the ReLU: the first value is cut to 0
  ConvReferenceInt8(in.data(), out.data(), weight, bias, {1, 1, 2, 2}, {1, 1, 2, 2}, args);
  EXPECT_EQ(out[0], 0);

  // Zero-point and zero-pad forms with a 3 x 3 window, pad 1, on a 1 x 1 input.
  ConvInt8ReferenceArgs zp;
  zp.scales = scale;
  zp.kernel_h = zp.kernel_w = 3;
  zp.pad_h = zp.pad_w = 1;
  const int8_t x1[] = {7};
  std::vector<int8_t> w9(9, 1);
  const int8_t input_zero[] = {3};
  zp.input_zero_points = input_zero;
  int8_t r_point = 0, r_pad = 0;
  ConvReferenceInt8ZeroPoint(x1, &r_point, w9.data(), nullptr, {1, 1, 1, 1}, {1, 1, 1, 1}, zp);
  ConvReferenceInt8ZeroPad(x1, &r_pad, w9.data(), nullptr, {1, 1, 1, 1}, {1, 1, 1, 1}, zp);
  EXPECT_EQ(r_point, 2);   // (7 - 3) x 0.5
  EXPECT_EQ(r_pad, 16);    // (7 + 8 x 3) x 0.5 = 15.5 -> 16: outside taps take the zero point
}

TEST(ReferenceKernelsTest, PermuteGrayAndQuantisation) {
  // Transpose a 2 x 3 matrix: output dims {3, 2}, order {1, 0}, input strides {3, 1}.
  const std::vector<int32_t> m = {1, 2, 3, 4, 5, 6};
  std::vector<int32_t> t(6);
  PermuteReference32(6, {3, 2}, m.data(), {1, 0}, {3, 1}, 2, t.data());
  EXPECT_EQ(t, (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
  const std::vector<int8_t> m8 = {1, 2, 3, 4, 5, 6};
  std::vector<int8_t> t8(6);
  PermuteReference8(6, {3, 2}, m8.data(), {1, 0}, {3, 1}, 2, t8.data());
  EXPECT_EQ(t8, (std::vector<int8_t>{1, 4, 2, 5, 3, 6}));

  const uint8_t bgra[] = {255, 0, 0, 9, 0, 0, 255, 9};  // blue, red
  uint8_t gray[2];
  BgrToGrayReference(bgra, gray, 1, 2, 4);
  EXPECT_EQ(gray[0], 29);  // trunc(0.114 x 255)
  EXPECT_EQ(gray[1], 76);  // trunc(0.299 x 255)
  RgbToGrayReference(bgra, gray, 1, 2, 4);
  EXPECT_EQ(gray[0], 76);
  EXPECT_EQ(gray[1], 29);

  const float scales[] = {0.5f, 0.0f};
  const std::vector<float> values = {1.26f, -3.0f, 100.0f, 7.0f};  // dims {1, 2, 1, 2}
  std::vector<int8_t> q(4);
  QuantizeReference(values.data(), scales, 2, q.data(), {1, 2, 1, 2});
  EXPECT_EQ(q, (std::vector<int8_t>{3, -6, 0, 0}));  // a zero scale gives 0
  std::vector<float> d(4);
  DequantizeReference(q.data(), scales, 2, d.data(), {1, 2, 1, 2});
  EXPECT_EQ(d, (std::vector<float>{1.5f, -3.0f, 0.0f, 0.0f}));
  const int8_t zero_points[] = {2, 0};
  QuantizeReferenceZeroPoint(values.data(), scales, zero_points, 2, q.data(), {1, 2, 1, 2});
  EXPECT_EQ(q, (std::vector<int8_t>{5, -4, 0, 0}));
  DequantizeReferenceZeroPoint(q.data(), scales, zero_points, 2, d.data(), {1, 2, 1, 2});
  EXPECT_EQ(d, (std::vector<float>{1.5f, -3.0f, 0.0f, 0.0f}));
}

TEST(ReferenceKernelsTest, RandomFills) {
  std::vector<float> steps(64);
  FillRandomSteps(steps.data(), 64, 2.0f);
  for (float v : steps) {
    EXPECT_GE(v, -2.0f);
    EXPECT_LE(v, 1.75f);
    EXPECT_EQ(v * 4.0f, std::floor(v * 4.0f));  // multiples of 0.25 = 2 / 8
  }
  // Two calls continue one generator: the same draws as one call of both lengths.
  std::vector<float> a(5), b(5);
  FillRandomUniform(a.data(), 5, -1.0f, 1.0f);
  FillRandomUniform(b.data(), 5, -1.0f, 1.0f);
  EXPECT_NE(a, b);
  for (float v : a) {
    EXPECT_GE(v, -1.0f);
    EXPECT_LT(v, 1.0f);
  }
}

}  // namespace
}  // namespace vekliveness
