// Camera-like NV21 frames for the action video: the synthetic face of the action
// tests, moving and opening its mouth from frame to frame.
#pragma once

#include <cstdint>
#include <vector>

namespace recorder_test {

// `frames` frames of width x height, back to back.
std::vector<uint8_t> faceFramesNv21(int width, int height, int frames);

}  // namespace recorder_test
