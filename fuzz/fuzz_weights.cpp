// Weight file of untrusted origin, read into a constant store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/model/model_interpreter.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietEngineLog();
  vekliveness::ModelInterpreter reader;
  reader.InterpretModel(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
