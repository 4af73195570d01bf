// The two checks the controller leads the user through, seen through small
// interfaces: the action check (one process-wide facade) and the colour flash
// (one run interface per controller). The defaults forward to the real
// components; tests install scripted ones.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "liveness/action/pose_types.h"
#include "liveness/flash/reflection.h"

namespace DQ {

class PoseBackend {
 public:
  virtual ~PoseBackend() = default;
  virtual void setActionTypeArray(const std::vector<int>& types) = 0;
  virtual PoseDetectData detect_liveness(zv_tinycv::Rect_<int>& faceRect, const std::vector<float>& shape,
                                         std::vector<float>& visibility, zv_tinycv::Mat_<uint8_t, 3>& image,
                                         float pitch, float yaw, float roll) = 0;
  virtual void reset() = 0;
  // Ends the facade's life (the next fetch creates it anew).
  virtual void release() = 0;
  // B, G, R to NV21 (flag != 0) or NV12.
  virtual void bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* out, int flag) = 0;
};

class FlashBackend {
 public:
  virtual ~FlashBackend() = default;
  virtual std::string getVersion() = 0;
  virtual int initAG(const std::string& config, const std::string& version, void* user, ReflectFinishCallback finish,
                     ReflectRawImageCallback raw, ReflectColourCallback colour, ReflectBrightnessCallback brightness,
                     ReflectIsoChangedCallback isoChanged, ReflectFetchIsoCallback fetchIso) = 0;
  virtual int PushImgSequence(zv_tinycv::Mat_<uint8_t, 3>& frame, std::vector<std::vector<int>>& landmarks) = 0;
  virtual void releaseReflection() = 0;
  // How long the colour sequence config yields plays, in milliseconds, or a
  // negative code when it yields none (the colour module's own reading).
  virtual int64_t sequencePlayMs(const std::string& config);
};

// The action facade for a controller: fetched by every parameter setting.
PoseBackend* AcquirePoseBackend();
// The action check itself, whatever source is installed (tests wrap it).
PoseBackend* RealPoseBackend();
// A new colour-flash interface, idle.
std::unique_ptr<FlashBackend> MakeFlashBackend();

// Test hooks: replace the sources above (empty functions restore the defaults).
void SetPoseBackendSource(std::function<PoseBackend*()> source);
void SetFlashBackendFactory(std::function<std::unique_ptr<FlashBackend>()> factory);

}  // namespace DQ
