/*
 * Adapts one owned DQ::AVRecorder to the controller's VideoRecorder interface, forwarding each
 * call to it. UseActionVideoRecorder registers the factory with SetVideoRecorderFactory.
 */
#include "bridge/recorder/action_video.h"

#include <chrono>

#include "bridge/recorder/av_recorder.h"

namespace DQ {
namespace {

class ActionVideoRecorder final : public VideoRecorder {
 public:
  ActionVideoRecorder(int width, int height) : recorder_(width, height) {}
  void setFrameList(const std::vector<uint8_t>& frames) override { recorder_.setFrameList(frames); }
  int initAVRecorder() override { return recorder_.initAVRecorder(); }
  bool waitForEndOfStream(int64_t timeoutMs) override {
    // A negative or zero timeout becomes zero, so the wait returns at once with the current
    // outcome.
    return recorder_.waitForEndOfStream(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
  }
  std::string getVideoResult() override { return recorder_.getVideoResult(); }
  void stopAvRecorder() override { recorder_.stopAvRecorder(); }
  void destroy() override { recorder_.destroy(); }

 private:
  AVRecorder recorder_;
};

}  // namespace

std::unique_ptr<VideoRecorder> MakeActionVideoRecorder(int width, int height) {
  return std::unique_ptr<VideoRecorder>(new ActionVideoRecorder(width, height));
}

void UseActionVideoRecorder() { SetVideoRecorderFactory(MakeActionVideoRecorder); }

}  // namespace DQ
