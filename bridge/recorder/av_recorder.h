// The action video: NV21 frames handed over in one list, encoded to H.264 by the
// platform's video encoder on its own threads, the whole stream kept as base64.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "avcodec/avcodec_base.h"

namespace DQ {

// Frame rate of the video and the presentation-time step of its frames.
constexpr double kVideoFrameRate = 30.0;
constexpr int64_t kFrameDurationUs = 33333;

enum class RecorderState {
  Idle,      // not started
  Encoding,  // started, end of stream not reached yet
  Finished,  // end of stream reached: the video is ready
  Failed,    // refused or broken; errorCode() tells why, the video stays empty
  Stopped,   // stopped or destroyed before the end of stream; the video stays empty
};

class AVRecorder {
 public:
  AVRecorder() = default;
  AVRecorder(int32_t frameWidth, int32_t frameHeight) : width(frameWidth), height(frameHeight) {}
  // Destroys an encoder still held: no callback runs once the recorder is gone.
  ~AVRecorder();
  AVRecorder(const AVRecorder&) = delete;
  AVRecorder& operator=(const AVRecorder&) = delete;

  // Frame size in pixels, set by the owner before initAVRecorder.
  int32_t width = 0;
  int32_t height = 0;

  // The frames back to back, width x height x 3 / 2 bytes each; bytes after the
  // last whole frame are never encoded. Ignored once the recorder has started.
  void setFrameList(const std::vector<uint8_t>& frames);
  // Creates, configures, prepares and starts the encoder; 0 or the encoder's error
  // code. A list without a whole frame, or a size of zero or less, is refused with
  // AV_ERR_INVALID_VAL before any encoder is created. Returns without waiting.
  int32_t initAVRecorder();
  // Base64 of the H.264 stream once the end of stream is reached, else empty.
  std::string getVideoResult() const;
  // Waits at most `limit` while encoding goes on; true when the video is ready.
  bool waitForEndOfStream(std::chrono::milliseconds limit) const;
  RecorderState state() const;
  // The encoder's error code that failed the recorder (0 while none did).
  int32_t errorCode() const;
  // Whole frames in the list, the number of pictures in the video.
  int64_t frameCount() const;
  // Bits per second asked of the encoder: 2.1 per pixel, truncated.
  int64_t bitrate() const;

  // Flushes and stops the encoder; no callback runs once it returns.
  void stopAvRecorder();
  // Destroys the encoder; no callback runs once it returns.
  void destroy();
  void resetAvRecorder();

  // Encoder callbacks: input on the encoder's input thread, output and errors on
  // its output thread. Never call stop, destroy or reset from them.
  void handleNeedInputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer);
  void handleNewOutputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer);
  void handleOnError(OH_AVCodec* codec, int32_t errorCode);
  void handleStreamChanged(OH_AVCodec* codec, OH_AVFormat* format);

 private:
  int64_t frameBytes() const;
  bool encoding() const;
  void fail(int32_t code);
  void endEncoding(RecorderState next, int32_t code);

  // Touched only by the input callback once started.
  int32_t stride = 0;
  int32_t sliceHeight = 0;
  bool needStride = true;
  int32_t frameIndex = 0;
  bool inputDone = false;  // the end-of-stream frame was pushed

  bool recorderStarted = false;
  std::vector<uint8_t> frameList;    // written before start only
  std::vector<uint8_t> encodedBytes;  // touched only by the output callback
  OH_AVCodec* encoder = nullptr;      // this recorder's own encoder

  mutable std::mutex mutex;
  mutable std::condition_variable stateChanged;
  RecorderState state_ = RecorderState::Idle;
  int32_t error_ = 0;
  std::string videoBase64;
};

}  // namespace DQ
