// Landmark point lists of the alignment, the history stabiliser and the
// completion of 117 network landmarks to the 130 the alignment hands out.
// Points are image pixels; lists are in the alignment's internal order:
//   0-7, 8-15 eyebrows; 16-23, 24-31 eyes (16/20 and 24/28 corners, 18/22 and
//   26/30 lids); 32-53 nose; 54-75 mouth (54/60 corners, 55-59 and 61-65 outer
//   lip, 66-75 inner lip); 76-116 contour; 117-123 forehead arc; 124-129 eye
//   centres and eye midpoints.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

struct FaceShape;

namespace vistrel {
namespace tracking {

struct Point2f {
  float x;
  float y;
};
using Points = std::vector<Point2f>;

struct ShapeFitBuffers;

// The last shapes of one face (at most 10, oldest first). Each new shape of 117
// points is replaced by its ridge-regression reconstruction from the history,
// group by group, damping jitter that is small against each group's size.
class ShapeHistory {
 public:
  static constexpr int kCapacity = 10;
  ShapeHistory();
  ~ShapeHistory();
  ShapeHistory(ShapeHistory&&) noexcept;
  ShapeHistory& operator=(ShapeHistory&&) noexcept;
  // 0; -1 when the input's size differs from the history's (nothing stored) or a
  // shape of other than 117 points reaches the fit.
  int Stabilize(const Points& input, Points& output);
  size_t size() const { return shapes_.size(); }

 private:
  std::list<Points> shapes_;
  std::unique_ptr<ShapeFitBuffers> buffers_;  // made at the first fit, then reused
};

// The reconstruction of the newest shape of `history` (2 or more shapes); the
// second form works in `buffers`, kept from one call to the next.
int FitShapeHistory(const std::list<Points>& history, Points& output);
int FitShapeHistory(const std::list<Points>& history, Points& output, ShapeFitBuffers& buffers);
Points HistoryMeanShape(const std::list<Points>& history);
void HistoryMeanShape(const std::list<Points>& history, Points& mean);
// (side of the group's bounding square, rounded)^2 / divisor.
float GroupLambda(const Points& mean, int first, int end, float divisor);

// Snaps a nearly closed mouth shut: each facing lip pair is pulled toward its
// midpoint by 1 - 1 / (1 + exp(15 - 300 r)) of the inner or outer opening ratio r.
void CloseMouth(Points& points);
// Internal points 16-31 become the 16 eye-pass points.
void MergeEyePoints(const Points& eye_points, Points& points);
// Appends the seven forehead points (values 1.0) over the 117 sparse points.
void AddForeheadPoints(Points& points, std::vector<float>& values);
// Appends the two eye centres and four eye midpoints, unless more than 130 points.
void AddEyeCentres(Points& points, std::vector<float>& values);
// Share of values below the threshold over (points without 117-129) + 1.
float OcclusionRatio(float visibility_threshold, const Points& points,
                     const std::vector<float>& values);
void SmoothValues(const std::vector<float>& previous, std::vector<float>& values,
                  float factor = 0.5f);
float GroupWeight(const std::vector<float>& values, int first, int count);
void SmoothPoints(const Points& previous, Points& points, const std::vector<float>& values);

// The 130 points and values of internal order into their FaceShape slots, and
// the standard counts {8, 8, 22, 22, 41, 7, 6}; other slots are left as they
// were. Stops at the end of the shorter list.
void FillFaceShape(const Points& points, const std::vector<float>& values, FaceShape& shape);
// The point count a FaceShape's counts stand for: 2 c0 + 2 c1 + c2 + ... + c6, in
// 64 bits (the record's 130 points, or 256 with the eye points doubled).
int64_t FaceShapePointCount(const FaceShape& shape);
// The record read back: the groups in internal order (eyebrows, eyes, nose, mouth,
// contour, forehead, eye centres), each from its first slot for as many slots as
// the record's count of that group says, appended to `points` and `values` (both
// emptied first). Returns FaceShapePointCount of the record. A negative count reads no slot and a count that runs past the record's
// 256 slots reads up to its end, so the lists can then hold another number of
// points than the one returned.
int64_t FlattenFaceShape(const FaceShape& shape, Points& points, std::vector<float>& values);

// Points on or past the image border (x <= 0, x >= width - 1, likewise y); a point
// with a coordinate that is not a finite number counts as outside too.
int CountOutside(const Points& points, int width, int height);
// The alignment's acceptance of a face of `point_count` points. A first frame is
// kept when conf >= 0.98, outside <= 0.4 x point_count and vis <= 0.5 (compared in
// double); a later frame when conf >= threshold (float), outside <= 0.8 x
// point_count and vis <= 0.9.
bool FirstFrameAccepted(float conf, int outside, size_t point_count, float vis);
bool NextFrameAccepted(float conf, float threshold, int outside, size_t point_count, float vis);

}  // namespace tracking
}  // namespace vistrel
