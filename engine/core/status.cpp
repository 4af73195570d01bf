/*
 * Builds and formats engine results: a Status pairs an int code with a message, and an empty or
 * "OK" message falls back to the code's default text.
 */
#include "engine/core/status.h"

#include <cstdio>

namespace vekliveness {

const char* DefaultStatusText(int code) {
  switch (code) {
    case VEKERR_INVALID_NETCFG: return "invalid net config, proto or model is invalid";
    case VEKERR_SET_CPU_AFFINITY: return "failed to set cpu affinity";
    case VEKERR_DEVICE_UNSUPPORTED: return "device is nil or unsupported";
    case VEKERR_CONTEXT_ERR: return "context is nil or created failed";
    default: return "";
  }
}

Status::Status(int code, const std::string& message) : code_(code) {
  if (message.empty() || message == "OK") {
    message_ = DefaultStatusText(code);
  } else {
    message_ = message;
  }
}

Status::~Status() {
  code_ = VEK_OK;
  message_.clear();
}

Status& Status::operator=(int code) {
  code_ = code;
  message_ = DefaultStatusText(code);
  return *this;
}

std::string Status::description() const {
  char code_text[16];
  // %04X pads to four digits and prints more when needed; with a 32-bit unsigned int a negative
  // code shows as eight digits, e.g. -23 gives 0xFFFFFFE9.
  std::snprintf(code_text, sizeof(code_text), "%04X", static_cast<unsigned int>(code_));
  return std::string("code: 0x") + code_text + " msg: " + message_;
}

}  // namespace vekliveness
