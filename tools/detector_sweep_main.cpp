// Prints the face-size sweep of a tracker model folder:
// `vistrel_detector_sweep [--detector] <folder> [first_width last_width step]`
// (--detector: the detector's boxes alone instead of the tracker). One row per
// face width; for each search ("all scales", then "largest first") one mark per
// place, in groups of one height from the top: "+" found, "-" not found, "2" more
// than one face, "!" an error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/detector_sweep.h"

int main(int argc, char** argv) {
  const bool detector_only = argc > 1 && std::string(argv[1]) == "--detector";
  if (detector_only) --argc, ++argv;
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: vistrel_detector_sweep [--detector] <folder> [first_width last_width step]\n");
    return 2;
  }
  const auto run = detector_only ? vistrel::sweep::DetectOnce : vistrel::sweep::TrackOnce;
  using namespace vistrel::sweep;
  const std::string folder = argv[1];
  const int first = argc == 5 ? std::atoi(argv[2]) : 90, last = argc == 5 ? std::atoi(argv[3]) : 400;
  const int step = argc == 5 ? std::max(1, std::atoi(argv[4])) : 10;
  std::printf("places, in groups of one height:");
  for (const Place& p : Places()) std::printf(" %s%s", p.name, &p == &Places().back() ? "\n" : ",");
  const int groups = static_cast<int>(Places().size()) / kPlaceColumns;
  std::printf("width | %-*s | %s\n", groups * (kPlaceColumns + 1) - 1, "all scales", "largest first");
  int missed = 0;
  for (int w = first; w <= last; w += step) {
    std::printf("%5d |", w);
    for (bool largest : {false, true}) {
      for (size_t i = 0; i < Places().size(); ++i) {
        const synth::FaceParams face = FaceAt(float(w), Places()[i]);
        const Outcome o = run(folder, &face, false, largest);
        const char mark = o.code != 0 ? '!' : o.faces > 1 ? '2' : o.Found() ? '+' : '-';
        missed += o.Found() ? 0 : 1;
        std::printf("%s%c", i % kPlaceColumns == 0 ? " " : "", mark);
      }
      std::printf("%s", largest ? "\n" : " |");
    }
  }
  for (bool noise : {false, true}) {
    for (bool largest : {false, true}) {
      const Outcome o = run(folder, nullptr, noise, largest);
      std::printf("%s frame, %s: %d faces (code %d)\n", noise ? "noise" : "empty",
                  largest ? "largest first" : "all scales", o.faces, o.code);
      missed += o.code != 0 || o.faces != 0;
    }
  }
  std::printf("%d cases failed\n", missed);
  return missed == 0 ? 0 : 1;
}
