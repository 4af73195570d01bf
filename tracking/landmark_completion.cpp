/*
 * Turns landmark lists of the alignment's internal order into FaceShape records and back. It
 * completes 117 network points with a forehead arc and eye centres, then smooths, rates and gates
 * each frame's result. The table kSlots drives both FillFaceShape and FlattenFaceShape, so a
 * change to it changes both directions at once. kSmoothGroups sets the groups that SmoothPoints
 * blends with one weight each. The completion steps index fixed points of the internal order:
 * AddForeheadPoints reads up to point 116, and it must run before AddEyeCentres so that the
 * forehead lands at 117-123 and the eye centres at 124-129.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "tracking/face_alignment_api.h"
#include "tracking/landmarks.h"

namespace vistrel {
namespace tracking {

namespace {

float Distance(Point2f a, Point2f b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// A falling logistic curve of the opening ratio r. At r = 0.05 the exponent is 0 and the pull is
// 0.5; at r = 0 the pull is about 1, so the lips meet; at r = 0.1 it is about 3e-7, so the mouth
// stays open.
double Pull(double ratio) { return 1.0 - 1.0 / (1.0 + std::exp(15.0 - 300.0 * ratio)); }

struct SmoothGroup {
  int first, count;
};
// Eyebrows, eyes, nose, mouth, contour and forehead each share one blend weight; points from 124
// on are never smoothed.
constexpr SmoothGroup kSmoothGroups[] = {{0, 8},   {8, 8},   {16, 8},  {24, 8},
                                         {32, 22}, {54, 22}, {76, 41}, {117, 7}};
// The group starting here, the contour, gets no 0.5 bonus in GroupWeight.
constexpr int kContourFirst = 76;

// Internal order to FaceShape slots: first internal index, first slot, counts entry.
struct SlotRun {
  int first, slot, count_index;
};
// Each run copies as many points as its counts entry gives, from internal index `first` into slots
// starting at `slot`. For example, {32, 80, 2} takes nose points 32-53 to slots 80-101, since
// kStandardCounts[2] is 22. The runs starting at 0 and 8 share entry 1, and the runs at 16 and 24
// share entry 0, which is why FaceShapePointCount doubles c0 and c1.
constexpr SlotRun kSlots[] = {{0, 0, 1},    {8, 16, 1},    {16, 32, 0},   {24, 56, 0},  {32, 80, 2},
                              {54, 102, 3}, {76, 174, 4}, {117, 215, 5}, {124, 222, 6}};
constexpr int32_t kStandardCounts[7] = {8, 8, 22, 22, 41, 7, 6};
// Slots in a record; FlattenFaceShape clamps every run to end at or before this.
constexpr int kSlotCount = 256;

}  // namespace

void FillFaceShape(const Points& points, const std::vector<float>& values, FaceShape& shape) {
  std::copy(std::begin(kStandardCounts), std::end(kStandardCounts), shape.counts);
  for (const SlotRun& run : kSlots) {
    for (int i = 0; i < kStandardCounts[run.count_index]; ++i) {
      const size_t src = static_cast<size_t>(run.first + i);
      // A short list ends the whole fill, not just this run: with 124 points the forehead run is
      // copied and the eye-centre run is never reached.
      if (src >= points.size() || src >= values.size()) return;
      shape.points[run.slot + i][0] = points[src].x;
      shape.points[run.slot + i][1] = points[src].y;
      shape.values[run.slot + i] = values[src];
    }
  }
}

int64_t FaceShapePointCount(const FaceShape& shape) {
  const int32_t* c = shape.counts;
  // With the standard counts this is 2×8 + 2×8 + 22 + 22 + 41 + 7 + 6 = 130.
  return 2 * int64_t(c[0]) + 2 * int64_t(c[1]) + c[2] + c[3] + c[4] + c[5] + c[6];
}

int64_t FlattenFaceShape(const FaceShape& shape, Points& points, std::vector<float>& values) {
  points.clear();
  values.clear();
  const int32_t* c = shape.counts;
  for (const SlotRun& run : kSlots) {
    // The count is clamped to 0 through 256 - slot. A contour count of 100 at slot 174 reads 82
    // slots, and a negative count reads none.
    const int end = run.slot + std::max(0, std::min(c[run.count_index], kSlotCount - run.slot));
    for (int slot = run.slot; slot < end; ++slot) {
      points.push_back({shape.points[slot][0], shape.points[slot][1]});
      values.push_back(shape.values[slot]);
    }
  }
  return FaceShapePointCount(shape);
}

void CloseMouth(Points& p) {
  if (p.size() < 76) return;
  // Each pair reads and writes its own two points only (copied before they are
  // written), and the ratios come first: the points can be read in place.
  const Points& old = p;
  // The width runs between corners 54 and 60; each opening is measured at the middle pair of its
  // lip, 68/73 inside and 57/63 outside.
  const float width = Distance(old[54], old[60]);
  // Corners that coincide give no ratio: such a mouth is left as it is (a pull of
  // 0), where 0 / 0 would make every lip point not a number.
  auto pull = [width](float opening) { return width > 0.f ? Pull(opening / width) : 0.0; };
  const double pull_in = pull(Distance(old[68], old[73]));
  const double pull_out = pull(Distance(old[57], old[63]));
  const int inner[5][2] = {{66, 75}, {67, 74}, {68, 73}, {69, 72}, {70, 71}};
  const int outer[5][2] = {{55, 65}, {56, 64}, {57, 63}, {58, 62}, {59, 61}};
  // Each point moves f/2 of the way toward its partner. With f = 1 both meet at their midpoint,
  // with f = 0 they stay put, and with f = 0.5 the gap halves.
  auto close = [&](const int (&pairs)[5][2], double f) {
    for (const auto& pair : pairs) {
      const Point2f j = old[static_cast<size_t>(pair[0])], k = old[static_cast<size_t>(pair[1])];
      p[static_cast<size_t>(pair[0])] = {static_cast<float>(j.x + f * (k.x - j.x) / 2),
                                         static_cast<float>(j.y + f * (k.y - j.y) / 2)};
      p[static_cast<size_t>(pair[1])] = {static_cast<float>(k.x - f * (k.x - j.x) / 2),
                                         static_cast<float>(k.y - f * (k.y - j.y) / 2)};
    }
  };
  // Each lip gets its own pull, so the inner lip can snap shut while the outer lip stays open.
  close(inner, pull_in);
  close(outer, pull_out);
}

void MergeEyePoints(const Points& eye_points, Points& points) {
  // A shorter eye list leaves the rest of 16-31 as it was; `points` needs at least 32 entries.
  for (size_t i = 0; i < 16 && i < eye_points.size(); ++i) points[16 + i] = eye_points[i];
}

void AddForeheadPoints(Points& p, std::vector<float>& values) {
  values.insert(values.end(), 7, 1.0f);
  const Point2f p36 = p[36], p43 = p[43];
  // d, and so u, points from 43 toward 36; each raised point is pushed along u.
  const Point2f d = {p36.x - p43.x, p36.y - p43.y};
  const float len = std::sqrt(d.x * d.x + d.y * d.y);
  // Points 36 and 43 at one spot give no nose axis: the arc then stands upright
  // (u straight up, no tilt) instead of dividing by zero.
  const bool axis = len > 0.f;
  const Point2f u = axis ? Point2f{d.x / len, d.y / len} : Point2f{0.f, -1.f};
  const double theta =
      (axis ? std::atan2(d.x, d.y) : std::atan2(0.f, -1.f)) + 3.14159265358979323846;
  auto above = [&u](Point2f base, float distance) {
    return Point2f{base.x + distance * u.x, base.y + distance * u.y};
  };
  // The side radii reach from 36 to points raised above contour points 79 and 113, by twice their
  // distance to 76 and 116. The top radius reaches c, raised above 43 by 2.6 times the 43-36
  // distance.
  const Point2f a = above(p[79], 2 * Distance(p[79], p[76]));
  const Point2f b = above(p[113], 2 * Distance(p[113], p[116]));
  const Point2f c = above(p43, 2 * 1.3f * Distance(p43, p36));
  const float r_b = Distance(b, p36), r_a = Distance(a, p36), r_top = Distance(c, p36);
  // About 22.5 degrees, so the arc samples angles k × step for k = 3, 2, 1.
  const float step = 0.3926991f;
  const double ct = std::cos(theta), st = std::sin(theta);
  // Points of an ellipse centred on 36 with half-axes rx and ry, turned by theta; a negative rx
  // mirrors the points to the other side.
  auto arc = [&](float rx, float ry, Point2f* out) {
    for (int k = 3; k >= 1; --k) {
      const double ex = rx * std::cos(k * step), ey = -ry * std::sin(k * step);
      *out++ = {static_cast<float>(p36.x + ct * ex + st * ey),
                static_cast<float>(p36.y - st * ex + ct * ey)};
    }
  };
  Point2f arc_b[3], arc_a[3];
  arc(r_b, r_top, arc_b);
  // The swap puts arc_b in k = 1, 2, 3 order while arc_a stays 3, 2, 1. The seven points then run
  // from the b side (117-119) over c (120) to the a side (121-123).
  std::swap(arc_b[0], arc_b[2]);
  arc(-r_a, r_top, arc_a);
  p.insert(p.end(), arc_b, arc_b + 3);
  p.push_back(c);
  p.insert(p.end(), arc_a, arc_a + 3);
}

void AddEyeCentres(Points& p, std::vector<float>& v) {
  // The new points are appended, so they land at 124-129 only when exactly 124 points come in.
  if (p.size() > 130) return;
  auto mean4 = [&p](int a, int b, int c, int d) {
    return Point2f{(p[a].x + p[b].x + p[c].x + p[d].x) / 4, (p[a].y + p[b].y + p[c].y + p[d].y) / 4};
  };
  auto mid = [](Point2f a, Point2f b) { return Point2f{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  const Point2f e1 = mean4(16, 20, 22, 18), e2 = mean4(28, 24, 30, 26);
  // The corners are copied before the insert, which may reallocate p.
  const Point2f c16 = p[16], c20 = p[20], c28 = p[28], c24 = p[24];
  p.insert(p.end(), {e1, e2, mid(e1, c16), mid(e1, c20), mid(e2, c28), mid(e2, c24)});
  // The values are averaged the same way and in the same order as the points.
  const float v1 = (v[16] + v[20] + v[22] + v[18]) / 4, v2 = (v[28] + v[24] + v[30] + v[26]) / 4;
  const float m16 = (v1 + v[16]) / 2, m20 = (v1 + v[20]) / 2, m28 = (v2 + v[28]) / 2,
              m24 = (v2 + v[24]) / 2;
  v.insert(v.end(), {v1, v2, m16, m20, m28, m24});
}

float OcclusionRatio(float visibility_threshold, const Points& points,
                     const std::vector<float>& values) {
  int low = 0;
  for (float v : values) low += v < visibility_threshold ? 1 : 0;
  int rest = static_cast<int>(points.size());
  // Points past 117 are dropped from the denominator, up to index 129: 130 points count as 117,
  // 124 as 117 and 140 as 127. With 130 points and 13 low values the ratio is 13 / 118 ≈ 0.11. Low
  // values are counted over the whole list.
  if (rest > 117) rest -= std::min(rest, 130) - 117;
  return static_cast<float>(double(low) / double(rest + 1));
}

void SmoothValues(const std::vector<float>& previous, std::vector<float>& values, float factor) {
  if (previous.size() != values.size()) return;
  for (size_t i = 0; i < values.size(); ++i) {
    // `factor` weights the new value: with 0.5, a new 0.8 after a previous 0.4 gives 0.6.
    values[i] = factor * values[i] + (1.0f - factor) * previous[i];
  }
}

float GroupWeight(const std::vector<float>& values, int first, int count) {
  float sum = 0.f;
  for (int i = first; i < first + count; ++i) sum += values[static_cast<size_t>(i)];
  // The weight is the mean value plus 0.5, capped at 1. A mean of 0.3 gives 0.8 for an eyebrow
  // group but 0.3 for the contour; outside the contour, a mean of 0.5 or more keeps the new points
  // unchanged.
  double w = sum / static_cast<float>(count);
  if (first != kContourFirst) w += 0.5;
  return static_cast<float>(std::min(w, 1.0));
}

void SmoothPoints(const Points& previous, Points& points, const std::vector<float>& values) {
  if (previous.size() != points.size()) return;
  for (const SmoothGroup& g : kSmoothGroups) {
    if (static_cast<size_t>(g.first + g.count) > points.size() ||
        static_cast<size_t>(g.first + g.count) > values.size()) {
      // Only the group that runs past the end of a list is skipped; earlier groups are still
      // smoothed.
      continue;
    }
    const float w = GroupWeight(values, g.first, g.count);
    for (int i = g.first; i < g.first + g.count; ++i) {
      Point2f& p = points[static_cast<size_t>(i)];
      const Point2f q = previous[static_cast<size_t>(i)];
      p = {w * p.x + (1 - w) * q.x, w * p.y + (1 - w) * q.y};
    }
  }
}

int CountOutside(const Points& points, int width, int height) {
  int n = 0;
  for (const Point2f& p : points) {
    const bool inside = std::isfinite(p.x) && std::isfinite(p.y) && p.x > 0 && p.x < width - 1 &&
                        p.y > 0 && p.y < height - 1;
    n += inside ? 0 : 1;
  }
  return n;
}

bool FirstFrameAccepted(float conf, int outside, size_t point_count, float vis) {
  const double n = static_cast<double>(point_count);
  // For 130 points, at most 52 may lie outside on a first frame and 104 on a later one.
  return double(conf) >= 0.98 && outside <= 0.4 * n && double(vis) <= 0.5;
}

bool NextFrameAccepted(float conf, float threshold, int outside, size_t point_count, float vis) {
  const double n = static_cast<double>(point_count);
  return conf >= threshold && outside <= 0.8 * n && vis <= 0.9f;
}

}  // namespace tracking
}  // namespace vistrel
