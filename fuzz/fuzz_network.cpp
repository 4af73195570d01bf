// A whole model of untrusted origin, from its two files to one forward run.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_common.h"
#include "fuzz/model_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietEngineLog();
  RunModelBytes(data, size);
  return 0;
}
