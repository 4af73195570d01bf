// A frame as "updateFrame" of asyncWork receives it: the first two bytes choose
// the length of the frame buffer, the rest is the frame JSON. The buffer is
// exactly that long, so any read past it is caught.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BridgeHarness& h = BridgeHarness::get();
  static bool started = [&h] {
    h.controller->setTrackerParam(R"({"actionType":[1],"detectSequence":[2],"actionTimeout":600000})");
    return true;
  }();
  (void)started;
  if (size < 2) return 0;
  // Lengths up to a little over one 640 x 480 frame, in steps that hit its edges.
  const size_t length = (size_t(data[0]) << 8 | data[1]) * 8;
  std::vector<uint8_t> frame(length, 0x80);
  const std::string json(reinterpret_cast<const char*>(data + 2), size - 2);
  h.controller->detect(frame.empty() ? nullptr : frame.data(), frame.size(), json);
  h.settle();
  return 0;
}
