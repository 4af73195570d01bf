// The simulated user and its camera: what the user shows follows the module's
// events, and the camera frame, turned upright the way the module turns it,
// holds the face where the user stands, in the screen's colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "camera_frame.h"
#include "imaging/orientation.h"
#include "imaging/yuv.h"
#include "simulated_user.h"

namespace {

TEST(SimulatedUser, FollowsTheEvents) {
  synth::SimulatedUser user;
  EXPECT_FALSE(user.face(0).present);
  EXPECT_FALSE(user.face(290).present);
  for (int t = 300; t <= 3000; t += 33) user.face(t);
  synth::CameraFace settled = user.face(3000);
  ASSERT_TRUE(settled.present);
  EXPECT_NEAR(settled.params.cx, 240.f, 0.5f);
  EXPECT_NEAR(settled.params.cy, 360.f, 0.5f);
  EXPECT_FLOAT_EQ(settled.params.leftEyeOpen, 0.3f);
  EXPECT_FLOAT_EQ(settled.tintStrength, 0.f);

  user.onEvent(0, "20001", 3000);  // blink
  EXPECT_FLOAT_EQ(user.face(3200).params.leftEyeOpen, 0.3f) << "reacts after a quarter second";
  EXPECT_FLOAT_EQ(user.face(3350).params.leftEyeOpen, 0.02f);
  EXPECT_FLOAT_EQ(user.face(3350).params.rightEyeOpen, 0.02f);
  EXPECT_FLOAT_EQ(user.face(3550).params.leftEyeOpen, 0.3f) << "eyes open again within the cycle";

  user.onEvent(0, "20002", 4000);  // open the mouth
  EXPECT_FLOAT_EQ(user.face(4300).params.mouthOpen, 0.55f);
  EXPECT_FLOAT_EQ(user.face(4300).params.leftEyeOpen, 0.3f);

  user.onEvent(0, "20005", 5000);  // colour flash: hold still
  user.onEvent(2, "4294901760", 5000);  // opaque red
  synth::CameraFace lit = user.face(5400);
  EXPECT_FLOAT_EQ(lit.params.mouthOpen, 0.f);
  EXPECT_FLOAT_EQ(lit.tint[0], 255.f);
  EXPECT_FLOAT_EQ(lit.tint[1], 0.f);
  EXPECT_FLOAT_EQ(lit.tint[2], 0.f);
  EXPECT_NEAR(lit.tintStrength, 0.15f, 1e-6f);
  user.onEvent(2, "2147483903", 5500);  // half-opaque blue
  EXPECT_NEAR(user.face(5600).tintStrength, 0.15f * 128 / 255, 1e-6f);

  user.onEvent(0, "10000", 6000);  // a problem: the screen is back to the placing view
  EXPECT_FLOAT_EQ(user.face(6100).tintStrength, 0.f);
  user.onEvent(0, "20001", 7000);
  user.onEvent(10, "", 7100);  // the run ends: nothing more asked
  EXPECT_FLOAT_EQ(user.face(7350).params.leftEyeOpen, 0.3f);
}

// The upright B, G, R picture the module makes of a camera frame.
std::vector<uint8_t> Upright(const synth::CameraFace& face) {
  std::vector<uint8_t> nv21(synth::kCameraFrameBytes), upright(synth::kCameraFrameBytes);
  synth::renderCameraFrame(face, nv21.data());
  kanna_rotate_yuv420sp(nv21.data(), synth::kCameraCols, synth::kCameraRows, upright.data(), synth::kUprightCols,
                        synth::kUprightRows, 7);
  std::vector<uint8_t> bgr(size_t(synth::kUprightCols) * synth::kUprightRows * 3);
  GraphicsUtils::NV21ToBGR(upright.data(), bgr.data(), synth::kUprightCols, synth::kUprightRows);
  return bgr;
}

// Mean of channel k (0 B, 1 G, 2 R) over a box of the upright picture.
double Mean(const std::vector<uint8_t>& bgr, int k, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += bgr[(size_t(y) * synth::kUprightCols + size_t(x)) * 3 + size_t(k)];
  return sum / (double(x1 - x0) * double(y1 - y0));
}

TEST(CameraFrame, TurnedUprightShowsTheFaceWhereTheUserStandsInTheScreenColour) {
  synth::CameraFace face;
  face.params.cx = 240.f, face.params.cy = 360.f, face.params.width = 240.f, face.params.height = 300.f;
  synth::CameraFace none = face, red = face;
  none.present = false;
  red.tint[0] = 255.f, red.tint[1] = 0.f, red.tint[2] = 0.f;
  red.tintStrength = 0.5f;
  const std::vector<uint8_t> plain = Upright(face), empty = Upright(none), lit = Upright(red);
  // Pixels that differ from the empty scene: inside the face box, not in the corners.
  auto changed = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const size_t i = (size_t(y) * synth::kUprightCols + size_t(x)) * 3;
        n += std::abs(int(plain[i + 1]) - int(empty[i + 1])) > 8;
      }
    return double(n) / (double(x1 - x0) * double(y1 - y0));
  };
  EXPECT_GT(changed(160, 260, 320, 460), 0.3) << "the face stands in the middle of the upright picture";
  EXPECT_EQ(changed(0, 0, 60, 60), 0.0);
  EXPECT_EQ(changed(420, 580, 480, 640), 0.0);
  // The red screen: the face keeps its red, loses green and blue; the scene around it stays.
  const int box[4] = {200, 250, 280, 290};
  EXPECT_NEAR(Mean(lit, 2, box[0], box[1], box[2], box[3]), Mean(plain, 2, box[0], box[1], box[2], box[3]), 6.0);
  EXPECT_LT(Mean(lit, 1, box[0], box[1], box[2], box[3]), 0.85 * Mean(plain, 1, box[0], box[1], box[2], box[3]));
  EXPECT_LT(Mean(lit, 0, box[0], box[1], box[2], box[3]), 0.85 * Mean(plain, 0, box[0], box[1], box[2], box[3]));
  EXPECT_NEAR(Mean(lit, 1, 0, 0, 60, 60), Mean(plain, 1, 0, 0, 60, 60), 1.0);
}

}  // namespace
