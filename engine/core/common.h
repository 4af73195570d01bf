// Numeric enumerations shared by the whole engine: data types, data formats,
// device types, precisions, image types and blob data flags.
#pragma once

#include <cstdint>
#include <vector>

namespace vekliveness {

// Element type of blobs, raw buffers and images.
enum DataType : int {
  DATA_TYPE_AUTO = -1,
  DATA_TYPE_FLOAT = 0,
  DATA_TYPE_HALF = 1,
  DATA_TYPE_INT8 = 2,
  DATA_TYPE_INT32 = 3,
  DATA_TYPE_BFP16 = 4,
  DATA_TYPE_INT64 = 5,
  DATA_TYPE_UNNAMED4 = 6,  // a 4-byte type without a name
};

// Memory layout of a blob.
enum DataFormat : int {
  DATA_FORMAT_AUTO = -1,    // the layer accelerator decides
  DATA_FORMAT_NCHW = 0,     // planar: batch, channel, height, width
  DATA_FORMAT_NHWC4 = 2,    // int8 blobs on the ARM device: pixels of round_up(C, 4) bytes
  DATA_FORMAT_NC4HW4 = 4,   // channels in groups of four, four lanes per pixel
  DATA_FORMAT_NC8HW8 = 5,   // half blobs on the ARM device: groups of eight channels
  DATA_FORMAT_IMAGE2D = 8,  // blobs of device type 0x1000
};

enum DeviceType : int {
  DEVICE_NAIVE = 0,
  DEVICE_GENERIC_CPU = 0x10,
  DEVICE_ARM = 0x20,             // the only device registered
  DEVICE_IMAGE2D = 0x1000,       // two-dimensional image memory, data format 8
  DEVICE_BLOCKED = 0x1010,       // blobs default to data format 4
  DEVICE_TWO_PASS_INIT = 0x1020, // a first initialisation without constant folding
  DEVICE_RESIZE_SPECIAL = 0x1040,
  DEVICE_GENERIC_CPU_ALIAS = 0x1070,  // runs on 0x10
};

enum Precision : int {
  PRECISION_AUTO = -1,
  PRECISION_NORMAL = 0,
  PRECISION_HIGH = 1,
  PRECISION_LOW = 2,
};

// Image element layouts of the engine's Mat.
enum MatType : int {
  N8UC3 = 0x00,
  N8UC4 = 0x01,
  NGRAY = 0x10,
  NNV21 = 0x11,
  NNV12 = 0x12,
  NCHW_FLOAT = 0x20,
  NC_INT32 = 0x21,
  RESERVED_BFP16_TEST = 0x200,
  RESERVED_FP16_TEST = 0x201,
  RESERVED_INT8_TEST = 0x202,
};

// The number of a layer kind (0: not supported); the name table lives with the model
// reader.
typedef int LayerType;

typedef std::vector<int> DimsVector;

// Blob data flag: the low 16 bits are the volatility (0 changes with every forward,
// 2 never changes; above 0 counts as constant); bit 16 marks memory taken during
// forward.
enum BlobDataFlag : int {
  DATA_FLAG_CHANGE_ALWAYS = 0,
  DATA_FLAG_CHANGE_NEVER = 2,
  DATA_FLAG_ALLOCATE_IN_FORWARD = 0x10000,
};

inline int BlobFlagVolatility(int flag) { return flag & 0xFFFF; }
inline bool BlobFlagNeedsForwardMemory(int flag) {
  return (flag & DATA_FLAG_ALLOCATE_IN_FORWARD) != 0;
}
// The smaller volatility of the two, with bit 16 set when either flag has it.
inline int BlobFlagMerge(int a, int b) {
  const int va = BlobFlagVolatility(a);
  const int vb = BlobFlagVolatility(b);
  return (va < vb ? va : vb) | ((a | b) & DATA_FLAG_ALLOCATE_IN_FORWARD);
}

}  // namespace vekliveness
