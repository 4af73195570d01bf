// Plain references of the convolution tests: planar <-> NC4HW4 vectors and a direct
// convolution accumulated in double.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/arm/conv_shape.h"

namespace vekliveness {
namespace conv_ref {

struct Conv {
  int64_t batch = 1, ic = 0, ih = 0, iw = 0, oc = 0, kh = 1, kw = 1;
  int64_t strideH = 1, strideW = 1, dilH = 1, dilW = 1;
  int64_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
  int64_t group = 1;
  int64_t oh() const { return (ih + padTop + padBottom - dilH * (kh - 1) - 1) / strideH + 1; }
  int64_t ow() const { return (iw + padLeft + padRight - dilW * (kw - 1) - 1) / strideW + 1; }
};

// The run shape of a reference convolution (begin pads only; the end pads are in oh, ow).
inline ConvShape ShapeOf(const Conv& c) {
  ConvShape shape;
  shape.batch = c.batch;
  shape.ic = c.ic;
  shape.ih = c.ih;
  shape.iw = c.iw;
  shape.oc = c.oc;
  shape.oh = c.oh();
  shape.ow = c.ow();
  shape.padTop = c.padTop;
  shape.padLeft = c.padLeft;
  shape.strideH = c.strideH;
  shape.strideW = c.strideW;
  return shape;
}

// Deterministic values in [-4, 4] with a few bits of fraction.
inline std::vector<float> Values(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t h = (uint32_t(i) + seed * 7919u) * 2654435761u;
    h ^= h >> 15;
    v[i] = float(int(h % 2001) - 1000) / 250.0f;
  }
  return v;
}

// N x C x hw planar -> NC4HW4 (pad lanes 0) and back.
inline std::vector<float> ToBlocks(const std::vector<float>& planar, int64_t n, int64_t c, int64_t hw) {
  const int64_t c4 = (c + 3) / 4;
  std::vector<float> out(size_t(n * c4 * 4 * hw), 0.0f);
  for (int64_t b = 0; b < n; ++b)
    for (int64_t ch = 0; ch < c; ++ch)
      for (int64_t p = 0; p < hw; ++p)
        out[size_t(((b * c4 + ch / 4) * hw + p) * 4 + ch % 4)] = planar[size_t((b * c + ch) * hw + p)];
  return out;
}

inline std::vector<float> FromBlocks(const float* blocks, int64_t n, int64_t c, int64_t hw) {
  const int64_t c4 = (c + 3) / 4;
  std::vector<float> out(size_t(n * c * hw));
  for (int64_t b = 0; b < n; ++b)
    for (int64_t ch = 0; ch < c; ++ch)
      for (int64_t p = 0; p < hw; ++p)
        out[size_t((b * c + ch) * hw + p)] = blocks[((b * c4 + ch / 4) * hw + p) * 4 + ch % 4];
  return out;
}

// Direct convolution of planar input with an OIHW filter, in double; bias may be empty.
inline std::vector<double> Direct(const Conv& s, const std::vector<float>& in,
                                  const std::vector<float>& filter, const std::vector<float>& bias) {
  const int64_t oh = s.oh(), ow = s.ow(), gic = s.ic / s.group, goc = s.oc / s.group;
  std::vector<double> out(size_t(s.batch * s.oc * oh * ow));
  for (int64_t n = 0; n < s.batch; ++n)
    for (int64_t o = 0; o < s.oc; ++o)
      for (int64_t y = 0; y < oh; ++y)
        for (int64_t x = 0; x < ow; ++x) {
          double acc = bias.empty() ? 0.0 : bias[size_t(o)];
          const int64_t g = o / goc;
          for (int64_t i = 0; i < gic; ++i)
            for (int64_t ky = 0; ky < s.kh; ++ky)
              for (int64_t kx = 0; kx < s.kw; ++kx) {
                const int64_t sy = y * s.strideH - s.padTop + ky * s.dilH;
                const int64_t sx = x * s.strideW - s.padLeft + kx * s.dilW;
                if (sy < 0 || sy >= s.ih || sx < 0 || sx >= s.iw) continue;
                acc += double(in[size_t(((n * s.ic + g * gic + i) * s.ih + sy) * s.iw + sx)]) *
                       double(filter[size_t(((o * gic + i) * s.kh + ky) * s.kw + kx)]);
              }
          out[size_t(((n * s.oc + o) * oh + y) * ow + x)] = acc;
        }
  return out;
}

// Rounding allowance of a single-precision sum of the convolution's products.
inline double Tolerance(const Conv& s) {
  const double terms = double(s.ic / s.group * s.kh * s.kw);
  return 1e-6 * std::fmax(10.0, terms);
}

// Largest |got - ref| relative to 1 + |ref|.
inline double WorstError(const std::vector<float>& got, const std::vector<double>& ref) {
  double worst = 0.0;
  for (size_t i = 0; i < ref.size(); ++i)
    worst = std::fmax(worst, std::fabs(double(got[i]) - ref[i]) / (1.0 + std::fabs(ref[i])));
  return worst;
}

}  // namespace conv_ref
}  // namespace vekliveness
