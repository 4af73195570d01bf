// The result of a verification run (event 5): the action images, the colour
// flash's capture data, the app's own data and the action video, as records and
// as the one JSON text the app receives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/json_text.h"
#include "liveness/action/pose_types.h"
#include "liveness/flash/pack.h"

namespace DQ {

struct ZVImageInfo {
  std::string image;                // base64 of the JPEG bytes
  std::vector<double> five_points;  // x, y of five landmarks in the image
  std::string checksum;             // integrity string, unchanged
  Json to_json() const;
};

struct ColorImgData {
  std::string image;
  double capture_time = 0.0;  // microseconds
  std::string checksum;       // always empty
  double x = 0.0;
  double y = 0.0;
  Json to_json() const;
};

struct ReflectColorData {
  std::vector<ColorImgData> images_data;
  std::vector<double> changepoint_time_list;
  double begin_time = 0.0;
  double changepoint_time = 0.0;
  double offset_sys = 0.0;
  double config_begin = 0.0;
  int32_t frame_num = 0;
  int32_t landmark_num = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string log;
  std::string version;
  Json to_json() const;
};

struct ZvReflectData {
  std::string color_data;
  Json select_data;  // null when absent: written as an empty object
  ZVImageInfo live_image;
  ZVImageInfo eye_image;
  ZVImageInfo mouth_image;
  std::string action_video;
  std::unique_ptr<ReflectColorData> reflect_data;  // only after a successful colour flash
  Json to_json() const;
};

class PackSerializer {
 public:
  static std::string base64_encode(const std::vector<uint8_t>& bytes);
  static ZVImageInfo imageInfo(const ZVActionImage& img);
  static std::unique_ptr<ReflectColorData> reflectColorData(const ZVDataPack& pack);
  // A second form of the colour-flash pack, which the result does not use. A crop:
  // {"image": base64 of its second byte buffer, "capture_time": double,
  // "checksum": its integrity string, "x", "y": ints}.
  static Json toJson(const ZVRawImgData& crop);
  // The pack: {"VideoData": the crops, "BeginTime", "ChangePointTime": doubles,
  // "ChangePointTimeList": doubles, "OffsetSys": double, "config_begin",
  // "frameNum", "LandMarkNum", "width", "height": ints, "log", "SeqID",
  // "version": texts, empty for a null text}.
  static Json toJson(const ZVDataPack& pack);
};

}  // namespace DQ
