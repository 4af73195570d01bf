// The generated detector and alignment on the face-size sweep: a fresh tracker
// of the small model folder finds a synthetic face of every width from 90 to 400
// pixels in one frame, at every place of the upright picture, in the host's
// largest-first search and in the all-scales search, and no face in an empty or
// a noise frame in either search.
#include <gtest/gtest.h>

#include "tools/detector_sweep.h"

namespace {

using namespace vistrel::sweep;

const std::string kFolder = VISTREL_TRACKER_MODEL_DIR;

#if defined(__aarch64__)
// A subset under the emulator: every fourth width, the middle and two corners
// in each search (the four corners between them).
constexpr int kWidthStep = 40;
const std::vector<int> kLargestFirstPlaces = {0, 1, 4};
const std::vector<int> kAllScalesPlaces = {0, 2, 3};
#else
constexpr int kWidthStep = 10;
const std::vector<int> kLargestFirstPlaces = {0, 1, 2, 3, 4};
const std::vector<int> kAllScalesPlaces = {0, 1, 2, 3, 4};
#endif

void ExpectFound(int width, const Place& place, bool largest_first) {
  const synth::FaceParams face = FaceAt(float(width), place);
  const Outcome o = TrackOnce(kFolder, &face, false, largest_first);
  EXPECT_TRUE(o.Found()) << "width " << width << ", " << place.name
                         << (largest_first ? ", largest first" : ", all scales") << ": code " << o.code
                         << ", " << o.faces << " faces, on the face " << o.located;
}

TEST(DetectorSweepTest, EveryWidthAtEveryPlaceLargestFirst) {
  for (int width = 90; width <= 400; width += kWidthStep) {
    for (int place : kLargestFirstPlaces) ExpectFound(width, Places()[static_cast<size_t>(place)], true);
  }
}

TEST(DetectorSweepTest, EveryWidthAtEveryPlaceAllScales) {
  for (int width = 90; width <= 400; width += kWidthStep) {
    for (int place : kAllScalesPlaces) ExpectFound(width, Places()[static_cast<size_t>(place)], false);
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
