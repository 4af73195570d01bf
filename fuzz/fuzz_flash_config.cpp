// The colour configuration as the host hands it over: a head of eight integers,
// optionally followed by ";" and a base64 block. The first byte chooses the form:
// bit 1 clear, the rest of the input is the configuration as it stands; bit 1 set,
// the rest is a head text, a newline and the raw block bytes, encoded here, so that
// mutations reach the block's fields directly. Bit 0 chooses the loose mode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "liveness/flash/base64.h"
#include "liveness/flash/color_sequence.h"
#include "liveness/flash/reflection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool loose = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string config = rest;
  if ((data[0] & 2) != 0) {
    const size_t cut = rest.find('\n');
    const std::string block = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    config = rest.substr(0, cut) + ";" +
             pelko_pelkosdk::base64_encode(reinterpret_cast<const unsigned char*>(block.data()),
                                           static_cast<unsigned>(block.size()));
  }
  zv_backend_face_reflect_liveness::SSData sequence;
  std::string json;
  zv_backend_face_reflect_liveness::AGUtil().GenSignalSequence(config, loose, sequence, json, 0.5f);
  // The engine's preparation of a run: the planned duration and the time stamp.
  ZVFaceReflect engine;
  int duration_ms = 0;
  engine.Init(loose, config, json, duration_ms, 0.5f);
  return 0;
}
