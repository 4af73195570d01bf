// The one channel from the module to the app: FaceTipsCallback::inform(type,
// payload) from any thread, delivered one at a time in call order. The bridge
// core knows nothing of JS: the addon installs a sink that carries each event to
// the JS thread; tests install one that records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/export.h"

enum InnerCallbackType : int32_t {
  CB_TIPS = 0,
  CB_COLOR = 2,
  CB_ISO = 4,
  CB_RESULT = 5,
  CB_LIGHT_ERROR = 6,
  CB_ACTION_DONE = 7,
  CB_TIMEOUT = 9,
  CB_CALC_START = 10,
};

// Payload of event 6, before its optional decimal code.
extern const char kLightErrorText[];

// The 26 tip-code texts, index 0 to 25.
const std::string& TipCode(int index);

// Event buffer as the app receives it: the type as little-endian int32, then the
// payload bytes (no terminator).
std::vector<uint8_t> EventBuffer(int32_t type, const std::string& payload);

class FaceTipsCallback {
 public:
  using Sink = std::function<void(int32_t type, const std::string& payload)>;
  // Queues one event. The sink is called under faceTipsMutex, so events reach it
  // one at a time in the order of the inform calls; without a sink the event is
  // dropped.
  static void inform(InnerCallbackType type, const std::string& payload);
  // Replaces the sink (null: events are dropped from now on).
  static void setSink(Sink sink);

  // For other native code of the process, defined by the Node addon: build the
  // event buffer from type and the length bytes at data and call, at once and on
  // the calling thread, the event function registered by that thread's
  // environment. Only on a JS thread of an environment that loaded the module;
  // anywhere else, without a registered function, or for null data with a
  // non-zero length, nothing happens. passRotateData reads the registration
  // under faceTipsMutex; neither holds a lock while JS runs.
  VISTREL_EXPORT static void triggerRotateDataTransmission(int type, uint8_t* data, size_t length);
  VISTREL_EXPORT static void passRotateData(int type, uint8_t* data, size_t length);

  static std::mutex faceTipsMutex;

 private:
  static Sink sink_;
};
