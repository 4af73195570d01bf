// The bfloat16 three-channel convolution row against the promised single-precision
// order (so both builds give the same bits), a double reference, truncation at narrowing,
// and the selected (assembly on aarch64) form against the intrinsics form.
#include "engine/arm/conv_c3_bf16_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/engine/arm/conv_reference.h"

namespace vekliveness {
namespace {

// Narrowing keeps only the high 16 bits of the float's bit pattern, so the magnitude is truncated,
// not rounded. For example, 1.005859375f (1 + 3/512) narrows to 1.0, because 3/512 is below the
// 1/128 step that bfloat16 has at 1.
uint16_t ToBf16(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return uint16_t(u >> 16);
}

// Widening is exact: the 16 bits become the high half and the low half is zero.
float FromBf16(uint16_t h) {
  const uint32_t u = uint32_t(h) << 16;
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// One output row of `width` pixels. Each pixel reads a kh x kw window of 4-lane bf16 pixels, 3
// channels and a pad lane, moving `stride` pixels per output. A row is exactly (w - 1) * stride +
// k pixels long; width 3, k 3, stride 2 gives 7 pixels, 28 values.
struct C3Row {
  int64_t width, kw, kh, pixelStep, colStep, rowStep;
  std::vector<uint16_t> src;
  std::vector<float> weights;
  C3Row(int64_t w, int64_t k, int64_t stride) : width(w), kw(k), kh(k) {
    pixelStep = 4 * stride;
    colStep = 4;
    rowStep = ((w - 1) * stride + k) * 4;
    const auto values = conv_ref::Values(size_t(rowStep * k), 40);
    for (float v : values) src.push_back(ToBf16(v));
    // Weights hold 12 floats per tap: 3 input channels times 4 output channels, at (ky * k + kx) *
    // 12 + i * 4 + c.
    weights = conv_ref::Values(size_t(k * k * 12), 41);
  }
  std::vector<uint16_t> Run(decltype(&ConvC3Bfp16Kernel) kernel) const {
    // Two spare pixels past the row are prefilled so that any write beyond width * 4 shows up.
    std::vector<uint16_t> out(size_t((width + 2) * 4), 0xABCD);
    kernel(out.data(), src.data(), weights.data(), width, pixelStep, kw, kh, colStep, rowStep);
    return out;
  }
  // Channel i of tap (ky, kx) for output x, widened exactly as the kernel reads it.
  float In(int64_t x, int64_t ky, int64_t kx, int i) const {
    return FromBf16(src[size_t(x * pixelStep + ky * rowStep + kx * colStep + i)]);
  }
};

TEST(ConvC3Bfp16Kernel, MatchesPromisedOrderOnEveryWidth) {
  // 23 = 14 + 8 + 1; 9 = 8 + 1; 30 = 14 + 14 + 1 + 1.
  for (int64_t width : {1, 3, 8, 9, 14, 15, 23, 30}) {
    for (int64_t k : {1, 3}) {
      const C3Row row(width, k, k == 3 ? 2 : 1);
      const auto out = row.Run(ConvC3Bfp16Kernel);
      EXPECT_EQ(out, row.Run(ConvC3Bfp16KernelIntrinsics)) << width;
      // Pixels inside 14- and 8-wide blocks sum every product in one fused chain. The rest keep
      // one chain per input channel and add them as (p0 + p1) + p2. Width 23 gives 14 + 8 = 22
      // blocked pixels, so only pixel 22 takes the split order.
      const int64_t blocked = width / 14 * 14 + (width % 14) / 8 * 8;
      for (int64_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
          float one = 0.0f, part[3] = {0.0f, 0.0f, 0.0f};
          double ref = 0.0;
          for (int64_t ky = 0; ky < k; ++ky)
            for (int64_t kx = 0; kx < k; ++kx)
              for (int i = 0; i < 3; ++i) {
                const float in = row.In(x, ky, kx, i), w = row.weights[size_t((ky * k + kx) * 12 + i * 4 + c)];
                one = std::fma(in, w, one);
                part[i] = std::fma(in, w, part[i]);
                ref += double(in) * double(w);
              }
          const float sum = x < blocked ? one : (part[0] + part[1]) + part[2];
          const uint16_t got = out[size_t(x * 4 + c)];
          EXPECT_EQ(got, ToBf16(sum)) << "width " << width << " x " << x << " c " << c;
          // On top of the exact bits, the result must lie within 1e-2 relative of the double sum,
          // a bound that covers bf16 truncation.
          EXPECT_NEAR(FromBf16(got), ref, 1e-2 * (1.0 + std::fabs(ref)));
        }
      for (size_t i = size_t(width * 4); i < out.size(); ++i) EXPECT_EQ(out[i], 0xABCD);
    }
  }
}

TEST(ConvC3Bfp16Kernel, NoKernelRowsOrColumnsGiveTheEmptySum) {
  // A kernel size of 0 (or below) sums nothing: every pixel is +0, nothing past the row.
  const struct {
    int64_t kw, kh;
  } sizes[] = {{0, 3}, {3, 0}, {0, 0}, {-1, 3}, {3, -2}};
  for (const auto& size : sizes) {
    for (int64_t width : {1, 8, 9, 14, 23}) {
      // The row buffers are built for a 3x3 window; only the kw and kh passed to the kernel
      // change.
      const C3Row row(width, 3, 1);
      for (auto kernel : {ConvC3Bfp16Kernel, ConvC3Bfp16KernelIntrinsics}) {
        std::vector<uint16_t> out(size_t((width + 2) * 4), 0xABCD);
        kernel(out.data(), row.src.data(), row.weights.data(), width, row.pixelStep, size.kw, size.kh,
               row.colStep, row.rowStep);
        for (size_t i = 0; i < out.size(); ++i)
          ASSERT_EQ(out[i], i < size_t(width * 4) ? 0 : 0xABCD)
              << "kw " << size.kw << " kh " << size.kh << " width " << width << " at " << i;
      }
    }
  }
}

TEST(ConvC3Bfp16Kernel, NarrowingTruncates) {
  // One tap, input (1, 0, 0): output channel c is weight c itself, in float, then narrowed.
  const uint16_t src[4] = {ToBf16(1.0f), 0, 0, 0};
  // Weights 4 to 11 stay zero. With input channels 1 and 2 at 0, output c is exactly weight c.
  const float weights[12] = {1.005859375f, -1.005859375f, 1.9999999f, 0.0f};
  uint16_t out[4];
  // Width 1, pixelStep 4, a 1x1 kernel, colStep 4 and rowStep 4: one tap of one pixel.
  ConvC3Bfp16Kernel(out, src, weights, 1, 4, 1, 1, 4, 4);
  EXPECT_EQ(FromBf16(out[0]), 1.0f);
  EXPECT_EQ(FromBf16(out[1]), -1.0f);
  EXPECT_EQ(FromBf16(out[2]), 1.9921875f);
  // A zero weight gives the +0 pattern.
  EXPECT_EQ(out[3], 0);
}

}  // namespace
}  // namespace vekliveness
