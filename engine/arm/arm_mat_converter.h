// The ARM device's image accelerator: copy, bilinear resize, crop, affine warp,
// colour conversion and constant border on 8-bit images in CPU memory (and copies of
// float tensors). Every operation checks its images before a kernel runs: sizes,
// rectangles and conversion codes that do not fit the images are refused, so no
// kernel reads or writes outside them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/arm/fill_byte.h"
#include "engine/core/mat_utils.h"

namespace vekliveness {

class ArmMatConverterAcc : public MatConverterAcc {
 public:
  Status Copy(Mat& src, Mat& dst, void* command_queue) override;
  Status Resize(Mat& src, Mat& dst, ResizeParam param, void* command_queue) override;
  Status Crop(Mat& src, Mat& dst, CropParam param, void* command_queue) override;
  Status WarpAffine(Mat& src, Mat& dst, WarpAffineParam param, void* command_queue) override;
  Status CvtColor(Mat& src, Mat& dst, ColorConversionType type, void* command_queue) override;
  Status ResizeAndPaste(Mat& src, Mat& dst, ResizeParam param, PasteParam paste_param,
                        void* command_queue) override;
  Status ConcatMatWithBatch(std::vector<Mat>& src_vec, Mat& dst, void* command_queue) override;
  Status CopyMakeBorder(Mat& src, Mat& dst, CopyMakeBorderParam param,
                        void* command_queue) override;
};

class ArmMatConverterAccCreater : public MatConverterAccCreater {
 public:
  std::shared_ptr<MatConverterAcc> NewMatConverterAcc() override {
    return std::make_shared<ArmMatConverterAcc>();
  }
};

// Copies `rows` rows of `row_bytes` bytes, advancing each side by its stride.
void CopyPlaneRows(const uint8_t* src, uint8_t* dst, int64_t row_bytes, int64_t rows,
                   int64_t src_stride, int64_t dst_stride);

// Writes one destination image in a single forward pass: `top` rows of fill bytes,
// then per source row `left` fill bytes, the row and `right` fill bytes, then
// `bottom` rows of fill bytes. Row length, left and right are in bytes.
void CopyWithConstantBorder(const uint8_t* src, uint8_t* dst, int64_t row_bytes, int64_t rows,
                            int64_t src_stride, int64_t dst_row_bytes, int64_t top,
                            int64_t bottom, int64_t left, int64_t right, uint8_t fill);

}  // namespace vekliveness
