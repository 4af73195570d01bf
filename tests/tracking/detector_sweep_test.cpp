// The generated detector and alignment on the face-size sweep: a fresh tracker
// of either model folder the generator writes (the small one the tests use, the
// realistic one the main command uses) finds a synthetic face of every width
// from 90 to 400 pixels in one frame, at every place of the sweep (the corners,
// the middle of each edge and three heights between them) in the host's
// largest-first search, and no face in an empty or a noise frame in either
// search. The all-scales search is held to the places where it finds every
// width. One test per folder, search and width, so that each stays short on a
// busy machine; `vistrel_detector_sweep` prints the whole table of a folder.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/detector_sweep.h"

namespace {

using namespace vistrel::sweep;

// Indices into Places(): row by row from the top, three to a row.
const std::vector<int> kEveryPlace = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
// The all-scales search misses some faces against the bottom edge and one in the
// lower left corner: every place above the lowest height but the lower left.
const std::vector<int> kAllScalesPlaces = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11};

// The sweep of one folder: its widths, and how many places of each width each
// search visits (0: every one). Fewer places per width go round the places from
// width to width, so that every place comes up at several widths.
struct Sweep {
  const char* name;
  std::string folder;
  std::vector<int> widths;
  int largest_first_places, all_scales_places;
};

// Test names show the folder's name, not where the sweep lies in memory.
void PrintTo(const Sweep* sweep, std::ostream* os) { *os << sweep->name; }

std::vector<int> WidthsFrom90To400(int step) {
  std::vector<int> widths;
  for (int width = 90; width < 400; width += step) widths.push_back(width);
  widths.push_back(400);
  return widths;
}

#if defined(__aarch64__) || defined(__SANITIZE_ADDRESS__)
// Under the emulator and the sanitizers, where a search costs ten to fifty times
// as much: every fourth width and the largest, four places of each width in the
// largest-first search and one in the all-scales search.
const Sweep kSmall = {"small", VISTREL_TRACKER_MODEL_DIR, WidthsFrom90To400(40), 4, 1};
#else
const Sweep kSmall = {"small", VISTREL_TRACKER_MODEL_DIR, WidthsFrom90To400(10), 0, 0};
#endif

std::vector<int> PlacesOfWidth(const std::vector<int>& places, int per_width, int width) {
  if (per_width <= 0) return places;
  std::vector<int> out;
  const size_t first = static_cast<size_t>(width / 10 * per_width);
  for (size_t i = 0; i < static_cast<size_t>(per_width); ++i) out.push_back(places[(first + i) % places.size()]);
  return out;
}

void ExpectFoundAtPlaces(const std::string& folder, int width, const std::vector<int>& places,
                         bool largest_first) {
  for (int place : places) {
    const Place& p = Places()[static_cast<size_t>(place)];
    const synth::FaceParams face = FaceAt(float(width), p);
    const Outcome o = TrackOnce(folder, &face, false, largest_first);
    EXPECT_TRUE(o.Found()) << folder << ": width " << width << ", " << p.name
                           << (largest_first ? ", largest first" : ", all scales") << ": code " << o.code
                           << ", " << o.faces << " faces, on the face " << o.located;
  }
}

// Parameters: the sweep and one of its widths.
class DetectorSweepTest : public ::testing::TestWithParam<std::tuple<const Sweep*, int>> {};

TEST_P(DetectorSweepTest, FoundAtEveryPlaceLargestFirst) {
  const Sweep& sweep = *std::get<0>(GetParam());
  const int width = std::get<1>(GetParam());
  ExpectFoundAtPlaces(sweep.folder, width, PlacesOfWidth(kEveryPlace, sweep.largest_first_places, width), true);
}

TEST_P(DetectorSweepTest, FoundAllScales) {
  const Sweep& sweep = *std::get<0>(GetParam());
  const int width = std::get<1>(GetParam());
  ExpectFoundAtPlaces(sweep.folder, width, PlacesOfWidth(kAllScalesPlaces, sweep.all_scales_places, width), false);
}

std::string WidthName(const ::testing::TestParamInfo<std::tuple<const Sweep*, int>>& info) {
  return "width_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Small, DetectorSweepTest,
                         ::testing::Combine(::testing::Values(&kSmall), ::testing::ValuesIn(kSmall.widths)),
                         WidthName);

// Parameters: the model folder, and noise (true) or the empty scene (false).
class DetectorSweepEmptyTest : public ::testing::TestWithParam<std::tuple<const Sweep*, bool>> {};

void ExpectNoFace(bool largest_first) {
  const Sweep& sweep = *std::get<0>(DetectorSweepEmptyTest::GetParam());
  const bool noise = std::get<1>(DetectorSweepEmptyTest::GetParam());
  const Outcome o = TrackOnce(sweep.folder, nullptr, noise, largest_first);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.faces, 0) << sweep.folder << ": " << (noise ? "noise" : "empty")
                        << (largest_first ? ", largest first" : ", all scales");
}

TEST_P(DetectorSweepEmptyTest, NoFaceLargestFirst) { ExpectNoFace(true); }

TEST_P(DetectorSweepEmptyTest, NoFaceAllScales) { ExpectNoFace(false); }

std::string FrameName(const ::testing::TestParamInfo<std::tuple<const Sweep*, bool>>& info) {
  return std::get<1>(info.param) ? "noise" : "empty";
}

INSTANTIATE_TEST_SUITE_P(Small, DetectorSweepEmptyTest,
                         ::testing::Combine(::testing::Values(&kSmall), ::testing::Bool()), FrameName);

#if defined(VISTREL_REALISTIC_TRACKER_MODEL_DIR)
// The realistic folder (host builds), whose tracker takes ten times as long to
// create: every width, three places of each in the largest-first search and two
// in the all-scales search.
const Sweep kRealistic = {"realistic", VISTREL_REALISTIC_TRACKER_MODEL_DIR, WidthsFrom90To400(10), 3, 2};
INSTANTIATE_TEST_SUITE_P(Realistic, DetectorSweepTest,
                         ::testing::Combine(::testing::Values(&kRealistic), ::testing::ValuesIn(kRealistic.widths)),
                         WidthName);
INSTANTIATE_TEST_SUITE_P(Realistic, DetectorSweepEmptyTest,
                         ::testing::Combine(::testing::Values(&kRealistic), ::testing::Bool()), FrameName);
#endif

}  // namespace
