// Codec buffers: a block of capacity bytes and its attributes.
#pragma once

#include "avcodec/avcodec_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Buffers are owned by the encoder and lent through its callbacks.
uint8_t* OH_AVBuffer_GetAddr(OH_AVBuffer* buffer);
int32_t OH_AVBuffer_GetCapacity(OH_AVBuffer* buffer);
OH_AVErrCode OH_AVBuffer_GetBufferAttr(OH_AVBuffer* buffer, OH_AVCodecBufferAttr* attr);
// Refused (AV_ERR_INVALID_VAL) when size or offset is negative or the payload
// would end past the capacity.
OH_AVErrCode OH_AVBuffer_SetBufferAttr(OH_AVBuffer* buffer, const OH_AVCodecBufferAttr* attr);

#ifdef __cplusplus
}
#endif
