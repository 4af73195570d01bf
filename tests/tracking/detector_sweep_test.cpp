// The generated detector and alignment on the face-size sweep: a fresh tracker
// of the small model folder finds a centred synthetic face of every width in one
// frame, in the all-scales and in the largest-first search, and no face in an
// empty or a noise frame.
#include <gtest/gtest.h>

#include "tools/detector_sweep.h"

namespace {

using namespace vistrel::sweep;

const std::string kFolder = VISTREL_TRACKER_MODEL_DIR;

#if defined(__aarch64__)
constexpr int kWidthStep = 40;  // a subset under the emulator
#else
constexpr int kWidthStep = 10;
#endif

TEST(DetectorSweepTest, CentredFaceOfEveryWidthInBothSearches) {
  const Place centre = Places()[0];
  for (int width = 90; width <= 370; width += kWidthStep) {
    for (bool largest_first : {false, true}) {
      const synth::FaceParams face = FaceAt(float(width), centre);
      const Outcome o = TrackOnce(kFolder, &face, false, largest_first);
      EXPECT_TRUE(o.Found()) << "width " << width << (largest_first ? ", largest first" : ", all scales")
                             << ": code " << o.code << ", " << o.faces << " faces, overlap " << o.best_iou;
    }
  }
}

TEST(DetectorSweepTest, NoFaceInEmptyOrNoiseFramesInBothSearches) {
  for (bool noise : {false, true}) {
    for (bool largest_first : {false, true}) {
      const Outcome o = TrackOnce(kFolder, nullptr, noise, largest_first);
      EXPECT_EQ(o.code, 0);
      EXPECT_EQ(o.faces, 0) << (noise ? "noise" : "empty") << (largest_first ? ", largest first" : ", all scales");
    }
  }
}

}  // namespace
