// The alignment's geometry on plain arrays: mean shapes, the similarity of a
// shape to a mean shape smoothed from frame to frame, the affine transforms that
// place the face, eye and mouth crops, and decoding through their inverses.
// A 2x3 affine (a0..a5) maps (x, y) to (a0 x + a1 y + a2, a3 x + a4 y + a5); crop
// transforms map image coordinates to crop coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tracking/landmarks.h"
#include "tracking/model_config.h"

namespace vistrel {
namespace tracking {

using Affine = std::array<float, 6>;

struct AlignmentSettings {
  std::string version;
  float sparse_scale = 0.f;  // face crop size factor ("sparse_scale", atof)
  float eye_scale = 0.f;     // eye and mouth crop size factor ("eye_scale")
  float visibility_threshold = 0.7f;
  int mode = 1;              // 1 runs the eye pass

  static AlignmentSettings FromConfig(const ModelConfig& config);
};

// Points normalised to centre 0 and RMS 1, with the RMS scale and the centre.
struct MeanShape {
  Points points;
  float scale = 0.f;
  Point2f centre{0.f, 0.f};
};
MeanShape NormalizeShape(const Points& points);
void NormalizeShape(const Points& points, MeanShape& out);  // into `out`'s storage
// A built-in table (112 x 112 frame) scaled to a network input of height
// `input_height`, then normalised.
MeanShape MeanShapeForInput(const Points& table, int input_height);

// Built-in mean shapes: 117 sparse points and 76 eye-network points in a
// 112 x 112 frame, mirror-symmetric about x = 56.
const Points& SparseMeanTable();
const Points& EyeMeanTable();

Affine InvertAffine(const Affine& a);
Point2f TransformPoint(const Affine& a, Point2f p);
Points TransformShape(const Affine& a, const Points& points);
void TransformShape(const Affine& a, const Points& points, Points& out);

// The similarity from `points` to the mean shape's frame, with scale and angle,
// centres smoothed against `history` (6 entries once filled: k, theta, point
// centre x and y, mean centre x and y); the history is updated.
Affine EstimateSimilarity(const Points& points, const MeanShape& mean, std::vector<float>& history);
// The same, normalising `points` into `normalised` (kept by the caller).
Affine EstimateSimilarity(const Points& points, const MeanShape& mean, std::vector<float>& history,
                          MeanShape& normalised);

// First frame: the crop of a detector rectangle for a network input of width
// `input_width`; fills the history with (t, 0, 0, 0, tx, ty).
Affine RectCropTransform(int x, int y, int w, int h, int input_width, float scale,
                         std::vector<float>& history);
// Later frames: `mapped` are the previous points mapped through the similarity u.
Affine FaceCropTransform(const Points& mapped, const Affine& u, int input_width, float scale);
// Eye or mouth crop from its mapped points; mirrored for the second eye.
Affine PartCropTransform(const Points& mapped, const Affine& u, int input_width, bool mirror,
                         float scale);

double Sigmoid(double x);

// The eye network's point output (32 floats): 8 (x, y) pairs of the first eye's
// crop through `first_inverse`, then 8 of the second (mirrored) eye's crop through
// `second_inverse`; the first eye's 8 points, then the second's.
void DecodeEyePoints(const float* data, const Affine& first_inverse, const Affine& second_inverse,
                     Points& points);
// One output of the eye network, told by its element count: 32 are the eye points
// (DecodeEyePoints into `points`), 16 the eye points' scores (`values` becomes the
// Sigmoid of each). 0, or -1 for any other count (nothing written).
int DecodeEyeOutput(const float* data, int64_t count, const Affine& first_inverse,
                    const Affine& second_inverse, Points& points, std::vector<float>& values);

}  // namespace tracking
}  // namespace vistrel
