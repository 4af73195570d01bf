// The transposed-convolution scatter against a double reference (overlapping windows
// included) and the selected (assembly on aarch64) form against the intrinsics form.
#include "engine/arm/deconv_scatter_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/engine/arm/conv_reference.h"
#include "tests/engine/arm/output_digest.h"

namespace vekliveness {
namespace {

struct Scatter {
  int64_t width, ic4, k, stride;
  int64_t srcBlockStride, dstRowStep, dstWidth;
  std::vector<float> src, weights, start;
  Scatter(int64_t w, int64_t blocks, int64_t kernel, int64_t s)
      : width(w), ic4(blocks), k(kernel), stride(s) {
    srcBlockStride = w * 4 + 4;  // blocks apart by more than a row
    dstWidth = (w - 1) * s + kernel;
    dstRowStep = dstWidth * 4;
    src = conv_ref::Values(size_t(blocks * srcBlockStride), 50);
    weights = conv_ref::Values(size_t(kernel * kernel * blocks * 16), 51);
    start = conv_ref::Values(size_t(kernel * dstRowStep), 52);  // the caller's bias or zeros
  }
  std::vector<float> Run(decltype(&DeconvScatterKernel) kernel) const {
    std::vector<float> dst = start;
    kernel(dst.data(), src.data(), weights.data(), width, stride * 4, ic4, srcBlockStride, k, k, 4,
           dstRowStep);
    return dst;
  }
  std::vector<double> Reference() const {
    std::vector<double> dst(start.begin(), start.end());
    for (int64_t x = 0; x < width; ++x)
      for (int64_t ky = 0; ky < k; ++ky)
        for (int64_t kx = 0; kx < k; ++kx)
          for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int64_t b = 0; b < ic4; ++b)
              for (int i = 0; i < 4; ++i)
                sum += double(src[size_t(b * srcBlockStride + x * 4 + i)]) *
                       double(weights[size_t(((ky * k + kx) * ic4 + b) * 16 + i * 4 + c)]);
            dst[size_t(ky * dstRowStep + (x * stride + kx) * 4 + c)] += sum;
          }
    return dst;
  }
};

TEST(DeconvScatterKernel, MatchesReferenceOnEveryWidth) {
  // Stride 2 with a 3x3 kernel: neighbouring windows share a column.
  for (int64_t width : {1, 3, 4, 5, 14, 15, 19, 33}) {
    for (int64_t ic4 : {1, 3}) {
      const Scatter s(width, ic4, 3, 2);
      const auto out = s.Run(DeconvScatterKernel);
      EXPECT_EQ(0, std::memcmp(out.data(), s.Run(DeconvScatterKernelIntrinsics).data(), out.size() * 4))
          << width;
      const auto ref = s.Reference();
      for (size_t i = 0; i < ref.size(); ++i)
        EXPECT_NEAR(out[i], ref[i], 1e-4 * (1.0 + std::fabs(ref[i]))) << "width " << width << " at " << i;
    }
  }
}

TEST(DeconvScatterKernel, NoTapsOrNoBlocksAddNothing) {
  // A kernel size of 0 (or below) scatters nothing; no input blocks add an empty sum (0)
  // at every tap. Either way the destination keeps its values.
  const struct {
    int64_t kw, kh, ic4;
  } sizes[] = {{0, 3, 2}, {3, 0, 2}, {-1, 3, 2}, {3, 3, 0}, {3, 3, -1}};
  for (const auto& size : sizes) {
    for (int64_t width : {1, 4, 5, 14, 19}) {
      const Scatter s(width, 2, 3, 2);
      for (auto kernel : {DeconvScatterKernel, DeconvScatterKernelIntrinsics}) {
        std::vector<float> dst = s.start;
        kernel(dst.data(), s.src.data(), s.weights.data(), width, s.stride * 4, size.ic4, s.srcBlockStride,
               size.kw, size.kh, 4, s.dstRowStep);
        ASSERT_EQ(dst, s.start) << "kw " << size.kw << " kh " << size.kh << " ic4 " << size.ic4 << " width "
                                << width;
      }
    }
  }
}

TEST(DeconvScatterKernel, SameBitsOnEveryBuild) {
  const auto out = Scatter(19, 2, 3, 2).Run(DeconvScatterKernel);
  EXPECT_EQ(testing_util::Digest(out.data(), out.size() * 4), 10578943234010583985ull);
}

}  // namespace
}  // namespace vekliveness
