// The H.264 encoder layer seen from its user: formats, buffers, configuration,
// the callback threads and their order, and stopping from every side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "avcodec/av_objects.h"
#include "avcodec/encoder_profile.h"
#include "avcodec/h264_engine.h"
#include "avcodec/video_encoder.h"
#include "tests/platform/avcodec/h264_probe.h"

namespace {

// Stores one value of each of the three types under its own key and reads each back with the
// getter of the same type; the 1 << 40 value needs more than 32 bits, so it only comes back intact
// if the long slot holds 64.
TEST(AVFormat, ValuesAreTypedAndKeyed) {
  OH_AVFormat* f = OH_AVFormat_Create();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(OH_AVFormat_SetIntValue(f, "a", 7));
  EXPECT_TRUE(OH_AVFormat_SetLongValue(f, "b", int64_t{1} << 40));
  EXPECT_TRUE(OH_AVFormat_SetDoubleValue(f, "c", 30.0));
  int32_t i = -1;
  int64_t l = -1;
  double d = -1;
  EXPECT_TRUE(OH_AVFormat_GetIntValue(f, "a", &i));
  EXPECT_TRUE(OH_AVFormat_GetLongValue(f, "b", &l));
  EXPECT_TRUE(OH_AVFormat_GetDoubleValue(f, "c", &d));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(l, int64_t{1} << 40);
  EXPECT_EQ(d, 30.0);
  // Another type, a missing key or a null argument reads nothing.
  EXPECT_FALSE(OH_AVFormat_GetLongValue(f, "a", &l));
  EXPECT_FALSE(OH_AVFormat_GetIntValue(f, "missing", &i));
  EXPECT_FALSE(OH_AVFormat_GetIntValue(f, nullptr, &i));
  EXPECT_FALSE(OH_AVFormat_SetIntValue(nullptr, "a", 1));
  // i still holds 7 from the earlier successful read, so each failing call above must leave its
  // output untouched.
  EXPECT_EQ(i, 7);
  OH_AVFormat_Destroy(f);
}

// Attributes are accepted only when size and offset are non-negative and offset + size stays
// within the 100-byte capacity; e.g. offset 90 with size 10 reaches exactly 100 and passes, while
// size 11 reaches 101 and fails.
TEST(AVBuffer, AttributesStayInsideTheCapacity) {
  OH_AVBuffer buffer;
  buffer.bytes.resize(100);
  struct Case {
    const char* what;
    int32_t size, offset;
    OH_AVErrCode expected;
  } cases[] = {
      {"whole buffer", 100, 0, AV_ERR_OK},
      {"tail", 10, 90, AV_ERR_OK},
      {"empty", 0, 0, AV_ERR_OK},
      {"one past the end", 11, 90, AV_ERR_INVALID_VAL},
      {"negative size", -1, 0, AV_ERR_INVALID_VAL},
      {"negative offset", 1, -1, AV_ERR_INVALID_VAL},
      {"offset overflowing int32 sums", INT32_MAX, 2, AV_ERR_INVALID_VAL},
  };
  for (const Case& c : cases) {
    // The pts of 5 and flags of 0 stay fixed, so only size and offset decide each case; INT32_MAX
    // + 2 would wrap a 32-bit sum to a negative value, so that case fails only if the bound holds
    // without that overflow.
    OH_AVCodecBufferAttr attr{5, c.size, c.offset, 0};
    EXPECT_EQ(OH_AVBuffer_SetBufferAttr(&buffer, &attr), c.expected) << c.what;
  }
  EXPECT_EQ(OH_AVBuffer_GetCapacity(&buffer), 100);
  // A null buffer gives capacity -1 and a null address rather than a usable value.
  EXPECT_EQ(OH_AVBuffer_GetCapacity(nullptr), -1);
  EXPECT_EQ(OH_AVBuffer_GetAddr(nullptr), nullptr);
}

// Builds the format every encoder test configures with: the given size and pixel format, 30 frames
// per second, and a bitrate of w * 2.1 * h truncated to an integer, e.g. 64 x 48 gives 6451.
// Callers destroy the returned format.
OH_AVFormat* videoFormat(int32_t w, int32_t h, int32_t pixelFormat) {
  OH_AVFormat* f = OH_AVFormat_Create();
  OH_AVFormat_SetIntValue(f, OH_MD_KEY_WIDTH, w);
  OH_AVFormat_SetIntValue(f, OH_MD_KEY_HEIGHT, h);
  OH_AVFormat_SetIntValue(f, OH_MD_KEY_PIXEL_FORMAT, pixelFormat);
  OH_AVFormat_SetDoubleValue(f, OH_MD_KEY_FRAME_RATE, 30.0);
  OH_AVFormat_SetLongValue(f, OH_MD_KEY_BITRATE, static_cast<int64_t>(w * 2.1 * h));
  return f;
}

// Each case gets a fresh codec, so one case's configured state cannot affect the next. The table
// pins what is accepted: even sides, no side below 16 or above 4096, an area within 4096 x 2304
// (4096 x 2400 exceeds it), and NV21 input only; planar input is unsupported rather than invalid.
TEST(VideoEncoder, ConfigureRefusesWhatItCannotEncode) {
  struct Case {
    const char* what;
    int32_t w, h, format;
    OH_AVErrCode expected;
  } cases[] = {
      {"640 x 480", 640, 480, AV_PIXEL_FORMAT_NV21, AV_ERR_OK},
      {"480 x 640", 480, 640, AV_PIXEL_FORMAT_NV21, AV_ERR_OK},
      {"odd width", 641, 480, AV_PIXEL_FORMAT_NV21, AV_ERR_INVALID_VAL},
      {"odd height", 640, 479, AV_PIXEL_FORMAT_NV21, AV_ERR_INVALID_VAL},
      {"zero", 0, 480, AV_PIXEL_FORMAT_NV21, AV_ERR_INVALID_VAL},
      {"negative", -640, 480, AV_PIXEL_FORMAT_NV21, AV_ERR_INVALID_VAL},
      {"below 16", 14, 480, AV_PIXEL_FORMAT_NV21, AV_ERR_INVALID_VAL},
      {"side above 4096", 4098, 16, AV_PIXEL_FORMAT_NV21, AV_ERR_INVALID_VAL},
      {"area above 4096 x 2304", 4096, 2400, AV_PIXEL_FORMAT_NV21, AV_ERR_INVALID_VAL},
      {"planar input", 640, 480, AV_PIXEL_FORMAT_YUVI420, AV_ERR_UNSUPPORT},
  };
  for (const Case& c : cases) {
    OH_AVCodec* codec = OH_VideoEncoder_CreateByMime(OH_AVCODEC_MIMETYPE_VIDEO_AVC);
    ASSERT_NE(codec, nullptr);
    OH_AVFormat* f = videoFormat(c.w, c.h, c.format);
    EXPECT_EQ(OH_VideoEncoder_Configure(codec, f), c.expected) << c.what;
    // Without a configuration there is no input description.
    OH_AVFormat* desc = OH_VideoEncoder_GetInputDescription(codec);
    // An input description exists exactly when configuration succeeded.
    EXPECT_EQ(desc != nullptr, c.expected == AV_ERR_OK) << c.what;
    OH_AVFormat_Destroy(desc);
    OH_AVFormat_Destroy(f);
    EXPECT_EQ(OH_VideoEncoder_Destroy(codec), AV_ERR_OK);
  }
  // Only the AVC mime type yields a codec; another mime or a null one yields none.
  EXPECT_EQ(OH_VideoEncoder_CreateByMime("video/hevc"), nullptr);
  EXPECT_EQ(OH_VideoEncoder_CreateByMime(nullptr), nullptr);
}

// The required order is Configure, then Prepare, then Start. A call made before its predecessor,
// or a repeated Configure, returns AV_ERR_INVALID_STATE.
TEST(VideoEncoder, CallsOutOfOrderAreRefused) {
  OH_AVCodec* codec = OH_VideoEncoder_CreateByMime(OH_AVCODEC_MIMETYPE_VIDEO_AVC);
  EXPECT_EQ(OH_VideoEncoder_Prepare(codec), AV_ERR_INVALID_STATE);
  EXPECT_EQ(OH_VideoEncoder_Start(codec), AV_ERR_INVALID_STATE);
  EXPECT_EQ(OH_VideoEncoder_Stop(codec), AV_ERR_INVALID_STATE);
  OH_AVFormat* f = videoFormat(64, 48, AV_PIXEL_FORMAT_NV21);
  ASSERT_EQ(OH_VideoEncoder_Configure(codec, f), AV_ERR_OK);
  // A second Configure is refused even with the same format.
  EXPECT_EQ(OH_VideoEncoder_Configure(codec, f), AV_ERR_INVALID_STATE);
  OH_AVFormat_Destroy(f);
  // After Configure, Start still needs Prepare first.
  EXPECT_EQ(OH_VideoEncoder_Start(codec), AV_ERR_INVALID_STATE);
  ASSERT_EQ(OH_VideoEncoder_Prepare(codec), AV_ERR_OK);
  // Buffers that were never lent cannot be returned.
  EXPECT_EQ(OH_VideoEncoder_PushInputBuffer(codec, 0), AV_ERR_INVALID_STATE);
  // Returning an output index that was never lent is an invalid value rather than a state error,
  // whether the index could exist (0) or not (99).
  EXPECT_EQ(OH_VideoEncoder_FreeOutputBuffer(codec, 0), AV_ERR_INVALID_VAL);
  EXPECT_EQ(OH_VideoEncoder_FreeOutputBuffer(codec, 99), AV_ERR_INVALID_VAL);
  EXPECT_EQ(OH_VideoEncoder_Destroy(codec), AV_ERR_OK);
  // Destroy reports a null codec as an invalid value.
  EXPECT_EQ(OH_VideoEncoder_Destroy(nullptr), AV_ERR_INVALID_VAL);
}

// A user of the encoder that feeds `frames` packed NV21 frames and keeps what comes out.
struct Feeder {
  // The test sets these before start(): frame size, frame count, and nv21 holding frames * width *
  // height * 3 / 2 bytes back to back.
  int width = 0, height = 0, frames = 0;
  std::vector<uint8_t> nv21;
  // When false, onNewOutput keeps every output buffer lent, so the encoder eventually has none
  // left to fill.
  bool freeOutputs = true;

  // mutex guards next, stream, outputs, the thread sets, errors and refusedInside; changed is
  // notified on each output and each error so that waitFor re-checks its predicate.
  std::mutex mutex;
  std::condition_variable changed;
  // Index of the next frame to send; it only grows, and once it reaches frames, further input
  // requests push nothing.
  int next = 0;
  std::vector<uint8_t> stream;
  std::vector<OH_AVCodecBufferAttr> outputs;
  // Ids of the threads that ran each kind of callback; the order test expects one thread per kind.
  std::set<std::thread::id> inputThreads, outputThreads;
  int errors = 0;
  std::vector<int32_t> refusedInside;  // codes of calls made from inside a callback
  // gone is set once Destroy has returned, and any callback that sees it counts into late, which
  // must stay 0; both are atomic because callbacks read them without the mutex.
  std::atomic<bool> gone{false};
  std::atomic<int> late{0};

  // Recovers the Feeder from the user pointer that start() passes to RegisterCallback.
  static Feeder& of(void* user) { return *static_cast<Feeder*>(user); }

  // Counts the error and wakes any waitFor so it can re-check its predicate.
  static void onError(OH_AVCodec*, int32_t, void* user) {
    Feeder& f = of(user);
    if (f.gone) ++f.late;
    std::lock_guard<std::mutex> lock(f.mutex);
    ++f.errors;
    f.changed.notify_all();
  }
  // Stream format changes are ignored.
  static void onStreamChanged(OH_AVCodec*, OH_AVFormat*, void*) {}
  // Fills the lent buffer with the next NV21 frame and pushes it. The lock covers choosing and
  // copying the frame and is released before the encoder is called again, so onNewOutput on the
  // other thread is not held up by it during those calls.
  static void onNeedInput(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user) {
    Feeder& f = of(user);
    if (f.gone) ++f.late;
    std::unique_lock<std::mutex> lock(f.mutex);
    f.inputThreads.insert(std::this_thread::get_id());
    // Requests after the last frame return without pushing; their buffers stay lent.
    if (f.next >= f.frames) return;
    // On the first frame only, probes calls the encoder must refuse from inside its own callback:
    // Stop and Destroy, and a push of 10 bytes, which is less than one frame. The same buffer is
    // then filled normally below.
    if (f.next == 0) {
      f.refusedInside.push_back(OH_VideoEncoder_Stop(codec));
      f.refusedInside.push_back(OH_VideoEncoder_Destroy(codec));
      // A payload shorter than a frame is refused; the buffer stays lent.
      OH_AVCodecBufferAttr shortAttr{0, 10, 0, 0};
      OH_AVBuffer_SetBufferAttr(buffer, &shortAttr);
      f.refusedInside.push_back(OH_VideoEncoder_PushInputBuffer(codec, index));
    }
    // An NV21 frame is a full luma plane plus half as many bytes of interleaved VU; e.g. 96 x 64
    // gives 6144 + 3072 = 9216 bytes.
    const size_t frameSize = static_cast<size_t>(f.width) * f.height * 3 / 2;
    std::memcpy(OH_AVBuffer_GetAddr(buffer), f.nv21.data() + frameSize * f.next, frameSize);
    const bool last = f.next == f.frames - 1;
    // pts is next * 33333, so frame 2 carries 66666; only the last frame carries the end-of-stream
    // flag, which the order test expects back as one empty EOS output.
    OH_AVCodecBufferAttr attr{f.next * int64_t{33333}, static_cast<int32_t>(frameSize), 0,
                              last ? uint32_t{AVCODEC_BUFFER_FLAGS_EOS} : 0u};
    ++f.next;
    lock.unlock();
    OH_AVBuffer_SetBufferAttr(buffer, &attr);
    OH_VideoEncoder_PushInputBuffer(codec, index);
  }
  // Appends size bytes starting at the buffer's offset to stream and records the attributes in
  // arrival order, then frees the buffer unless freeOutputs is off.
  static void onNewOutput(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user) {
    Feeder& f = of(user);
    if (f.gone) ++f.late;
    OH_AVCodecBufferAttr attr{};
    OH_AVBuffer_GetBufferAttr(buffer, &attr);
    {
      std::lock_guard<std::mutex> lock(f.mutex);
      f.outputThreads.insert(std::this_thread::get_id());
      const uint8_t* data = OH_AVBuffer_GetAddr(buffer) + attr.offset;
      f.stream.insert(f.stream.end(), data, data + attr.size);
      f.outputs.push_back(attr);
      f.changed.notify_all();
    }
    if (f.freeOutputs) OH_VideoEncoder_FreeOutputBuffer(codec, index);
  }

  // Performs RegisterCallback, Configure, Prepare and Start in the required order, with this as
  // the user data, so the Feeder must outlive the codec. Failures are only recorded by EXPECT and
  // the codec is returned anyway; the caller destroys it.
  OH_AVCodec* start() {
    OH_AVCodec* codec = OH_VideoEncoder_CreateByMime(OH_AVCODEC_MIMETYPE_VIDEO_AVC);
    EXPECT_EQ(OH_VideoEncoder_RegisterCallback(
                  codec, OH_AVCodecCallback{onError, onStreamChanged, onNeedInput, onNewOutput}, this),
              AV_ERR_OK);
    OH_AVFormat* format = videoFormat(width, height, AV_PIXEL_FORMAT_NV21);
    EXPECT_EQ(OH_VideoEncoder_Configure(codec, format), AV_ERR_OK);
    OH_AVFormat_Destroy(format);
    EXPECT_EQ(OH_VideoEncoder_Prepare(codec), AV_ERR_OK);
    EXPECT_EQ(OH_VideoEncoder_Start(codec), AV_ERR_OK);
    return codec;
  }

  // Waits up to 60 seconds, re-checking pred under the mutex after each notify; returns false on
  // timeout, which the tests turn into a failed ASSERT.
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), pred);
  }
};

// True whenever the EOS bit is set, whatever other flags come with it.
bool isEos(const OH_AVCodecBufferAttr& a) { return (a.flags & AVCODEC_BUFFER_FLAGS_EOS) != 0; }

// The test waits for the EOS output before stopping, so every output is already recorded when the
// thread and stream checks run.
TEST(VideoEncoder, EncodesPushedFramesInOrderOnItsOwnThreads) {
  Feeder f;
  f.width = 96;
  f.height = 64;
  f.frames = 6;
  f.nv21 = h264probe::movingSquareNv21(f.width, f.height, f.frames);
  OH_AVCodec* codec = f.start();
  ASSERT_TRUE(f.waitFor([&] { return !f.outputs.empty() && isEos(f.outputs.back()); }));
  EXPECT_EQ(OH_VideoEncoder_Stop(codec), AV_ERR_OK);
  EXPECT_EQ(OH_VideoEncoder_Destroy(codec), AV_ERR_OK);

  // Each kind of callback ran on exactly one thread, neither of them the test thread, and the two
  // threads differ.
  const std::thread::id self = std::this_thread::get_id();
  ASSERT_EQ(f.inputThreads.size(), 1u);
  ASSERT_EQ(f.outputThreads.size(), 1u);
  EXPECT_NE(*f.inputThreads.begin(), self);
  EXPECT_NE(*f.outputThreads.begin(), self);
  EXPECT_NE(*f.inputThreads.begin(), *f.outputThreads.begin());
  // refusedInside follows the probe order: Stop, Destroy, then the short push.
  EXPECT_EQ(f.refusedInside,
            (std::vector<int32_t>{AV_ERR_OPERATE_NOT_PERMIT, AV_ERR_OPERATE_NOT_PERMIT, AV_ERR_INVALID_VAL}));

  // Parameter sets first, then one picture per frame with its frame's time, then
  // one empty end-of-stream buffer.
  ASSERT_GE(f.outputs.size(), 2u);
  // The first output is codec data alone, with flags exactly CODEC_DATA.
  EXPECT_EQ(f.outputs.front().flags, uint32_t{AVCODEC_BUFFER_FLAGS_CODEC_DATA});
  std::vector<int64_t> pictures;
  int eos = 0;
  for (const OH_AVCodecBufferAttr& a : f.outputs) {
    eos += isEos(a) ? 1 : 0;
    // Pictures are the outputs whose flags are exactly NONE or SYNC_FRAME, which leaves out the
    // codec data and the EOS buffer; six must remain, with pts 0, 33333, ... 166665 in order.
    if (a.flags == AVCODEC_BUFFER_FLAGS_NONE || a.flags == AVCODEC_BUFFER_FLAGS_SYNC_FRAME) {
      pictures.push_back(a.pts);
    }
  }
  EXPECT_EQ(eos, 1);
  EXPECT_EQ(f.outputs.back().size, 0);
  ASSERT_EQ(pictures.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pictures[i], i * 33333);

  std::vector<h264probe::Picture> decoded;
  // The collected stream must decode to six pictures at the input size, each above 30 dB against
  // its own source frame, which starts at i * frameSize.
  ASSERT_TRUE(h264probe::decodeStream(f.stream, decoded));
  ASSERT_EQ(decoded.size(), 6u);
  const size_t frameSize = static_cast<size_t>(f.width) * f.height * 3 / 2;
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].width, f.width);
    EXPECT_EQ(decoded[i].height, f.height);
    EXPECT_GT(h264probe::psnrAgainstNv21(decoded[i], f.nv21.data() + i * frameSize), 30.0) << i;
  }
}

TEST(VideoEncoder, DestroyWhileOutputsAreHeldEndsTheCallbacks) {
  // The user keeps every output buffer: the encoder runs out of them and waits.
  Feeder f;
  f.width = 64;
  f.height = 48;
  f.frames = 40;
  f.freeOutputs = false;
  f.nv21 = h264probe::movingSquareNv21(f.width, f.height, f.frames);
  OH_AVCodec* codec = f.start();
  // Four outputs show the pipeline is running before it is destroyed mid-stream.
  ASSERT_TRUE(f.waitFor([&] { return f.outputs.size() >= 4; }));
  // Destroy without Stop while buffers are still lent; after it returns no callback may start,
  // which is checked by setting gone and giving a late callback 20 ms to show up.
  EXPECT_EQ(OH_VideoEncoder_Destroy(codec), AV_ERR_OK);
  f.gone = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.late.load(), 0);
  // Not all 40 frames were requested before the destroy.
  EXPECT_LT(f.next, f.frames);
}

}  // namespace

namespace {

// The chroma split against plain indexing, on widths hitting every tail of the
// 16-pair vector block, with a stride past the row and guards after each plane.
TEST(SplitVuRows, MatchesPlainIndexingOnEveryTail) {
  using vistrel::avcodec::SplitVuRows;
  // Each row holds width / 2 VU pairs; e.g. width 34 gives 17 pairs, one full 16-pair block plus
  // one pair of tail.
  for (int width : {2, 6, 14, 30, 32, 34, 62, 74, 640}) {
    SCOPED_TRACE(width);
    // stride exceeds the row by 10 bytes, and those bytes must be skipped rather than copied.
    const int rows = 3, stride = width + 10, pairs = width / 2;
    std::vector<uint8_t> vu(static_cast<size_t>(stride) * rows);
    // Bytes follow i * 7 + 3, so neighbouring bytes differ and any misplaced byte is caught.
    for (size_t i = 0; i < vu.size(); ++i) vu[i] = static_cast<uint8_t>(i * 7 + 3);
    const size_t plane = static_cast<size_t>(pairs) * rows;
    // Each plane gets one extra byte of 0xEE after pairs * rows packed bytes, and that byte must
    // still be 0xEE afterwards.
    std::vector<uint8_t> u(plane + 1, 0xEE), v(plane + 1, 0xEE);
    SplitVuRows(vu.data(), stride, width, rows, u.data(), v.data());
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < pairs; ++c) {
        // V comes from the even bytes of each source row and U from the odd ones; output rows are
        // pairs bytes apart, with no source stride.
        ASSERT_EQ(v[r * pairs + c], vu[r * stride + 2 * c]) << r << "," << c;
        ASSERT_EQ(u[r * pairs + c], vu[r * stride + 2 * c + 1]) << r << "," << c;
      }
    }
    EXPECT_EQ(u[plane], 0xEE);
    EXPECT_EQ(v[plane], 0xEE);
  }
}

}  // namespace
