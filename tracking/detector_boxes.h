// The detector cascade's arithmetic on plain arrays: anchor tables, reading the
// network outputs, decoding, suppression, the pyramid, squaring, padding and
// trimming of boxes. The networks and images around it live in the detector.
#pragma once

#include <cstdint>
#include <vector>

namespace vistrel {
namespace tracking {

struct CandidateBox {
  float x = 0.f, y = 0.f, width = 50.f, height = 50.f, score = -1.f;

  static float Intersection(const CandidateBox& a, const CandidateBox& b);
  static float IoU(const CandidateBox& a, const CandidateBox& b);
  static float IoM(const CandidateBox& a, const CandidateBox& b);
};
using Boxes = std::vector<CandidateBox>;

struct Anchor {
  float cx, cy, w, h;  // normalised by the network input's width and height
};

// First network: stride 4 with the anchor sizes of `window_size` (12, 18 or 24;
// any other gives no anchors), 10 anchors per cell. Second network: stride 8,
// 3 anchors per cell.
constexpr int kFirstAnchorsPerCell = 10;
constexpr int kSecondAnchorsPerCell = 3;
std::vector<Anchor> FirstStageAnchors(int window_size, int input_width, int input_height,
                                      int grid_rows, int grid_cols);
std::vector<Anchor> SecondStageAnchors(int input_width, int input_height, int grid_rows,
                                       int grid_cols);
// The same into `out` (its storage reused).
void FirstStageAnchors(int window_size, int input_width, int input_height, int grid_rows,
                       int grid_cols, std::vector<Anchor>& out);
void SecondStageAnchors(int input_width, int input_height, int grid_rows, int grid_cols,
                        std::vector<Anchor>& out);

// The elements of an output with these dims: their product, 0 for no dims.
int64_t ElementCount(const std::vector<int>& dims);

// A network output as the wrapper hands it: {N, C, H, W}, channel after channel.
struct OutputView {
  const float* data = nullptr;
  std::vector<int> dims;
  int64_t Count() const;
};

// True when the score and box outputs fit `anchors_per_cell` anchors on the score
// output's grid: batch 1, 2 x and 4 x anchors_per_cell channels, the same grid.
bool OutputsFitAnchors(const OutputView& scores, const OutputView& boxes, int anchors_per_cell);
// Anchor-ordered values: per cell row by row, channels in order.
std::vector<float> GatherOutput(const OutputView& output, int grid_rows, int grid_cols);
void GatherOutput(const OutputView& output, int grid_rows, int grid_cols, std::vector<float>& out);

// Softmax face score above `threshold`, decoded around each anchor.
Boxes DecodeCandidates(const std::vector<Anchor>& anchors, const std::vector<float>& scores,
                       const std::vector<float>& deltas, int64_t n, float threshold);
void DecodeCandidates(const std::vector<Anchor>& anchors, const std::vector<float>& scores,
                      const std::vector<float>& deltas, int64_t n, float threshold, Boxes& out);

// Highest score first; a kept box suppresses later ones overlapping it by more
// than `threshold`.
Boxes SuppressByIoU(const Boxes& boxes, float threshold);
Boxes SuppressByIoM(const Boxes& boxes, float threshold);
// The same into `out` (which may be `boxes` itself), sorting in `work`; both keep
// their storage from call to call.
struct SuppressWork {
  Boxes sorted, buffer;
  std::vector<char> gone;
};
void SuppressByIoU(const Boxes& boxes, float threshold, Boxes& out, SuppressWork& work);
void SuppressByIoM(const Boxes& boxes, float threshold, Boxes& out, SuppressWork& work);

// Level sizes (height, width) of the largest-face-first search, finest first;
// empty when the first scale is below the window (`searchable` false).
struct PyramidLevel {
  int height, width;
};
struct DetectorSizes {
  int min_face_size, max_face_size, window_size;
  float pyramid_factor;
};
float FirstScale(const DetectorSizes& sizes);
int RoundHalfAway(double v);
// B(s0) >= window_size: whether any level can be searched.
bool PyramidSearchable(const DetectorSizes& sizes, int width, int height);
std::vector<PyramidLevel> PyramidLevels(const DetectorSizes& sizes, int width, int height);
void PyramidLevels(const DetectorSizes& sizes, int width, int height, std::vector<PyramidLevel>& out);

void ScaleBoxes(Boxes& boxes, float width, float height);
Boxes FilterByScore(const Boxes& boxes, float threshold);
void KeepByScore(Boxes& boxes, float threshold);  // FilterByScore in place
Boxes SquareBoxes(const Boxes& boxes);
void SquareBoxes(const Boxes& boxes, Boxes& out);
// The constant border that keeps every square inside: the largest overhang + 3,
// or 0 when none leaves the image.
int PadForCrops(const Boxes& squares, int width, int height);
// The crop of a square in an image padded by `pad` pixels on every side: the
// square's corner shifted by the pad and its side, each converted to int.
struct CropRect {
  int x, y, width, height;
};
CropRect CropOfSquare(const CandidateBox& square, int pad);
// Maps a box of the second network (normalised to its crop) back through the
// square (sx, sy, side) it was cut from.
CandidateBox MapFromSquare(const CandidateBox& box, float sx, float sy, float side);
void TrimAndSquare(Boxes& boxes);

}  // namespace tracking
}  // namespace vistrel
