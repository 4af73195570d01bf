// Small fixtures of the colour-flash tests: frames with known pixels and
// landmark sets with a chosen box.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

#include "imaging/mat.h"

namespace flash_fixtures {

inline uint8_t PixelAt(int r, int c, int k) { return uint8_t(r * 7 + c * 13 + k * 51); }

inline zv_tinycv::Mat_<uint8_t, 3> PatternFrame(int rows, int cols) {
  zv_tinycv::Mat_<uint8_t, 3> m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < 3; ++k) m.ptr(r)[c * 3 + k] = PixelAt(r, c, k);
  return m;
}

// count points spread over [x0, x1] x [y0, y1], both corners included.
inline std::vector<std::vector<int>> Landmarks(int x0, int y0, int x1, int y1, int count = 90) {
  std::vector<std::vector<int>> pts;
  for (int i = 0; i < count; ++i) {
    const int x = x0 + int(int64_t(x1 - x0) * (i % 10) / 9);
    const int y = y0 + int(int64_t(y1 - y0) * (i / 10 % 9) / 8);
    pts.push_back({x, y});
  }
  return pts;
}

inline timeval Tv(int64_t us) {
  timeval t{};
  t.tv_sec = us / 1000000;
  t.tv_usec = us % 1000000;
  return t;
}

}  // namespace flash_fixtures
