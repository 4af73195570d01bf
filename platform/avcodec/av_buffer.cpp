/*
 * Reads and writes the byte block and the payload attributes of an OH_AVBuffer, answering a null
 * buffer with null, -1 or AV_ERR_INVALID_VAL.
 */
#include "avcodec/av_buffer.h"

#include <cstdint>

#include "avcodec/av_objects.h"

extern "C" {

uint8_t* OH_AVBuffer_GetAddr(OH_AVBuffer* buffer) {
  return buffer == nullptr ? nullptr : buffer->bytes.data();
}

int32_t OH_AVBuffer_GetCapacity(OH_AVBuffer* buffer) {
  return buffer == nullptr ? -1 : static_cast<int32_t>(buffer->bytes.size());
}

OH_AVErrCode OH_AVBuffer_GetBufferAttr(OH_AVBuffer* buffer, OH_AVCodecBufferAttr* attr) {
  if (buffer == nullptr || attr == nullptr) return AV_ERR_INVALID_VAL;
  *attr = buffer->attr;
  return AV_ERR_OK;
}

OH_AVErrCode OH_AVBuffer_SetBufferAttr(OH_AVBuffer* buffer, const OH_AVCodecBufferAttr* attr) {
  if (buffer == nullptr || attr == nullptr) return AV_ERR_INVALID_VAL;
  // The sum is formed in 64 bits so offset + size cannot overflow; with capacity 100, offset 60
  // and size 50 the payload ends at 110 and is refused.
  if (attr->size < 0 || attr->offset < 0 ||
      static_cast<int64_t>(attr->offset) + attr->size > static_cast<int64_t>(buffer->bytes.size())) {
    return AV_ERR_INVALID_VAL;
  }
  buffer->attr = *attr;
  return AV_ERR_OK;
}

}  // extern "C"
