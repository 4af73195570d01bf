// The H.264 encoder layer: state machine, buffer bookkeeping and the two callback
// threads. The input thread offers free input buffers; the output thread encodes
// pushed buffers in push order and hands the pieces over in output buffers.
#include "avcodec/video_encoder.h"

#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "avcodec/av_objects.h"
#include "avcodec/encoder_profile.h"
#include "avcodec/h264_engine.h"

using vistrel::avcodec::EncodedPiece;
using vistrel::avcodec::EncoderProfile;
using vistrel::avcodec::H264Engine;
using vistrel::avcodec::TraceEvent;

namespace {

// Guards the process-wide profile. Each codec copies the profile once, at creation, so
// setEncoderProfile affects only codecs created after the call.
std::mutex g_profileMutex;
EncoderProfile& currentProfile() {
  static EncoderProfile profile;
  return profile;
}

// Configure checks sizes against these bounds; kMaxPixels caps the area at 9,437,184 pixels, so
// 4096 x 4096 is refused even though each side passes.
constexpr int kMinSide = 16;
constexpr int kMaxSide = 4096;
constexpr int64_t kMaxPixels = 4096 * 2304;

// Rounds up to a multiple of align: roundUp(1080, 16) = 1095 / 16 * 16 = 1088. An align of 1 or
// less leaves the value unchanged, which also avoids dividing by zero.
int32_t roundUp(int32_t value, int32_t align) {
  if (align <= 1) return value;
  return (value + align - 1) / align * align;
}

}  // namespace

namespace vistrel::avcodec {

void setEncoderProfile(const EncoderProfile& profile) {
  std::lock_guard<std::mutex> lock(g_profileMutex);
  currentProfile() = profile;
}

EncoderProfile encoderProfile() {
  std::lock_guard<std::mutex> lock(g_profileMutex);
  return currentProfile();
}

}  // namespace vistrel::avcodec

// The codec handle. The API functions and the two worker threads share every field below under
// mutex, and wake is notified whenever a buffer, the state or stopping changes.
struct OH_AVCodec {
  // Only a failed encode enters Error. Stop leaves Error in place, and no other call accepts it as
  // a starting state, so only Reset or Destroy moves on from it.
  enum class State { Initialized, Configured, Prepared, Running, Flushed, Error };

  std::mutex mutex;
  std::condition_variable wake;
  State state = State::Initialized;
  EncoderProfile profile;
  OH_AVCodecCallback callback{};
  void* userData = nullptr;

  // stride and sliceHeight are width and height rounded up to the profile's alignments in
  // Configure; they fix the layout every input frame must follow.
  int32_t width = 0, height = 0, stride = 0, sliceHeight = 0;
  double frameRate = 30.0;
  int64_t bitrate = 0;
  std::unique_ptr<H264Engine> engine;

  std::vector<std::unique_ptr<OH_AVBuffer>> inputs, outputs;
  std::deque<uint32_t> freeInputs;  // to be offered
  std::vector<bool> inputHeld;      // lent to the user, not yet pushed
  std::deque<uint32_t> pushed;      // awaiting encoding, in push order
  std::vector<bool> outputHeld;     // lent to the user, not yet freed
  bool inputEnded = false;          // an end-of-stream buffer was pushed
  bool stopping = false;
  // Start sets this after a restart; the next buffer the output thread dequeues consumes it.
  bool forceKeyFrame = false;
  // Counts frames with a payload encoded since creation or the last Reset; Flush and Stop keep the
  // count.
  int framesEncoded = 0;

  std::thread inputThread, outputThread;

  void trace(TraceEvent::Kind kind, uint32_t index, const OH_AVCodecBufferAttr& attr) {
    if (profile.trace) profile.trace(TraceEvent{kind, index, attr, std::this_thread::get_id()});
  }

  // Lets the blocking entry points refuse calls made from a callback, because joining the calling
  // thread itself cannot succeed. A thread that never started has the default id, which no running
  // thread has.
  bool onOwnThread() const {
    const auto self = std::this_thread::get_id();
    return self == inputThread.get_id() || self == outputThread.get_id();
  }

  // Bytes one frame occupies in an input buffer: luma rows up to the slice height,
  // then the chroma rows.
  int64_t frameBytes() const {
    // Example: 1920 x 1080 with sliceHeight 1088 gives 1920 * 1088 + 1920 * 540 = 3,125,760 bytes.
    // The products are taken in 64 bits.
    return static_cast<int64_t>(stride) * sliceHeight + static_cast<int64_t>(stride) * (height / 2);
  }

  // Puts every input back in the offer queue in index order and marks every input and output as
  // held by nobody, so any index the user still has becomes invalid for Push and Free.
  void resetBuffers() {
    freeInputs.clear();
    pushed.clear();
    for (uint32_t i = 0; i < inputs.size(); ++i) freeInputs.push_back(i);
    inputHeld.assign(inputs.size(), false);
    outputHeld.assign(outputs.size(), false);
    inputEnded = false;
  }

  // Ends both threads. Called without the mutex held, never from those threads.
  void joinThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // stopping is set under the mutex so that no loop can test its predicate and then sleep past
      // the notify.
      stopping = true;
    }
    wake.notify_all();
    // Threads that never started are not joinable and are skipped, so Reset and Destroy may call
    // this in any state.
    if (inputThread.joinable()) inputThread.join();
    if (outputThread.joinable()) outputThread.join();
    std::lock_guard<std::mutex> lock(mutex);
    // Cleared only after both joins, so the next startThreads begins with fresh threads and a full
    // set of free inputs.
    stopping = false;
    resetBuffers();
  }

  // Start calls this with the mutex held; the new threads block on the mutex until Start returns.
  void startThreads() {
    inputThread = std::thread([this] { inputLoop(); });
    outputThread = std::thread([this] { outputLoop(); });
  }

  void inputLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Nothing is offered while the state is not Running, or after an end-of-stream buffer has
      // been pushed, until the threads are restarted.
      wake.wait(lock, [this] {
        return stopping || (state == State::Running && !inputEnded && !freeInputs.empty());
      });
      if (stopping) return;
      const uint32_t index = freeInputs.front();
      freeInputs.pop_front();
      // The buffer is marked held before unlocking, so a push made from inside the callback is
      // accepted.
      inputHeld[index] = true;
      OH_AVBuffer* buffer = inputs[index].get();
      // Cleared so that size, offset and flags left from the buffer's last use are not pushed
      // again by accident.
      buffer->attr = OH_AVCodecBufferAttr{};
      // The callback runs unlocked because it may call PushInputBuffer, which takes the mutex.
      lock.unlock();
      trace(TraceEvent::InputOffered, index, buffer->attr);
      if (callback.onNeedInputBuffer != nullptr) {
        callback.onNeedInputBuffer(this, index, buffer, userData);
      }
      lock.lock();
    }
  }

  // Waits for a free output buffer, fills it and hands it over. False when stopping.
  bool deliver(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& bytes,
               int64_t pts, uint32_t flags) {
    uint32_t index = 0;
    for (;;) {
      if (stopping) return false;
      bool found = false;
      // Takes the lowest free index. When every output is held, the thread sleeps until
      // FreeOutputBuffer or joinThreads notifies.
      for (uint32_t i = 0; i < outputHeld.size(); ++i) {
        if (!outputHeld[i]) {
          index = i;
          found = true;
          break;
        }
      }
      if (found) break;
      wake.wait(lock);
    }
    outputHeld[index] = true;
    OH_AVBuffer* buffer = outputs[index].get();
    const size_t offset = static_cast<size_t>(profile.outputOffset);
    if (buffer->bytes.size() < offset + bytes.size()) buffer->bytes.resize(offset + bytes.size());
    // What precedes the payload is not part of it.
    std::memset(buffer->bytes.data(), 0xA5, offset);
    if (!bytes.empty()) std::memcpy(buffer->bytes.data() + offset, bytes.data(), bytes.size());
    // The size counts only the payload and the offset skips the padding, so the user reads
    // bytes[offset, offset + size).
    buffer->attr = OH_AVCodecBufferAttr{pts, static_cast<int32_t>(bytes.size()),
                                        static_cast<int32_t>(offset), flags};
    lock.unlock();
    trace(TraceEvent::OutputDelivered, index, buffer->attr);
    if (callback.onNewOutputBuffer != nullptr) callback.onNewOutputBuffer(this, index, buffer, userData);
    lock.lock();
    return true;
  }

  void outputLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Sleeps while nothing is pushed or the state is not Running; this is how an Error state
      // halts encoding until a stop.
      wake.wait(lock, [this] { return stopping || (state == State::Running && !pushed.empty()); });
      if (stopping) return;
      const uint32_t index = pushed.front();
      pushed.pop_front();
      OH_AVBuffer* input = inputs[index].get();
      const OH_AVCodecBufferAttr attr = input->attr;
      // The flag is taken and cleared under the mutex, so the next dequeued buffer consumes it,
      // even an empty buffer that encodes nothing.
      const bool keyFrame = forceKeyFrame;
      forceKeyFrame = false;
      const int frameNumber = framesEncoded;
      // Unlocked for the encode so that pushes and frees can proceed meanwhile; only this thread
      // calls the engine.
      lock.unlock();

      // The pushed buffer is the encoder's until it is offered again.
      std::vector<EncodedPiece> pieces;
      bool ok = true;
      if (attr.size > 0) {
        // When the frame's number equals profile.errorAtFrame, the frame fails as if the engine
        // had failed; an errorAtFrame of 0 fails the first frame.
        ok = frameNumber != profile.errorAtFrame &&
             engine->encode(input->bytes.data() + attr.offset, stride, sliceHeight, attr.pts,
                            keyFrame, pieces);
      }

      lock.lock();
      // The input goes back before the pieces are delivered, so the input thread can offer it
      // again while this thread waits for output buffers.
      freeInputs.push_back(index);
      wake.notify_all();
      if (!ok) {
        // The state change halts both loops. The callback then runs unlocked, and continue returns
        // to a wait that lasts until Stop, Reset or Destroy.
        state = State::Error;
        lock.unlock();
        trace(TraceEvent::ErrorReported, index, attr);
        if (callback.onError != nullptr) callback.onError(this, AV_ERR_UNKNOWN, userData);
        lock.lock();
        continue;
      }
      if (attr.size > 0) ++framesEncoded;
      const bool endOfStream = (attr.flags & AVCODEC_BUFFER_FLAGS_EOS) != 0;
      bool eosSent = false;
      for (size_t p = 0; p < pieces.size(); ++p) {
        uint32_t flags = pieces[p].parameterSets ? AVCODEC_BUFFER_FLAGS_CODEC_DATA
                         : pieces[p].keyFrame    ? AVCODEC_BUFFER_FLAGS_SYNC_FRAME
                                                 : AVCODEC_BUFFER_FLAGS_NONE;
        // With eosCarriesLastFrame, the last piece carries the EOS flag; otherwise, or when
        // nothing was encoded, an empty buffer flagged EOS follows. Example: an EOS buffer without
        // payload yields no pieces, so only the empty EOS buffer is delivered.
        if (endOfStream && profile.eosCarriesLastFrame && p + 1 == pieces.size()) {
          flags |= AVCODEC_BUFFER_FLAGS_EOS;
          eosSent = true;
        }
        // deliver returns false only when stopping, and the thread then ends without delivering
        // the remaining pieces.
        if (!deliver(lock, pieces[p].bytes, attr.pts, flags)) return;
      }
      if (endOfStream && !eosSent && !deliver(lock, {}, attr.pts, AVCODEC_BUFFER_FLAGS_EOS)) return;
    }
  }
};

extern "C" {

OH_AVCodec* OH_VideoEncoder_CreateByMime(const char* mime) {
  if (mime == nullptr || std::strcmp(mime, OH_AVCODEC_MIMETYPE_VIDEO_AVC) != 0) return nullptr;
  OH_AVCodec* codec = new (std::nothrow) OH_AVCodec();
  if (codec != nullptr) codec->profile = vistrel::avcodec::encoderProfile();
  return codec;
}

OH_AVErrCode OH_VideoEncoder_Destroy(OH_AVCodec* codec) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  if (codec->onOwnThread()) return AV_ERR_OPERATE_NOT_PERMIT;
  codec->joinThreads();
  delete codec;
  return AV_ERR_OK;
}

OH_AVErrCode OH_VideoEncoder_RegisterCallback(OH_AVCodec* codec, OH_AVCodecCallback callback,
                                              void* userData) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  std::lock_guard<std::mutex> lock(codec->mutex);
  using State = OH_AVCodec::State;
  // Callbacks can be changed only before Start or after Stop, because the threads read callback
  // without the lock; Running, Flushed and Error refuse the change.
  if (codec->state != State::Initialized && codec->state != State::Configured &&
      codec->state != State::Prepared) {
    return AV_ERR_INVALID_STATE;
  }
  codec->callback = callback;
  codec->userData = userData;
  return AV_ERR_OK;
}

OH_AVErrCode OH_VideoEncoder_Configure(OH_AVCodec* codec, OH_AVFormat* format) {
  if (codec == nullptr || format == nullptr) return AV_ERR_INVALID_VAL;
  std::lock_guard<std::mutex> lock(codec->mutex);
  if (codec->state != OH_AVCodec::State::Initialized) return AV_ERR_INVALID_STATE;
  // The profile's configured hook sees the format before any check, including a format that is
  // then refused.
  if (codec->profile.configured) codec->profile.configured(format);
  int32_t width = 0, height = 0, pixelFormat = 0;
  if (!OH_AVFormat_GetIntValue(format, OH_MD_KEY_WIDTH, &width) ||
      !OH_AVFormat_GetIntValue(format, OH_MD_KEY_HEIGHT, &height) ||
      !OH_AVFormat_GetIntValue(format, OH_MD_KEY_PIXEL_FORMAT, &pixelFormat)) {
    return AV_ERR_INVALID_VAL;
  }
  if (pixelFormat != AV_PIXEL_FORMAT_NV21) return AV_ERR_UNSUPPORT;
  if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide ||
      width % 2 != 0 || height % 2 != 0 || static_cast<int64_t>(width) * height > kMaxPixels) {
    return AV_ERR_INVALID_VAL;
  }
  // The frame rate defaults to 30 when absent. The negated range test also refuses NaN, since
  // every comparison with NaN is false.
  double frameRate = 30.0;
  if (OH_AVFormat_GetDoubleValue(format, OH_MD_KEY_FRAME_RATE, &frameRate) &&
      !(frameRate > 0.0 && frameRate <= 240.0)) {
    return AV_ERR_INVALID_VAL;
  }
  // The default is two bits per pixel per second, so 1280 x 720 gives 1,843,200. The INT_MAX bound
  // keeps the value valid for the engine's int32_t parameter.
  int64_t bitrate = static_cast<int64_t>(width) * height * 2;
  if (OH_AVFormat_GetLongValue(format, OH_MD_KEY_BITRATE, &bitrate) &&
      (bitrate <= 0 || bitrate > INT_MAX)) {
    return AV_ERR_INVALID_VAL;
  }
  codec->width = width;
  codec->height = height;
  codec->frameRate = frameRate;
  codec->bitrate = bitrate;
  codec->stride = roundUp(width, codec->profile.strideAlign);
  codec->sliceHeight = roundUp(height, codec->profile.sliceHeightAlign);
  codec->state = OH_AVCodec::State::Configured;
  return AV_ERR_OK;
}

OH_AVErrCode OH_VideoEncoder_Prepare(OH_AVCodec* codec) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  std::lock_guard<std::mutex> lock(codec->mutex);
  if (codec->state != OH_AVCodec::State::Configured) return AV_ERR_INVALID_STATE;
  // The engine is opened before anything else changes, so a refusal leaves the codec Configured.
  auto engine = std::make_unique<H264Engine>();
  if (!engine->open(codec->width, codec->height, codec->frameRate,
                    static_cast<int32_t>(codec->bitrate))) {
    return AV_ERR_UNKNOWN;
  }
  codec->engine = std::move(engine);
  // profile.inputCapacityCut shrinks each input buffer below one frame; a result of zero or less
  // gives empty buffers.
  const int64_t capacity = codec->frameBytes() - codec->profile.inputCapacityCut;
  codec->inputs.clear();
  codec->outputs.clear();
  for (int i = 0; i < codec->profile.inputBuffers; ++i) {
    auto buffer = std::make_unique<OH_AVBuffer>();
    buffer->bytes.assign(static_cast<size_t>(capacity > 0 ? capacity : 0), 0);
    codec->inputs.push_back(std::move(buffer));
  }
  for (int i = 0; i < codec->profile.outputBuffers; ++i) {
    codec->outputs.push_back(std::make_unique<OH_AVBuffer>());
  }
  codec->resetBuffers();
  codec->state = OH_AVCodec::State::Prepared;
  return AV_ERR_OK;
}

OH_AVErrCode OH_VideoEncoder_Start(OH_AVCodec* codec) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  std::lock_guard<std::mutex> lock(codec->mutex);
  using State = OH_AVCodec::State;
  if (codec->state != State::Prepared && codec->state != State::Flushed) return AV_ERR_INVALID_STATE;
  if (codec->profile.startError != AV_ERR_OK) {
    return static_cast<OH_AVErrCode>(codec->profile.startError);
  }
  // A restarted stream must be decodable from its first frame.
  codec->forceKeyFrame = codec->framesEncoded > 0;
  codec->state = State::Running;
  codec->startThreads();
  return AV_ERR_OK;
}

OH_AVErrCode OH_VideoEncoder_Stop(OH_AVCodec* codec) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  if (codec->onOwnThread()) return AV_ERR_OPERATE_NOT_PERMIT;
  using State = OH_AVCodec::State;
  {
    // The state is checked under the mutex, but joinThreads runs without it, because the threads
    // need the mutex to see stopping and exit.
    std::lock_guard<std::mutex> lock(codec->mutex);
    if (codec->state != State::Running && codec->state != State::Flushed &&
        codec->state != State::Error) {
      return AV_ERR_INVALID_STATE;
    }
  }
  codec->joinThreads();
  std::lock_guard<std::mutex> lock(codec->mutex);
  if (codec->state != State::Error) codec->state = State::Prepared;
  return AV_ERR_OK;
}

OH_AVErrCode OH_VideoEncoder_Flush(OH_AVCodec* codec) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  if (codec->onOwnThread()) return AV_ERR_OPERATE_NOT_PERMIT;
  {
    std::lock_guard<std::mutex> lock(codec->mutex);
    if (codec->state != OH_AVCodec::State::Running) return AV_ERR_INVALID_STATE;
  }
  // Joining drops every pushed buffer not yet encoded and every output not yet freed.
  // framesEncoded stays, so the next Start forces a key frame.
  codec->joinThreads();
  std::lock_guard<std::mutex> lock(codec->mutex);
  codec->state = OH_AVCodec::State::Flushed;
  return AV_ERR_OK;
}

OH_AVErrCode OH_VideoEncoder_Reset(OH_AVCodec* codec) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  if (codec->onOwnThread()) return AV_ERR_OPERATE_NOT_PERMIT;
  codec->joinThreads();
  std::lock_guard<std::mutex> lock(codec->mutex);
  codec->engine.reset();
  codec->inputs.clear();
  codec->outputs.clear();
  codec->resetBuffers();
  // Zeroed so that the first Start after reconfiguring does not force a key frame.
  codec->framesEncoded = 0;
  codec->state = OH_AVCodec::State::Initialized;
  return AV_ERR_OK;
}

OH_AVFormat* OH_VideoEncoder_GetInputDescription(OH_AVCodec* codec) {
  if (codec == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(codec->mutex);
  if (codec->state == OH_AVCodec::State::Initialized) return nullptr;
  OH_AVFormat* format = OH_AVFormat_Create();
  if (format == nullptr) return nullptr;
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_WIDTH, codec->width);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_HEIGHT, codec->height);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_PIXEL_FORMAT, AV_PIXEL_FORMAT_NV21);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_STRIDE, codec->stride);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_SLICE_HEIGHT, codec->sliceHeight);
  return format;
}

OH_AVErrCode OH_VideoEncoder_PushInputBuffer(OH_AVCodec* codec, uint32_t index) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  OH_AVCodecBufferAttr attr{};
  {
    std::lock_guard<std::mutex> lock(codec->mutex);
    if (codec->state != OH_AVCodec::State::Running) return AV_ERR_INVALID_STATE;
    // Only a buffer that was offered and not yet pushed is accepted, which also refuses pushing
    // the same index twice.
    if (index >= codec->inputs.size() || !codec->inputHeld[index]) return AV_ERR_INVALID_VAL;
    attr = codec->inputs[index]->attr;
    // A payload is one whole frame; an empty buffer may only carry flags.
    if (attr.size != 0 && attr.size < codec->frameBytes()) return AV_ERR_INVALID_VAL;
    codec->inputHeld[index] = false;
    codec->pushed.push_back(index);
    // From here the input thread offers no more buffers until the threads are restarted.
    if ((attr.flags & AVCODEC_BUFFER_FLAGS_EOS) != 0) codec->inputEnded = true;
    codec->trace(TraceEvent::InputPushed, index, attr);
  }
  codec->wake.notify_all();
  return AV_ERR_OK;
}

OH_AVErrCode OH_VideoEncoder_FreeOutputBuffer(OH_AVCodec* codec, uint32_t index) {
  if (codec == nullptr) return AV_ERR_INVALID_VAL;
  {
    std::lock_guard<std::mutex> lock(codec->mutex);
    // Freeing works in any state, but a stop, flush or reset clears the held marks, so indices
    // handed out before it are refused.
    if (index >= codec->outputs.size() || !codec->outputHeld[index]) return AV_ERR_INVALID_VAL;
    codec->outputHeld[index] = false;
    codec->trace(TraceEvent::OutputFreed, index, codec->outputs[index]->attr);
  }
  codec->wake.notify_all();
  return AV_ERR_OK;
}

}  // extern "C"
