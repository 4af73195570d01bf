// The media types shared by the H.264 encoder layer: error codes, buffer flags and
// attributes, pixel formats, format keys and the encoder's callback record.
// Written for vistrel from what its recorder needs; only this subset exists.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_AVCodec OH_AVCodec;
typedef struct OH_AVFormat OH_AVFormat;
typedef struct OH_AVBuffer OH_AVBuffer;

typedef enum OH_AVErrCode {
  AV_ERR_OK = 0,
  AV_ERR_NO_MEMORY = 1,
  AV_ERR_OPERATE_NOT_PERMIT = 2,
  AV_ERR_INVALID_VAL = 3,
  AV_ERR_IO = 4,
  AV_ERR_TIMEOUT = 5,
  AV_ERR_UNKNOWN = 6,
  AV_ERR_SERVICE_DIED = 7,
  AV_ERR_INVALID_STATE = 8,
  AV_ERR_UNSUPPORT = 9,
} OH_AVErrCode;

// Bits of OH_AVCodecBufferAttr::flags.
typedef enum OH_AVCodecBufferFlags {
  AVCODEC_BUFFER_FLAGS_NONE = 0,
  AVCODEC_BUFFER_FLAGS_EOS = 1,         // end of stream
  AVCODEC_BUFFER_FLAGS_SYNC_FRAME = 2,  // a frame decodable on its own
  AVCODEC_BUFFER_FLAGS_INCOMPLETE_FRAME = 4,
  AVCODEC_BUFFER_FLAGS_CODEC_DATA = 8,  // parameter sets
} OH_AVCodecBufferFlags;

typedef enum OH_AVPixelFormat {
  AV_PIXEL_FORMAT_YUVI420 = 1,
  AV_PIXEL_FORMAT_NV12 = 2,
  AV_PIXEL_FORMAT_NV21 = 3,
} OH_AVPixelFormat;

// Presentation time in microseconds; the payload is size bytes from offset.
typedef struct OH_AVCodecBufferAttr {
  int64_t pts;
  int32_t size;
  int32_t offset;
  uint32_t flags;
} OH_AVCodecBufferAttr;

extern const char* OH_AVCODEC_MIMETYPE_VIDEO_AVC;
extern const char* OH_MD_KEY_WIDTH;
extern const char* OH_MD_KEY_HEIGHT;
extern const char* OH_MD_KEY_PIXEL_FORMAT;
extern const char* OH_MD_KEY_FRAME_RATE;
extern const char* OH_MD_KEY_BITRATE;
extern const char* OH_MD_KEY_VIDEO_STRIDE;
extern const char* OH_MD_KEY_VIDEO_SLICE_HEIGHT;

typedef void (*OH_AVCodecOnError)(OH_AVCodec* codec, int32_t errorCode, void* userData);
typedef void (*OH_AVCodecOnStreamChanged)(OH_AVCodec* codec, OH_AVFormat* format, void* userData);
typedef void (*OH_AVCodecOnNeedInputBuffer)(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer,
                                            void* userData);
typedef void (*OH_AVCodecOnNewOutputBuffer)(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer,
                                            void* userData);

typedef struct OH_AVCodecCallback {
  OH_AVCodecOnError onError;
  OH_AVCodecOnStreamChanged onStreamChanged;
  OH_AVCodecOnNeedInputBuffer onNeedInputBuffer;
  OH_AVCodecOnNewOutputBuffer onNewOutputBuffer;
} OH_AVCodecCallback;

#ifdef __cplusplus
}
#endif
