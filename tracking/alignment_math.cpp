/*
 * Implements the alignment geometry on plain float arrays. NormalizeShape reduces a point set to
 * centred, unit-RMS coordinates plus its centre and scale. EstimateSimilarity normalises the
 * tracked points, finds their rotation against a mean shape from a 2x2 sum of cross-products,
 * takes the scale ratio, and blends scale, angle and both centres with the caller's history vector
 * before building the affine. The crop transforms scale and shift that mapping, or a detector
 * rectangle, into a network input's square, and the decoders map outputs back through inverted
 * crops. The history is the only state carried between calls; RectCropTransform overwrites it, so
 * the next EstimateSimilarity blends against its six values.
 */
#include "tracking/alignment_math.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace vistrel {
namespace tracking {

// Each number comes from the config text through atof, which yields 0 for text that does not start
// with a number. visibility_threshold and mode keep their defaults.
AlignmentSettings AlignmentSettings::FromConfig(const ModelConfig& config) {
  AlignmentSettings s;
  s.version = ConfigValue(config, "version");
  s.sparse_scale = static_cast<float>(std::atof(ConfigValue(config, "sparse_scale").c_str()));
  s.eye_scale = static_cast<float>(std::atof(ConfigValue(config, "eye_scale").c_str()));
  return s;
}

MeanShape NormalizeShape(const Points& points) {
  MeanShape out;
  NormalizeShape(points, out);
  return out;
}

void NormalizeShape(const Points& points, MeanShape& out) {
  out.points.clear();
  out.scale = 0.f;
  out.centre = {0.f, 0.f};
  const size_t n = points.size();
  // Empty input leaves a cleared shape with scale 0 and centre (0, 0).
  if (n == 0) return;
  double sx = 0, sy = 0;
  for (const Point2f& p : points) {
    sx += p.x;
    sy += p.y;
  }
  out.centre = {static_cast<float>(sx / n), static_cast<float>(sy / n)};
  double ss = 0;
  for (const Point2f& p : points) {
    const double dx = p.x - out.centre.x, dy = p.y - out.centre.y;
    ss += dx * dx + dy * dy;
  }
  // This is the RMS distance divided by sqrt 2, so each coordinate has RMS 1. Example: (0, 0) and
  // (2, 0) give centre (1, 0), ss 2, scale sqrt(0.5) ≈ 0.707 and points (±1.414, 0).
  out.scale = static_cast<float>(std::sqrt(ss / n / 2));
  // A degenerate shape (all points at one spot) keeps its centred coordinates.
  const float divisor = out.scale > 0.f ? out.scale : 1.f;
  out.points.reserve(n);
  for (const Point2f& p : points) {
    out.points.push_back({(p.x - out.centre.x) / divisor, (p.y - out.centre.y) / divisor});
  }
}

MeanShape MeanShapeForInput(const Points& table, int input_height) {
  // The normalisation removes uniform scaling again, so f changes only the returned scale and
  // centre. A height of 224 gives f = 2 and doubles both, while the points stay the same up to
  // rounding.
  const float f = static_cast<float>(input_height) / 112.f;
  Points scaled(table);
  for (Point2f& p : scaled) p = {p.x * f, p.y * f};
  return NormalizeShape(scaled);
}

Affine InvertAffine(const Affine& a) {
  // Inverts [A | t] as [A^-1 | -A^-1 t]. A singular A (det 0) makes f 0, so every entry of the
  // result is 0 and every point maps to the origin.
  const float det = a[0] * a[4] - a[1] * a[3];
  const float f = det == 0.f ? 0.f : 1.f / det;
  return {a[4] * f, -a[1] * f, -(a[4] * f) * a[2] + a[1] * f * a[5],
          -a[3] * f, a[0] * f, a[3] * f * a[2] - a[0] * f * a[5]};
}

Point2f TransformPoint(const Affine& a, Point2f p) {
  return {a[0] * p.x + a[1] * p.y + a[2], a[3] * p.x + a[4] * p.y + a[5]};
}

Points TransformShape(const Affine& a, const Points& points) {
  Points out;
  TransformShape(a, points, out);
  return out;
}

void TransformShape(const Affine& a, const Points& points, Points& out) {
  out.clear();
  out.reserve(points.size());
  for (const Point2f& p : points) out.push_back(TransformPoint(a, p));
}

namespace {

// Rotation R = U V^T of the 2x2 matrix M = U S V^T. Degenerate M (a singular
// value of 0) gives the identity.
void RotationOf2x2(const double m[2][2], double& cos_out, double& sin_out) {
  // M M^T is symmetric: its eigenvectors give U.
  const double a = m[0][0] * m[0][0] + m[0][1] * m[0][1];
  const double b = m[0][0] * m[1][0] + m[0][1] * m[1][1];
  const double d = m[1][0] * m[1][0] + m[1][1] * m[1][1];
  // Half the angle of (a - d, 2b) is the direction of an eigenvector of the symmetric M M^T. For b
  // = 0 and a > d that angle is 0, so U is the identity.
  const double angle = 0.5 * std::atan2(2 * b, a - d);
  const double u[2][2] = {{std::cos(angle), -std::sin(angle)}, {std::sin(angle), std::cos(angle)}};
  double s[2];
  double v[2][2];  // columns v_i = M^T u_i / s_i
  for (int i = 0; i < 2; ++i) {
    const double vx = m[0][0] * u[0][i] + m[1][0] * u[1][i];
    const double vy = m[0][1] * u[0][i] + m[1][1] * u[1][i];
    s[i] = std::sqrt(vx * vx + vy * vy);
    // The negated test also catches NaN. If either singular value is at or below 1e-12, as with
    // collinear or coincident points, V cannot be formed and the identity rotation is returned.
    if (!(s[i] > 1e-12)) {
      cos_out = 1.0;
      sin_out = 0.0;
      return;
    }
    v[0][i] = vx / s[i];
    v[1][i] = vy / s[i];
  }
  // R = U V^T
  cos_out = u[0][0] * v[0][0] + u[0][1] * v[0][1];
  sin_out = u[0][0] * v[1][0] + u[0][1] * v[1][1];
}

}  // namespace

Affine EstimateSimilarity(const Points& points, const MeanShape& mean, std::vector<float>& h) {
  MeanShape normalised;
  return EstimateSimilarity(points, mean, h, normalised);
}

Affine EstimateSimilarity(const Points& points, const MeanShape& mean, std::vector<float>& h,
                          MeanShape& normalised) {
  NormalizeShape(points, normalised);
  const MeanShape& p = normalised;
  double m[2][2] = {{0, 0}, {0, 0}};
  // Pairs are matched by index. With differing counts only the first n pairs enter M, although the
  // centre and scale were computed from every point.
  const size_t n = std::min(p.points.size(), mean.points.size());
  for (size_t i = 0; i < n; ++i) {
    // M sums mean_i p_i^T over the normalised points: its rows follow the mean's x and y, its
    // columns the points' x and y.
    m[0][0] += double(mean.points[i].x) * p.points[i].x;
    m[0][1] += double(mean.points[i].x) * p.points[i].y;
    m[1][0] += double(mean.points[i].y) * p.points[i].x;
    m[1][1] += double(mean.points[i].y) * p.points[i].y;
  }
  double c = 1, s = 0;
  RotationOf2x2(m, c, s);
  // k is the ratio of the mean shape's spread to the points' spread. A degenerate point set (scale
  // 0) gives k 0.
  float k = p.scale > 0.f ? mean.scale / p.scale : 0.f;
  // Clamping keeps acos defined when rounding pushes c past ±1. The sign of s then picks the half
  // of the circle.
  float theta = static_cast<float>(std::acos(std::max(-1.0, std::min(1.0, c))));
  if (s < 0) theta = -theta;
  // The history must be empty, hold 2 entries or hold at least 6. An empty one is seeded with this
  // frame's k and theta, so the first blend returns them unchanged, and on return the history
  // holds exactly 6 entries.
  if (h.empty()) {
    h.push_back(k);
    h.push_back(theta);
  }
  // Each smoothed value is 20% previous and 80% current. Example: a previous k of 2.0 and a
  // current k of 2.5 give 0.4 + 2.0 = 2.4.
  k = 0.2f * h[0] + 0.8f * k;
  // Across the ±π seam two angles differ by nearly 2π, so the previous angle is dropped. Example:
  // h[1] 3.1 and theta -3.1 differ by 6.2, and theta stays -3.1 instead of averaging towards 0.
  const float previous = std::fabs(h[1] - theta) > 3.14f ? theta : h[1];
  theta = 0.2f * previous + 0.8f * theta;
  const float a = k * std::cos(theta), b = k * std::sin(theta);
  if (h.size() == 2) {
    h.push_back(p.centre.x);
    h.push_back(p.centre.y);
    h.push_back(mean.centre.x);
    h.push_back(mean.centre.y);
  }
  const double cx = 0.2 * h[2] + 0.8 * p.centre.x, cy = 0.2 * h[3] + 0.8 * p.centre.y;
  const double mx = 0.2 * h[4] + 0.8 * mean.centre.x, my = 0.2 * h[5] + 0.8 * mean.centre.y;
  h.assign({k, theta, static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(mx),
            static_cast<float>(my)});
  // The result is x' = a(x - cx) + b(y - cy) + mx and y' = -b(x - cx) + a(y - cy) + my, where c
  // and m are the smoothed point and mean centres.
  return {a, b, static_cast<float>(mx - a * cx - b * cy), -b, a,
          static_cast<float>(my + b * cx - a * cy)};
}

Affine RectCropTransform(int x, int y, int w, int h, int input_width, float scale,
                         std::vector<float>& history) {
  // In double: the rectangle comes from the caller of the exported functions, and
  // y + h or bottom - top can leave the int range (every int is exact in double).
  const double top = std::trunc(double(y) + 0.3 * h);
  const double bottom = double(y) + h;
  // The crop is square. Its side is the larger of the width and the span from top down to the
  // bottom edge, before `scale` is applied.
  const double side = std::max(double(w), bottom - top);
  float s = static_cast<float>(side) * scale;
  // A zero side is replaced by 2 so that t stays finite.
  if (s == 0.f) s = 2.f;
  const float t = static_cast<float>(input_width) / s;
  const double cx = 0.5 * (double(x) + (double(x) + w)), cy = 0.5 * (double(top) + bottom);
  const float tx = static_cast<float>(-(cx - s / 2.0)), ty = static_cast<float>(-(cy - s / 2.0));
  history.assign({t, 0.f, 0.f, 0.f, tx, ty});
  // Example: x 100, y 50, w 80, h 100, scale 1 and width 112 give top 80, side 80, t 1.4 and
  // centre (140, 115). The map is (1.4x - 140, 1.4y - 105), taking (100, 75) to (0, 0) and (180,
  // 155) to (112, 112).
  return {t, 0.f, tx * t, 0.f, t, ty * t};
}

namespace {

void BoundingBox(const Points& p, float& x0, float& y0, float& x1, float& y1) {
  x0 = y0 = FLT_MAX;
  x1 = y1 = -FLT_MAX;
  for (const Point2f& q : p) {
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
    x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  }
}

}  // namespace

Affine FaceCropTransform(const Points& mapped, const Affine& u, int input_width, float scale) {
  float x0, y0, x1, y1;
  BoundingBox(mapped, x0, y0, x1, y1);
  // The bounding box is taken in u's frame, where `mapped` lives, and the larger extent makes the
  // crop square.
  float s = std::max(x1 - x0, y1 - y0) * scale;
  if (s == 0.f) s = 2.f;
  const float t = static_cast<float>(input_width) / s;
  const double cx = 0.5 * (double(x0) + x1), cy = 0.5 * (double(y0) + y1);
  const float tx = static_cast<float>(-(cx - s / 2.0)), ty = static_cast<float>(-(cy - s / 2.0));
  // Composes the crop after u as t · u(p) + t · (tx, ty). Image points go through the similarity
  // frame into a square of side s centred on the mapped points' box.
  return {t * u[0], t * u[1], t * u[2] + tx * t, t * u[3], t * u[4], t * u[5] + ty * t};
}

Affine PartCropTransform(const Points& mapped, const Affine& u, int input_width, bool mirror,
                         float scale) {
  float x0, y0, x1, y1;
  BoundingBox(mapped, x0, y0, x1, y1);
  float w = (x1 - x0) * scale, h = (y1 - y0) * scale;
  // Each side ends up at least 6 and at most twice the other. Example: w 20 and h 4 first become h
  // 6, then h 10.
  if (w < 6) w = 6;
  if (h < 6) h = 6;
  if (h < w / 2) h = w / 2;
  if (w < h / 2) w = h / 2;
  // x and y scale separately, so the crop is stretched to an input_width square even when w and h
  // differ.
  const double sx = double(input_width) / w, sy = double(input_width) / h;
  const double cx = 0.5 * (double(x0) + x1), cy = 0.5 * (double(y0) + y1);
  const double tx = -(cx - w / 2.0), ty = -(cy - h / 2.0);
  Affine a = {static_cast<float>(u[0] * sx), static_cast<float>(u[1] * sx),
              static_cast<float>(u[2] * sx + tx * sx), static_cast<float>(u[3] * sy),
              static_cast<float>(u[4] * sy), static_cast<float>(u[5] * sy + ty * sy)};
  if (mirror) {
    a[0] = -a[0];
    a[1] = -a[1];
    // Flips horizontally over pixel indices 0..input_width - 1: the new x' is input_width - 1
    // minus the old one.
    a[2] = static_cast<float>(input_width) - a[2] - 1;
  }
  return a;
}

// For x far below zero, exp(-x) overflows to infinity and the result is 0.
double Sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

void DecodeEyePoints(const float* data, const Affine& first_inverse, const Affine& second_inverse,
                     Points& points) {
  // data must hold 32 floats: pairs 0..7 of the first eye, then pairs 8..15 of the second starting
  // at offset 16.
  points.resize(16);
  for (size_t k = 0; k < 8; ++k) {
    points[k] = TransformPoint(first_inverse, {data[2 * k], data[2 * k + 1]});
    points[8 + k] = TransformPoint(second_inverse, {data[16 + 2 * k], data[17 + 2 * k]});
  }
}

int DecodeEyeOutput(const float* data, int64_t count, const Affine& first_inverse,
                    const Affine& second_inverse, Points& points, std::vector<float>& values) {
  if (count == 32) {
    DecodeEyePoints(data, first_inverse, second_inverse, points);
    return 0;
  }
  // A 32-count call leaves `values` as it was and a 16-count call leaves `points`, so both outputs
  // can be decoded in either order into the same pair.
  if (count != 16) return -1;
  values.resize(16);
  for (size_t k = 0; k < 16; ++k) values[k] = static_cast<float>(Sigmoid(data[k]));
  return 0;
}

}  // namespace tracking
}  // namespace vistrel
