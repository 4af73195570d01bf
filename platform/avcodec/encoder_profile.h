// How the encoder layer shapes its buffers and behaves, for tests that need the
// shapes and failures other devices show. Encoders copy the profile current at
// their creation; the default one is what every other program gets.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "avcodec/avcodec_base.h"

namespace vistrel::avcodec {

// What happened, observed on the thread where it happened.
struct TraceEvent {
  enum Kind { InputOffered, InputPushed, OutputDelivered, OutputFreed, ErrorReported };
  Kind kind;
  uint32_t index;
  OH_AVCodecBufferAttr attr;  // of the pushed or delivered buffer
  std::thread::id thread;
};

struct EncoderProfile {
  int strideAlign = 16;      // input row stride: width rounded up to this
  int sliceHeightAlign = 2;  // input slice height: height rounded up to this
  int inputBuffers = 3;
  int outputBuffers = 4;
  int32_t inputCapacityCut = 0;  // bytes taken off every input buffer's capacity
  int32_t outputOffset = 0;      // payload offset inside output buffers
  bool eosCarriesLastFrame = false;  // last frame's bytes ride in the end-of-stream buffer
  int32_t startError = AV_ERR_OK;    // Start answers this when not OK
  int errorAtFrame = -1;             // report AV_ERR_UNKNOWN instead of encoding this frame
  std::function<void(const TraceEvent&)> trace;  // called on the encoder's threads
  // Called with the format handed to OH_VideoEncoder_Configure, as it arrives.
  std::function<void(OH_AVFormat* format)> configured;
};

void setEncoderProfile(const EncoderProfile& profile);
EncoderProfile encoderProfile();

}  // namespace vistrel::avcodec
