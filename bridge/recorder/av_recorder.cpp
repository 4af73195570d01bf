/*
 * Encodes a flat list of NV21 frames into H.264 with the platform video encoder and returns the
 * stream as base64 text. setFrameList must come before initAVRecorder, which creates, configures
 * and starts the encoder. The encoder then calls the four free callbacks, which reach the handle
 * methods through userData. handleNeedInputBuffer copies one frame per offered buffer and flags
 * the last as end of stream. handleNewOutputBuffer gathers the output and, at end of stream,
 * stores the base64 video and moves to Finished; state and video are guarded by mutex, and
 * stateChanged wakes waitForEndOfStream.
 */
#include "bridge/recorder/av_recorder.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "avcodec/video_encoder.h"
#include "liveness/flash/base64.h"

namespace DQ {
namespace {

// userData is the AVRecorder registered in initAVRecorder, so it must outlive the encoder's
// callbacks.
void OnError(OH_AVCodec* codec, int32_t errorCode, void* userData) {
  static_cast<AVRecorder*>(userData)->handleOnError(codec, errorCode);
}

void OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* userData) {
  static_cast<AVRecorder*>(userData)->handleStreamChanged(codec, format);
}

void OnNeedInputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* userData) {
  static_cast<AVRecorder*>(userData)->handleNeedInputBuffer(codec, index, buffer);
}

void OnNewOutputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* userData) {
  static_cast<AVRecorder*>(userData)->handleNewOutputBuffer(codec, index, buffer);
}

}  // namespace

// Destruction releases the encoder through destroy.
AVRecorder::~AVRecorder() { destroy(); }

int64_t AVRecorder::frameBytes() const {
  if (width <= 0 || height <= 0) return 0;
  // NV21 holds a full-size luma plane and a half-size interleaved VU plane: 640 x 480 gives 460800
  // bytes.
  return static_cast<int64_t>(width) * height * 3 / 2;
}

int64_t AVRecorder::frameCount() const {
  const int64_t bytes = frameBytes();
  // A trailing partial frame is not counted.
  return bytes == 0 ? 0 : static_cast<int64_t>(frameList.size()) / bytes;
}

int64_t AVRecorder::bitrate() const {
  // Example: 640 x 480 gives 645120.
  return static_cast<int64_t>(static_cast<double>(width) * height * 2.1);
}

void AVRecorder::setFrameList(const std::vector<uint8_t>& frames) {
  if (state() != RecorderState::Idle || encoder != nullptr) return;  // the input thread reads it
  frameList = frames;
}

bool AVRecorder::encoding() const {
  std::lock_guard<std::mutex> lock(mutex);
  return state_ == RecorderState::Encoding;
}

void AVRecorder::endEncoding(RecorderState next, int32_t code) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Only Idle or Encoding can move on, so the first of Finished, Failed or Stopped stays, and
    // its code is kept.
    if (state_ != RecorderState::Idle && state_ != RecorderState::Encoding) return;
    state_ = next;
    error_ = code;
  }
  // Waiters are notified after the lock is released.
  stateChanged.notify_all();
}

void AVRecorder::fail(int32_t code) { endEncoding(RecorderState::Failed, code); }

int32_t AVRecorder::initAVRecorder() {
  // A recorder runs once.
  if (state() != RecorderState::Idle || encoder != nullptr) return AV_ERR_INVALID_STATE;
  const int64_t frames = frameCount();
  // A refused list moves the recorder to Failed, so a later wait returns false at once and the
  // video stays empty.
  if (frames == 0 || frames > INT32_MAX) {
    fail(AV_ERR_INVALID_VAL);
    return AV_ERR_INVALID_VAL;
  }
  encoder = OH_VideoEncoder_CreateByMime(OH_AVCODEC_MIMETYPE_VIDEO_AVC);
  if (encoder == nullptr) {
    fail(AV_ERR_UNKNOWN);
    return AV_ERR_UNKNOWN;
  }
  OH_AVCodecCallback callbacks{OnError, OnStreamChanged, OnNeedInputBuffer, OnNewOutputBuffer};
  // this is handed to the encoder as the userData of every callback.
  int32_t ret = OH_VideoEncoder_RegisterCallback(encoder, callbacks, this);
  if (ret == AV_ERR_OK) {
    OH_AVFormat* format = OH_AVFormat_Create();
    if (format == nullptr) {
      ret = AV_ERR_NO_MEMORY;
    } else {
      OH_AVFormat_SetIntValue(format, OH_MD_KEY_WIDTH, width);
      OH_AVFormat_SetIntValue(format, OH_MD_KEY_HEIGHT, height);
      OH_AVFormat_SetIntValue(format, OH_MD_KEY_PIXEL_FORMAT, AV_PIXEL_FORMAT_NV21);
      OH_AVFormat_SetDoubleValue(format, OH_MD_KEY_FRAME_RATE, kVideoFrameRate);
      OH_AVFormat_SetLongValue(format, OH_MD_KEY_BITRATE, bitrate());
      ret = OH_VideoEncoder_Configure(encoder, format);
      // The format is destroyed once Configure has returned, whether it succeeded or not.
      OH_AVFormat_Destroy(format);
    }
  }
  if (ret == AV_ERR_OK) ret = OH_VideoEncoder_Prepare(encoder);
  if (ret != AV_ERR_OK) {
    fail(ret);
    return ret;
  }
  {
    // The callbacks may start before Start returns.
    std::lock_guard<std::mutex> lock(mutex);
    state_ = RecorderState::Encoding;
  }
  ret = OH_VideoEncoder_Start(encoder);
  if (ret != AV_ERR_OK) {
    fail(ret);
    return ret;
  }
  recorderStarted = true;
  return AV_ERR_OK;
}

void AVRecorder::handleNeedInputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer) {
  // After the end-of-stream frame, or once the recorder failed or stopped, a buffer
  // the encoder offers stays unused.
  if (frameList.empty() || inputDone || !encoding()) return;
  // Stride and slice height are read on the first buffer only; they fall back to the frame size
  // when the encoder gives no description.
  if (needStride) {
    stride = width;
    sliceHeight = height;
    if (OH_AVFormat* desc = OH_VideoEncoder_GetInputDescription(codec)) {
      OH_AVFormat_GetIntValue(desc, OH_MD_KEY_VIDEO_STRIDE, &stride);
      OH_AVFormat_GetIntValue(desc, OH_MD_KEY_VIDEO_SLICE_HEIGHT, &sliceHeight);
      OH_AVFormat_Destroy(desc);
    }
    needStride = false;
  }
  if (stride < width || sliceHeight < height) {
    fail(AV_ERR_INVALID_VAL);
    return;
  }
  const int64_t frameSize = frameBytes();
  const int64_t count = frameCount();
  // frameIndex counts frames already pushed, so src is the next frame in frameList.
  const uint8_t* src = frameList.data() + frameIndex * frameSize;
  uint8_t* dst = OH_AVBuffer_GetAddr(buffer);
  const bool packed = stride == width && sliceHeight == height;
  // Chroma rows follow the slice height of luma rows.
  const int64_t size =
      packed ? frameSize : static_cast<int64_t>(stride) * (sliceHeight + height / 2);
  if (dst == nullptr || size > OH_AVBuffer_GetCapacity(buffer)) {
    fail(AV_ERR_NO_MEMORY);
    return;
  }
  if (packed) {
    std::memcpy(dst, src, static_cast<size_t>(frameSize));
  } else {
    // Each luma row goes to the start of a stride-wide row; the height / 2 VU rows then start
    // after sliceHeight luma rows.
    for (int32_t row = 0; row < height; ++row) {
      std::memcpy(dst + static_cast<int64_t>(row) * stride, src + static_cast<int64_t>(row) * width,
                  static_cast<size_t>(width));
    }
    const uint8_t* vu = src + static_cast<int64_t>(width) * height;
    uint8_t* dstVu = dst + static_cast<int64_t>(stride) * sliceHeight;
    for (int32_t row = 0; row < height / 2; ++row) {
      std::memcpy(dstVu + static_cast<int64_t>(row) * stride, vu + static_cast<int64_t>(row) * width,
                  static_cast<size_t>(width));
    }
  }
  // The last frame carries the end-of-stream flag; inputDone then refuses further buffers, and
  // frameIndex returns to 0.
  const bool last = frameIndex == count - 1;
  OH_AVCodecBufferAttr attr{};
  // Timestamps grow by kFrameDurationUs per frame.
  attr.pts = static_cast<int64_t>(frameIndex) * kFrameDurationUs;
  attr.size = static_cast<int32_t>(size);
  attr.offset = 0;
  attr.flags = last ? AVCODEC_BUFFER_FLAGS_EOS : AVCODEC_BUFFER_FLAGS_CODEC_DATA;
  frameIndex = last ? 0 : frameIndex + 1;
  inputDone = last;
  int32_t ret = OH_AVBuffer_SetBufferAttr(buffer, &attr);
  if (ret == AV_ERR_OK) ret = OH_VideoEncoder_PushInputBuffer(codec, index);
  if (ret != AV_ERR_OK) fail(ret);
}

void AVRecorder::handleNewOutputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer) {
  OH_AVCodecBufferAttr attr{};
  const uint8_t* data = OH_AVBuffer_GetAddr(buffer);
  // The data range must lie within the buffer's capacity before it is copied.
  const bool valid = OH_AVBuffer_GetBufferAttr(buffer, &attr) == AV_ERR_OK && data != nullptr &&
                     attr.offset >= 0 && attr.size >= 0 &&
                     static_cast<int64_t>(attr.offset) + attr.size <= OH_AVBuffer_GetCapacity(buffer);
  const bool live = encoding();
  if (live && valid) {
    // The end-of-stream buffer may carry the last bytes of the stream.
    encodedBytes.insert(encodedBytes.end(), data + attr.offset, data + attr.offset + attr.size);
  }
  // The buffer goes back to the encoder in every case, live or not.
  OH_VideoEncoder_FreeOutputBuffer(codec, index);
  if (!live) return;
  if (!valid) {
    fail(AV_ERR_INVALID_VAL);
    return;
  }
  if ((attr.flags & AVCODEC_BUFFER_FLAGS_EOS) == 0) return;
  // The base64 step runs outside the lock; the state is checked again under it, so a stop or
  // failure in between wins and the video is dropped.
  std::string video = pelko_pelkosdk::base64_encode(encodedBytes.data(),
                                                    static_cast<unsigned int>(encodedBytes.size()));
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (state_ != RecorderState::Encoding) return;
    videoBase64 = std::move(video);
    state_ = RecorderState::Finished;
  }
  stateChanged.notify_all();
}

void AVRecorder::handleOnError(OH_AVCodec*, int32_t errorCode) {
  // A zero code is replaced so that Failed never reports success as its error.
  fail(errorCode != AV_ERR_OK ? errorCode : AV_ERR_UNKNOWN);
}

void AVRecorder::handleStreamChanged(OH_AVCodec*, OH_AVFormat*) {}

std::string AVRecorder::getVideoResult() const {
  std::lock_guard<std::mutex> lock(mutex);
  return videoBase64;
}

bool AVRecorder::waitForEndOfStream(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate already holds outside Encoding, so an Idle, Failed or Stopped recorder returns
  // at once.
  stateChanged.wait_for(lock, limit, [this] { return state_ != RecorderState::Encoding; });
  // True only for Finished: a timeout, failure or stop gives false.
  return state_ == RecorderState::Finished;
}

RecorderState AVRecorder::state() const {
  std::lock_guard<std::mutex> lock(mutex);
  return state_;
}

int32_t AVRecorder::errorCode() const {
  std::lock_guard<std::mutex> lock(mutex);
  return error_;
}

void AVRecorder::stopAvRecorder() {
  if (encoder == nullptr) return;
  // Stopped follows Flush and Stop, and it changes nothing when the recorder already finished or
  // failed.
  OH_VideoEncoder_Flush(encoder);
  OH_VideoEncoder_Stop(encoder);
  endEncoding(RecorderState::Stopped, 0);
}

void AVRecorder::destroy() {
  if (encoder != nullptr) {
    // Refused only from the encoder's own threads: the handle is kept, its threads
    // still reach this recorder.
    if (OH_VideoEncoder_Destroy(encoder) != AV_ERR_OK) return;
    encoder = nullptr;
  }
  recorderStarted = false;
  // Stopped also moves the state out of Idle, so a destroyed recorder refuses initAVRecorder.
  endEncoding(RecorderState::Stopped, 0);
}

void AVRecorder::resetAvRecorder() {
  if (encoder == nullptr) return;
  OH_VideoEncoder_Reset(encoder);
  // Like stopAvRecorder, this ends any running encoding as Stopped.
  endEncoding(RecorderState::Stopped, 0);
}

}  // namespace DQ
