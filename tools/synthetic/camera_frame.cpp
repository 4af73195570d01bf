#include "camera_frame.h"

#include <algorithm>
#include <vector>

#include "imaging/orientation.h"
#include "imaging/yuv.h"

namespace synth {
namespace {

// Blends the face box towards the face lit by the screen colour: each channel is
// scaled by (1 - s) + s x colour / 255, so a red screen leaves a reddish face.
void tintFace(zv_tinycv::BgrMat& img, const FaceParams& p, const float rgb[3], float strength) {
  const std::vector<float> s = actionShape(p);
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    x0 = std::min(x0, s[i]), x1 = std::max(x1, s[i]);
    y0 = std::min(y0, s[i + 1]), y1 = std::max(y1, s[i + 1]);
  }
  const int c0 = std::max(0, static_cast<int>(x0)), c1 = std::min(img.cols, static_cast<int>(x1) + 1);
  const int r0 = std::max(0, static_cast<int>(y0)), r1 = std::min(img.rows, static_cast<int>(y1) + 1);
  // B, G, R order in the picture.
  const float gain[3] = {1.f - strength + strength * rgb[2] / 255.f, 1.f - strength + strength * rgb[1] / 255.f,
                         1.f - strength + strength * rgb[0] / 255.f};
  for (int r = r0; r < r1; ++r) {
    uint8_t* row = img.data + size_t(r) * img.cols * 3;
    for (int c = c0; c < c1; ++c) {
      for (int k = 0; k < 3; ++k) {
        const float v = row[c * 3 + k] * gain[k];
        row[c * 3 + k] = static_cast<uint8_t>(std::min(255.f, v + 0.5f));
      }
    }
  }
}

// Converts the picture to NV21 so that the module's own decoding gives back the
// drawn colours: the conversion there and back loses a few levels per channel,
// which the input is corrected for by feeding the difference back three times.
void toNv21MatchingDecode(const zv_tinycv::BgrMat& img, uint8_t* nv21) {
  const size_t n = size_t(img.cols) * img.rows * 3;
  std::vector<uint8_t> in(img.data, img.data + n), decoded(n);
  GraphicsUtils::bgr_to_yuvNV(in.data(), img.cols, img.rows, nv21, 1);
  for (int round = 0; round < 3; ++round) {
    GraphicsUtils::NV21ToBGR(nv21, decoded.data(), img.cols, img.rows);
    for (size_t j = 0; j < n; ++j) {
      const int v = int(in[j]) + int(img.data[j]) - int(decoded[j]);
      in[j] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    GraphicsUtils::bgr_to_yuvNV(in.data(), img.cols, img.rows, nv21, 1);
  }
}

}  // namespace

void renderCameraFrame(const CameraFace& face, uint8_t* nv21) {
  FaceParams p = face.params;
  if (!face.present) p.cx = -1000.f, p.cy = -1000.f, p.width = 10.f, p.height = 12.f;
  zv_tinycv::BgrMat img = renderFrame(p, kUprightCols, kUprightRows);
  if (face.present && face.tintStrength > 0.f) tintFace(img, p, face.tint, face.tintStrength);
  std::vector<uint8_t> upright(kCameraFrameBytes);
  toNv21MatchingDecode(img, upright.data());
  kanna_rotate_yuv420sp(upright.data(), kUprightCols, kUprightRows, nv21, kUprightRows, kUprightCols, 7);
}

}  // namespace synth
