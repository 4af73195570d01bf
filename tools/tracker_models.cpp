#include "tools/tracker_models.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include <Eigen/Dense>

#include "synthetic_face.h"
#include "tools/model_writer.h"
#include "tracking/alignment_math.h"
#include "tracking/detector_boxes.h"

namespace vistrel {
namespace trackermodels {

namespace {

using modelwriter::Concat;
using modelwriter::Convolution;
using modelwriter::Layer;
using modelwriter::Model;
using tracking::Affine;
using tracking::Point2f;
using tracking::Points;

// ---------------------------------------------------------------------------
// Images of the generator (plain loops; the engine's own kernels differ only in
// rounding, which the fitted layers absorb).

struct Image {
  int w = 0, h = 0, ch = 3;
  std::vector<uint8_t> px;  // interleaved
  uint8_t at(int x, int y, int c) const { return px[(static_cast<size_t>(y) * w + x) * ch + c]; }
};

Image FromBgr(const zv_tinycv::BgrMat& m) {
  Image img;
  img.w = m.cols, img.h = m.rows, img.ch = 3;
  img.px.resize(static_cast<size_t>(img.w) * img.h * 3);
  for (int y = 0; y < img.h; ++y) std::copy(m.ptr(y), m.ptr(y) + 3 * img.w, &img.px[static_cast<size_t>(y) * img.w * 3]);
  return img;
}

Image Gray(const Image& c) {
  Image g;
  g.w = c.w, g.h = c.h, g.ch = 1;
  g.px.resize(static_cast<size_t>(c.w) * c.h);
  for (size_t i = 0; i < g.px.size(); ++i) {
    const uint8_t* p = &c.px[3 * i];
    g.px[i] = static_cast<uint8_t>(std::lround(0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]));
  }
  return g;
}

Image Noise(std::mt19937& rng, int w, int h) {
  Image img;
  img.w = w, img.h = h;
  img.px.resize(static_cast<size_t>(w) * h * 3);
  std::uniform_int_distribution<int> d(0, 255);
  for (uint8_t& v : img.px) v = static_cast<uint8_t>(d(rng));
  return img;
}

// Bilinear sample, 0 outside.
float Sample(const Image& img, int c, float x, float y) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  float v = 0.f;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const int xx = x0 + dx, yy = y0 + dy;
      if (xx < 0 || yy < 0 || xx >= img.w || yy >= img.h) continue;
      v += (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * img.at(xx, yy, c);
    }
  }
  return v;
}

// Crop through t (image to crop coordinates), one channel.
std::vector<float> Warp(const Image& img, const Affine& t, int ow, int oh) {
  const Affine inv = tracking::InvertAffine(t);
  std::vector<float> out(static_cast<size_t>(ow) * oh);
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      const Point2f p = tracking::TransformPoint(inv, {float(x), float(y)});
      out[static_cast<size_t>(y) * ow + x] = Sample(img, 0, p.x, p.y);
    }
  }
  return out;
}

// Source region (x, y, side, side) resized to ow x oh, 0 outside the image.
Image ResizeRegion(const Image& img, float x, float y, float sw, float sh, int ow, int oh) {
  Image out;
  out.w = ow, out.h = oh, out.ch = img.ch;
  out.px.resize(static_cast<size_t>(ow) * oh * img.ch);
  for (int j = 0; j < oh; ++j) {
    for (int i = 0; i < ow; ++i) {
      const float sx = x + (i + 0.5f) * sw / ow - 0.5f, sy = y + (j + 0.5f) * sh / oh - 0.5f;
      for (int c = 0; c < img.ch; ++c) {
        out.px[(static_cast<size_t>(j) * ow + i) * img.ch + c] =
            static_cast<uint8_t>(std::lround(std::min(255.f, Sample(img, c, sx, sy))));
      }
    }
  }
  return out;
}

// Detector cells of block x block pixels: brightness (mean of all values / 255)
// and colour (mean red - mean blue, / 255), planar.
std::vector<float> Cells(const Image& img, int* cols, int* rows, int block = 4) {
  *cols = img.w / block, *rows = img.h / block;
  std::vector<float> out(2 * static_cast<size_t>(*cols) * *rows);
  const size_t plane = static_cast<size_t>(*cols) * *rows;
  for (int r = 0; r < *rows; ++r) {
    for (int k = 0; k < *cols; ++k) {
      float all = 0, red = 0, blue = 0;
      for (int y = block * r; y < block * r + block; ++y) {
        for (int x = block * k; x < block * k + block; ++x) {
          all += img.at(x, y, 0) + img.at(x, y, 1) + img.at(x, y, 2);
          red += img.at(x, y, 2);
          blue += img.at(x, y, 0);
        }
      }
      const float n = float(block * block);
      out[static_cast<size_t>(r) * *cols + k] = all / (3.f * n * 255.f);
      out[plane + static_cast<size_t>(r) * *cols + k] = (red - blue) / (n * 255.f);
    }
  }
  return out;
}

// Block means of planar channels of values v / 128 - 1 (the alignment networks'
// normalisation).
std::vector<float> Blocks(const std::vector<float>& planes, int channels, int side, int block) {
  const int n = side / block;
  std::vector<float> out(static_cast<size_t>(channels) * n * n, 0.f);
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < n * block; ++y) {
      for (int x = 0; x < n * block; ++x) {
        out[(static_cast<size_t>(c) * n + y / block) * n + x / block] +=
            planes[(static_cast<size_t>(c) * side + y) * side + x] / 128.f - 1.f;
      }
    }
  }
  for (float& v : out) v /= static_cast<float>(block * block);
  return out;
}

// ---------------------------------------------------------------------------
// Ridge regression with a bias column that is not regularised.

class Ridge {
 public:
  Ridge(int features, int outputs)
      : xtx_(Eigen::MatrixXd::Zero(features + 1, features + 1)),
        xty_(Eigen::MatrixXd::Zero(features + 1, outputs)) {}
  void Add(const std::vector<float>& x, const std::vector<float>& y, double weight = 1.0) {
    Eigen::VectorXd v(xtx_.rows());
    for (size_t i = 0; i < x.size(); ++i) v(static_cast<Eigen::Index>(i)) = x[i];
    v(xtx_.rows() - 1) = 1.0;
    xtx_.selfadjointView<Eigen::Lower>().rankUpdate(v, weight);
    for (size_t k = 0; k < y.size(); ++k) xty_.col(static_cast<Eigen::Index>(k)) += weight * v * y[k];
  }
  // (features + 1) x outputs: weights, then the bias row.
  Eigen::MatrixXd Solve(double lambda) const {
    Eigen::MatrixXd a = xtx_.selfadjointView<Eigen::Lower>();
    a.diagonal().head(a.rows() - 1).array() += lambda;
    return a.ldlt().solve(xty_);
  }

 private:
  Eigen::MatrixXd xtx_, xty_;
};

std::vector<float> Predict(const Eigen::MatrixXd& w, const std::vector<float>& x) {
  std::vector<float> y(static_cast<size_t>(w.cols()));
  for (Eigen::Index k = 0; k < w.cols(); ++k) {
    double s = w(w.rows() - 1, k);
    for (size_t i = 0; i < x.size(); ++i) s += w(static_cast<Eigen::Index>(i), k) * x[i];
    y[static_cast<size_t>(k)] = static_cast<float>(s);
  }
  return y;
}

// The filter of a head convolution over `channels` x rows x cols features from a
// fitted matrix; output o reads column `column_of(o)` (negative: zero weights)
// and reads zeros from the extra input channels beyond `fitted_channels`.
template <typename ColumnOf>
void HeadWeights(const Eigen::MatrixXd& w, int outputs, int fitted_channels, int channels,
                 int cells, ColumnOf column_of, std::vector<float>* filter,
                 std::vector<float>* bias) {
  filter->assign(static_cast<size_t>(outputs) * channels * cells, 0.f);
  bias->assign(static_cast<size_t>(outputs), 0.f);
  for (int o = 0; o < outputs; ++o) {
    const int col = column_of(o);
    if (col < 0) continue;
    for (int c = 0; c < fitted_channels; ++c) {
      for (int i = 0; i < cells; ++i) {
        (*filter)[(static_cast<size_t>(o) * channels + c) * cells + i] =
            static_cast<float>(w(c * cells + i, col));
      }
    }
    (*bias)[static_cast<size_t>(o)] = static_cast<float>(w(w.rows() - 1, col));
  }
}

// Block-averaging convolution: output channel c < fitted averages input channel
// `source(c)` with `weights`; the extra output channels (cost only) mix every
// input with small pseudo-random weights.
Layer PoolConv(const std::string& name, const std::string& in, const std::string& out, int in_ch,
               int out_ch, int fitted, int block, const std::vector<std::vector<float>>& weights,
               std::mt19937& rng) {
  std::uniform_real_distribution<float> small(-0.05f, 0.05f);
  std::vector<float> f(static_cast<size_t>(out_ch) * in_ch * block * block, 0.f);
  for (int o = 0; o < out_ch; ++o) {
    for (int i = 0; i < in_ch; ++i) {
      for (int k = 0; k < block * block; ++k) {
        float v = o < fitted ? (i < static_cast<int>(weights[static_cast<size_t>(o)].size())
                                    ? weights[static_cast<size_t>(o)][static_cast<size_t>(i)]
                                    : 0.f) /
                                   float(block * block)
                             : small(rng);
        f[((static_cast<size_t>(o) * in_ch + i) * block * block) + k] = v;
      }
    }
  }
  return Convolution(name, in, out, in_ch, out_ch, block, block, block, block, 0, 0, -1, f,
                     std::vector<float>(static_cast<size_t>(out_ch), 0.f));
}

// 3 x 3 convolution that passes its first `pass` channels through unchanged
// (centre tap 1) and adds `extra` channels that cost compute only.
Layer CostConv(const std::string& name, const std::string& in, const std::string& out, int in_ch,
               int pass, int extra, std::mt19937& rng) {
  std::uniform_real_distribution<float> small(-0.05f, 0.05f);
  const int out_ch = pass + extra;
  std::vector<float> f(static_cast<size_t>(out_ch) * in_ch * 9, 0.f);
  for (int o = 0; o < out_ch; ++o) {
    for (int i = 0; i < in_ch; ++i) {
      for (int k = 0; k < 9; ++k) {
        f[(static_cast<size_t>(o) * in_ch + i) * 9 + k] = o < pass ? (o == i && k == 4 ? 1.f : 0.f) : small(rng);
      }
    }
  }
  return Convolution(name, in, out, in_ch, out_ch, 3, 3, 1, 1, 1, 1, -1, f,
                     std::vector<float>(static_cast<size_t>(out_ch), 0.f));
}

// A fixed layer of random rectified units over the features, which gives the
// fitted layer above it more than a linear view of its input.
struct Hidden {
  int in = 0, units = 0;
  std::vector<float> w, b;  // units x in, units

  std::vector<float> Apply(const std::vector<float>& x) const {
    std::vector<float> h(static_cast<size_t>(units));
    for (int j = 0; j < units; ++j) {
      double v = b[static_cast<size_t>(j)];
      for (int i = 0; i < in; ++i) v += double(w[static_cast<size_t>(j) * in + i]) * x[static_cast<size_t>(i)];
      h[static_cast<size_t>(j)] = v > 0 ? static_cast<float>(v) : 0.f;
    }
    return h;
  }
};

// Unit j's bias centres it on reference input j (so that about half the units
// are active on typical inputs).
Hidden RandomHidden(std::mt19937& rng, int in, int units, const std::vector<std::vector<float>>& refs) {
  std::normal_distribution<float> g(0.f, 1.f);
  Hidden h;
  h.in = in, h.units = units;
  h.w.resize(static_cast<size_t>(in) * units);
  for (float& v : h.w) v = g(rng) / std::sqrt(float(in)) * 4.f;
  h.b.resize(static_cast<size_t>(units));
  for (int j = 0; j < units; ++j) {
    const std::vector<float>& r = refs[static_cast<size_t>(j) % refs.size()];
    double v = 0;
    for (int i = 0; i < in; ++i) v += double(h.w[static_cast<size_t>(j) * in + i]) * r[static_cast<size_t>(i)];
    h.b[static_cast<size_t>(j)] = static_cast<float>(-v);
  }
  return h;
}

// ---------------------------------------------------------------------------
// Synthetic faces.

struct Face {
  synth::Frame frame;
  Image image, gray;
  Points points;  // the 117 sparse landmarks, image pixels
};

synth::FaceParams RandomParams(std::mt19937& rng, int cols, int rows, float min_w, float max_w) {
  std::uniform_real_distribution<float> u(0.f, 1.f);
  synth::FaceParams p;
  p.width = min_w + (max_w - min_w) * u(rng);
  p.height = 1.25f * p.width;
  const float mx = 0.55f * p.width, my = 0.6f * p.height;
  p.cx = mx + (cols - 2 * mx) * u(rng);
  p.cy = my + (rows - 2 * my) * u(rng);
  auto eye = [&]() { return u(rng) < 0.25f ? 0.04f * u(rng) : 0.12f + 0.25f * u(rng); };
  p.leftEyeOpen = eye();
  p.rightEyeOpen = u(rng) < 0.7f ? p.leftEyeOpen : eye();
  p.mouthOpen = u(rng) < 0.4f ? 0.f : 0.6f * u(rng);
  p.yaw = -15.f + 30.f * u(rng);
  p.pitch = -12.f + 24.f * u(rng);
  p.roll = -10.f + 20.f * u(rng);
  p.faceGray = static_cast<uint8_t>(110 + 60 * u(rng));
  return p;
}

Face MakeFace(const synth::FaceParams& p, int cols, int rows) {
  Face f;
  f.frame = synth::makeFrame(p, cols, rows);
  f.image = FromBgr(f.frame.image);
  f.gray = Gray(f.image);
  const std::vector<float> t = synth::trackerPoints(p);
  for (int i = 0; i < 117; ++i) f.points.push_back({t[2 * static_cast<size_t>(i)], t[2 * static_cast<size_t>(i) + 1]});
  return f;
}

tracking::CandidateBox FaceBox(const Face& f) {
  tracking::CandidateBox b;
  b.x = static_cast<float>(f.frame.faceRect.x), b.y = static_cast<float>(f.frame.faceRect.y);
  b.width = static_cast<float>(f.frame.faceRect.width), b.height = static_cast<float>(f.frame.faceRect.height);
  b.score = 1.f;
  return b;
}

// ---------------------------------------------------------------------------
// Sizes of the two folders.

struct Sizes {
  int sparse_side, sparse_block, eye_side, eye_block;
  int detector_extra, sparse_extra, eye_extra;  // cost-only channels
};

Sizes SizesOf(FolderSize size) {
  if (size == FolderSize::kSmall) return {32, 2, 24, 2, 0, 0, 0};
  return {112, 7, 48, 4, 2, 15, 7};
}

constexpr float kSparseScale = 1.3f;
constexpr float kEyeScale = 2.0f;
constexpr int kSecondSide = 36;
constexpr int kSecondCells = 9;  // cells across the second network's input

bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool WriteNet(const std::string& folder, const std::string& stem, const Model& m,
              const tracking::CipherKey& key, std::string* error) {
  std::string description, weights;
  if (!modelwriter::WriteModel(m, &description, &weights, error)) return false;
  if (!WriteFile(folder + "/" + stem + ".proto", tracking::EncipherModelDescription(description, key)) ||
      !WriteFile(folder + "/" + stem + ".model", weights)) {
    *error = "cannot write " + folder + "/" + stem;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The detector.

// The first network's anchors within one output cell, in the cascade's order:
// size and offsets from the cell's anchor centre (pixels of the level image).
struct CellAnchor {
  float size, ox, oy;
};
std::vector<CellAnchor> FirstCellAnchors() {
  std::vector<CellAnchor> anchors;
  const struct {
    float size;
    std::vector<float> offsets;
  } sizes[] = {{7.f, {-0.25f, 0.25f}}, {11.f, {-0.25f, 0.25f}}, {15.f, {0.f}}, {18.f, {0.f}}};
  for (const auto& a : sizes)
    for (float ox : a.offsets)
      for (float oy : a.offsets) anchors.push_back({a.size, a.size * ox, a.size * oy});
  return anchors;
}

// The first network's window: 7 x 7 cells of 4 x 4 pixels (28 pixels of the
// level image, two cells of zeros past the edges), so that the largest face of
// the coarsest level (about 25 pixels across for the widest faces the host
// looks for) lies wholly within the window centred on it. The output grid is the
// cells' grid less two in each direction, as the anchor layout places it.
constexpr int kFirstWindow = 7, kFirstPad = 2;
constexpr int kFirstFeatures = 2 * kFirstWindow * kFirstWindow;

// Cells of 4 x 4 pixels, the window of cells read by random rectified units, and
// two fitted heads over them: the face logit of every anchor, and the face's
// centre (pixels from the cell's anchor centre) and log size, turned into each
// anchor's deltas.
Model FirstNet(const Hidden& hidden, const Eigen::MatrixXd& score, const Eigen::MatrixXd& box,
               const Sizes& s, std::mt19937& rng) {
  const int ch = 2 + s.detector_extra;
  Model m;
  m.inputs = {{"data", {1, 3, 120, 160}}};
  m.outputs = {"box", "score"};
  // Brightness: all three channels; colour: red minus blue (inputs are B, G, R).
  const std::vector<std::vector<float>> pool = {{1 / 3.f, 1 / 3.f, 1 / 3.f}, {-1.f, 0.f, 1.f}};
  const size_t taps = kFirstWindow * kFirstWindow;
  std::vector<float> hf(static_cast<size_t>(hidden.units) * ch * taps, 0.f);
  for (int j = 0; j < hidden.units; ++j)
    for (int i = 0; i < kFirstFeatures; ++i) hf[static_cast<size_t>(j) * ch * taps + static_cast<size_t>(i)] = hidden.w[static_cast<size_t>(j) * kFirstFeatures + i];
  std::vector<float> sf, sb;
  HeadWeights(score, 20, hidden.units, hidden.units, 1, [](int o) { return o % 2 == 1 ? 0 : -1; }, &sf, &sb);
  // Deltas of anchor (size a, offsets ox, oy): (cx - ox) / 0.1a, (cy - oy) / 0.1a,
  // (log w - log a) / 0.2, (log h - log a) / 0.2, with cx, cy, log w, log h the
  // fitted columns 0 to 3.
  const std::vector<CellAnchor> anchors = FirstCellAnchors();
  std::vector<float> bf(static_cast<size_t>(40) * hidden.units, 0.f), bb(40, 0.f);
  for (size_t i = 0; i < anchors.size(); ++i) {
    const CellAnchor& a = anchors[i];
    const float scale[4] = {1.f / (0.1f * a.size), 1.f / (0.1f * a.size), 1.f / 0.2f, 1.f / 0.2f};
    const float shift[4] = {a.ox, a.oy, std::log(a.size), std::log(a.size)};
    for (int v = 0; v < 4; ++v) {
      const size_t o = 4 * i + static_cast<size_t>(v);
      for (int j = 0; j < hidden.units; ++j) bf[o * hidden.units + static_cast<size_t>(j)] = static_cast<float>(box(j, v)) * scale[v];
      bb[o] = (static_cast<float>(box(box.rows() - 1, v)) - shift[v]) * scale[v];
    }
  }
  m.layers = {PoolConv("cells", "data", "cells", 3, ch, 2, 4, pool, rng),
              Convolution("hidden", "cells", "hidden", ch, hidden.units, kFirstWindow, kFirstWindow, 1, 1, kFirstPad,
                          kFirstPad, -1, hf, hidden.b, 1, 1),
              Convolution("score", "hidden", "score", hidden.units, 20, 1, 1, 1, 1, 0, 0, -1, sf, sb),
              Convolution("box", "hidden", "box", hidden.units, 40, 1, 1, 1, 1, 0, 0, -1, bf, bb)};
  return m;
}

Model SecondNet(const Hidden& hidden, const Eigen::MatrixXd& score, const Eigen::MatrixXd& box,
                const Sizes& s, std::mt19937& rng) {
  const int ch = 2 + s.detector_extra;
  Model m;
  m.inputs = {{"data", {1, 3, kSecondSide, kSecondSide}}};
  m.outputs = {"box", "score"};
  const std::vector<std::vector<float>> pool = {{1 / 3.f, 1 / 3.f, 1 / 3.f}, {-1.f, 0.f, 1.f}};
  // Texture: the rectified differences of the mean of the three channels to the
  // right and below (zero past the edges), averaged over each cell.
  std::vector<float> gf(static_cast<size_t>(4) * 3 * 9, 0.f);
  for (int i = 0; i < 3; ++i) {
    const float g = 1.f / 3.f;
    auto tap = [&](int o, int ky, int kx, float v) { gf[(static_cast<size_t>(o) * 3 + i) * 9 + ky * 3 + kx] = v; };
    tap(0, 1, 2, g), tap(0, 1, 1, -g);  // right - centre
    tap(1, 1, 2, -g), tap(1, 1, 1, g);
    tap(2, 2, 1, g), tap(2, 1, 1, -g);  // below - centre
    tap(3, 2, 1, -g), tap(3, 1, 1, g);
  }
  const int block = kSecondSide / kSecondCells;
  const Layer texture = PoolConv("texture", "grad", "texture", 4, 1, 1, block, {{1.f, 1.f, 1.f, 1.f}}, rng);
  // The hidden units read the two fitted cell channels and the texture only.
  const int cells = kSecondCells * kSecondCells;
  std::vector<float> hf(static_cast<size_t>(hidden.units) * (ch + 1) * cells, 0.f);
  for (int j = 0; j < hidden.units; ++j) {
    for (int i = 0; i < 2 * cells; ++i) hf[static_cast<size_t>(j) * (ch + 1) * cells + static_cast<size_t>(i)] = hidden.w[static_cast<size_t>(j) * 3 * cells + i];
    for (int i = 0; i < cells; ++i) hf[(static_cast<size_t>(j) * (ch + 1) + ch) * cells + static_cast<size_t>(i)] = hidden.w[static_cast<size_t>(j) * 3 * cells + 2 * cells + i];
  }
  std::vector<float> sf, sb, bf, bb;
  HeadWeights(score, 6, hidden.units, hidden.units, 1, [](int o) { return o % 2 == 1 ? 0 : -1; }, &sf, &sb);
  HeadWeights(box, 12, hidden.units, hidden.units, 1, [](int o) { return o; }, &bf, &bb);
  m.layers = {PoolConv("cells", "data", "cells", 3, ch, 2, block, pool, rng),
              Convolution("grad", "data", "grad", 3, 4, 3, 3, 1, 1, 1, 1, -1, gf, std::vector<float>(4, 0.f), 1, 1),
              texture,
              Concat("features", {"cells", "texture"}, "features"),
              Convolution("hidden", "features", "hidden", ch + 1, hidden.units, kSecondCells, kSecondCells, 1, 1, 0, 0, -1, hf, hidden.b, 1, 1),
              Convolution("score", "hidden", "score", hidden.units, 6, 1, 1, 1, 1, 0, 0, -1, sf, sb),
              Convolution("box", "hidden", "box", hidden.units, 12, 1, 1, 1, 1, 0, 0, -1, bf, bb)};
  return m;
}

// Features of the cell window of output cell (r, k): cells r - 2 to r + 4 and
// k - 2 to k + 4 of planar cells, zero past the edges (the network's pad).
std::vector<float> Window(const std::vector<float>& cells, int cols, int rows, int r, int k) {
  std::vector<float> x;
  x.reserve(kFirstFeatures);
  for (int c = 0; c < 2; ++c) {
    for (int dr = -kFirstPad; dr < kFirstWindow - kFirstPad; ++dr) {
      for (int dk = -kFirstPad; dk < kFirstWindow - kFirstPad; ++dk) {
        const int rr = r + dr, kk = k + dk;
        x.push_back(rr < 0 || kk < 0 || rr >= rows || kk >= cols ? 0.f
                                                                   : cells[(static_cast<size_t>(c) * rows + rr) * cols + kk]);
      }
    }
  }
  return x;
}

// The level images of a frame as the two searches make them for the host's
// smallest face (40): each resized from the frame (largest first), or each from
// the level before, starting at the frame over the pyramid factor (all scales).
std::vector<Image> SearchLevels(const Image& img, bool largest_first) {
  std::vector<Image> levels;
  const float factor = 2.0736f;
  if (largest_first) {
    for (const tracking::PyramidLevel& l : tracking::PyramidLevels({40, 9999999, 18, factor}, img.w, img.h))
      levels.push_back(ResizeRegion(img, 0, 0, float(img.w), float(img.h), l.width, l.height));
    return levels;
  }
  const Image* from = &img;
  for (int guard = 0; guard < 16; ++guard) {
    const int w = tracking::RoundHalfAway(double(float(from->w) / factor));
    const int h = tracking::RoundHalfAway(double(float(from->h) / factor));
    if (std::min(w, h) < 18) break;
    levels.push_back(ResizeRegion(*from, 0, 0, float(from->w), float(from->h), w, h));
    from = &levels.back();
  }
  return levels;
}

// The second network's features: its cells, then the texture of each cell.
std::vector<float> SecondFeatures(const Image& crop) {
  int cols = 0, rows = 0;
  const int block = kSecondSide / kSecondCells;
  std::vector<float> x = Cells(crop, &cols, &rows, block);
  std::vector<float> g(static_cast<size_t>(crop.w) * crop.h);
  for (int y = 0; y < crop.h; ++y)
    for (int k = 0; k < crop.w; ++k)
      g[static_cast<size_t>(y) * crop.w + k] = (crop.at(k, y, 0) + crop.at(k, y, 1) + crop.at(k, y, 2)) / (3.f * 255.f);
  auto at = [&](int k, int y) { return k < crop.w && y < crop.h ? g[static_cast<size_t>(y) * crop.w + k] : 0.f; };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      float t = 0.f;
      for (int y = block * r; y < block * r + block; ++y)
        for (int k = block * c; k < block * c + block; ++k) t += std::fabs(at(k + 1, y) - at(k, y)) + std::fabs(at(k, y + 1) - at(k, y));
      x.push_back(t / float(block * block));
    }
  }
  return x;
}

// ---------------------------------------------------------------------------
// The detector, fitted on the host's upright 480 x 640 picture with faces from
// 70 to 440 pixels wide anywhere in it, on the level images both searches make.

constexpr int kDetectorCols = 480, kDetectorRows = 640;

synth::FaceParams DetectorFace(std::mt19937& rng, float min_w, float max_w) {
  std::uniform_real_distribution<float> u(0.f, 1.f);
  synth::FaceParams p = RandomParams(rng, kDetectorCols, kDetectorRows, min_w, min_w);
  p.width = min_w * std::pow(max_w / min_w, u(rng));
  p.height = 1.25f * p.width;
  // The drawn face reaches 0.48 x width to either side, 0.28 x height above the
  // centre and 0.45 x height below it.
  const float left = 0.48f * p.width, right = kDetectorCols - 0.48f * p.width;
  const float top = 0.28f * p.height, bottom = kDetectorRows - 0.45f * p.height;
  // Along each direction, two in five faces stand anywhere, two in five near an
  // edge of the picture and one in five against it (so that faces in the corners
  // are common as well).
  auto place = [&]() {
    const float v = u(rng), kind = u(rng);
    if (kind < 0.4f) return v;
    if (kind < 0.8f) return v < 0.5f ? 0.3f * v : 1.f - 0.3f * (1.f - v);
    return v < 0.5f ? 0.f : 1.f;
  };
  p.cx = left + (right - left) * place();
  p.cy = top + (bottom - top) * place();
  return p;
}

// A scene without a face: the empty background (even i) or noise (odd i).
Image EmptyScene(int i, int cols, int rows) {
  std::mt19937 rng(static_cast<uint32_t>(7000 + i));
  if (i % 2 != 0) return Noise(rng, cols, rows);
  return FromBgr(synth::renderFrame(synth::FaceParams{-1000.f, -1000.f, 10.f, 10.f}, cols, rows));
}

// The squares the fitted first network proposes on a frame, as the search of
// that kind hands them to the second network (frame pixels).
tracking::Boxes Proposals(const Image& img, bool largest_first, const Hidden& hidden,
                          const Eigen::MatrixXd& score, const Eigen::MatrixXd& box) {
  const Eigen::MatrixXf w = Eigen::Map<const Eigen::MatrixXf>(hidden.w.data(), hidden.in, hidden.units);
  const Eigen::RowVectorXf b = Eigen::Map<const Eigen::RowVectorXf>(hidden.b.data(), hidden.units);
  const Eigen::MatrixXf sw = score.cast<float>(), bw = box.cast<float>();
  tracking::Boxes pool;
  for (const Image& li : SearchLevels(img, largest_first)) {
    int cols = 0, rows = 0;
    const std::vector<float> cells = Cells(li, &cols, &rows);
    if (rows < 3 || cols < 3) continue;
    const int n = (rows - 2) * (cols - 2);
    Eigen::MatrixXf x(n, kFirstFeatures);
    for (int r = 0, i = 0; r + 2 < rows; ++r)
      for (int k = 0; k + 2 < cols; ++k, ++i) x.row(i) = Eigen::Map<const Eigen::RowVectorXf>(Window(cells, cols, rows, r, k).data(), kFirstFeatures);
    Eigen::MatrixXf h = ((x * w).rowwise() + b).cwiseMax(0.f);
    const Eigen::VectorXf logit = (h * sw.topRows(hidden.units)).col(0).array() + sw(hidden.units, 0);
    const Eigen::MatrixXf deltas = (h * bw.topRows(hidden.units)).rowwise() + bw.row(hidden.units);
    const float sx = float(li.w) / img.w, sy = float(li.h) / img.h;
    tracking::Boxes level;
    for (int r = 0, i = 0; r + 2 < rows; ++r) {
      for (int k = 0; k + 2 < cols; ++k, ++i) {
        if (!(logit(i) > -1.386f)) continue;
        tracking::CandidateBox c;
        c.width = std::exp(deltas(i, 2)) / sx, c.height = std::exp(deltas(i, 3)) / sy;
        c.x = (4 * k + 8.5f + deltas(i, 0)) / sx - c.width / 2;
        c.y = (4 * r + 8.5f + deltas(i, 1)) / sy - c.height / 2;
        c.score = 1.f / (1.f + std::exp(-logit(i)));
        level.push_back(c);
      }
    }
    // The largest-first search suppresses each level on its own; the all-scales
    // search pools the candidates of all levels and suppresses them together, so
    // that the most confident candidate about a face, of whichever level, is the
    // one square the second network sees there.
    if (largest_first) level = tracking::SuppressByIoU(level, 0.3f);
    pool.insert(pool.end(), level.begin(), level.end());
  }
  if (!largest_first) pool = tracking::SuppressByIoU(tracking::SuppressByIoU(pool, 0.3f), 0.7f);
  return tracking::SquareBoxes(pool);
}

// Whether the second network is to take a square for the face (1), for no face
// (-1) or is left free (0): a face when it overlaps the face by more than half,
// or by more than 0.4 while centred on it and of about its size; no face when
// it overlaps it by less than 0.3.
int SquareLabel(const tracking::CandidateBox& sq, const tracking::CandidateBox& f) {
  const float overlap = tracking::CandidateBox::IoU(sq, f);
  if (overlap > 0.5f) return 1;
  if (overlap < 0.3f) return -1;
  const float fs = std::max(f.width, f.height), ratio = sq.width / fs;
  const float dx = sq.x + sq.width / 2 - f.x - f.width / 2, dy = sq.y + sq.height / 2 - f.y - f.height / 2;
  const bool centred = std::hypot(dx, dy) < 0.15f * fs && ratio > 0.65f && ratio < 1.6f;
  return overlap > 0.4f && centred ? 1 : 0;
}

// `scene_boxes`: for each empty scene, the boxes the fitted detector finds on it
// (frame pixels), which the alignment must refuse.
void FitDetector(const Sizes& s, std::mt19937& rng, FitReport* report, Model* first_net, Model* second_net,
                 std::vector<tracking::Boxes>* scene_boxes) {
  std::uniform_real_distribution<float> u(0.f, 1.f);
  std::normal_distribution<float> gauss(0.f, 1.f);
  constexpr int kFrames = 240, kHeld = 40, kScenes = 24;
  std::vector<synth::FaceParams> params;
  for (int i = 0; i < kFrames + kHeld; ++i) params.push_back(DetectorFace(rng, 70.f, 440.f));
  auto frame = [&](int i) { return MakeFace(params[static_cast<size_t>(i)], kDetectorCols, kDetectorRows); };

  // First network. Windows whose centre lies near the face's centre and whose
  // level shows the face 8 to 24 pixels across are faces; windows far from it,
  // or on a level where it is much smaller or larger, are not; the rest is left
  // out. Windows near a face of 7 to 30 pixels teach the box.
  struct Window1 {
    std::vector<float> x;
    float label;                 // +6 face, -6 none, 0 box only
    std::vector<float> box;      // centre from the cell's anchor centre, log size; empty: none
    bool on_wrong_size = false;  // on a face too large or too small for the level
    bool held;
  };
  std::vector<Window1> windows;
  auto add_windows = [&](const Image& img, const tracking::CandidateBox* face, bool largest_first, bool held) {
    for (const Image& li : SearchLevels(img, largest_first)) {
      int cols = 0, rows = 0;
      const std::vector<float> cells = Cells(li, &cols, &rows);
      const float sx = float(li.w) / img.w, sy = float(li.h) / img.h;
      for (int r = 0; r + 2 < rows; ++r) {
        for (int k = 0; k + 2 < cols; ++k) {
          Window1 w;
          w.label = -6.f;
          w.held = held;
          if (face != nullptr) {
            const float fw = face->width * sx, fh = face->height * sy, side = std::max(fw, fh);
            const float fcx = (face->x + face->width / 2) * sx, fcy = (face->y + face->height / 2) * sy;
            const float dist = std::hypot(fcx - (4 * k + 6.f), fcy - (4 * r + 6.f));
            if (dist < std::max(0.2f * side, 3.f) && side >= 8.f && side <= 24.f) {
              w.label = 6.f;
            } else if (dist < std::max(0.5f * side, 6.f) && side >= 6.f && side <= 27.f) {
              w.label = 0.f;
            }
            if (dist < std::max(0.3f * side, 4.f) && side >= 7.f && side <= 30.f) {
              w.box = {fcx - (4 * k + 8.5f), fcy - (4 * r + 8.5f), std::log(fw), std::log(fh)};
            }
          }
          // Every window centred within a face that is too large (a part of it
          // fills the window) or too small for the level is kept: the network
          // must not score such a window above the right one of another level,
          // which the all-scales search would then drop.
          bool wrong_size = false;
          if (face != nullptr) {
            const float fw = face->width * sx, fh = face->height * sy, side = std::max(fw, fh);
            const float fx0 = face->x * sx, fy0 = face->y * sy;
            const float wx = 4 * k + 6.f, wy = 4 * r + 6.f;
            wrong_size = (side > 27.f || side < 7.f) && wx > fx0 && wx < fx0 + fw && wy > fy0 && wy < fy0 + fh;
          }
          if (w.label < 0 && w.box.empty() && !wrong_size && u(rng) > (held ? 0.01f : 0.04f)) continue;
          if (w.label == 0 && w.box.empty()) continue;
          w.x = Window(cells, cols, rows, r, k);
          w.on_wrong_size = wrong_size && w.label < 0;
          windows.push_back(std::move(w));
        }
      }
    }
  };
  for (int i = 0; i < kFrames + kHeld; ++i) {
    const Face f = frame(i);
    const tracking::CandidateBox box = FaceBox(f);
    add_windows(f.image, &box, i % 2 == 1, i >= kFrames);
  }
  for (int i = 0; i < kScenes; ++i) {
    const Image scene = EmptyScene(i, kDetectorCols, kDetectorRows);
    add_windows(scene, nullptr, false, false);
    add_windows(scene, nullptr, true, false);
  }
  std::vector<std::vector<float>> refs1;
  for (size_t i = 0; i < 256; ++i) refs1.push_back(windows[(i * 7919) % windows.size()].x);
  const Hidden hidden1 = RandomHidden(rng, kFirstFeatures, 256, refs1);
  Ridge first_score(hidden1.units, 1), first_box(hidden1.units, 4);
  double positives = 0, negatives = 0;
  for (const Window1& w : windows) {
    if (!w.held) (w.label > 0 ? positives : negatives) += w.label != 0 ? 1 : 0;
  }
  for (const Window1& w : windows) {
    if (w.held) continue;
    const std::vector<float> h = hidden1.Apply(w.x);
    // The few faces weigh as much as the many other windows; the windows on faces
    // of the wrong size weigh five times as much as other non-faces.
    if (w.label != 0) {
      first_score.Add(h, {w.label}, w.label > 0 ? negatives / std::max(1.0, positives) : w.on_wrong_size ? 5.0 : 1.0);
    }
    if (!w.box.empty()) first_box.Add(h, w.box);
  }
  const Eigen::MatrixXd first_score_w = first_score.Solve(1e-2);
  const Eigen::MatrixXd first_box_w = first_box.Solve(1e-2);
  {
    int pos = 0, hit = 0, neg = 0, fp = 0;
    for (const Window1& w : windows) {
      if (!w.held || w.label == 0) continue;
      const bool above = Predict(first_score_w, hidden1.Apply(w.x))[0] > -1.386f;  // score 0.2
      if (w.label > 0) ++pos, hit += above;
      else ++neg, fp += above;
    }
    report->first_recall = pos ? double(hit) / pos : 0;
    report->first_false_positives = neg ? double(fp) / neg : 0;
  }
  windows.clear();
  windows.shrink_to_fit();

  // Second network: squares about the face as the first network proposes them,
  // squares anywhere, parts of the face, and squares of the empty scenes.
  constexpr int kHiddenUnits = 512;
  std::vector<std::vector<float>> refs;
  for (int i = 0; i < kHiddenUnits; ++i) {
    const Face f = frame(i % kFrames);
    const tracking::CandidateBox b = FaceBox(f);
    const float side0 = std::max(b.width, b.height) * (0.5f + 1.2f * u(rng));
    refs.push_back(SecondFeatures(ResizeRegion(f.image, b.x + b.width / 2 - side0 / 2 + side0 * 0.6f * (u(rng) - 0.5f),
                                               b.y + b.height / 2 - side0 / 2 + side0 * 0.6f * (u(rng) - 0.5f), side0, side0,
                                               kSecondSide, kSecondSide)));
  }
  const Hidden hidden = RandomHidden(rng, 3 * kSecondCells * kSecondCells, kHiddenUnits, refs);
  Ridge second_score(kHiddenUnits, 1), second_box(kHiddenUnits, 12);
  const float anchor_sizes[3] = {18.f, 27.f, 36.f};
  auto box_targets = [&](const tracking::CandidateBox& f, float sx, float sy, float side) {
    std::vector<float> t;
    const float fx = (f.x - sx) / side, fy = (f.y - sy) / side, fw = f.width / side, fh = f.height / side;
    for (float a : anchor_sizes) {
      const float ac = 17.5f / kSecondSide, as = a / kSecondSide;
      t.push_back((fx + fw / 2 - ac) / (as * 0.1f));
      t.push_back((fy + fh / 2 - ac) / (as * 0.1f));
      t.push_back(std::log(fw / as) / 0.2f);
      t.push_back(std::log(fh / as) / 0.2f);
    }
    return t;
  };
  // The box the second network places about its largest anchor, back from the
  // targets above: centre and size in parts of the square's side.
  struct SquareBox {
    float cx, cy, w, h;
  };
  auto largest_anchor_box = [&](const std::vector<float>& d) {
    const float as = anchor_sizes[2] / kSecondSide, ac = 17.5f / kSecondSide;
    return SquareBox{d[8] * as * 0.1f + ac, d[9] * as * 0.1f + ac, std::exp(d[10] * 0.2f) * as,
                     std::exp(d[11] * 0.2f) * as};
  };
  // A square as the first network proposes it: about the face's size (from two
  // thirds to one and a half of it and beyond) and centre.
  auto proposal = [&](const tracking::CandidateBox& f, float* sx, float* sy, float* side) {
    *side = std::max(f.width, f.height) * std::exp(0.3f * gauss(rng));
    *sx = f.x + f.width / 2 + 0.12f * *side * gauss(rng) - *side / 2;
    *sy = f.y + f.height / 2 + 0.12f * *side * gauss(rng) - *side / 2;
  };
  for (int i = 0; i < kFrames; ++i) {
    const Face face = frame(i);
    const tracking::CandidateBox f = FaceBox(face);
    const float fs = std::max(f.width, f.height);
    for (int k = 0; k < 16; ++k) {
      float sx, sy, side;
      if (k < 8) {
        proposal(f, &sx, &sy, &side);
      } else if (k < 11) {
        side = fs * (0.5f + 1.5f * u(rng));
        sx = (kDetectorCols - side) * u(rng), sy = (kDetectorRows - side) * u(rng);
      } else {
        // Parts of the face (an eye, the mouth, a corner, an edge): the hard negatives.
        side = fs * (0.15f + 0.45f * u(rng));
        sx = f.x - 0.15f * f.width + 1.3f * f.width * u(rng) - side / 2;
        sy = f.y - 0.15f * f.height + 1.3f * f.height * u(rng) - side / 2;
      }
      tracking::CandidateBox sq;
      sq.x = sx, sq.y = sy, sq.width = sq.height = side;
      const float overlap = tracking::CandidateBox::IoU(sq, f);
      const std::vector<float> x = hidden.Apply(SecondFeatures(ResizeRegion(face.image, sx, sy, side, side, kSecondSide, kSecondSide)));
      const int label = SquareLabel(sq, f);
      // Faces weigh three times as much as the random squares, and so do the parts.
      if (label != 0) second_score.Add(x, {7.f * label}, label > 0 || k >= 11 ? 3.0 : 1.0);
      if (overlap > 0.4f) second_box.Add(x, box_targets(f, sx, sy, side));
    }
  }
  // What the first network proposes: on faces (every square on the face, a
  // share of the others) and on the empty scenes (more of them). A proposal the
  // second network must take weighs ten times as much as a random square, one on
  // a part of the face that it must refuse three times: the all-scales search
  // suppresses a face's box by a box within it of a higher score.
  const int kMined = 10, kMinedOnScenes = 40;
  struct SceneSquare {
    int scene;
    tracking::CandidateBox square;
    std::vector<float> x;
  };
  std::vector<SceneSquare> scene_squares;
  // On a face image `f` is the face; on empty scene `scene` it is null.
  auto add_proposals = [&](const Image& img, const tracking::CandidateBox* f, bool largest_first, int scene) {
    tracking::Boxes squares = Proposals(img, largest_first, hidden1, first_score_w, first_box_w);
    std::shuffle(squares.begin(), squares.end(), rng);
    int taken = 0;
    for (const tracking::CandidateBox& sq : squares) {
      const float overlap = f ? tracking::CandidateBox::IoU(sq, *f) : 0.f;
      const int label = f ? SquareLabel(sq, *f) : -1;
      const float qx = sq.x + sq.width / 2, qy = sq.y + sq.height / 2;
      const bool part = f && label < 0 && qx > f->x && qx < f->x + f->width && qy > f->y && qy < f->y + f->height;
      // Every square on a scene is kept for the alignment; a share of them trains
      // the second network.
      const bool train = !(label <= 0 && !part && taken >= (f ? kMined : kMinedOnScenes));
      if (!train && f != nullptr) continue;
      const std::vector<float> x = hidden.Apply(SecondFeatures(ResizeRegion(img, sq.x, sq.y, sq.width, sq.width, kSecondSide, kSecondSide)));
      if (f == nullptr) scene_squares.push_back({scene, sq, x});
      if (!train) continue;
      if (label != 0) second_score.Add(x, {7.f * label}, label > 0 ? 10.0 : part ? 3.0 : 1.0);
      taken += label < 0 ? 1 : 0;
      if (overlap > 0.4f) second_box.Add(x, box_targets(*f, sq.x, sq.y, sq.width));
    }
  };
  for (int i = 0; i < kFrames; ++i) {
    const Face face = frame(i);
    const tracking::CandidateBox f = FaceBox(face);
    add_proposals(face.image, &f, i % 2 == 1, -1);
  }
  for (int i = 0; i < kScenes; ++i) {
    const Image img = EmptyScene(i, kDetectorCols, kDetectorRows);
    add_proposals(img, nullptr, false, i);
    add_proposals(img, nullptr, true, i);
    for (int k = 0; k < 240; ++k) {
      // Down to the single pixel that the smallest anchors can propose on the
      // finest level (a crop of one colour).
      const float side = std::pow(float(kDetectorCols), u(rng));
      const float sx = (img.w - side) * u(rng), sy = (img.h - side) * u(rng);
      second_score.Add(hidden.Apply(SecondFeatures(ResizeRegion(img, sx, sy, side, side, kSecondSide, kSecondSide))), {-7.f});
    }
  }
  const Eigen::MatrixXd second_score_w = second_score.Solve(10);
  const Eigen::MatrixXd second_box_w = second_box.Solve(1e-3);
  // The boxes of the proposals on the empty scenes that the second network takes
  // (above the score cut 0.9), placed by its largest anchor.
  scene_boxes->assign(kScenes, {});
  for (const SceneSquare& q : scene_squares) {
    if (!(Predict(second_score_w, q.x)[0] > 2.1972f)) continue;
    const SquareBox a = largest_anchor_box(Predict(second_box_w, q.x));
    tracking::CandidateBox b;
    b.x = q.square.x + (a.cx - a.w / 2) * q.square.width, b.y = q.square.y + (a.cy - a.h / 2) * q.square.width;
    b.width = a.w * q.square.width, b.height = a.h * q.square.width;
    (*scene_boxes)[static_cast<size_t>(q.scene)].push_back(b);
  }
  {
    double err = 0;
    int n = 0;
    for (int i = kFrames; i < kFrames + kHeld; ++i) {
      const Face face = frame(i);
      const tracking::CandidateBox f = FaceBox(face);
      float sx, sy, side;
      proposal(f, &sx, &sy, &side);
      const SquareBox a = largest_anchor_box(Predict(
          second_box_w, hidden.Apply(SecondFeatures(ResizeRegion(face.image, sx, sy, side, side, kSecondSide, kSecondSide)))));
      err += std::fabs(sx + (a.cx - a.w / 2) * side - f.x) + std::fabs(sy + (a.cy - a.h / 2) * side - f.y) +
             std::fabs(sx + (a.cx + a.w / 2) * side - f.x - f.width) +
             std::fabs(sy + (a.cy + a.h / 2) * side - f.y - f.height);
      n += 4;
    }
    report->face_box_error = err / n;
  }
  *first_net = FirstNet(hidden1, first_score_w, first_box_w, s, rng);
  *second_net = SecondNet(hidden, second_score_w, second_box_w, s, rng);
}

// ---------------------------------------------------------------------------

}  // namespace

bool WriteTrackerModelFolder(const std::string& folder, FolderSize size,
                             const tracking::CipherKey& key, FitReport* report, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  FitReport local;
  if (report == nullptr) report = &local;
  const Sizes s = SizesOf(size);
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  std::normal_distribution<float> gauss(0.f, 1.f);

  // Training and held-out faces.
  const int kCols = 240, kRows = 240, kTrain = 360, kHeld = 60;
  std::vector<Face> faces;
  // Half of them in small frames, half anywhere in the host's picture up to its
  // largest faces, against its edges among them (the alignment reads gray only).
  for (int i = 0; i < kTrain + kHeld; ++i) {
    Face f = i % 2 == 0 ? MakeFace(RandomParams(rng, kCols, kRows, 50.f, 150.f), kCols, kRows)
                        : MakeFace(DetectorFace(rng, 70.f, 440.f), kDetectorCols, kDetectorRows);
    f.frame.image = zv_tinycv::BgrMat();
    f.image = Image();
    faces.push_back(std::move(f));
  }
  std::vector<Image> empty;
  for (int i = 0; i < 30; ++i) empty.push_back(i % 2 ? Noise(rng, kCols, kRows) : FromBgr(synth::renderFrame(synth::FaceParams{-500.f, -500.f, 10.f, 10.f}, kCols, kRows)));
  report->train_faces = kTrain;
  report->held_out_faces = kHeld;

  Model first_net, second_net;
  std::vector<tracking::Boxes> scene_boxes;
  FitDetector(s, rng, report, &first_net, &second_net, &scene_boxes);

  // More faces against an edge of the host's picture (every edge in turn, every
  // other one in a corner as well): their crops reach past the picture, and the
  // sparse network and its confidence learn them besides the faces above.
  constexpr int kEdgeFaces = 160;
  std::vector<Face> edge_faces;
  for (int i = 0; i < kEdgeFaces; ++i) {
    synth::FaceParams p = DetectorFace(rng, 70.f, 440.f);
    const float left = 0.48f * p.width, right = kDetectorCols - 0.48f * p.width;
    const float top = 0.28f * p.height, bottom = kDetectorRows - 0.45f * p.height;
    const int edge = i % 4;
    if (edge == 0 || (edge == 2 && i % 8 >= 4)) p.cy = top;
    if (edge == 1 || (edge == 3 && i % 8 >= 4)) p.cy = bottom;
    if (edge == 2 || (edge == 1 && i % 8 >= 4)) p.cx = left;
    if (edge == 3 || (edge == 0 && i % 8 >= 4)) p.cx = right;
    Face f = MakeFace(p, kDetectorCols, kDetectorRows);
    f.frame.image = zv_tinycv::BgrMat();
    f.image = Image();
    edge_faces.push_back(std::move(f));
  }

  // Sparse network: crops from a (jittered) face box as on a first frame, and
  // from jittered landmarks through the mean-shape similarity as on later ones.
  const int side = s.sparse_side, feat = side / s.sparse_block;
  const tracking::MeanShape sparse_mean = tracking::MeanShapeForInput(tracking::SparseMeanTable(), side);
  auto crop_with = [&](const Face& f, int kind, Affine* t, std::mt19937& g, std::normal_distribution<float>& normal) {
    const tracking::CandidateBox b = FaceBox(f);
    if (kind == 0) {
      const float j = 0.06f;
      const float w = b.width * (1 + j * normal(g)), h = b.height * (1 + j * normal(g));
      const float x = b.x + j * b.width * normal(g), y = b.y + j * b.height * normal(g);
      std::vector<float> history;
      *t = tracking::RectCropTransform(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(std::lround(h)), side, kSparseScale, history);
    } else {
      Points jittered = f.points;
      const float shift_x = 0.04f * b.width * normal(g), shift_y = 0.04f * b.height * normal(g);
      for (Point2f& p : jittered) p = {p.x + shift_x + 0.01f * b.width * normal(g), p.y + shift_y + 0.01f * b.height * normal(g)};
      std::vector<float> history;
      const Affine sim = tracking::EstimateSimilarity(jittered, sparse_mean, history);
      *t = tracking::FaceCropTransform(tracking::TransformShape(sim, jittered), sim, side, kSparseScale);
    }
    return Blocks(Warp(f.gray, *t, side, side), 1, side, s.sparse_block);
  };
  auto crop_of = [&](const Face& f, int kind, Affine* t) { return crop_with(f, kind, t, rng, gauss); };
  // The true landmarks in the crop's pixels.
  auto crop_targets = [](const Face& f, const Affine& t) {
    std::vector<float> y;
    for (const Point2f& p : tracking::TransformShape(t, f.points)) y.insert(y.end(), {p.x, p.y});
    return y;
  };
  Ridge sparse_points(feat * feat, 234);
  // The extra crops of the tracked kind draw their jitter from a stream of their
  // own, so that every other fit of the folder stays what it was.
  std::mt19937 extra_rng(7);
  std::normal_distribution<float> extra_gauss(0.f, 1.f);
  std::vector<std::pair<std::vector<float>, float>> conf_samples;
  for (int i = 0; i < kTrain + kEdgeFaces; ++i) {
    const Face& f = i < kTrain ? faces[static_cast<size_t>(i)] : edge_faces[static_cast<size_t>(i - kTrain)];
    // One crop from the face box and two from jittered landmarks: a tracked face
    // is aligned from its last landmarks frame after frame, so the fit must pull
    // a crop that is off back onto the face whatever the face shows. With one
    // crop of that kind per face it learned too little of that pull for closed
    // eyes, and a face whose eyes stayed closed for more than 200 ms drifted off
    // frame by frame until it was lost. The confidence learns the first two.
    for (int kind = 0; kind < 2; ++kind) {
      Affine t;
      const std::vector<float> x = crop_of(f, kind, &t);
      sparse_points.Add(x, crop_targets(f, t));
      conf_samples.push_back({x, 12.f});
    }
    Affine t;
    const std::vector<float> x = crop_with(f, 1, &t, extra_rng, extra_gauss);
    sparse_points.Add(x, crop_targets(f, t));
  }
  edge_faces.clear();
  for (int i = 0; i < kTrain; i += 2) {
    // A box on part of the face is no face to align.
    const Face& f = faces[static_cast<size_t>(i)];
    const tracking::CandidateBox b = FaceBox(f);
    const float w = b.width * (0.25f + 0.3f * u(rng));
    std::vector<float> history;
    const Affine t = tracking::RectCropTransform(int(b.x + (b.width - w) * u(rng)), int(b.y + (b.height - w) * u(rng)), int(w), int(w), side, kSparseScale, history);
    conf_samples.push_back({Blocks(Warp(f.gray, t, side, side), 1, side, s.sparse_block), -8.f});
  }
  for (const Image& img : empty) {
    const Image g = Gray(img);
    for (int k = 0; k < 8; ++k) {
      std::vector<float> history;
      const float w = 40.f + 120.f * u(rng);
      const Affine t = tracking::RectCropTransform(int((img.w - w) * u(rng)), int((img.h - w) * u(rng)), int(w), int(w * 1.25f), side, kSparseScale, history);
      conf_samples.push_back({Blocks(Warp(g, t, side, side), 1, side, s.sparse_block), -8.f});
    }
  }
  for (int i = 0; i < 24; ++i) {
    // Rectangles of any size the detector may give on the empty scenes and noise.
    const Image g = Gray(EmptyScene(i, kDetectorCols, kDetectorRows));
    for (int k = 0; k < 32; ++k) {
      std::vector<float> history;
      const float w = 3.f * std::pow(440.f / 3.f, u(rng));
      const Affine t = tracking::RectCropTransform(int((g.w - w) * u(rng)), int((g.h - w) * u(rng)), int(w), int(w * (0.9f + 0.3f * u(rng))), side, kSparseScale, history);
      conf_samples.push_back({Blocks(Warp(g, t, side, side), 1, side, s.sparse_block), -8.f});
    }
  }
  const Eigen::MatrixXd points_w = sparse_points.Solve(1e-2);
  // The confidence reads random rectified units of the blocks: a linear view
  // alone lets some noise crops through.
  std::vector<std::vector<float>> conf_refs;
  for (size_t i = 0; i < 256; ++i) conf_refs.push_back(conf_samples[(i * 7919) % conf_samples.size()].first);
  const Hidden conf_hidden = RandomHidden(rng, feat * feat, 256, conf_refs);
  // The confidence also refuses the boxes the generated detector itself finds on
  // the empty scenes and noise.
  for (size_t i = 0; i < scene_boxes.size(); ++i) {
    const Image g = Gray(EmptyScene(static_cast<int>(i), kDetectorCols, kDetectorRows));
    for (const tracking::CandidateBox& b : scene_boxes[i]) {
      std::vector<float> history;
      const Affine t = tracking::RectCropTransform(int(std::lround(b.x)), int(std::lround(b.y)), int(std::lround(b.width)),
                                                   int(std::lround(b.height)), side, kSparseScale, history);
      conf_samples.push_back({Blocks(Warp(g, t, side, side), 1, side, s.sparse_block), -8.f});
    }
  }
  Ridge sparse_conf(256, 1);
  for (const auto& sample : conf_samples) sparse_conf.Add(conf_hidden.Apply(sample.first), {sample.second});
  const Eigen::MatrixXd conf_w = sparse_conf.Solve(1e-2);
  {
    double err = 0;
    int n = 0;
    for (int i = kTrain; i < kTrain + kHeld; ++i) {
      Affine t;
      const Face& f = faces[static_cast<size_t>(i)];
      const std::vector<float> y = Predict(points_w, crop_of(f, i % 2, &t));
      const Affine inv = tracking::InvertAffine(t);
      for (int p = 0; p < 117; ++p) {
        const Point2f q = tracking::TransformPoint(inv, {y[2 * static_cast<size_t>(p)], y[2 * static_cast<size_t>(p) + 1]});
        err += std::hypot(q.x - f.points[static_cast<size_t>(p)].x, q.y - f.points[static_cast<size_t>(p)].y);
        ++n;
      }
    }
    report->landmark_error = err / n;
  }

  // Eye network. The second eye's crop is mirrored, so it shows that eye as the
  // first eye's crop shows the first: one fit serves both eyes, each eye's
  // outputs read its own crop alone (not the other eye, not the mouth), and the
  // fit sees every eye of the training faces. The synthetic face numbers both
  // eyes from the picture's left corner, so where the first eye's crop shows
  // point 16 + k the mirrored crop shows point 24 + kMirrored[k].
  // The crops are placed as at run time: from the points the fitted sparse layer
  // places on a face crop (as on a first frame and as on a later one), and from
  // jittered true points, so that the fit reads the lids wherever such points put
  // the crop.
  static constexpr int kMirrored[8] = {4, 3, 2, 1, 0, 7, 6, 5};
  const int eside = s.eye_side, ecells = (eside / s.eye_block) * (eside / s.eye_block);
  const tracking::MeanShape eye_mean = tracking::MeanShapeForInput(tracking::EyeMeanTable(), eside);
  auto placed_points = [&](const Face& f, int kind) {
    if (kind == 2) {
      Points jittered(f.points.begin(), f.points.begin() + 76);
      const tracking::CandidateBox b = FaceBox(f);
      for (Point2f& p : jittered) p = {p.x + 0.01f * b.width * gauss(rng), p.y + 0.01f * b.height * gauss(rng)};
      return jittered;
    }
    Affine t;
    const std::vector<float> y = Predict(points_w, crop_of(f, kind, &t));
    const Affine inv = tracking::InvertAffine(t);
    Points placed;
    for (int p = 0; p < 76; ++p) placed.push_back(tracking::TransformPoint(inv, {y[2 * static_cast<size_t>(p)], y[2 * static_cast<size_t>(p) + 1]}));
    return placed;
  };
  // The two eye crops' transforms from the 76 inner points.
  auto eye_parts = [&](const Points& inner, Affine parts[2]) {
    std::vector<float> history;
    const Affine sim = tracking::EstimateSimilarity(inner, eye_mean, history);
    const Points m = tracking::TransformShape(sim, inner);
    parts[0] = tracking::PartCropTransform(Points(m.begin() + 16, m.begin() + 24), sim, eside, false, kEyeScale);
    parts[1] = tracking::PartCropTransform(Points(m.begin() + 24, m.begin() + 32), sim, eside, true, kEyeScale);
  };
  auto eye_features = [&](const Face& f, const Affine& t) {
    std::vector<float> crop = Warp(f.gray, t, eside, eside);
    for (float& v : crop) v = static_cast<float>(std::lround(v));
    return Blocks(crop, 1, eside, s.eye_block);
  };
  // Eye 0 or 1's points in its crop, in the first eye's order.
  auto eye_targets = [](const Face& f, const Affine& t, int eye) {
    std::vector<float> y;
    for (int k = 0; k < 8; ++k) {
      const int point = eye == 0 ? 16 + k : 24 + kMirrored[k];
      const Point2f p = tracking::TransformPoint(t, f.points[static_cast<size_t>(point)]);
      y.insert(y.end(), {p.x, p.y});
    }
    return y;
  };
  Ridge eye_points(ecells, 16);
  for (int i = 0; i < kTrain; ++i) {
    const Face& f = faces[static_cast<size_t>(i)];
    for (int rep = 0; rep < 6; ++rep) {
      Affine parts[2];
      eye_parts(placed_points(f, rep % 3), parts);
      for (int e = 0; e < 2; ++e) eye_points.Add(eye_features(f, parts[e]), eye_targets(f, parts[e], e));
    }
  }
  const Eigen::MatrixXd eye_w = eye_points.Solve(1e-2);
  {
    double err = 0;
    int n = 0;
    for (int i = kTrain; i < kTrain + kHeld; ++i) {
      const Face& f = faces[static_cast<size_t>(i)];
      Affine parts[2];
      eye_parts(placed_points(f, i % 2), parts);
      for (int e = 0; e < 2; ++e) {
        const std::vector<float> y = Predict(eye_w, eye_features(f, parts[e]));
        const std::vector<float> truth = eye_targets(f, parts[e], e);
        const Affine inv = tracking::InvertAffine(parts[e]);
        for (int k = 0; k < 8; ++k) {
          const Point2f a = tracking::TransformPoint(inv, {y[2 * static_cast<size_t>(k)], y[2 * static_cast<size_t>(k) + 1]});
          const Point2f b = tracking::TransformPoint(inv, {truth[2 * static_cast<size_t>(k)], truth[2 * static_cast<size_t>(k) + 1]});
          err += std::hypot(a.x - b.x, a.y - b.y);
          ++n;
        }
      }
    }
    report->eye_error = err / n;
  }

  // Networks.
  Model sparse;
  {
    const int extra = s.sparse_extra;
    std::string input = "data";
    int ch = 1;
    if (extra > 0) {
      sparse.layers.push_back(CostConv("cost1", "data", "cost1", 1, 1, 7, rng));
      sparse.layers.push_back(CostConv("cost2", "cost1", "cost2", 8, 1, extra, rng));
      input = "cost2";
      ch = 1 + extra;
    }
    sparse.inputs = {{"data", {1, 1, side, side}}};
    sparse.outputs = {"conf", "points", "vis"};
    const int pooled = 1 + extra;
    sparse.layers.push_back(PoolConv("blocks", input, "blocks", ch, pooled, 1, s.sparse_block, {{1.f}}, rng));
    std::vector<float> f, b;
    HeadWeights(points_w, 234, 1, pooled, feat * feat, [](int o) { return o; }, &f, &b);
    sparse.layers.push_back(Convolution("points", "blocks", "points", pooled, 234, feat, feat, 1, 1, 0, 0, -1, f, b));
    std::vector<float> hf(static_cast<size_t>(conf_hidden.units) * pooled * feat * feat, 0.f);
    for (int j = 0; j < conf_hidden.units; ++j)
      for (int i = 0; i < feat * feat; ++i)
        hf[static_cast<size_t>(j) * pooled * feat * feat + static_cast<size_t>(i)] = conf_hidden.w[static_cast<size_t>(j) * feat * feat + i];
    sparse.layers.push_back(Convolution("conf_units", "blocks", "conf_units", pooled, conf_hidden.units, feat, feat, 1, 1, 0, 0, -1, hf, conf_hidden.b, 1, 1));
    HeadWeights(conf_w, 1, conf_hidden.units, conf_hidden.units, 1, [](int) { return 0; }, &f, &b);
    sparse.layers.push_back(Convolution("conf", "conf_units", "conf", conf_hidden.units, 1, 1, 1, 1, 1, 0, 0, -1, f, b));
    std::vector<float> vf(static_cast<size_t>(117) * pooled * feat * feat, 0.f), vb(117, 3.f);
    sparse.layers.push_back(Convolution("vis", "blocks", "vis", pooled, 117, feat, feat, 1, 1, 0, 0, -1, vf, vb));
  }
  Model eye;
  {
    const int extra = s.eye_extra;
    std::string input = "data";
    int ch = 3;
    if (extra > 0) {
      eye.layers.push_back(CostConv("cost1", "data", "cost1", 3, 3, extra, rng));
      input = "cost1";
      ch = 3 + extra;
    }
    eye.inputs = {{"data", {1, 3, eside, eside}}};
    eye.outputs = {"eye_points", "eye_scores"};
    const int pooled = 3 + extra;
    eye.layers.push_back(PoolConv("blocks", input, "blocks", ch, pooled, 3, s.eye_block, {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}}, rng));
    // Outputs 0-15 read the first eye's blocks alone, 16-31 the second eye's,
    // through the one fit (the second eye's points in the mirrored order).
    const int efeat = eside / s.eye_block;
    std::vector<float> f(static_cast<size_t>(32) * pooled * ecells, 0.f), b(32);
    for (int o = 0; o < 32; ++o) {
      const int e = o / 16, k = (o % 16) / 2;
      const int col = 2 * (e == 0 ? k : kMirrored[k]) + o % 2;
      for (int i = 0; i < ecells; ++i) f[(static_cast<size_t>(o) * pooled + e) * ecells + i] = static_cast<float>(eye_w(i, col));
      b[static_cast<size_t>(o)] = static_cast<float>(eye_w(ecells, col));
    }
    eye.layers.push_back(Convolution("eye_points", "blocks", "eye_points", pooled, 32, efeat, efeat, 1, 1, 0, 0, -1, f, b));
    std::vector<float> sf(static_cast<size_t>(16) * pooled * ecells, 0.f), sb(16, 3.f);
    eye.layers.push_back(Convolution("eye_scores", "blocks", "eye_scores", pooled, 16, efeat, efeat, 1, 1, 0, 0, -1, sf, sb));
  }

  // The folder.
  const std::string detect = folder + "/detect", align = folder + "/align";
  if (!MakeFolder(folder) || !MakeFolder(detect) || !MakeFolder(align)) {
    *error = "cannot make the folders under " + folder;
    return false;
  }
  if (!WriteNet(detect, "acn18", first_net, key, error) || !WriteNet(detect, "acn36", second_net, key, error) ||
      !WriteNet(align, "sparse", sparse, key, error) || !WriteNet(align, "eye", eye, key, error)) {
    return false;
  }
  const bool configs =
      WriteFile(folder + "/zv_model_config.ini",
                "detect_path=detect\ndetect_cfg=detect.ini\nalign_path=align\nalign_cfg=align.ini\n"
                "output_point_num=130\n") &&
      WriteFile(detect + "/detect.ini",
                "proto1=acn18.proto\nmodel1=acn18.model\nproto2=acn36.proto\nmodel2=acn36.model\n") &&
      WriteFile(align + "/align.ini",
                "sparse_proto=sparse.proto\nsparse_model=sparse.model\ntype=sparse\n"
                "eye_proto=eye.proto\neye_model=eye.model\nversion=synthetic-1\n"
                "sparse_scale=1.3\neye_scale=2.0\n");
  if (!configs) *error = "cannot write the configuration files";
  return configs;
}

}  // namespace trackermodels
}  // namespace vistrel
