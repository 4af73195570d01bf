// Result records of a colour-flash run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/mat.h"

// Version text of the colour-flash component, "3.7.5".
extern const char ZV_FACEREFLECT_SO_FILE_VERSION[];
// Process-wide copy of the version text.
const std::string& ReflectVersionString();

// One face crop. Copies are deep.
struct ZVRawImgData {
  zv_tinycv::Mat_<uint8_t, 3> img;     // crop in the frame's B, G, R order
  std::vector<uint8_t> jpeg;           // JPEG bytes (quality 95), filled with the pack
  std::vector<uint8_t> extra;          // never filled
  std::string text;                    // never filled
  std::string checksum;                // integrity string
  int64_t capture_time = 0;            // wall clock, microseconds
  int x = 0;                           // top-left of the crop in the frame as scaled
  int y = 0;
};

// The colour-flash result.
struct ZVDataPack {
  std::vector<ZVRawImgData> VideoData;        // aligned crops in capture order
  int64_t BeginTime = 0;                      // us
  int64_t ChangePointTime = 0;                // us, first change point or 0
  std::vector<int64_t> ChangePointTimeList;   // us
  float OffsetSys = 0.0f;                     // ms
  int config_begin = 0;
  int frameNum = 0;
  int LandMarkNum = 0;
  int width = 0;
  int height = 0;
  const char* log = nullptr;
  const char* SeqID = nullptr;
  const char* version = nullptr;
};

struct ZVCAPTCHA {
  uint8_t scalars[16] = {};
  std::vector<int> values;
  const char* text = nullptr;
};

// A ZVDataPack followed by a ZVCAPTCHA; handed to the finish callback by
// reference and valid only during that call.
struct ZVFullPack : ZVDataPack {
  ZVCAPTCHA captcha;
};
