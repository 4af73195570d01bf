// Runs one part of a tracked 640 x 480 frame N times, for instruction counts under
// the AArch64 emulator: `vistrel_tracking_cost_probe <realistic model folder> <part> <N>`.
// Setup (model loading, rendering) costs the same for every N.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/tracking_cost_parts.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <folder> <part> <N>\nparts:", argv[0]);
    for (const std::string& n : vistrel::trackingcost::CostParts::Names()) std::fprintf(stderr, " %s", n.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  vistrel::trackingcost::CostParts parts;
  if (!parts.Init(argv[1])) {
    std::fprintf(stderr, "cannot set up from %s\n", argv[1]);
    return 1;
  }
  const int n = std::atoi(argv[3]);
  for (int i = 0; i < n; ++i) {
    if (!parts.Run(argv[2])) {
      std::fprintf(stderr, "part %s failed\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
