// The face-size sweep of the generated detector: a synthetic face at every width
// of a range and at several places of the upright camera picture, each tracked
// by a fresh tracker in one frame, in the all-scales and in the largest-first
// search. The sweep test checks it on both model folders the generator writes and
// the `vistrel_detector_sweep` tool prints it as a table for any folder.
#pragma once

#include <string>
#include <vector>

#include "synthetic_face.h"

namespace vistrel {
namespace sweep {

// The picture the host tracks: the camera frame turned upright.
constexpr int kCols = 480, kRows = 640;

// A place of the face as a share of the room the face leaves in the picture
// (0: against the left or top edge, 1: against the right or bottom edge).
struct Place {
  const char* name;
  float fx, fy;
};
// The places of the sweep, row by row from the top: against the left edge, in the
// middle and against the right edge, at five heights from against the top edge to
// against the bottom edge (the corners among them).
const std::vector<Place>& Places();
constexpr int kPlaceColumns = 3;

// The face of width `width` (height 1.25 x width) at `place`, wholly inside the
// picture.
synth::FaceParams FaceAt(float width, const Place& place);

struct Outcome {
  int code = 0;          // result of the call
  int faces = 0;         // faces (or boxes) in its result
  bool located = false;  // one of them lies on the drawn face
  bool Found() const { return code == 0 && faces == 1 && located; }
};

// A tracked face lies on the drawn face when its box (the box of its landmarks,
// whose forehead arc reaches past the face on either side and above it) holds the
// drawn face's width to within 10%, is centred on it to within 15% and less than
// twice as wide, and ends within 10% of its height at its chin; a detector box
// when it overlaps the drawn face by more than half (intersection over union).
//
// One frame tracked by a new tracker of `folder` with the host's settings
// (smallest face 40) and detection on the first frame; `largest_first` picks
// the search. `face` null: an empty scene; `noise`: random pixels instead.
Outcome TrackOnce(const std::string& folder, const synth::FaceParams* face, bool noise,
                  bool largest_first);

// The same frame given to a new detector of `folder` alone (its boxes, not the
// tracker's faces).
Outcome DetectOnce(const std::string& folder, const synth::FaceParams* face, bool noise,
                   bool largest_first);

}  // namespace sweep
}  // namespace vistrel
