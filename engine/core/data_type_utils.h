#pragma once

#include <string>

#include "engine/core/common.h"

namespace vekliveness {

class DataTypeUtils {
 public:
  // Bytes per element; -1 (after a log line) for a type that is not known.
  static int GetBytesSize(DataType data_type);
  // "float", "half", "int8", "int32", "bfp16", "int64"; empty for anything else.
  static std::string GetDataTypeString(DataType data_type);
  // The value clamped to the int range.
  static int SaturateCast(long long value);
};

}  // namespace vekliveness
