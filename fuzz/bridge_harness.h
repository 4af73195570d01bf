// Shared by the bridge's fuzz targets: one controller bound to a scripted
// tracker that finds a well-placed face, scripted checks, and an event sink
// that keeps the last result text.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "bridge/face_detect.h"
#include "bridge_fakes.h"

struct BridgeHarness {
  bridge_test::FakeTracker tracker;
  bridge_test::FakePose pose;
  std::unique_ptr<DqZvFaceTrackerManager> wrapper;
  std::shared_ptr<DQ::FaceDetect> controller;
  std::mutex mutex;
  std::string lastResult;
  int results = 0;

  BridgeHarness() {
    DQ::SetTrackerApi(&tracker);
    DQ::SetPoseBackendSource([this] { return &pose; });
    auto flash = std::make_shared<bridge_test::FakeFlash::Record>();
    flash->finishEveryPush = true;
    DQ::SetFlashBackendFactory([flash] { return std::unique_ptr<DQ::FlashBackend>(new bridge_test::FakeFlash(flash)); });
    tracker.answer(bridge_test::TrackAnswer{0, {bridge_test::GoodFace()}});
    wrapper.reset(new DqZvFaceTrackerManager());
    wrapper->initZvTracker("face-tracker-v003", "zv_model_config.ini", DQ::ModelSource{"/models"});
    controller = std::make_shared<DQ::FaceDetect>();
    controller->setZvFaceTracker(wrapper.get());
    FaceTipsCallback::setSink([this](int32_t type, const std::string& payload) {
      if (type != CB_RESULT) return;
      std::lock_guard<std::mutex> lock(mutex);
      lastResult = payload;
      ++results;
    });
  }

  // Lets the worker finish the frame just queued (enqueue, then pop).
  void settle() {
    controller->waitIdle();
    controller->waitIdle();
  }

  static BridgeHarness& get() {
    static BridgeHarness* h = new BridgeHarness();  // lives for the whole run
    return *h;
  }
};
