// Parameter JSON as "initZvLiveness" receives it: applied to the controller,
// then one frame with a good face. Whatever the text, a result that comes out
// must be JSON again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/json_text.h"
#include "bridge_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BridgeHarness& h = BridgeHarness::get();
  static const std::vector<uint8_t> frame(480 * 640 * 3 / 2, 200);
  const std::string params(reinterpret_cast<const char*>(data), size);
  h.controller->setTrackerParam(params);
  h.pose.script.push_back(bridge_test::ActionDone(1));
  for (int i = 0; i < 3; ++i) {
    h.controller->detect(frame.data(), frame.size(), R"({"width":480,"height":640,"rotateTag":1})");
    h.settle();
  }
  h.pose.script.clear();
  std::string result;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    result.swap(h.lastResult);
  }
  if (!result.empty()) {
    DQ::Json parsed;
    // The app's select_data is copied as it came; only valid JSON text reaches it.
    if (!DQ::ParseJson(result, &parsed) || !parsed.is_object() || !parsed.contains("select_data")) std::abort();
  }
  return 0;
}
