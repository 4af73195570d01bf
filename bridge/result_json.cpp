/*
 * Turns capture data into the JSON the app receives. PackSerializer first builds records from the
 * raw action images and the colour-flash pack: byte buffers become base64 text, integers become
 * doubles, and null C strings become empty text. Each record's to_json then writes its fields
 * under fixed keys, and ZvReflectData nests the others into one object. The two toJson overloads
 * write a pack directly, under its own field names, without going through the records.
 */
#include "bridge/result_json.h"

#include "liveness/flash/base64.h"

namespace DQ {

namespace {
// Copies each value in order; an empty vector gives an empty JSON array, never null.
Json Doubles(const std::vector<double>& v) {
  Json a = Json::array();
  for (double d : v) a.push_back(d);
  return a;
}
}  // namespace

Json ZVImageInfo::to_json() const {
  return Json{{"image", image}, {"five_points", Doubles(five_points)}, {"checksum", checksum}};
}

Json ColorImgData::to_json() const {
  return Json{{"image", image}, {"capture_time", capture_time}, {"checksum", checksum}, {"x", x}, {"y", y}};
}

Json ReflectColorData::to_json() const {
  Json images = Json::array();
  for (const ColorImgData& c : images_data) images.push_back(c.to_json());
  Json o = Json::object();
  o["images_data"] = std::move(images);
  o["begin_time"] = begin_time;
  o["changepoint_time_list"] = Doubles(changepoint_time_list);
  o["changepoint_time"] = changepoint_time;
  o["offset_sys"] = offset_sys;
  o["frame_num"] = frame_num;
  o["landmark_num"] = landmark_num;
  o["width"] = width;
  o["height"] = height;
  o["log"] = log;
  o["config_begin"] = config_begin;
  o["version"] = version;
  return o;
}

Json ZvReflectData::to_json() const {
  Json o = Json::object();
  o["color_data"] = color_data;
  // The key is always present and always holds an object, even when the app supplied no data.
  o["select_data"] = select_data.is_null() ? Json::object() : select_data;
  o["live_image"] = live_image.to_json();
  o["eye_image"] = eye_image.to_json();
  o["mouth_image"] = mouth_image.to_json();
  o["action_video"] = action_video;
  // Without a colour-flash record the "reflect_data" key is left out entirely rather than written
  // as null.
  if (reflect_data) o["reflect_data"] = reflect_data->to_json();
  return o;
}

std::string PackSerializer::base64_encode(const std::vector<uint8_t>& bytes) {
  // Empty input returns at once without calling the encoder; a non-empty size is narrowed to
  // unsigned int for the encoder.
  if (bytes.empty()) return std::string();
  return pelko_pelkosdk::base64_encode(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

ZVImageInfo PackSerializer::imageInfo(const ZVActionImage& img) {
  ZVImageInfo info;
  info.image = base64_encode(img.jpeg);
  // Each landmark coordinate is widened to double as it is copied.
  info.five_points.assign(img.fivePoints.begin(), img.fivePoints.end());
  info.checksum = img.checksum;
  return info;
}

std::unique_ptr<ReflectColorData> PackSerializer::reflectColorData(const ZVDataPack& pack) {
  std::unique_ptr<ReflectColorData> r(new ReflectColorData());
  // Only the JPEG, time and position of each crop are kept; its checksum is not copied into the
  // record.
  for (const ZVRawImgData& crop : pack.VideoData) {
    ColorImgData c;
    c.image = base64_encode(crop.jpeg);
    c.capture_time = static_cast<double>(crop.capture_time);
    c.x = static_cast<double>(crop.x);
    c.y = static_cast<double>(crop.y);
    r->images_data.push_back(std::move(c));
  }
  // Widening int64 to double is exact only up to 2^53; larger times lose their low digits.
  for (int64_t t : pack.ChangePointTimeList) r->changepoint_time_list.push_back(static_cast<double>(t));
  r->begin_time = static_cast<double>(pack.BeginTime);
  r->changepoint_time = static_cast<double>(pack.ChangePointTime);
  r->offset_sys = static_cast<double>(pack.OffsetSys);
  r->frame_num = pack.frameNum;
  r->landmark_num = pack.LandMarkNum;
  r->width = pack.width;
  r->height = pack.height;
  // Building a std::string from a null pointer is undefined, so null texts become empty here.
  r->log = pack.log != nullptr ? pack.log : "";
  r->version = pack.version != nullptr ? pack.version : "";
  r->config_begin = static_cast<double>(pack.config_begin);
  return r;
}

// Unlike reflectColorData, this encodes the crop's extra buffer rather than its JPEG, and it
// writes x and y as stored.
Json PackSerializer::toJson(const ZVRawImgData& crop) {
  Json o = Json::object();
  o["image"] = base64_encode(crop.extra);
  o["capture_time"] = static_cast<double>(crop.capture_time);
  o["checksum"] = crop.checksum;
  o["x"] = crop.x;
  o["y"] = crop.y;
  return o;
}

Json PackSerializer::toJson(const ZVDataPack& pack) {
  Json crops = Json::array();
  for (const ZVRawImgData& crop : pack.VideoData) crops.push_back(toJson(crop));
  Json times = Json::array();
  for (int64_t t : pack.ChangePointTimeList) times.push_back(static_cast<double>(t));
  // The same null-to-empty rule as reflectColorData, applied to three texts here.
  auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
  Json o = Json::object();
  o["VideoData"] = std::move(crops);
  o["BeginTime"] = static_cast<double>(pack.BeginTime);
  o["ChangePointTime"] = static_cast<double>(pack.ChangePointTime);
  o["ChangePointTimeList"] = std::move(times);
  o["OffsetSys"] = static_cast<double>(pack.OffsetSys);
  // Written as stored, whereas the record form widens config_begin to a double.
  o["config_begin"] = pack.config_begin;
  o["frameNum"] = pack.frameNum;
  o["LandMarkNum"] = pack.LandMarkNum;
  o["width"] = pack.width;
  o["height"] = pack.height;
  o["log"] = text(pack.log);
  o["SeqID"] = text(pack.SeqID);
  o["version"] = text(pack.version);
  return o;
}

}  // namespace DQ
