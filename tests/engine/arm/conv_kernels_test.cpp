// The convolution kernels, each form (intrinsics, and on AArch64 the assembly twin)
// bit for bit against a plain C definition with the same fused multiply-adds, on
// widths that hit every block and tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/arm/conv_c3_kernel.h"
#include "engine/arm/conv_common_kernel.h"

namespace vekliveness {
namespace {

using CommonKernel = void (*)(float*, const float*, const float*, int64_t, int64_t, int64_t, int64_t, int64_t,
                              int64_t, int64_t, int64_t);
using C3Kernel = void (*)(float*, const float*, const float*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t);

template <typename K>
struct Form {
  const char* name;
  K kernel;
};

const Form<CommonKernel> kCommonForms[] = {
    {"intrinsics", ConvCommonKernelNeon},
    {"entry", ConvCommonKernel},
#if defined(__aarch64__)
    {"assembly", ConvCommonKernelAsm},
#endif
};

const Form<C3Kernel> kC3Forms[] = {
    {"intrinsics", ConvC3KernelNeon},
    {"entry", ConvC3Kernel},
#if defined(__aarch64__)
    {"assembly", ConvC3KernelAsm},
#endif
};

// The number of pixels the blocks cover; the rest run one at a time.
int64_t BlockedPixels(int64_t width, bool has_four_block) {
  int64_t rest = width % 14;
  if (rest >= 8) rest -= 8;
  if (has_four_block && rest >= 4) rest -= 4;
  return width - rest;
}

// Plain definition of ConvCommonKernel: blocked pixels sum every product in one
// fused chain; single pixels sum lanes 0, 2 and 1, 3 apart and add the two.
void ConvCommonPlain(float* dst, const float* src, const float* weight, int64_t width, int64_t src_w_step,
                     int64_t depth, int64_t depth_step, int64_t fw, int64_t fh, int64_t dx, int64_t dy) {
  const int64_t blocked = BlockedPixels(width, true);
  for (int64_t x = 0; x < width; ++x) {
    for (int o = 0; o < 4; ++o) {
      float sum[2] = {0.f, 0.f};
      for (int64_t z = 0; z < depth; ++z) {
        for (int64_t ky = 0; ky < fh; ++ky) {
          for (int64_t kx = 0; kx < fw; ++kx) {
            for (int i = 0; i < 4; ++i) {
              const float a = src[x * src_w_step + z * depth_step + ky * dy + kx * dx + i];
              const float w = weight[((z * fh + ky) * fw + kx) * 16 + 4 * i + o];
              float& s = sum[x < blocked ? 0 : i % 2];
              s = std::fma(w, a, s);
            }
          }
        }
      }
      dst[4 * x + o] = x < blocked ? sum[0] : sum[0] + sum[1];
    }
  }
}

// Plain definition of ConvC3Kernel: blocked pixels in one fused chain, single
// pixels one chain per input channel added as (s0 + s1) + s2.
void ConvC3Plain(float* dst, const float* src, const float* weight, int64_t width, int64_t src_w_step, int64_t fw,
                 int64_t fh, int64_t dx, int64_t dy) {
  const int64_t blocked = BlockedPixels(width, false);
  for (int64_t x = 0; x < width; ++x) {
    for (int o = 0; o < 4; ++o) {
      float sum[3] = {0.f, 0.f, 0.f};
      for (int64_t ky = 0; ky < fh; ++ky) {
        for (int64_t kx = 0; kx < fw; ++kx) {
          for (int i = 0; i < 3; ++i) {
            const float a = src[x * src_w_step + ky * dy + kx * dx + i];
            float& s = sum[x < blocked ? 0 : i];
            s = std::fma(weight[(ky * fw + kx) * 12 + 4 * i + o], a, s);
          }
        }
      }
      dst[4 * x + o] = x < blocked ? sum[0] : (sum[0] + sum[1]) + sum[2];
    }
  }
}

std::vector<float> Pattern(size_t n, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(0.731f * static_cast<float>(i) + 0.3f) * scale;
  return v;
}

constexpr float kSentinel = -12345.f;

struct Shape {
  int64_t depth, fw, fh, sx, dx;
};

// Widths around the 14, 8 and 4 blocks and their sums, and a prime.
const int64_t kWidths[] = {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14, 15, 17, 18, 21, 22, 25, 26, 27, 28, 29, 37};

TEST(ConvCommonKernel, EveryFormMatchesThePlainDefinition) {
  const Shape shapes[] = {{1, 1, 1, 1, 1}, {2, 3, 3, 1, 1}, {3, 3, 2, 2, 1}, {1, 2, 3, 1, 2}, {2, 5, 1, 3, 2},
                          {2, 3, 0, 1, 1} /* no kernel rows: every sum 0 */};
  for (const Shape& sh : shapes) {
    for (int64_t width : kWidths) {
      // The window: rows of `w` pixels, fh rows a channel block, depth blocks.
      const int64_t w = (width - 1) * sh.sx + 1 + sh.dx * (sh.fw - 1);
      const int64_t depth_step = 4 * w * sh.fh;
      const auto src = Pattern(static_cast<size_t>(depth_step * sh.depth), 2.f);
      const auto weight = Pattern(static_cast<size_t>(sh.depth * sh.fh * sh.fw * 16), 0.5f);
      std::vector<float> want(static_cast<size_t>(width * 4 + 4), kSentinel);
      ConvCommonPlain(want.data(), src.data(), weight.data(), width, 4 * sh.sx, sh.depth, depth_step, sh.fw, sh.fh,
                      4 * sh.dx, 4 * w);
      for (const auto& form : kCommonForms) {
        SCOPED_TRACE(testing::Message() << form.name << " width " << width << " depth " << sh.depth << " k"
                                        << sh.fh << "x" << sh.fw << " stride " << sh.sx << " dilation " << sh.dx);
        std::vector<float> got(want.size(), kSentinel);
        form.kernel(got.data(), src.data(), weight.data(), width, 4 * sh.sx, sh.depth, depth_step, sh.fw, sh.fh,
                    4 * sh.dx, 4 * w);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * 4));
      }
    }
  }
}

TEST(ConvC3Kernel, EveryFormMatchesThePlainDefinition) {
  const Shape shapes[] = {{1, 1, 1, 1, 1}, {1, 3, 3, 1, 1}, {1, 3, 2, 2, 1}, {1, 3, 3, 1, 2}, {1, 7, 1, 2, 1},
                          {1, 0, 3, 1, 1} /* no kernel columns: every sum 0 */};
  for (const Shape& sh : shapes) {
    for (int64_t width : kWidths) {
      const int64_t w = (width - 1) * sh.sx + 1 + sh.dx * (sh.fw - 1);
      auto src = Pattern(static_cast<size_t>(4 * w * sh.fh), 2.f);
      // Lane 3 is padding: a NaN there must not reach any sum.
      for (size_t p = 3; p < src.size(); p += 4) src[p] = std::nanf("");
      const auto weight = Pattern(static_cast<size_t>(sh.fh * sh.fw * 12), 0.5f);
      std::vector<float> want(static_cast<size_t>(width * 4 + 4), kSentinel);
      ConvC3Plain(want.data(), src.data(), weight.data(), width, 4 * sh.sx, sh.fw, sh.fh, 4 * sh.dx, 4 * w);
      for (const auto& form : kC3Forms) {
        SCOPED_TRACE(testing::Message() << form.name << " width " << width << " k" << sh.fh << "x" << sh.fw
                                        << " stride " << sh.sx << " dilation " << sh.dx);
        std::vector<float> got(want.size(), kSentinel);
        form.kernel(got.data(), src.data(), weight.data(), width, 4 * sh.sx, sh.fw, sh.fh, 4 * sh.dx, 4 * w);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * 4));
      }
    }
  }
}

}  // namespace
}  // namespace vekliveness
