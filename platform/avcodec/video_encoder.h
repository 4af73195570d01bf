// H.264 video encoder: created by MIME type, configured with an OH_AVFormat, fed
// input buffers and drained of output buffers through callbacks that run on the
// encoder's own threads (one for input, one for output).
//
// Life: Create -> RegisterCallback -> Configure -> Prepare -> Start; then the
// encoder offers free input buffers (onNeedInputBuffer, each until pushed back),
// encodes pushed buffers in push order and hands every encoded piece over
// (onNewOutputBuffer, each until freed). An input buffer flagged end of stream
// ends the input; its payload, if any, is still encoded, and an output buffer
// flagged end of stream follows the last encoded piece. Stop, Flush, Reset and
// Destroy wait for both threads: once they return no callback is running or will
// run. They refuse (AV_ERR_OPERATE_NOT_PERMIT) when called from a callback.
#pragma once

#include "avcodec/av_buffer.h"
#include "avcodec/av_format.h"
#include "avcodec/avcodec_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Only OH_AVCODEC_MIMETYPE_VIDEO_AVC is known; other types give null.
OH_AVCodec* OH_VideoEncoder_CreateByMime(const char* mime);
OH_AVErrCode OH_VideoEncoder_Destroy(OH_AVCodec* codec);
// Before Start.
OH_AVErrCode OH_VideoEncoder_RegisterCallback(OH_AVCodec* codec, OH_AVCodecCallback callback,
                                              void* userData);
// Width and height (even, 16 to 4096, at most 4096 x 2304 pixels), pixel format
// NV21, and optionally the frame rate (double) and bitrate (long, bits per second).
OH_AVErrCode OH_VideoEncoder_Configure(OH_AVCodec* codec, OH_AVFormat* format);
OH_AVErrCode OH_VideoEncoder_Prepare(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_Start(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_Stop(OH_AVCodec* codec);
// Drops pending buffers; Start resumes with a frame decodable on its own.
OH_AVErrCode OH_VideoEncoder_Flush(OH_AVCodec* codec);
// Back to the state after creation (configure again).
OH_AVErrCode OH_VideoEncoder_Reset(OH_AVCodec* codec);
// Width, height, pixel format, stride and slice height of the input buffers; the
// caller destroys it. Null before Configure.
OH_AVFormat* OH_VideoEncoder_GetInputDescription(OH_AVCodec* codec);
OH_AVErrCode OH_VideoEncoder_PushInputBuffer(OH_AVCodec* codec, uint32_t index);
OH_AVErrCode OH_VideoEncoder_FreeOutputBuffer(OH_AVCodec* codec, uint32_t index);

#ifdef __cplusplus
}
#endif
