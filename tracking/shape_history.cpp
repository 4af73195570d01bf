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

// A^T (A A^T + lambda I)^-1 A b. Only a truly singular system keeps the newest
// shape (b itself): one whose LU has a zero or not-finite pivot, or a pivot
// lost in rounding against the largest. The determinant is no test: it is a
// product of up to ten (sigma^2 + lambda) factors and overflows float for a
// well-conditioned system of a large face.
Eigen::VectorXf RidgeSolve(const Eigen::MatrixXf& a, const Eigen::VectorXf& b, float lambda) {
  Eigen::MatrixXf gram = a * a.transpose();
  gram.diagonal().array() += lambda;
  Eigen::PartialPivLU<Eigen::MatrixXf> lu(gram);
  const Eigen::VectorXf pivots = lu.matrixLU().diagonal().cwiseAbs();
  if (!pivots.allFinite()) return b;
  const float largest = pivots.maxCoeff();
  const float floor = largest * static_cast<float>(pivots.size()) *
                      std::numeric_limits<float>::epsilon();
  if (!(largest > 0.f) || !(pivots.minCoeff() > floor)) return b;
  const Eigen::VectorXf w = lu.inverse() * (a * b);
  return a.transpose() * w;
}

}  // namespace

int ShapeHistory::Stabilize(const Points& input, Points& output) {
  output = input;
  const size_t n = shapes_.size();
  if (n >= 1 && input.size() != shapes_.front().size()) return -1;
  shapes_.push_back(input);
  if (n == 0) return 0;
  if (n >= static_cast<size_t>(kCapacity)) shapes_.pop_front();
  return FitShapeHistory(shapes_, output);
}

Points HistoryMeanShape(const std::list<Points>& history) {
  Points mean(history.front().size(), Point2f{0.f, 0.f});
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
  const int square = static_cast<int>(double(side) + 0.5);
  return static_cast<float>(square * square) / divisor;
}

int FitShapeHistory(const std::list<Points>& history, Points& output) {
  const Points mean = HistoryMeanShape(history);
  const int rows = static_cast<int>(history.size());
  const int n = static_cast<int>(mean.size());
  if (n != kSparsePoints) return -1;
  Eigen::MatrixXf a(rows, 2 * n);
  int r = 0;
  for (const Points& shape : history) {
    for (int i = 0; i < n; ++i) {
      a(r, 2 * i) = shape[static_cast<size_t>(i)].x - mean[static_cast<size_t>(i)].x;
      a(r, 2 * i + 1) = shape[static_cast<size_t>(i)].y - mean[static_cast<size_t>(i)].y;
    }
    ++r;
  }
  const Eigen::VectorXf b = a.row(rows - 1).transpose();
  output = mean;
  for (const Group& g : kGroups) {
    const float lambda = GroupLambda(mean, g.first, g.end, g.divisor);
    const int cols = 2 * (g.end - g.first);
    const Eigen::VectorXf part =
        RidgeSolve(a.middleCols(2 * g.first, cols), b.segment(2 * g.first, cols), lambda);
    for (int i = g.first; i < g.end; ++i) {
      output[static_cast<size_t>(i)].x += part(2 * (i - g.first));
      output[static_cast<size_t>(i)].y += part(2 * (i - g.first) + 1);
    }
  }
  return 0;
}

}  // namespace tracking
}  // namespace vistrel
