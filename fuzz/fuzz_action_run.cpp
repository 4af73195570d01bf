// A short action-check run fed hostile frames and landmarks: face boxes anywhere
// (outside the frame, negative, huge), landmark lists of any length, values that
// are NaN, infinite or huge, angles of any value and frames without pixels. Each
// frame starts from a plain face and takes some of its values from the input,
// so that runs also get deep into the detectors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/liveness_fuzz.h"
#include "liveness/action/pose_detect_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liveness_fuzz::InstallFuzzClock();
  liveness_fuzz::Reader in(data, size);
  ZVPoseDetectInterface* pose = ZVPoseDetectInterface::getInstance();
  const uint8_t a = in.Byte(), b = in.Byte();
  pose->setActionTypeArray({a % 10, b % 10, 1 + (a ^ b) % 9});
  zv_tinycv::BgrMat frames[3] = {zv_tinycv::BgrMat(),
                                 zv_tinycv::BgrMat(12, 16, zv_tinycv::Scalar_<double>(60, 60, 60, 0)),
                                 zv_tinycv::BgrMat(96, 72, zv_tinycv::Scalar_<double>(120, 120, 120, 0))};
  for (int i = 0; i < 40 && !in.empty(); ++i) {
    const uint8_t mode = in.Byte();
    zv_tinycv::BgrMat& frame = frames[mode % 3 == 0 && (mode & 0x80) ? 0 : 1 + (mode % 2)];
    zv_tinycv::Rect_<int> box(12, 18, 48, 60);
    if (mode & 0x04) box = zv_tinycv::Rect_<int>(in.Int(), in.Int(), in.Int(), in.Int());
    std::vector<float> shape = liveness_fuzz::PlainFace(12, 18, 48, 60, float(i % 6));
    if (mode & 0x08) shape.resize(in.Byte() * 2u);
    for (int k = in.Byte() % 8; k > 0; --k) {
      const size_t at = in.Byte() % 200;
      if (at < shape.size()) shape[at] = in.RawFloat();
    }
    std::vector<float> visibility(90, 1.0f);
    if (mode & 0x10) visibility.resize(in.Byte());
    if (mode & 0x20) {
      for (float& v : visibility) v = in.RawFloat();
    }
    const float pitch = (mode & 0x40) ? in.RawFloat() : 0.f;
    const float yaw = (mode & 0x40) ? in.RawFloat() : float(i % 7) * 5.f;
    const float roll = (mode & 0x40) ? in.RawFloat() : 0.f;
    pose->detect_liveness(box, shape, visibility, (mode & 0x02) && (mode & 0x01) ? nullptr : &frame, pitch,
                          yaw, roll);
  }
  ZVPoseDetectInterface::release();
  ZVPoseDetectJNIInterface::releaseAll();
  return 0;
}
