/*
 * Defines the tip-code table, the byte layout of events sent to the app, and the single sink that
 * FaceTipsCallback delivers through. inform and setSink share faceTipsMutex, so swapping the sink
 * never overlaps a delivery.
 */
#include "bridge/events.h"

#include <array>

const char kLightErrorText[] = "\xE5\x8F\x98\xE5\x85\x89\xE5\xBC\x82\xE5\xB8\xB8";  // 变光异常

namespace {
const std::array<std::string, 26> kTipCodes = {
    "0",     "1",     "10000", "10002", "10005", "10006", "10007", "10010", "10012",
    "10013", "10014", "10015", "10016", "10017", "10018", "10019", "10020", "10021",
    "10022", "20006", "20001", "20002", "20003", "20004", "20005", "30000"};
const std::string kNoTip;
}  // namespace

const std::string& TipCode(int index) {
  // An index below 0 or at 26 and above returns kNoTip, a default-constructed string, rather than
  // reading past the array.
  if (index < 0 || index >= static_cast<int>(kTipCodes.size())) return kNoTip;
  return kTipCodes[static_cast<size_t>(index)];
}

std::vector<uint8_t> EventBuffer(int32_t type, const std::string& payload) {
  std::vector<uint8_t> out(payload.size() + 4);
  const uint32_t t = static_cast<uint32_t>(type);
  // Writes the type low byte first whatever the host byte order: type 5 gives 05 00 00 00.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(t >> (8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

std::mutex FaceTipsCallback::faceTipsMutex;
FaceTipsCallback::Sink FaceTipsCallback::sink_;

void FaceTipsCallback::inform(InnerCallbackType type, const std::string& payload) {
  std::lock_guard<std::mutex> lock(faceTipsMutex);
  if (sink_) sink_(type, payload);
}

void FaceTipsCallback::setSink(Sink sink) {
  std::lock_guard<std::mutex> lock(faceTipsMutex);
  sink_ = std::move(sink);
}
