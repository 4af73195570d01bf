// Helpers of the convolution tests: a layer described once (shape, stride, pads,
// dilation, group, activation), its param, resource and blobs, and a plain
// double-accumulation reference of the whole layer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/arm/arm_layer_acc.h"
#include "engine/model/layer_param.h"
#include "tests/engine/arm/arm_acc_util.h"

namespace vekliveness {
namespace testing_util {

struct ConvCase {
  const char* what;  // what the row covers
  int n, ic, oc, ih, iw, kh, kw;
  int sy = 1, sx = 1, pad_t = 0, pad_l = 0, pad_b = 0, pad_r = 0;
  int dy = 1, dx = 1, group = 1, activation = 0;
  bool bias = true;
  bool high_precision = false;  // context precision 1: the accurate sigmoid

  int oh() const { return (ih + pad_t + pad_b - ((kh - 1) * dy + 1)) / sy + 1; }
  int ow() const { return (iw + pad_l + pad_r - ((kw - 1) * dx + 1)) / sx + 1; }
};

inline std::ostream& operator<<(std::ostream& os, const ConvCase& s) {
  return os << s.what << ": n" << s.n << " " << s.ic << "->" << s.oc << " " << s.ih << "x" << s.iw
            << " k" << s.kh << "x" << s.kw << " s" << s.sy << "," << s.sx << " pad" << s.pad_t << ","
            << s.pad_l << "," << s.pad_b << "," << s.pad_r << " d" << s.dy << "," << s.dx << " g"
            << s.group << " act" << s.activation;
}

// The param as the convolution's shape rule leaves it (pads written, width first).
inline std::shared_ptr<ConvLayerParam> ParamOf(const ConvCase& s) {
  auto p = std::make_shared<ConvLayerParam>();
  p->input_channels = s.ic;
  p->output_channels = s.oc;
  p->kernel = {s.kw, s.kh};
  p->stride = {s.sx, s.sy};
  p->dilation = {s.dx, s.dy};
  p->pads = {s.pad_l, s.pad_r, s.pad_t, s.pad_b};
  p->group = s.group;
  p->has_bias = s.bias ? 1 : 0;
  p->activation = s.activation;
  return p;
}

inline RawBuffer FloatBuffer(const std::vector<float>& v, const std::vector<int>& dims) {
  RawBuffer b(static_cast<int>(v.size() * 4), reinterpret_cast<const char*>(v.data()), dims);
  b.RelabelType(DATA_TYPE_FLOAT);
  return b;
}

struct ConvData {
  std::vector<float> input, filter, bias;
};

inline ConvData DataOf(const ConvCase& s) {
  ConvData d;
  d.input = Values(int64_t(s.n) * s.ic * s.ih * s.iw, -1.5f, 0.031f);
  d.filter = Values(int64_t(s.oc) * (s.ic / s.group) * s.kh * s.kw, -0.7f, 0.0173f);
  if (s.bias) d.bias = Values(s.oc, -0.4f, 0.11f);
  return d;
}

inline std::shared_ptr<ConvLayerResource> ResourceOf(const ConvCase& s, const ConvData& d) {
  auto r = std::make_shared<ConvLayerResource>();
  r->filter = FloatBuffer(d.filter, {s.oc, s.ic / s.group, s.kh, s.kw});
  if (s.bias) r->bias = FloatBuffer(d.bias, {s.oc});
  return r;
}

// Double-precision sums of the products; the activation applied in double.
inline std::vector<double> ConvReference(const ConvCase& s, const ConvData& d, std::vector<double>* magnitude) {
  const int oh = s.oh(), ow = s.ow(), gic = s.ic / s.group, goc = s.oc / s.group;
  std::vector<double> out(static_cast<size_t>(s.n) * s.oc * oh * ow);
  magnitude->assign(out.size(), 0.0);
  for (int n = 0; n < s.n; ++n) {
    for (int o = 0; o < s.oc; ++o) {
      const int g = o / goc;
      for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
          double sum = s.bias ? d.bias[static_cast<size_t>(o)] : 0.0, mag = std::fabs(sum);
          for (int i = 0; i < gic; ++i) {
            for (int ky = 0; ky < s.kh; ++ky) {
              for (int kx = 0; kx < s.kw; ++kx) {
                const int iy = y * s.sy - s.pad_t + ky * s.dy, ix = x * s.sx - s.pad_l + kx * s.dx;
                if (iy < 0 || iy >= s.ih || ix < 0 || ix >= s.iw) continue;
                const double a = d.input[static_cast<size_t>(((n * s.ic + g * gic + i) * s.ih + iy) * s.iw + ix)];
                const double w = d.filter[static_cast<size_t>(((o * gic + i) * s.kh + ky) * s.kw + kx)];
                sum += a * w;
                mag += std::fabs(a * w);
              }
            }
          }
          double v = sum;
          if (s.activation == 1) v = std::max(v, 0.0);
          if (s.activation == 2) v = std::min(std::max(v, 0.0), 6.0);
          if (s.activation == 256) {
            // The fast form approximates exp(-v) by (1 - v / 256)^256.
            const double e = s.high_precision ? std::exp(-v) : (v >= 256 ? 0.0 : std::pow(1.0 - v / 256, 256));
            v = v / (1.0 + e);
          }
          const size_t at = static_cast<size_t>(((n * s.oc + o) * oh + y) * ow + x);
          out[at] = v;
          (*magnitude)[at] = mag;
        }
      }
    }
  }
  return out;
}

// Blobs, param and resource of one layer, run through one accelerator.
struct ConvRun {
  ConvCase geometry;
  ConvData data;
  std::shared_ptr<ConvLayerParam> param;
  std::shared_ptr<ConvLayerResource> resource;
  std::unique_ptr<Blob> in, out;
  AccRun run;

  explicit ConvRun(const ConvCase& s) : geometry(s), data(DataOf(s)), param(ParamOf(s)), resource(ResourceOf(s, data)) {
    in = MakeBlob("in", {s.n, s.ic, s.ih, s.iw});
    out = MakeBlob("out", {s.n, s.oc, s.oh(), s.ow()});
    // Spare lanes of the input hold garbage: no implementation may read them into a sum.
    Fill(in.get(), data.input, 1e6f);
    run.inputs = {in.get()};
    run.outputs = {out.get()};
    if (s.high_precision) run.context.AdoptPrecision(PRECISION_HIGH);
  }

  Status Init(ArmLayerAcc* acc) { return acc->Init(&run.context, param.get(), resource.get(), run.inputs, run.outputs); }
  Status Run(ArmLayerAcc* acc) { return run.Run(acc, param.get(), resource.get()); }
};

// Every output value within a few single-precision roundings of the sum of the
// magnitudes of its terms. A Winograd output tile (tile x tile pixels from the origin)
// shares its transforms' rounding: there the largest magnitude of the tile bounds it.
inline void ExpectMatchesReference(ConvRun& r, int tile = 1) {
  std::vector<double> magnitude;
  const auto want = ConvReference(r.geometry, r.data, &magnitude);
  const auto got = Read(r.out.get());
  ASSERT_EQ(got.size(), want.size());
  if (tile > 1) {
    const int oh = r.geometry.oh(), ow = r.geometry.ow();
    std::vector<double> tiled(magnitude.size(), 0.0);
    for (size_t plane = 0; plane < magnitude.size() / size_t(oh * ow); ++plane) {
      const double* m = magnitude.data() + plane * size_t(oh * ow);
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
          double& t = tiled[plane * size_t(oh * ow) + size_t(y / tile * tile * ow + x / tile * tile)];
          t = std::max(t, m[y * ow + x]);
        }
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
          magnitude[plane * size_t(oh * ow) + size_t(y * ow + x)] =
              tiled[plane * size_t(oh * ow) + size_t(y / tile * tile * ow + x / tile * tile)];
    }
  }
  for (size_t i = 0; i < got.size(); ++i) {
    // The sigmoid's reciprocal is an estimate refined once: about 2^-16 relative.
    const double sigmoid_error = r.geometry.activation == 256 ? 5e-5 * std::fabs(want[i]) : 0.0;
    ASSERT_NEAR(got[i], want[i], 1e-6 * magnitude[i] + 1e-6 + sigmoid_error) << "value " << i;
  }
  // Lanes past the last output channel hold 0 + 0 through the activation: 0.
  const int oc = r.geometry.oc, plane = r.geometry.oh() * r.geometry.ow();
  for (int lane = oc % 4; oc % 4 != 0 && lane < 4; ++lane) {
    for (int p = 0; p < plane; ++p) {
      ASSERT_EQ(BlobFloats(r.out.get())[((oc / 4) * plane + p) * 4 + lane], 0.f) << "pad lane " << lane;
    }
  }
}

}  // namespace testing_util
}  // namespace vekliveness
