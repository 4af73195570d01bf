// The result of every engine operation: an int code and a message.
#pragma once

#include <string>

namespace vekliveness {

// Codes are grouped by their high hex digit: 0x1000 parameters and network
// description, 0x2000 missing engine parts, 0x3000 layers and accelerators, 0x4000
// names and model versions, 0x5000 missing contexts or implementations, 0x6000
// unimplemented paths, sizes and model content, 0x8000 memory modes, 0x9000 devices,
// contexts and data formats.
enum StatusCode : int {
  VEK_OK = 0,
  VEKERR_MAT_ALLOC = 1,
  VEKERR_INVALID_QUANT_RESOURCE = -1,
  VEKERR_INSTANCE_NOT_INIT = -23,
  VEKERR_UNSUPPORTED_IMAGE = -110,
  VEKERR_PARAM_ERR = 0x1000,
  VEKERR_INVALID_NETCFG = 0x1002,
  VEKERR_NULL_PARAM = 0x1004,
  VEKERR_INVALID_GROUP = 0x1005,
  VEKERR_MISSING_PART = 0x2000,
  VEKERR_LAYER_ERR = 0x3000,
  VEKERR_NO_CONVERTER = 0x3003,
  VEKERR_UNSUPPORTED = 0x4000,
  VEKERR_INVALID_MODEL_VERSION = 0x4001,
  VEKERR_NO_IMPLEMENTATION = 0x5004,
  VEKERR_NOT_IMPLEMENTED = 0x6000,
  VEKERR_SIZE_INVALID = 0x6002,
  VEKERR_INVALID_MODEL = 0x6005,
  VEKERR_SET_CPU_AFFINITY = 0x6007,
  VEKERR_EXTERNAL_MEMORY_UNSUPPORTED = 0x8000,
  VEKERR_MEMORY_NOT_SET = 0x8001,
  VEKERR_SHARED_MEMORY_THREAD = 0x8003,
  VEKERR_SHARE_MEMORY_MODE = 0x8004,
  VEKERR_DEVICE_UNSUPPORTED = 0x9000,
  VEKERR_CONTEXT_ERR = 0x9002,
  VEKERR_DEVICE_ACC_DATA_FORMAT = 0x9004,
};

// The message a Status takes when it is built with "OK" or an empty message; empty
// for every code but 0x1002, 0x6007, 0x9000 and 0x9002.
const char* DefaultStatusText(int code);

class Status {
 public:
  // A message that is empty or "OK" is replaced by the default text of the code.
  Status(int code = VEK_OK, const std::string& message = "OK");
  Status(const Status& other) = default;
  Status& operator=(const Status& other) = default;
  ~Status();

  // Sets the code; the message becomes the code's default text.
  Status& operator=(int code);

  bool operator==(int code) const { return code_ == code; }
  bool operator!=(int code) const { return code_ != code; }
  operator int() const { return code_; }
  // True for success (code 0).
  explicit operator bool() const { return code_ == VEK_OK; }

  int code() const { return code_; }
  const std::string& message() const { return message_; }

  // "code: 0x" + the code as at least four upper-case hex digits + " msg: " + message.
  std::string description() const;

 private:
  int code_ = VEK_OK;
  std::string message_;
};

}  // namespace vekliveness
