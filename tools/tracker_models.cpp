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

// Detector cells of 4 x 4 pixels: brightness (mean of all values / 255) and
// colour (mean red - mean blue, / 255), planar.
std::vector<float> Cells(const Image& img, int* cols, int* rows) {
  *cols = img.w / 4, *rows = img.h / 4;
  std::vector<float> out(2 * static_cast<size_t>(*cols) * *rows);
  const size_t plane = static_cast<size_t>(*cols) * *rows;
  for (int r = 0; r < *rows; ++r) {
    for (int k = 0; k < *cols; ++k) {
      float all = 0, red = 0, blue = 0;
      for (int y = 4 * r; y < 4 * r + 4; ++y) {
        for (int x = 4 * k; x < 4 * k + 4; ++x) {
          all += img.at(x, y, 0) + img.at(x, y, 1) + img.at(x, y, 2);
          red += img.at(x, y, 2);
          blue += img.at(x, y, 0);
        }
      }
      out[static_cast<size_t>(r) * *cols + k] = all / (48.f * 255.f);
      out[plane + static_cast<size_t>(r) * *cols + k] = (red - blue) / (16.f * 255.f);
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
  void Add(const std::vector<float>& x, const std::vector<float>& y) {
    Eigen::VectorXd v(xtx_.rows());
    for (size_t i = 0; i < x.size(); ++i) v(static_cast<Eigen::Index>(i)) = x[i];
    v(xtx_.rows() - 1) = 1.0;
    xtx_.selfadjointView<Eigen::Lower>().rankUpdate(v);
    for (size_t k = 0; k < y.size(); ++k) xty_.col(static_cast<Eigen::Index>(k)) += v * y[k];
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

Model FirstNet(const Eigen::MatrixXd& w, const Sizes& s, std::mt19937& rng) {
  const int ch = 2 + s.detector_extra;
  Model m;
  m.inputs = {{"data", {1, 3, 120, 160}}};
  m.outputs = {"box", "score"};
  // Brightness: all three channels; colour: red minus blue (inputs are B, G, R).
  const std::vector<std::vector<float>> pool = {{1 / 3.f, 1 / 3.f, 1 / 3.f}, {-1.f, 0.f, 1.f}};
  std::vector<float> f, b;
  HeadWeights(w, 20, 2, ch, 25, [](int o) { return o % 2 == 1 ? 0 : -1; }, &f, &b);
  std::vector<float> box_f(static_cast<size_t>(40) * ch * 25, 0.f), box_b(40, 0.f);
  m.layers = {PoolConv("cells", "data", "cells", 3, ch, 2, 4, pool, rng),
              Convolution("score", "cells", "score", ch, 20, 5, 5, 1, 1, 0, 0, -1, f, b),
              Convolution("box", "cells", "box", ch, 40, 5, 5, 1, 1, 0, 0, -1, box_f, box_b)};
  return m;
}

Model SecondNet(const Eigen::MatrixXd& score, const Eigen::MatrixXd& box, const Sizes& s,
                std::mt19937& rng) {
  const int ch = 2 + s.detector_extra;
  Model m;
  m.inputs = {{"data", {1, 3, kSecondSide, kSecondSide}}};
  m.outputs = {"box", "score"};
  const std::vector<std::vector<float>> pool = {{1 / 3.f, 1 / 3.f, 1 / 3.f}, {-1.f, 0.f, 1.f}};
  std::vector<float> sf, sb, bf, bb;
  HeadWeights(score, 6, 2, ch, 81, [](int o) { return o % 2 == 1 ? 0 : -1; }, &sf, &sb);
  HeadWeights(box, 12, 2, ch, 81, [](int o) { return o; }, &bf, &bb);
  m.layers = {PoolConv("cells", "data", "cells", 3, ch, 2, 4, pool, rng),
              Convolution("score", "cells", "score", ch, 6, 9, 9, 1, 1, 0, 0, -1, sf, sb),
              Convolution("box", "cells", "box", ch, 12, 9, 9, 1, 1, 0, 0, -1, bf, bb)};
  return m;
}

// Features of a 5 x 5 cell window at (r, k) of planar cells.
std::vector<float> Window(const std::vector<float>& cells, int cols, int rows, int r, int k) {
  std::vector<float> x;
  x.reserve(50);
  for (int c = 0; c < 2; ++c)
    for (int dr = 0; dr < 5; ++dr)
      for (int dk = 0; dk < 5; ++dk)
        x.push_back(cells[(static_cast<size_t>(c) * rows + r + dr) * cols + k + dk]);
  return x;
}

std::vector<float> SecondFeatures(const Image& crop) {
  int cols = 0, rows = 0;
  return Cells(crop, &cols, &rows);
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
  for (int i = 0; i < kTrain + kHeld; ++i) faces.push_back(MakeFace(RandomParams(rng, kCols, kRows, 50.f, 150.f), kCols, kRows));
  std::vector<Image> empty;
  for (int i = 0; i < 30; ++i) empty.push_back(i % 2 ? Noise(rng, kCols, kRows) : FromBgr(synth::renderFrame(synth::FaceParams{-500.f, -500.f, 10.f, 10.f}, kCols, kRows)));
  report->train_faces = kTrain;
  report->held_out_faces = kHeld;

  // First network: a face of 9 to 24 pixels centred on a cell's anchor.
  Ridge first(50, 1);
  const tracking::DetectorSizes pyramid{20, 9999999, 18, 2.0736f};
  auto add_levels = [&](const Image& img, const tracking::CandidateBox* face) {
    for (const tracking::PyramidLevel& level : tracking::PyramidLevels(pyramid, img.w, img.h)) {
      const Image li = ResizeRegion(img, 0, 0, float(img.w), float(img.h), level.width, level.height);
      int cols = 0, rows = 0;
      const std::vector<float> cells = Cells(li, &cols, &rows);
      const float sx = float(level.width) / img.w, sy = float(level.height) / img.h;
      for (int r = 0; r + 5 <= rows; ++r) {
        for (int k = 0; k + 5 <= cols; ++k) {
          float label = -6.f;
          if (face) {
            const float side = std::max(face->width * sx, face->height * sy);
            const float dx = (face->x + face->width / 2) * sx - (4 * k + 8.5f);
            const float dy = (face->y + face->height / 2) * sy - (4 * r + 8.5f);
            const float d = std::sqrt(dx * dx + dy * dy) / side;
            if (d < 0.12f && side >= 9.f && side <= 24.f) {
              label = 6.f;
            } else if (!(d > 0.45f || side < 5.f || side > 40.f)) {
              continue;
            }
          }
          if (label < 0 && u(rng) > 0.15f) continue;  // keep a share of the many negatives
          first.Add(Window(cells, cols, rows, r, k), {label});
        }
      }
    }
  };
  for (int i = 0; i < kTrain; ++i) {
    const tracking::CandidateBox box = FaceBox(faces[static_cast<size_t>(i)]);
    add_levels(faces[static_cast<size_t>(i)].image, &box);
  }
  for (const Image& img : empty) add_levels(img, nullptr);
  const Eigen::MatrixXd first_w = first.Solve(1e-3);

  // Second network: squares about the face, scored and the face box placed.
  Ridge second_score(162, 1), second_box(162, 12);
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
  auto square_about = [&](const tracking::CandidateBox& f, float spread, float* sx, float* sy, float* side) {
    *side = std::max(f.width, f.height) * (0.8f + 0.7f * u(rng));
    *sx = f.x + f.width / 2 + spread * *side * (u(rng) - 0.5f) - *side / 2;
    *sy = f.y + f.height / 2 + spread * *side * (u(rng) - 0.5f) - *side / 2;
  };
  for (int i = 0; i < kTrain; ++i) {
    const Face& face = faces[static_cast<size_t>(i)];
    const tracking::CandidateBox f = FaceBox(face);
    for (int k = 0; k < 6; ++k) {
      float sx, sy, side;
      square_about(f, k < 4 ? 0.4f : 2.5f, &sx, &sy, &side);
      tracking::CandidateBox sq;
      sq.x = sx, sq.y = sy, sq.width = sq.height = side;
      const float overlap = tracking::CandidateBox::IoU(sq, f);
      const std::vector<float> x = SecondFeatures(ResizeRegion(face.image, sx, sy, side, side, kSecondSide, kSecondSide));
      if (overlap > 0.45f) {
        second_score.Add(x, {7.f});
        second_box.Add(x, box_targets(f, sx, sy, side));
      } else if (overlap < 0.2f) {
        second_score.Add(x, {-7.f});
      }
    }
  }
  for (const Image& img : empty) {
    for (int k = 0; k < 12; ++k) {
      const float side = 30.f + 150.f * u(rng);
      const float sx = (img.w - side) * u(rng), sy = (img.h - side) * u(rng);
      second_score.Add(SecondFeatures(ResizeRegion(img, sx, sy, side, side, kSecondSide, kSecondSide)), {-7.f});
    }
  }
  const Eigen::MatrixXd second_score_w = second_score.Solve(1e-3);
  const Eigen::MatrixXd second_box_w = second_box.Solve(1e-3);
  {
    double err = 0;
    int n = 0;
    for (int i = kTrain; i < kTrain + kHeld; ++i) {
      const tracking::CandidateBox f = FaceBox(faces[static_cast<size_t>(i)]);
      float sx, sy, side;
      square_about(f, 0.3f, &sx, &sy, &side);
      const std::vector<float> d = Predict(second_box_w, SecondFeatures(ResizeRegion(faces[static_cast<size_t>(i)].image, sx, sy, side, side, kSecondSide, kSecondSide)));
      const float as = anchor_sizes[2] / kSecondSide, ac = 17.5f / kSecondSide;
      const float cx = d[8] * as * 0.1f + ac, cy = d[9] * as * 0.1f + ac;
      const float w = std::exp(d[10] * 0.2f) * as, h = std::exp(d[11] * 0.2f) * as;
      err += std::fabs(sx + (cx - w / 2) * side - f.x) + std::fabs(sy + (cy - h / 2) * side - f.y) +
             std::fabs(sx + (cx + w / 2) * side - f.x - f.width) + std::fabs(sy + (cy + h / 2) * side - f.y - f.height);
      n += 4;
    }
    report->face_box_error = err / n;
  }

  // Sparse network: crops from a (jittered) face box as on a first frame, and
  // from jittered landmarks through the mean-shape similarity as on later ones.
  const int side = s.sparse_side, feat = side / s.sparse_block;
  const tracking::MeanShape sparse_mean = tracking::MeanShapeForInput(tracking::SparseMeanTable(), side);
  auto crop_of = [&](const Face& f, int kind, Affine* t) {
    const tracking::CandidateBox b = FaceBox(f);
    if (kind == 0) {
      const float j = 0.06f;
      const float w = b.width * (1 + j * gauss(rng)), h = b.height * (1 + j * gauss(rng));
      const float x = b.x + j * b.width * gauss(rng), y = b.y + j * b.height * gauss(rng);
      std::vector<float> history;
      *t = tracking::RectCropTransform(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(std::lround(h)), side, kSparseScale, history);
    } else {
      Points jittered = f.points;
      const float shift_x = 0.04f * b.width * gauss(rng), shift_y = 0.04f * b.height * gauss(rng);
      for (Point2f& p : jittered) p = {p.x + shift_x + 0.01f * b.width * gauss(rng), p.y + shift_y + 0.01f * b.height * gauss(rng)};
      std::vector<float> history;
      const Affine sim = tracking::EstimateSimilarity(jittered, sparse_mean, history);
      *t = tracking::FaceCropTransform(tracking::TransformShape(sim, jittered), sim, side, kSparseScale);
    }
    return Blocks(Warp(f.gray, *t, side, side), 1, side, s.sparse_block);
  };
  Ridge sparse_points(feat * feat, 234), sparse_conf(feat * feat, 1);
  for (int i = 0; i < kTrain; ++i) {
    for (int kind = 0; kind < 2; ++kind) {
      Affine t;
      const std::vector<float> x = crop_of(faces[static_cast<size_t>(i)], kind, &t);
      std::vector<float> y;
      for (const Point2f& p : tracking::TransformShape(t, faces[static_cast<size_t>(i)].points)) y.insert(y.end(), {p.x, p.y});
      sparse_points.Add(x, y);
      sparse_conf.Add(x, {8.f});
    }
  }
  for (const Image& img : empty) {
    const Image g = Gray(img);
    for (int k = 0; k < 8; ++k) {
      std::vector<float> history;
      const float w = 40.f + 120.f * u(rng);
      const Affine t = tracking::RectCropTransform(int((img.w - w) * u(rng)), int((img.h - w) * u(rng)), int(w), int(w * 1.25f), side, kSparseScale, history);
      sparse_conf.Add(Blocks(Warp(g, t, side, side), 1, side, s.sparse_block), {-8.f});
    }
  }
  const Eigen::MatrixXd points_w = sparse_points.Solve(1e-2);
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

  // Eye network: the two eye crops (the second mirrored) and the mouth crop.
  const int eside = s.eye_side, efeat = eside / s.eye_block;
  const tracking::MeanShape eye_mean = tracking::MeanShapeForInput(tracking::EyeMeanTable(), eside);
  auto eye_crops = [&](const Face& f, Affine parts[3]) {
    Points inner(f.points.begin(), f.points.begin() + 76);
    const tracking::CandidateBox b = FaceBox(f);
    for (Point2f& p : inner) p = {p.x + 0.01f * b.width * gauss(rng), p.y + 0.01f * b.height * gauss(rng)};
    std::vector<float> history;
    const Affine sim = tracking::EstimateSimilarity(inner, eye_mean, history);
    const Points m = tracking::TransformShape(sim, inner);
    parts[0] = tracking::PartCropTransform(Points(m.begin() + 16, m.begin() + 24), sim, eside, false, kEyeScale);
    parts[1] = tracking::PartCropTransform(Points(m.begin() + 24, m.begin() + 32), sim, eside, true, kEyeScale);
    parts[2] = tracking::PartCropTransform(Points(m.begin() + 54, m.begin() + 76), sim, eside, false, kEyeScale);
    std::vector<float> planes;
    for (int c = 0; c < 3; ++c) {
      const std::vector<float> crop = Warp(f.gray, parts[c], eside, eside);
      for (float v : crop) planes.push_back(std::lround(v));
    }
    return Blocks(planes, 3, eside, s.eye_block);
  };
  Ridge eye_points(3 * efeat * efeat, 32);
  auto eye_targets = [](const Face& f, const Affine parts[3]) {
    std::vector<float> y;
    for (int k = 0; k < 8; ++k) {
      const Point2f p = tracking::TransformPoint(parts[0], f.points[static_cast<size_t>(16 + k)]);
      y.insert(y.end(), {p.x, p.y});
    }
    for (int k = 0; k < 8; ++k) {
      const Point2f p = tracking::TransformPoint(parts[1], f.points[static_cast<size_t>(24 + k)]);
      y.insert(y.end(), {p.x, p.y});
    }
    return y;
  };
  for (int i = 0; i < kTrain; ++i) {
    for (int rep = 0; rep < 2; ++rep) {
      Affine parts[3];
      const std::vector<float> x = eye_crops(faces[static_cast<size_t>(i)], parts);
      eye_points.Add(x, eye_targets(faces[static_cast<size_t>(i)], parts));
    }
  }
  const Eigen::MatrixXd eye_w = eye_points.Solve(1e-2);
  {
    double err = 0;
    int n = 0;
    for (int i = kTrain; i < kTrain + kHeld; ++i) {
      Affine parts[3];
      const Face& f = faces[static_cast<size_t>(i)];
      const std::vector<float> y = Predict(eye_w, eye_crops(f, parts));
      const std::vector<float> truth = eye_targets(f, parts);
      for (int k = 0; k < 16; ++k) {
        const Affine inv = tracking::InvertAffine(parts[k < 8 ? 0 : 1]);
        const Point2f a = tracking::TransformPoint(inv, {y[2 * static_cast<size_t>(k)], y[2 * static_cast<size_t>(k) + 1]});
        const Point2f b = tracking::TransformPoint(inv, {truth[2 * static_cast<size_t>(k)], truth[2 * static_cast<size_t>(k) + 1]});
        err += std::hypot(a.x - b.x, a.y - b.y);
        ++n;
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
    HeadWeights(conf_w, 1, 1, pooled, feat * feat, [](int) { return 0; }, &f, &b);
    sparse.layers.push_back(Convolution("conf", "blocks", "conf", pooled, 1, feat, feat, 1, 1, 0, 0, -1, f, b));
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
    std::vector<float> f, b;
    HeadWeights(eye_w, 32, 3, pooled, efeat * efeat, [](int o) { return o; }, &f, &b);
    eye.layers.push_back(Convolution("eye_points", "blocks", "eye_points", pooled, 32, efeat, efeat, 1, 1, 0, 0, -1, f, b));
    std::vector<float> sf(static_cast<size_t>(16) * pooled * efeat * efeat, 0.f), sb(16, 3.f);
    eye.layers.push_back(Convolution("eye_scores", "blocks", "eye_scores", pooled, 16, efeat, efeat, 1, 1, 0, 0, -1, sf, sb));
  }

  // The folder.
  const std::string detect = folder + "/detect", align = folder + "/align";
  if (!MakeFolder(folder) || !MakeFolder(detect) || !MakeFolder(align)) {
    *error = "cannot make the folders under " + folder;
    return false;
  }
  if (!WriteNet(detect, "acn18", FirstNet(first_w, s, rng), key, error) ||
      !WriteNet(detect, "acn36", SecondNet(second_score_w, second_box_w, s, rng), key, error) ||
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
