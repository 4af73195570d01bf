// The workload of the image kernel benchmarks and cost probes: a 640 x 480 camera frame
// of smooth content with noise, and the affine map of a 112 x 112 face crop from it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vistrel_image_workload {

const int kWidth = 640, kHeight = 480, kCrop = 112;

inline std::vector<uint8_t> Frame(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 12345;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>((i / 7) % 200 + (s >> 29));
  }
  return v;
}

// A face of about 200 pixels around the frame's centre, turned by 8 degrees, mapped
// onto the crop (source to destination, row by row).
inline std::vector<float> FaceCropMatrix() {
  const double scale = kCrop / 200.0, angle = 8.0 * 3.14159265358979 / 180.0;
  const double c = scale * std::cos(angle), s = scale * std::sin(angle);
  const double cx = kWidth / 2.0, cy = kHeight / 2.0, half = kCrop / 2.0;
  return {float(c), float(-s), float(half - (c * cx - s * cy)),
          float(s), float(c), float(half - (s * cx + c * cy))};
}

}  // namespace vistrel_image_workload
