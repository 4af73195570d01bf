// What the liveness controller needs of the action-video recorder, and how it
// gets one. The controller makes exactly these calls, on its worker thread:
//   create (width, height) -> setFrameList(nv21 frames back to back) ->
//   initAVRecorder() ... later, in the final state:
//   waitForEndOfStream(ms) -> getVideoResult() -> stopAvRecorder() -> destroy()
//   -> delete.
// Until a real encoder is bound (SetVideoRecorderFactory), recorders make no
// video: their result is the empty text at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DQ {

class VideoRecorder {
 public:
  virtual ~VideoRecorder() = default;
  virtual void setFrameList(const std::vector<uint8_t>& frames) = 0;
  virtual int initAVRecorder() = 0;
  // Waits at most timeoutMs for the end of the stream; true once it was reached.
  virtual bool waitForEndOfStream(int64_t timeoutMs) = 0;
  // Base64 of the encoded stream; empty before the end of the stream.
  virtual std::string getVideoResult() = 0;
  virtual void stopAvRecorder() = 0;
  virtual void destroy() = 0;
};

using VideoRecorderFactory = std::function<std::unique_ptr<VideoRecorder>(int width, int height)>;

// Installs the factory of the recorders created from now on; an empty function
// restores the default (no video).
void SetVideoRecorderFactory(VideoRecorderFactory factory);
std::unique_ptr<VideoRecorder> MakeVideoRecorder(int width, int height);

// How long the final state waits for the encoder's end of stream.
constexpr int64_t kVideoWaitMs = 3000;

}  // namespace DQ
