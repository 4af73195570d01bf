// Writes a complete face-tracker model folder: the tracker, detector and
// alignment configuration files, the four networks' enciphered descriptions and
// their weight files. The networks work on the synthetic faces of
// tools/synthetic: the detector's first network scores a face-like layout of
// brightness and colour over 4 x 4 pixel cells, the second re-scores and places
// the box on a 36 x 36 crop; the alignment's networks read block averages of
// their crops. Every final layer is fitted by ridge regression on rendered faces
// of varied size, position, pose, eyes and mouth.
#pragma once

#include <string>

#include "tracking/model_cipher.h"

namespace vistrel {
namespace trackermodels {

enum class FolderSize {
  kSmall,      // for tests: the fitted layers alone
  kRealistic,  // for benchmarks: extra channels that cost compute and change nothing
};

struct FitReport {
  double landmark_error = 0;  // mean distance of the sparse points on held-out renders, pixels
  double eye_error = 0;       // mean distance of the eye-network points, pixels
  double face_box_error = 0;  // mean distance of the second network's box corners, pixels
  int train_faces = 0;
  int held_out_faces = 0;
};

// Writes the folder (created when missing): "zv_model_config.ini" and the
// folders "detect" and "align". False with a reason on failure.
bool WriteTrackerModelFolder(const std::string& folder, FolderSize size,
                             const tracking::CipherKey& key, FitReport* report, std::string* error);

}  // namespace trackermodels
}  // namespace vistrel
