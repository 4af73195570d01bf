#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "tracking/landmarks.h"

namespace vistrel {
namespace tracking {

namespace {

constexpr int kSparsePoints = 117;

struct Group {
  int first, end;
  float divisor;
};
constexpr Group kGroups[] = {{0, 32, 100.f}, {32, 54, 200.f}, {54, 76, 100.f}, {76, 117, 80.f}};
constexpr int kGroupCount = 4;

}  // namespace

// The matrices of one fit, kept by the history from frame to frame: once the
// history is full every one keeps its size and a fit allocates nothing. Each
// group has its own column block and right-hand side (their sizes differ).
struct ShapeFitBuffers {
  Points mean;
  Eigen::MatrixXf a, gram, inverse, identity;
  Eigen::VectorXf b, ab, w;
  Eigen::MatrixXf group_a[kGroupCount];
  Eigen::VectorXf group_b[kGroupCount], group_part[kGroupCount];
  Eigen::PartialPivLU<Eigen::MatrixXf> lu;
};

namespace {

// A^T (A A^T + lambda I)^-1 A b into `part`. Only a truly singular system keeps
// the newest shape (b itself): one whose LU has a zero or not-finite pivot, or a
// pivot lost in rounding against the largest. The determinant is no test: it is
// a product of up to ten (sigma^2 + lambda) factors and overflows float for a
// well-conditioned system of a large face. Every matrix is a buffer of `f` of
// the size it had the frame before.
void RidgeSolve(const Eigen::MatrixXf& a, const Eigen::VectorXf& b, float lambda,
                ShapeFitBuffers& f, Eigen::VectorXf& part) {
  f.gram.noalias() = a * a.transpose();
  f.gram.diagonal().array() += lambda;
  f.lu.compute(f.gram);
  const auto pivots = f.lu.matrixLU().diagonal().cwiseAbs();
  if (!pivots.allFinite()) {
    part = b;
    return;
  }
  const float largest = pivots.maxCoeff();
  const float floor = largest * static_cast<float>(pivots.size()) *
                      std::numeric_limits<float>::epsilon();
  if (!(largest > 0.f) || !(pivots.minCoeff() > floor)) {
    part = b;
    return;
  }
  // The inverse as the solve of the identity, which the buffers keep too.
  if (f.identity.rows() != f.gram.rows()) f.identity.setIdentity(f.gram.rows(), f.gram.cols());
  f.inverse = f.lu.solve(f.identity);
  f.ab.noalias() = a * b;
  f.w.noalias() = f.inverse * f.ab;
  part.noalias() = a.transpose() * f.w;
}

}  // namespace

ShapeHistory::ShapeHistory() = default;
ShapeHistory::~ShapeHistory() = default;
ShapeHistory::ShapeHistory(ShapeHistory&&) noexcept = default;
ShapeHistory& ShapeHistory::operator=(ShapeHistory&&) noexcept = default;

int ShapeHistory::Stabilize(const Points& input, Points& output) {
  output = input;
  const size_t n = shapes_.size();
  if (n >= 1 && input.size() != shapes_.front().size()) return -1;
  if (n >= static_cast<size_t>(kCapacity)) {
    // The oldest shape's node and storage take the newest shape.
    shapes_.splice(shapes_.end(), shapes_, shapes_.begin());
    shapes_.back() = input;
  } else {
    shapes_.push_back(input);
  }
  if (n == 0) return 0;
  if (!buffers_) buffers_.reset(new ShapeFitBuffers);
  return FitShapeHistory(shapes_, output, *buffers_);
}

void HistoryMeanShape(const std::list<Points>& history, Points& mean) {
  mean.assign(history.front().size(), Point2f{0.f, 0.f});
  for (const Points& shape : history) {
    for (size_t i = 0; i < mean.size(); ++i) {
      mean[i].x += shape[i].x;
      mean[i].y += shape[i].y;
    }
  }
  const float count = static_cast<float>(history.size());
  for (Point2f& p : mean) {
    p.x /= count;
    p.y /= count;
  }
}

Points HistoryMeanShape(const std::list<Points>& history) {
  Points mean;
  HistoryMeanShape(history, mean);
  return mean;
}

float GroupLambda(const Points& mean, int first, int end, float divisor) {
  float min_x = 1e7f, min_y = 1e7f, max_x = -1e6f, max_y = -1e6f;
  for (int i = first; i < end; ++i) {
    min_x = std::min(min_x, mean[static_cast<size_t>(i)].x);
    min_y = std::min(min_y, mean[static_cast<size_t>(i)].y);
    max_x = std::max(max_x, mean[static_cast<size_t>(i)].x);
    max_y = std::max(max_y, mean[static_cast<size_t>(i)].y);
  }
  const float side = std::max(max_x - min_x, max_y - min_y);
  // Rounded and squared in double: a side past 46340 pixels (landmarks of an
  // untrusted network) would overflow an int square, and an infinite one has no
  // int value; sides up to 2^26 square exactly as before.
  const double square = std::trunc(double(side) + 0.5);
  return static_cast<float>(square * square) / divisor;
}

int FitShapeHistory(const std::list<Points>& history, Points& output) {
  ShapeFitBuffers buffers;
  return FitShapeHistory(history, output, buffers);
}

int FitShapeHistory(const std::list<Points>& history, Points& output, ShapeFitBuffers& f) {
  HistoryMeanShape(history, f.mean);
  const Points& mean = f.mean;
  const int rows = static_cast<int>(history.size());
  const int n = static_cast<int>(mean.size());
  if (n != kSparsePoints) return -1;
  Eigen::MatrixXf& a = f.a;
  a.resize(rows, 2 * n);
  int r = 0;
  for (const Points& shape : history) {
    for (int i = 0; i < n; ++i) {
      a(r, 2 * i) = shape[static_cast<size_t>(i)].x - mean[static_cast<size_t>(i)].x;
      a(r, 2 * i + 1) = shape[static_cast<size_t>(i)].y - mean[static_cast<size_t>(i)].y;
    }
    ++r;
  }
  f.b = a.row(rows - 1).transpose();
  output = mean;
  for (int k = 0; k < kGroupCount; ++k) {
    const Group& g = kGroups[k];
    const float lambda = GroupLambda(mean, g.first, g.end, g.divisor);
    const int cols = 2 * (g.end - g.first);
    f.group_a[k] = a.middleCols(2 * g.first, cols);
    f.group_b[k] = f.b.segment(2 * g.first, cols);
    Eigen::VectorXf& part = f.group_part[k];
    RidgeSolve(f.group_a[k], f.group_b[k], lambda, f, part);
    for (int i = g.first; i < g.end; ++i) {
      output[static_cast<size_t>(i)].x += part(2 * (i - g.first));
      output[static_cast<size_t>(i)].y += part(2 * (i - g.first) + 1);
    }
  }
  return 0;
}

}  // namespace tracking
}  // namespace vistrel
