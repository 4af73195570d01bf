/*
 * Implements the detector cascade's arithmetic. Anchors are laid out cell by cell on a stride
 * grid, and GatherOutput reorders an {N, C, H, W} output into the same cell order, so anchor j of
 * a cell reads score channels 2j and 2j + 1 and delta channels 4j to 4j + 3. DecodeCandidates
 * turns these into boxes in normalised input coordinates, ScaleBoxes brings them to pixels, and
 * Suppress keeps boxes greedily after a stable sort by score. The pyramid, squaring, padding,
 * cropping, mapping and trimming helpers then work on pixel boxes, rounding through RoundHalfAway
 * and TruncateToInt, which both clamp to the int range first.
 */
#include "tracking/detector_boxes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vistrel {
namespace tracking {

namespace {

// Holds one anchor size in input pixels and its density d, which places d x d anchors of that size
// in each cell.
struct AnchorSize {
  float size;
  int density;
};

void AppendAnchors(std::vector<Anchor>& out, const AnchorSize* sizes, int count, float stride,
                   float offset, int width, int height, int rows, int cols) {
  // Sub-positions for densities 1, 2 and 4, as fractions of the anchor's own size; the four spread
  // evenly within one anchor width.
  static const float kOffsets1[] = {0.f};
  static const float kOffsets2[] = {-0.25f, 0.25f};
  static const float kOffsets4[] = {-0.375f, -0.125f, 0.125f, 0.375f};
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < cols; ++k) {
      // Cell centre in normalised units. Example: window 12 on a 48-wide input, column 1, gives (4
      // · 1 + 5.5) / 48 ≈ 0.198.
      const float cx = (stride * k + offset) / w, cy = (stride * r + offset) / h;
      for (int a = 0; a < count; ++a) {
        const int d = sizes[a].density;
        const float* offsets = d == 4 ? kOffsets4 : d == 2 ? kOffsets2 : kOffsets1;
        const float aw = sizes[a].size / w, ah = sizes[a].size / h;
        // Within a cell the order is size by size, then x offset outer and y offset inner.
        // Example: on that input, a size-6 anchor of density 2 adds four anchors 0.125 wide at
        // centre ± 0.03125.
        for (int ox = 0; ox < d; ++ox) {
          for (int oy = 0; oy < d; ++oy) {
            out.push_back({cx + aw * offsets[ox], cy + ah * offsets[oy], aw, ah});
          }
        }
      }
    }
  }
}

// Highest score first, equal scores in their order (a stable sort by score): a
// bottom-up merge through `buffer`, whose storage is kept from call to call.
void SortByScore(Boxes& boxes, Boxes& buffer) {
  const size_t n = boxes.size();
  buffer.resize(n);
  Boxes* src = &boxes;
  Boxes* dst = &buffer;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) (*dst)[k++] = (*src)[j].score > (*src)[i].score ? (*src)[j++] : (*src)[i++];
      while (i < mid) (*dst)[k++] = (*src)[i++];
      while (j < hi) (*dst)[k++] = (*src)[j++];
    }
    // Source and destination trade places after each pass. Example: n 5 needs passes of width 1, 2
    // and 4, and the result ends in `buffer`.
    std::swap(src, dst);
  }
  // When the result sits in `buffer`, the vectors swap storage instead of copying. An n of 0 or 1
  // runs no pass and leaves `boxes` as it was.
  if (src != &boxes) boxes.swap(buffer);
}

template <typename Overlap>
void Suppress(const Boxes& boxes, float threshold, Overlap overlap, Boxes& out, SuppressWork& work) {
  Boxes& sorted = work.sorted;
  // The boxes are copied here, before out.clear() below, which is what lets `out` be `boxes`
  // itself.
  sorted.assign(boxes.begin(), boxes.end());
  SortByScore(sorted, work.buffer);
  std::vector<char>& gone = work.gone;
  gone.assign(sorted.size(), 0);
  out.clear();
  // Each surviving box, in score order, marks every later box it overlaps above `threshold`, so n
  // boxes cost up to n(n-1)/2 overlap calls.
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (gone[i]) continue;
    out.push_back(sorted[i]);
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      if (!gone[j] && overlap(sorted[i], sorted[j]) > threshold) gone[j] = 1;
    }
  }
}

}  // namespace

float CandidateBox::Intersection(const CandidateBox& a, const CandidateBox& b) {
  const float w = std::max(0.f, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
  const float h = std::max(0.f, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
  return w * h;
}

float CandidateBox::IoU(const CandidateBox& a, const CandidateBox& b) {
  const float i = Intersection(a, b);
  float u = a.width * a.height + b.width * b.height - i;
  // The union is floored at 1e-6 so zero-area boxes give a finite ratio. Example: two 10 x 10
  // boxes offset by 5 in x share 50 with union 150, so IoU is 0.333.
  if (double(u) < 1e-6) u = 1e-6f;
  return i / u;
}

float CandidateBox::IoM(const CandidateBox& a, const CandidateBox& b) {
  const float i = Intersection(a, b);
  float m = std::min(a.width * a.height, b.width * b.height);
  // Divides by the smaller area, so a box inside another scores 1. The two boxes of the IoU
  // example give 50 / 100 = 0.5.
  if (double(m) < 1e-6) m = 1e-6f;
  return i / m;
}

std::vector<Anchor> FirstStageAnchors(int window_size, int input_width, int input_height,
                                      int grid_rows, int grid_cols) {
  std::vector<Anchor> out;
  FirstStageAnchors(window_size, input_width, input_height, grid_rows, grid_cols, out);
  return out;
}

void FirstStageAnchors(int window_size, int input_width, int input_height, int grid_rows,
                       int grid_cols, std::vector<Anchor>& out) {
  // Densities 2, 2, 1, 1 give 4 + 4 + 1 + 1 = 10 anchors per cell, matching kFirstAnchorsPerCell.
  static const AnchorSize k12[] = {{6, 2}, {8, 2}, {10, 1}, {12, 1}};
  static const AnchorSize k18[] = {{7, 2}, {11, 2}, {15, 1}, {18, 1}};
  static const AnchorSize k24[] = {{12, 2}, {15, 2}, {20, 1}, {24, 1}};
  const AnchorSize* sizes = window_size == 12 ? k12 : window_size == 18 ? k18 : window_size == 24 ? k24 : nullptr;
  // Each offset equals (window_size - 1) / 2.
  const float offset = window_size == 12 ? 5.5f : window_size == 18 ? 8.5f : 11.5f;
  out.clear();
  if (sizes == nullptr) return;
  out.reserve(static_cast<size_t>(grid_rows) * grid_cols * kFirstAnchorsPerCell);
  AppendAnchors(out, sizes, 4, 4.f, offset, input_width, input_height, grid_rows, grid_cols);
}

std::vector<Anchor> SecondStageAnchors(int input_width, int input_height, int grid_rows,
                                       int grid_cols) {
  std::vector<Anchor> out;
  SecondStageAnchors(input_width, input_height, grid_rows, grid_cols, out);
  return out;
}

void SecondStageAnchors(int input_width, int input_height, int grid_rows, int grid_cols,
                        std::vector<Anchor>& out) {
  static const AnchorSize kSizes[] = {{18, 1}, {27, 1}, {36, 1}};
  out.clear();
  AppendAnchors(out, kSizes, 3, 8.f, 17.5f, input_width, input_height, grid_rows, grid_cols);
}

int64_t ElementCount(const std::vector<int>& dims) {
  // No dims count as 0 elements, not as the empty product 1.
  if (dims.empty()) return 0;
  int64_t n = 1;
  for (int d : dims) n *= d;
  return n;
}

int64_t OutputView::Count() const { return ElementCount(dims); }

bool OutputsFitAnchors(const OutputView& scores, const OutputView& boxes, int anchors_per_cell) {
  // Only shapes are compared; how many floats `data` holds is taken from the dims.
  if (scores.data == nullptr || boxes.data == nullptr) return false;
  if (scores.dims.size() != 4 || boxes.dims.size() != 4) return false;
  return scores.dims[0] == 1 && boxes.dims[0] == 1 && scores.dims[1] == 2 * anchors_per_cell &&
         boxes.dims[1] == 4 * anchors_per_cell && scores.dims[2] == boxes.dims[2] &&
         scores.dims[3] == boxes.dims[3] && scores.dims[2] > 0 && scores.dims[3] > 0;
}

std::vector<float> GatherOutput(const OutputView& output, int rows, int cols) {
  std::vector<float> out;
  GatherOutput(output, rows, cols, out);
  return out;
}

void GatherOutput(const OutputView& output, int rows, int cols, std::vector<float>& out) {
  // An output that is not 4-D gives 0 channels and an empty result.
  const int channels = output.dims.size() == 4 ? output.dims[1] : 0;
  out.clear();
  out.reserve(static_cast<size_t>(rows) * cols * channels);
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < cols; ++k) {
      for (int c = 0; c < channels; ++c) {
        // With batch 1, channel c, row r and column k sit at (c · rows + r) · cols + k. Example:
        // rows 2, cols 3, c 1, r 1, k 2 read element 11. rows and cols must be the output's own
        // grid.
        out.push_back(output.data[(static_cast<int64_t>(c) * rows + r) * cols + k]);
      }
    }
  }
}

Boxes DecodeCandidates(const std::vector<Anchor>& anchors, const std::vector<float>& scores,
                       const std::vector<float>& deltas, int64_t n, float threshold) {
  Boxes out;
  DecodeCandidates(anchors, scores, deltas, n, threshold, out);
  return out;
}

void DecodeCandidates(const std::vector<Anchor>& anchors, const std::vector<float>& scores,
                      const std::vector<float>& deltas, int64_t n, float threshold, Boxes& out) {
  out.clear();
  // n is cut to what every input can supply: one anchor, two scores and four deltas per candidate.
  n = std::min<int64_t>({n, static_cast<int64_t>(anchors.size()),
                         static_cast<int64_t>(scores.size() / 2),
                         static_cast<int64_t>(deltas.size() / 4)});
  for (int64_t i = 0; i < n; ++i) {
    const float e0 = std::exp(scores[2 * i]), e1 = std::exp(scores[2 * i + 1]);
    // Two-class softmax. Overflowing exponents can give NaN, which the negated test below drops
    // along with scores at or under the threshold.
    const float score = e1 / (e0 + e1);
    if (!(score > threshold)) continue;
    const Anchor& a = anchors[static_cast<size_t>(i)];
    const float* d = &deltas[4 * i];
    // Centre deltas move by tenths of the anchor size, and size deltas scale it by exp(0.2 d).
    // Example: with anchor width 0.125, d[0] 1 shifts cx by 0.0125 and d[2] 0 keeps the width.
    const float cx = d[0] * a.w * 0.1f + a.cx;
    const float cy = d[1] * a.h * 0.1f + a.cy;
    const float w = std::exp(d[2] * 0.2f) * a.w;
    const float h = std::exp(d[3] * 0.2f) * a.h;
    CandidateBox box;
    box.x = static_cast<float>(double(cx) - 0.5 * double(w));
    box.y = static_cast<float>(double(cy) - 0.5 * double(h));
    box.width = w;
    box.height = h;
    box.score = score;
    out.push_back(box);
  }
}

Boxes SuppressByIoU(const Boxes& boxes, float threshold) {
  Boxes out;
  SuppressWork work;
  SuppressByIoU(boxes, threshold, out, work);
  return out;
}

Boxes SuppressByIoM(const Boxes& boxes, float threshold) {
  Boxes out;
  SuppressWork work;
  SuppressByIoM(boxes, threshold, out, work);
  return out;
}

void SuppressByIoU(const Boxes& boxes, float threshold, Boxes& out, SuppressWork& work) {
  Suppress(boxes, threshold, CandidateBox::IoU, out, work);
}

void SuppressByIoM(const Boxes& boxes, float threshold, Boxes& out, SuppressWork& work) {
  Suppress(boxes, threshold, CandidateBox::IoM, out, work);
}

int RoundHalfAway(double v) {
  // Hostile network outputs can give any value: clamp before converting.
  if (!(v == v)) return 0;
  // NaN maps to 0, and the clamp to ±2e9 keeps the cast inside int. std::round sends halves away
  // from zero, 2.5 to 3 and -2.5 to -3.
  return static_cast<int>(std::round(std::max(-2.0e9, std::min(2.0e9, v))));
}

float FirstScale(const DetectorSizes& s) {
  // Example: min_face_size 40 and window_size 12 give 40 · 1.75 / 12 ≈ 5.83.
  return static_cast<float>(double(s.min_face_size) * 1.75 / s.window_size);
}

namespace {

int ScaledSide(int side, float scale) { return RoundHalfAway(double(float(side) / scale)); }

}  // namespace

bool PyramidSearchable(const DetectorSizes& sizes, int width, int height) {
  const float s0 = FirstScale(sizes);
  return std::min(ScaledSide(width, s0), ScaledSide(height, s0)) >= sizes.window_size;
}

std::vector<PyramidLevel> PyramidLevels(const DetectorSizes& sizes, int width, int height) {
  std::vector<PyramidLevel> levels;
  PyramidLevels(sizes, width, height, levels);
  return levels;
}

void PyramidLevels(const DetectorSizes& sizes, int width, int height, std::vector<PyramidLevel>& levels) {
  levels.clear();
  const float smax = static_cast<float>(sizes.max_face_size) / static_cast<float>(sizes.window_size);
  float s = FirstScale(sizes);
  // Bounded: every step multiplies the scale by the factor, which exceeds 1.
  for (int guard = 0; guard < 64; ++guard) {
    // Example: 640 x 480 at scale 5.83 gives width 110 and height 82. With factor 1.5 the next
    // scale, 8.75, gives 73 x 55, so each level is smaller than the last.
    const int w = ScaledSide(width, s), h = ScaledSide(height, s);
    // The loop stops once the smaller side no longer exceeds the window or the scale passes
    // max_face_size / window_size.
    if (!(std::min(w, h) > sizes.window_size && s <= smax)) break;
    levels.push_back({h, w});
    s = s * sizes.pyramid_factor;
  }
}

void ScaleBoxes(Boxes& boxes, float width, float height) {
  for (CandidateBox& b : boxes) {
    b.x *= width;
    b.width *= width;
    b.y *= height;
    b.height *= height;
  }
}

Boxes FilterByScore(const Boxes& boxes, float threshold) {
  Boxes out(boxes);
  KeepByScore(out, threshold);
  return out;
}

// Compacts in place and keeps the order. Scores equal to the threshold stay, and NaN scores are
// dropped.
void KeepByScore(Boxes& boxes, float threshold) {
  size_t kept = 0;
  for (const CandidateBox& b : boxes) {
    if (b.score >= threshold) boxes[kept++] = b;
  }
  boxes.resize(kept);
}

Boxes SquareBoxes(const Boxes& boxes) {
  Boxes out;
  SquareBoxes(boxes, out);
  return out;
}

void SquareBoxes(const Boxes& boxes, Boxes& out) {
  out.assign(boxes.begin(), boxes.end());
  for (CandidateBox& b : out) {
    const float side = std::max(b.width, b.height);
    // Centres a square of the larger side on the box and rounds its corner. Example: x 10, y 20, w
    // 30, h 50 give side 50 at (0, 20).
    b.x = static_cast<float>(RoundHalfAway(double(b.x) + 0.5 * b.width - 0.5 * side));
    b.y = static_cast<float>(RoundHalfAway(double(b.y) + 0.5 * b.height - 0.5 * side));
    b.width = b.height = side;
  }
}

int PadForCrops(const Boxes& squares, int width, int height) {
  int64_t pad = 0;
  for (const CandidateBox& b : squares) {
    // The sums are 64-bit because the clamped values can reach ±2e9, and x + w could then leave
    // the int range.
    const int64_t x = RoundHalfAway(b.x), y = RoundHalfAway(b.y);
    const int64_t w = RoundHalfAway(b.width), h = RoundHalfAway(b.height);
    if (x < 0 || y < 0 || x + w > width || y + h > height) {
      // Example: a 100 x 100 image and a square at (-5, 10) of side 40 need max(5, -65, -10, -50)
      // + 3 = 8.
      const int64_t need = std::max({-x, x + w - width, -y, y + h - height}) + 3;
      pad = std::max(pad, need);
    }
  }
  return static_cast<int>(std::min<int64_t>(pad, 1 << 20));
}

namespace {

// Toward zero, clamped like RoundHalfAway (hostile network outputs give any value).
int TruncateToInt(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::max(-2.0e9, std::min(2.0e9, v)));
}

}  // namespace

CropRect CropOfSquare(const CandidateBox& square, int pad) {
  // The corner is truncated toward zero after the pad shift. Width and height truncate too, so a
  // side of 40.9 gives 40.
  return {TruncateToInt(double(square.x) + pad), TruncateToInt(double(square.y) + pad),
          TruncateToInt(square.width), TruncateToInt(square.height)};
}

CandidateBox MapFromSquare(const CandidateBox& box, float sx, float sy, float side) {
  // Each edge is rounded on its own and the size is taken as their difference. Example: sx 100,
  // side 50, x 0.1 and width 0.5 give edges 105 and 130, so x is 105 and the width 25.
  const int x1 = RoundHalfAway(sx + box.x * side);
  const int y1 = RoundHalfAway(sy + box.y * side);
  const int x2 = RoundHalfAway(sx + (box.x + box.width) * side);
  const int y2 = RoundHalfAway(sy + (box.y + box.height) * side);
  CandidateBox out;
  out.x = static_cast<float>(x1);
  out.y = static_cast<float>(y1);
  out.width = static_cast<float>(x2 - x1);
  out.height = static_cast<float>(y2 - y1);
  out.score = box.score;
  return out;
}

void TrimAndSquare(Boxes& boxes) {
  for (CandidateBox& b : boxes) {
    // Drops the top tenth of the height, rounded, before squaring the same way SquareBoxes does.
    // Example: height 50 moves y down by 5 and leaves a height of 45.
    const float t = static_cast<float>(RoundHalfAway(double(0.1f * b.height)));
    b.y += t;
    b.height -= t;
    const float side = std::max(b.width, b.height);
    b.x = static_cast<float>(RoundHalfAway(double(b.x) + 0.5 * b.width - 0.5 * side));
    b.y = static_cast<float>(RoundHalfAway(double(b.y) + 0.5 * b.height - 0.5 * side));
    b.width = b.height = side;
  }
}

}  // namespace tracking
}  // namespace vistrel
