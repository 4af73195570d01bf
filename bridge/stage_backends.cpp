/*
 * Supplies the default action and colour-flash backends and the test hooks that replace them.
 * RealPose forwards every call to the process-wide action facade and keeps no state of its own.
 * RealFlash owns one colour interface per instance, so each controller gets a separate run. Both
 * hook functions and both lookups take one mutex, and the installed source or factory is called
 * while that mutex is held.
 */
#include "bridge/stage_backends.h"

#include <mutex>

#include "liveness/action/pose_detect_interface.h"

namespace DQ {
namespace {

class RealPose final : public PoseBackend {
 public:
  void setActionTypeArray(const std::vector<int>& types) override {
    // The facade is fetched on each call rather than cached, so a call after release reaches the
    // facade created anew.
    ZVPoseDetectInterface::getInstance()->setActionTypeArray(types);
  }
  PoseDetectData detect_liveness(zv_tinycv::Rect_<int>& rect, const std::vector<float>& shape,
                                 std::vector<float>& visibility, zv_tinycv::Mat_<uint8_t, 3>& image, float pitch,
                                 float yaw, float roll) override {
    return ZVPoseDetectInterface::getInstance()->detect_liveness(rect, shape, visibility, &image, pitch, yaw, roll);
  }
  void reset() override { ZVPoseDetectInterface::getInstance()->reset(); }
  // Only the facade ends; g_realPose is a static object, stays valid and can be used again.
  void release() override { ZVPoseDetectInterface::release(); }
  void bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag) override {
    ZVPoseDetectInterface::getInstance()->bgr_to_yuvNV(bgr, w, h, out, flag);
  }
};

class RealFlash final : public FlashBackend {
 public:
  std::string getVersion() override { return iface_.getVersion(); }
  int initAG(const std::string& config, const std::string& version, void* user, ReflectFinishCallback finish,
             ReflectRawImageCallback raw, ReflectColourCallback colour, ReflectBrightnessCallback brightness,
             ReflectIsoChangedCallback isoChanged, ReflectFetchIsoCallback fetchIso) override {
    return iface_.initAG(config, version, user, finish, raw, colour, brightness, isoChanged, fetchIso);
  }
  int PushImgSequence(zv_tinycv::Mat_<uint8_t, 3>& frame, std::vector<std::vector<int>>& landmarks) override {
    return iface_.PushImgSequence(frame, landmarks);
  }
  void releaseReflection() override { iface_.releaseReflection(); }

 private:
  // Owned by value, so the colour interface is destroyed together with the RealFlash that holds
  // it.
  ZVReflectionInterface iface_;
};

RealPose g_realPose;
std::mutex g_mutex;
std::function<PoseBackend*()> g_poseSource;
std::function<std::unique_ptr<FlashBackend>()> g_flashFactory;

}  // namespace

int64_t FlashBackend::sequencePlayMs(const std::string& config) {
  // This default is not pure, so scripted backends inherit the colour module's own reading unless
  // they override it.
  return zv_backend_face_reflect_liveness::SequencePlayMs(config);
}

PoseBackend* AcquirePoseBackend() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The source runs with g_mutex held; a source that calls a setter or AcquirePoseBackend would
  // deadlock on this non-recursive mutex.
  return g_poseSource ? g_poseSource() : &g_realPose;
}

// Skips both the lock and any installed source, so a test wrapper can forward to the real check.
PoseBackend* RealPoseBackend() { return &g_realPose; }

std::unique_ptr<FlashBackend> MakeFlashBackend() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The factory's result is returned as is, without falling back to RealFlash.
  if (g_flashFactory) return g_flashFactory();
  return std::unique_ptr<FlashBackend>(new RealFlash());
}

void SetPoseBackendSource(std::function<PoseBackend*()> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_poseSource = std::move(source);
}

void SetFlashBackendFactory(std::function<std::unique_ptr<FlashBackend>()> factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_flashFactory = std::move(factory);
}

}  // namespace DQ
