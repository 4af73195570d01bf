// The ARM device's converter between images and blobs. Float blobs are NC4HW4 and
// int8 blobs NHWC4: for blobs of up to 4 channels each pixel is 4 consecutive lanes,
// image n starting 4 x hw elements after image n - 1. Planar float blobs go through
// a packed temporary.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/blob_converter.h"

namespace vekliveness {

// One conversion: (image, blob data, parameter, blob dims, hw, round_up(C, 4), fused
// scales, fused biases). Direction 0 is image to blob, 1 blob to image.
typedef Status (*ArmConvertRoutine)(Mat& image, void* blob_data, const MatConvertParam& param,
                                    const DimsVector& dims, int hw, int c_r4,
                                    std::vector<float>& fused_scale,
                                    std::vector<float>& fused_bias);

// Stores the routine under "<mat type>_<data type>_<direction>", replacing an earlier
// one.
Status RegisterBlobConvertFunc(MatType mat_type, DataType data_type, int direction,
                               ArmConvertRoutine routine);

class ArmBlobConvertFuncRegistrar {
 public:
  ArmBlobConvertFuncRegistrar(MatType mat_type, DataType data_type, int direction,
                              ArmConvertRoutine routine) {
    RegisterBlobConvertFunc(mat_type, data_type, direction, routine);
  }
};

class ArmBlobConverterAcc : public ReferenceBlobConverterAcc {
 public:
  explicit ArmBlobConverterAcc(Blob* blob) : ReferenceBlobConverterAcc(blob) {}
  ~ArmBlobConverterAcc() override = default;
  Status ConvertToMatRef(Mat& image, const MatConvertParam& param, void* command_queue) override;
  Status ConvertFromMatRef(Mat& image, const MatConvertParam& param, void* command_queue) override;

  // The registered routine for the key, or 0x1000 (and a log line) without one.
  Status GetBlobConvertFunc(int mat_type, int data_type, int direction, ArmConvertRoutine* out);

 private:
  // For an int8 blob: the blob's scales folded into the parameter (by division toward
  // the blob, by multiplication toward the image).
  Status FuseInt8Scales(Mat& image, const MatConvertParam& param, int channels, int c_r4,
                        bool toward_blob);

  // The steps before the routine: blob checks, the int8 fusing, the int32 copies
  // (`done` then set) and the refusal of planar blobs that are not float.
  Status PrepareConversion(Mat& image, const MatConvertParam& param, bool toward_blob,
                           BlobShape* shape, bool* done);

  std::vector<float> fused_scale_;
  std::vector<float> fused_bias_;
  ArmConvertRoutine convert_func_ = nullptr;
};

class ArmBlobConverterAccCreater : public BlobConverterAccCreater {
 public:
  std::shared_ptr<BlobConverterAcc> NewBlobConverterAcc(Blob* blob) override {
    return std::make_shared<ArmBlobConverterAcc>(blob);
  }
};

// Leaf kernels of the byte-image routines (no checks). Pixels go in blocks of 8
// (multiply, then add, each rounded; nearest with ties away from zero into 8 bits)
// and then one by one (one fused multiply-add; SaturateFloatTo*). Toward the blob,
// lane l of a pixel takes image channel l (channels 0 and 2 exchanged with `swap`)
// with scale[l] and bias[l]; gray fills lane 0 only, three-byte pixels lanes 0..2,
// four-byte pixels lane 3 too when `lane3`; the other lanes are written as 0, and
// their scale and bias are not read. Toward the image, byte c takes the lane paired
// with it; with `keep_fourth` the fourth byte of every pixel is left as it was.
void BytePixelsToFloatLanes(const uint8_t* src, int src_bytes, float* dst, int64_t pixels,
                            bool swap, bool lane3, const float* scale, const float* bias);
void BytePixelsToInt8Lanes(const uint8_t* src, int src_bytes, int8_t* dst, int64_t pixels,
                           bool swap, bool lane3, const float* scale, const float* bias);
void FloatLanesToBytePixels(const float* src, uint8_t* dst, int dst_bytes, int64_t pixels,
                            bool swap, bool keep_fourth, const float* scale, const float* bias);
void Int8LanesToBytePixels(const int8_t* src, uint8_t* dst, int dst_bytes, int64_t pixels,
                           bool swap, bool keep_fourth, const float* scale, const float* bias);

// Exchange bytes 0 and 2 of every 3- or 4-byte pixel while copying.
void ReverseChannels3(const uint8_t* src, uint8_t* dst, int64_t pixels);
void ReverseChannels4(const uint8_t* src, uint8_t* dst, int64_t pixels);

}  // namespace vekliveness
