// The engine's image and tensor type Mat and the parameter records of the image
// operations (MatUtils, engine/core/mat_utils.h).
//
// Image layouts for dims {N, C, H, W}:
// - N8UC3, N8UC4, NGRAY: N images one after another, each H rows of W pixels of 3, 4
//   or 1 interleaved bytes; rows are contiguous (row stride W x channels bytes).
// - NNV21, NNV12: per image a Y plane of H x W bytes followed by H/2 rows of W bytes
//   of interleaved chroma pairs, one pair per 2 x 2 pixels (V then U for NNV21, U
//   then V for NNV12); H x W x 3/2 bytes per image; C is not used.
// - NCHW_FLOAT: N x C x H x W 32-bit floats.
#pragma once

#include <initializer_list>
#include <memory>

#include "engine/core/common.h"

namespace vekliveness {

class Mat {
 public:
  // Allocates through the device registered for the device type; on failure (or
  // without such a device) the Mat keeps its types and dims but has no data.
  Mat(DeviceType device_type, MatType mat_type, DimsVector dims);
  // Wraps caller memory, which the Mat never frees.
  Mat(DeviceType device_type, MatType mat_type, DimsVector dims, void* data);
  // No data, empty dims.
  Mat(DeviceType device_type, MatType mat_type);
  // Makes this Mat what the wrapping constructor would make of the arguments, in
  // its own dims storage: no allocation when it held at least as many dims. For a
  // wrapper of caller memory kept from call to call.
  void Wrap(DeviceType device_type, MatType mat_type, std::initializer_list<int> dims, void* data);

  // Copies are shallow: they share the data and its owner.
  Mat(const Mat& other) = default;
  Mat& operator=(const Mat& other) = default;
  ~Mat() = default;

  DeviceType GetDeviceType() const { return device_type_; }
  MatType GetMatType() const { return mat_type_; }
  void* GetData() const { return data_; }
  const DimsVector& GetDims() const { return dims_; }
  // dims[index]; 0 for an index outside the dims.
  int GetDim(int index) const;
  int GetBatch() const { return GetDim(0); }
  int GetChannel() const { return GetDim(1); }
  int GetHeight() const { return GetDim(2); }
  int GetWidth() const { return GetDim(3); }

 private:
  DeviceType device_type_ = DEVICE_NAIVE;
  MatType mat_type_ = static_cast<MatType>(-1);
  void* data_ = nullptr;
  DimsVector dims_;
  // Set only when the Mat allocated its memory; the last holder returns it to the
  // device of the Mat's device type.
  std::shared_ptr<void> data_owner_;
};

// Interpolation values: 0 nearest neighbour, 1 bilinear.
enum InterpType : int {
  INTERP_NEAREST = 0,
  INTERP_LINEAR = 1,
};

// Border mode values: 0 constant (filled with the fill value).
enum BorderType : int {
  BORDER_CONSTANT = 0,
};

struct ResizeParam {
  float width_scale = 0.0f;
  float height_scale = 0.0f;
  int interpolation = INTERP_LINEAR;
};

struct CropParam {
  int x = 0;  // top-left corner
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WarpAffineParam {
  // Maps source coordinates to destination coordinates, row-major:
  // m00 m01 m02 / m10 m11 m12.
  float matrix[2][3];
  int interpolation = INTERP_NEAREST;
  int border_mode = BORDER_CONSTANT;
  float fill_value = 0.0f;
};

struct CopyMakeBorderParam {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
  int border_mode = BORDER_CONSTANT;
  float fill_value = 0.0f;
};

// Parameters of MatUtils::ResizeAndPaste, which no device of vistrel implements.
struct PasteParam {
  int type = 0;
  int pad_value = 0;
};

// The colour conversions of MatUtils::CvtColor; the result has 3 channels for 0 and
// 2, 4 for 1 and 3, 1 for 4 to 7.
enum ColorConversionType : int {
  COLOR_CONVERT_NV12TOBGR = 0,
  COLOR_CONVERT_NV12TOBGRA = 1,
  COLOR_CONVERT_NV21TOBGR = 2,
  COLOR_CONVERT_NV21TOBGRA = 3,
  COLOR_CONVERT_BGRTOGRAY = 4,
  COLOR_CONVERT_BGRATOGRAY = 5,
  COLOR_CONVERT_RGBTOGRAY = 6,
  COLOR_CONVERT_RGBATOGRAY = 7,
};

}  // namespace vekliveness
