/*
 * Backs OH_AVFormat with a map from key string to an int32, int64 or double value. Each typed
 * setter and getter goes through one template, whose type is fixed by the exported function's
 * parameter.
 */
#include "avcodec/av_format.h"

#include <new>

#include "avcodec/av_objects.h"

const char* OH_AVCODEC_MIMETYPE_VIDEO_AVC = "video/avc";
const char* OH_MD_KEY_WIDTH = "width";
const char* OH_MD_KEY_HEIGHT = "height";
const char* OH_MD_KEY_PIXEL_FORMAT = "pixel_format";
const char* OH_MD_KEY_FRAME_RATE = "frame_rate";
const char* OH_MD_KEY_BITRATE = "bitrate";
const char* OH_MD_KEY_VIDEO_STRIDE = "stride";
const char* OH_MD_KEY_VIDEO_SLICE_HEIGHT = "video_slice_height";

namespace {

template <typename T>
bool setValue(OH_AVFormat* format, const char* key, T value) {
  if (format == nullptr || key == nullptr) return false;
  // Setting a key replaces any earlier value, even one of another type.
  format->values[key] = value;
  return true;
}

template <typename T>
bool getValue(OH_AVFormat* format, const char* key, T* out) {
  if (format == nullptr || key == nullptr || out == nullptr) return false;
  auto it = format->values.find(key);
  // The stored type must match exactly: a key set with SetIntValue fails GetLongValue and leaves
  // out untouched.
  if (it == format->values.end() || !std::holds_alternative<T>(it->second)) return false;
  *out = std::get<T>(it->second);
  return true;
}

}  // namespace

extern "C" {

// Returns null when allocation fails, instead of throwing across the C interface.
OH_AVFormat* OH_AVFormat_Create(void) { return new (std::nothrow) OH_AVFormat(); }

// Deleting null does nothing, so a null format may be passed.
void OH_AVFormat_Destroy(OH_AVFormat* format) { delete format; }

bool OH_AVFormat_SetIntValue(OH_AVFormat* format, const char* key, int32_t value) {
  return setValue(format, key, value);
}
bool OH_AVFormat_SetLongValue(OH_AVFormat* format, const char* key, int64_t value) {
  return setValue(format, key, value);
}
bool OH_AVFormat_SetDoubleValue(OH_AVFormat* format, const char* key, double value) {
  return setValue(format, key, value);
}
bool OH_AVFormat_GetIntValue(OH_AVFormat* format, const char* key, int32_t* out) {
  return getValue(format, key, out);
}
bool OH_AVFormat_GetLongValue(OH_AVFormat* format, const char* key, int64_t* out) {
  return getValue(format, key, out);
}
bool OH_AVFormat_GetDoubleValue(OH_AVFormat* format, const char* key, double* out) {
  return getValue(format, key, out);
}

}  // extern "C"
