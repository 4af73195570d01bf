// Fuzzes the reading of model configuration files and the deciphering of network
// descriptions: the configuration parser, key lookups, key material and XTEA over
// arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tracking/alignment_math.h"
#include "tracking/model_cipher.h"
#include "tracking/model_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vistrel::tracking::ModelConfig config;
  vistrel::tracking::ParseModelConfig(text, config);
  for (const char* key : {"detect_path", "proto1", "sparse_scale", "type", "output_point_num"}) {
    (void)vistrel::tracking::ConfigValue(config, key);
  }
  (void)vistrel::tracking::AlignmentSettings::FromConfig(config);
  (void)vistrel::tracking::CombineFolderAndName(vistrel::tracking::ConfigValue(config, "detect_path"),
                                                vistrel::tracking::ConfigValue(config, "detect_cfg"));
  vistrel::tracking::CipherKey key{};
  vistrel::tracking::AssembleKey(text, key);
  const std::string plain = vistrel::tracking::DecipherModelDescription(text);
  const std::string back = vistrel::tracking::EncipherModelDescription(plain, vistrel::tracking::ModelDescriptionKey());
  if (back.size() != plain.size()) __builtin_trap();
  vistrel::tracking::ParseModelConfig(plain, config);
  return 0;
}
