// Test-side view of an H.264 stream: decoded with OpenH264's decoder and compared
// with the NV21 frames it was made from.
#pragma once

#include <cstdint>
#include <vector>

namespace h264probe {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;  // planes without padding
};

// Decodes an Annex B stream picture by picture. False when the decoder reports an
// error (pictures decoded before it are kept).
bool decodeStream(const std::vector<uint8_t>& stream, std::vector<Picture>& pictures);

// Peak signal-to-noise ratio in dB over all samples of the three planes.
double psnrAgainstNv21(const Picture& picture, const uint8_t* nv21);

// Frames of w x h whose content changes from frame to frame (a bright square
// moving over a gradient), back to back in NV21.
std::vector<uint8_t> movingSquareNv21(int width, int height, int frames);

}  // namespace h264probe
