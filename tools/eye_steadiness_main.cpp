// Prints how steadily a model folder reads the eyes of still, open-eyed users:
// `vistrel_eye_steadiness <folder> [users [openness [frame_ms]]]`. Each user settles at its own place
// and size in the middle of the upright picture; per eye the ratio's mean,
// spread, range and largest steady drop, and the frames in which the blink rule
// finds a closing eye (a still user never blinks: any such frame is a fault).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/eye_steadiness.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s <folder> [users [openness [frame_ms]]]\n", argv[0]);
    return 2;
  }
  const int users = argc >= 3 ? std::atoi(argv[2]) : 12;
  const float open = argc >= 4 ? static_cast<float>(std::atof(argv[3])) : 0.3f;
  const float frame_ms = argc == 5 ? static_cast<float>(std::atof(argv[4])) : 33.f;
  double worst_spread[2] = {0, 0}, worst_drop[2] = {0, 0}, sum_mean[2] = {0, 0}, sum_spread[2] = {0, 0};
  int blinks = 0, measured = 0;
  std::printf("%-22s %-36s %-36s %s\n", "user (cx cy width)", "first eye: mean spread low-high drop",
              "second eye: mean spread low-high drop", "blinks");
  for (int i = 0; i < users; ++i) {
    vistrel::eyes::StillUser u;
    u.open = open;
    u.frame_ms = frame_ms;
    // Places and sizes around the demo's settling point, off the pixel grid.
    u.cx = 240.f + 17.3f * ((i * 7) % 5 - 2);
    u.cy = 360.f + 11.7f * ((i * 3) % 5 - 2);
    u.width = 200.f + 6.1f * static_cast<float>((i * 5) % 11);
    std::string error;
    const vistrel::eyes::Steadiness s = vistrel::eyes::MeasureStillUser(argv[1], u, 60, 150, &error);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const vistrel::eyes::EyeFigures* e[2] = {&s.first, &s.second};
    std::printf("%6.1f %6.1f %6.1f%s  ", u.cx, u.cy, u.width, s.tracked ? " " : "!");
    for (int k = 0; k < 2; ++k) {
      std::printf("  %.3f %.3f %.3f-%.3f %.3f      ", e[k]->mean, e[k]->spread, e[k]->low, e[k]->high,
                  e[k]->steady_drop);
      worst_spread[k] = std::max(worst_spread[k], e[k]->spread);
      worst_drop[k] = std::max(worst_drop[k], e[k]->steady_drop);
      sum_mean[k] += e[k]->mean;
      sum_spread[k] += e[k]->spread;
    }
    std::printf("%d\n", s.blinks);
    blinks += s.blinks;
    ++measured;
  }
  for (int k = 0; k < 2; ++k) {
    std::printf("%s eye: mean ratio %.3f, mean spread %.3f, largest spread %.3f, largest steady drop %.3f\n",
                k == 0 ? "first" : "second", sum_mean[k] / measured, sum_spread[k] / measured, worst_spread[k],
                worst_drop[k]);
  }
  std::printf("frames with a closing eye found: %d (true ratio of every eye %.3f)\n", blinks, open);
  return 0;
}
