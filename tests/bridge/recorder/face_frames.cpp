/*
 * Builds a buffer of NV21 frames by rendering the synthetic face once per frame index and
 * converting each BGR image into its own slot of that buffer.
 */
#include "tests/bridge/recorder/face_frames.h"

#include "imaging/yuv.h"
#include "synthetic_face.h"

namespace recorder_test {

std::vector<uint8_t> faceFramesNv21(int width, int height, int frames) {
  // A frame holds width*height luma bytes plus half that again in chroma, so 640 x 480 gives
  // 460800 bytes.
  const size_t frameSize = static_cast<size_t>(width) * height * 3 / 2;
  std::vector<uint8_t> out(frameSize * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    synth::FaceParams p;
    p.cx = width / 2.f - 45.f + 2.f * static_cast<float>(i);
    p.cy = height / 2.f;
    p.mouthOpen = 0.05f * static_cast<float>(i % 8);
    p.faceGray = static_cast<uint8_t>(130 + i % 5 * 6);
    const zv_tinycv::BgrMat image = synth::renderFrame(p, width, height);
    GraphicsUtils::bgr_to_yuvNV(image.data, width, height, out.data() + frameSize * i, 1);
  }
  return out;
}

}  // namespace recorder_test
