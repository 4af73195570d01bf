// Inside view of the media objects that the C interface hands out as opaque pointers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "avcodec/avcodec_base.h"

struct OH_AVFormat {
  std::map<std::string, std::variant<int32_t, int64_t, double>> values;
};

struct OH_AVBuffer {
  std::vector<uint8_t> bytes;  // its size is the capacity
  OH_AVCodecBufferAttr attr{};
};
