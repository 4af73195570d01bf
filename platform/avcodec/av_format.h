// Key/value media descriptions: typed int, long and double values by key.
#pragma once

#include <stdbool.h>

#include "avcodec/avcodec_base.h"

#ifdef __cplusplus
extern "C" {
#endif

OH_AVFormat* OH_AVFormat_Create(void);
void OH_AVFormat_Destroy(OH_AVFormat* format);

// Setters fail (false) on a null format or key. A getter succeeds only when the key
// holds a value of its own type; out is left alone otherwise.
bool OH_AVFormat_SetIntValue(OH_AVFormat* format, const char* key, int32_t value);
bool OH_AVFormat_SetLongValue(OH_AVFormat* format, const char* key, int64_t value);
bool OH_AVFormat_SetDoubleValue(OH_AVFormat* format, const char* key, double value);
bool OH_AVFormat_GetIntValue(OH_AVFormat* format, const char* key, int32_t* out);
bool OH_AVFormat_GetLongValue(OH_AVFormat* format, const char* key, int64_t* out);
bool OH_AVFormat_GetDoubleValue(OH_AVFormat* format, const char* key, double* out);

#ifdef __cplusplus
}
#endif
