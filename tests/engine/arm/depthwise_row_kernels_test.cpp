// Depthwise row kernels against plain references on widths around the sliding window,
// the int8 requantisation edges, and the selected (assembly on aarch64) forms against
// the intrinsics forms.
#include "engine/arm/depthwise_row_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/engine/arm/conv_reference.h"

namespace vekliveness {
namespace {

using RowKernel = void (*)(float*, const float* const*, const float*, int64_t);

// Runs a K x K row kernel over fresh rows; returns the output with 4 sentinel pixels after it.
std::vector<float> RunRow(RowKernel kernel, int K, int64_t width) {
  // Each of the K rows holds width + K - 1 pixels of 4 lanes, seeded 20 + ky. Widths below 0 clamp
  // to 0 so the buffers stay valid.
  std::vector<std::vector<float>> rows(static_cast<size_t>(K));
  std::vector<const float*> pointers;
  for (int ky = 0; ky < K; ++ky) {
    rows[size_t(ky)] = conv_ref::Values(size_t((std::max<int64_t>(width, 0) + K - 1) * 4), uint32_t(20 + ky));
    pointers.push_back(rows[size_t(ky)].data());
  }
  // Per-lane weights at (ky * K + kx) * 4 + lane, seeded 30.
  const auto weights = conv_ref::Values(size_t(K * K * 4), 30);
  // Four extra pixels of -9 follow the output, to catch stray writes.
  std::vector<float> out(size_t((std::max<int64_t>(width, 0) + 4) * 4), -9.0f);
  kernel(out.data(), pointers.data(), weights.data(), width);
  return out;
}

// The promised single-precision order: kx outer, ky inner, the first product rounded alone.
float RowExpect(int K, int64_t width, int64_t x, int lane, double* reference) {
  float acc = 0.0f;
  double ref = 0.0;
  // The rows and weights are rebuilt from the same seeds, so the expectation sees the same inputs
  // as RunRow.
  const auto weights = conv_ref::Values(size_t(K * K * 4), 30);
  for (int kx = 0; kx < K; ++kx)
    for (int ky = 0; ky < K; ++ky) {
      const auto row = conv_ref::Values(size_t((width + K - 1) * 4), uint32_t(20 + ky));
      const float in = row[size_t((x + kx) * 4 + lane)], w = weights[size_t((ky * K + kx) * 4 + lane)];
      // Fused multiply-adds are not associative, so the kx-outer, ky-inner order is part of what
      // is checked.
      acc = (kx == 0 && ky == 0) ? in * w : std::fma(in, w, acc);
      ref += double(in) * double(w);
    }
  *reference = ref;
  return acc;
}

TEST(DepthwiseRowKernels, FloatRowsMatchReferenceOnEveryWidth) {
  const struct {
    int K;
    RowKernel selected, intrinsics;
  } kernels[] = {{3, DepthwiseRow3x3Kernel, DepthwiseRow3x3KernelIntrinsics},
                 {5, DepthwiseRow5x5Kernel, DepthwiseRow5x5KernelIntrinsics}};
  for (const auto& k : kernels) {
    for (int64_t width : {1, 2, 3, 4, 5, 7, 14, 17}) {
      const auto out = RunRow(k.selected, k.K, width);
      const auto intrinsics = RunRow(k.intrinsics, k.K, width);
      // The selected form and the intrinsics form must agree bit for bit.
      EXPECT_EQ(0, std::memcmp(out.data(), intrinsics.data(), out.size() * 4)) << k.K << " " << width;
      for (int64_t x = 0; x < width; ++x)
        for (int lane = 0; lane < 4; ++lane) {
          double ref = 0.0;
          const float expect = RowExpect(k.K, width, x, lane, &ref);
          EXPECT_EQ(out[size_t(x * 4 + lane)], expect) << k.K << " w " << width << " x " << x;
          // The fused chain must also stay within 1e-4 absolute of the double sum.
          EXPECT_NEAR(out[size_t(x * 4 + lane)], ref, 1e-4);
        }
      for (size_t i = size_t(width * 4); i < out.size(); ++i) EXPECT_EQ(out[i], -9.0f);
    }
  }
}

// Widths 0 and below, including those whose low bits look like a whole group of 4
// pixels once the sign is lost (-4, -5, the most negative).
const int64_t kNonPositiveWidths[] = {0, -1, -3, -4, -5, -8, INT64_MIN};

TEST(DepthwiseRowKernels, WidthZeroOrBelowWritesNothing) {
  const struct {
    int K;
    RowKernel kernel;
  } kernels[] = {{3, DepthwiseRow3x3Kernel}, {3, DepthwiseRow3x3KernelIntrinsics},
                 {5, DepthwiseRow5x5Kernel}, {5, DepthwiseRow5x5KernelIntrinsics}};
  for (const auto& k : kernels) {
    for (int64_t width : kNonPositiveWidths) {
      // RunRow sizes the buffers for width 0, which leaves only the 4 sentinel pixels.
      const auto out = RunRow(k.kernel, k.K, width);
      for (float v : out) ASSERT_EQ(v, -9.0f) << k.K << "x" << k.K << " width " << width;
    }
  }
}

// int8 fixture: 3 rows of `width + 2` pixels of pixelStep bytes, 8 channels used.
struct Int8Row {
  // Each pixel is 12 bytes: 8 channels used and 4 spare.
  static constexpr int64_t kPixelStep = 12;
  int64_t width;
  std::vector<int8_t> src, weights, dst;
  std::vector<int32_t> bias = std::vector<int32_t>(8, 0);
  std::vector<float> scale = std::vector<float>(8, 1.0f);
  explicit Int8Row(int64_t w) : width(w) {
    src.assign(size_t(3 * (w + 2) * kPixelStep), 0);
    weights.assign(size_t(9 * kPixelStep), 0);
    // The output holds one pixel more than the width, all set to 77, so writes past the row or
    // into spare bytes are visible.
    dst.assign(size_t((w + 1) * kPixelStep), 77);
  }
  // Bytes from one input row to the next: width + 2 pixels, enough for a 3-wide window.
  int64_t RowStride() const { return (width + 2) * kPixelStep; }
  void Run(decltype(&DepthwiseRow3x3Int8Kernel) kernel) {
    kernel(dst.data(), src.data(), weights.data(), bias.data(), scale.data(), RowStride(), kPixelStep,
           width);
  }
};

TEST(DepthwiseRowKernels, Int8WidthZeroOrBelowWritesNothing) {
  // Input and weights for a row of 8 pixels; the output row is all sentinel.
  Int8Row r(8);
  for (size_t i = 0; i < r.src.size(); ++i) r.src[i] = int8_t(i % 7);
  for (size_t i = 0; i < r.weights.size(); ++i) r.weights[i] = 1;
  for (auto kernel : {DepthwiseRow3x3Int8Kernel, DepthwiseRow3x3Int8KernelIntrinsics}) {
    for (int64_t width : kNonPositiveWidths) {
      // Refilled before each call so each width is judged on its own.
      std::fill(r.dst.begin(), r.dst.end(), int8_t(77));
      kernel(r.dst.data(), r.src.data(), r.weights.data(), r.bias.data(), r.scale.data(), r.RowStride(),
             Int8Row::kPixelStep, width);
      for (size_t i = 0; i < r.dst.size(); ++i) ASSERT_EQ(r.dst[i], 77) << "width " << width << " byte " << i;
    }
  }
}

TEST(DepthwiseRowKernels, Int8SaturatesAndRoundsTiesAway) {
  // Only the bias reaches each channel: 300, -300, 5, -5, 1, -1, 0 and 7 scaled by 0.5.
  Int8Row r(4);
  const int32_t bias[8] = {300, -300, 5, -5, 3, -3, 0, 7};
  const float scale[8] = {1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f};
  std::copy(bias, bias + 8, r.bias.begin());
  std::copy(scale, scale + 8, r.scale.begin());
  r.Run(DepthwiseRow3x3Int8Kernel);
  // 300 saturates to 127 and -300 to -128. 5 * 0.5 = 2.5 rounds to 3, -2.5 to -3, 3 * 0.5 = 1.5 to
  // 2, -1.5 to -2, and 7 * 0.5 = 3.5 to 4: ties go away from zero.
  const int8_t expect[8] = {127, -128, 3, -3, 2, -2, 0, 4};
  for (int64_t x = 0; x < 4; ++x)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(r.dst[size_t(x * Int8Row::kPixelStep + c)], expect[c]) << x << " " << c;
}

TEST(DepthwiseRowKernels, Int8MatchesExactReferenceAndLeavesTheTail) {
  for (int64_t width : {4, 6, 8, 11}) {
    Int8Row r(width);
    // Deterministic values spread over the whole int8 range.
    for (size_t i = 0; i < r.src.size(); ++i) r.src[i] = int8_t(int((i * 37 + 11) % 256) - 128);
    for (size_t i = 0; i < r.weights.size(); ++i) r.weights[i] = int8_t(int((i * 53 + 5) % 256) - 128);
    for (int c = 0; c < 8; ++c) {
      // Biases run from -4000 to 3000 and scales from 0.0007 to 0.0056, so some channels saturate
      // and some stay inside the range.
      r.bias[size_t(c)] = (c - 4) * 1000;
      r.scale[size_t(c)] = 0.0007f * float(c + 1);
    }
    // A copy, so both forms start from the same bytes.
    Int8Row intrinsics = r;
    r.Run(DepthwiseRow3x3Int8Kernel);
    intrinsics.Run(DepthwiseRow3x3Int8KernelIntrinsics);
    EXPECT_EQ(r.dst, intrinsics.dst) << width;
    // Only whole groups of 4 pixels are written. Width 11 gives 8: pixels 8 to 10 and the extra
    // pixel keep 77.
    const int64_t done = width / 4 * 4;
    for (int64_t x = 0; x < width + 1; ++x)
      for (int c = 0; c < 8; ++c) {
        int8_t expect = 77;
        if (x < done) {
          // An exact int32 sum of the bias and 9 products, scaled in float, rounded with ties away
          // from zero by std::round, then clamped to [-128, 127].
          int32_t acc = r.bias[size_t(c)];
          for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx)
              acc += int32_t(r.src[size_t(ky * r.RowStride() + (x + kx) * Int8Row::kPixelStep + c)]) *
                     int32_t(r.weights[size_t((ky * 3 + kx) * Int8Row::kPixelStep + c)]);
          const float scaled = float(acc) * r.scale[size_t(c)];
          expect = int8_t(std::min(127.0f, std::max(-128.0f, std::round(scaled))));
        }
        EXPECT_EQ(r.dst[size_t(x * Int8Row::kPixelStep + c)], expect) << width << " " << x << " " << c;
      }
  }
}

}  // namespace
}  // namespace vekliveness
