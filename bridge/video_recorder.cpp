/*
 * Creates video recorders through a factory that tests can replace, falling back to NoVideo, which
 * records nothing.
 */
#include "bridge/video_recorder.h"

#include <mutex>

namespace DQ {
namespace {

class NoVideo final : public VideoRecorder {
 public:
  void setFrameList(const std::vector<uint8_t>&) override {}
  int initAVRecorder() override { return 0; }
  // Reports the end of stream at once; the video it gives is always empty.
  bool waitForEndOfStream(int64_t) override { return true; }
  std::string getVideoResult() override { return std::string(); }
  void stopAvRecorder() override {}
  void destroy() override {}
};

std::mutex g_factoryMutex;
VideoRecorderFactory g_factory;

}  // namespace

void SetVideoRecorderFactory(VideoRecorderFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

std::unique_ptr<VideoRecorder> MakeVideoRecorder(int width, int height) {
  VideoRecorderFactory f;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    // The factory is copied under the lock and called outside it, so it may call
    // SetVideoRecorderFactory without deadlock.
    f = g_factory;
  }
  if (f) {
    std::unique_ptr<VideoRecorder> r = f(width, height);
    // A null result from the factory falls back to NoVideo, so callers always receive a recorder.
    if (r) return r;
  }
  return std::unique_ptr<VideoRecorder>(new NoVideo());
}

}  // namespace DQ
