// Configuration records of the engine facade: how a model is given and how a
// network of it is built, plus the name-keyed maps of inputs and blobs.
#pragma once

#include <map>
#include <string>
#include <vector>


namespace vekliveness {

class Blob;

// params[0] is the network description text, params[1] the weight bytes (contents,
// not paths).
struct ModelConfig {
  int model_type = 1;
  std::vector<std::string> params;
};

struct NetworkConfig {
  int device_type = 0x20;  // the ARM device
  int device_id = 0;
  int data_format = -1;   // automatic
  int network_type = -1;  // -1: the device's preferred network type
  int share_memory_mode = 0;
  std::vector<std::string> library_path;
  int precision = -1;     // automatic
  std::string cache_path;
  bool context_flag = false;
};

typedef std::map<std::string, std::vector<int>> InputShapesMap;
typedef std::map<std::string, Blob*> BlobMap;

}  // namespace vekliveness
