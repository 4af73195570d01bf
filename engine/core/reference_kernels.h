// Plain scalar kernels: the semi-planar YUV 4:2:0 to B,G,R conversion that the ARM
// converters use for leftover pixels, and reference implementations of the
// engine's operations as straightforward loops over NCHW data ("dims" are
// {N, C, H, W}; windows start at output position x stride - pad). Arguments are
// not validated.
#pragma once

#include <cstdint>

#include "engine/core/common.h"
#include "engine/core/saturate.h"

namespace vekliveness {

// Two rows of a semi-planar image sharing one chroma row: NV12 (u_first) or NV21.
// Output bytes B, G, R (and 255 with out_channels 4). An odd width converts its last
// column with the chroma pair of the column before (neutral chroma for width 1),
// never reading past the chroma row.
void SemiPlanarRowPairToBGR(const uint8_t* y_row0, const uint8_t* y_row1,
                            const uint8_t* chroma_row, uint8_t* out_row0, uint8_t* out_row1,
                            int width, bool u_first, int out_channels);
// A whole image, two rows at a time; the chroma plane of height / 2 rows starts at
// src + height x width and nothing past it is read. An odd last row is converted on
// its own with the last chroma row; a single row with neutral chroma.
void SemiPlanarToBGR(const uint8_t* src, uint8_t* dst, int out_channels, int height, int width,
                     bool u_first);

// Pool type 0: maximum (from the lowest finite float); others: the average over the
// window clipped to the input (0 / 0 for an empty window).
void PoolingReferenceFloat(const float* src, float* dst, const DimsVector& input_dims,
                           const DimsVector& output_dims, int stride_h, int stride_w,
                           int kernel_h, int kernel_w, int pad_h, int pad_w, int pool_type);
// int8: the maximum starts from -127; the average is the integer sum divided by the
// clipped count, truncated (0 for an empty window).
void PoolingReferenceInt8(const int8_t* src, int8_t* dst, const DimsVector& input_dims,
                          const DimsVector& output_dims, int stride_h, int stride_w,
                          int kernel_h, int kernel_w, int pad_h, int pad_w, int pool_type);

// out[n][j] = sum_k weights[j K + k] src[n K + k] (fused, in order of k) + bias[j].
void InnerProductReferenceFloat(const float* src, float* dst, const float* weights,
                                const float* bias, const DimsVector& input_dims,
                                const DimsVector& output_dims);
// SaturateFloatToInt8((integer sum + bias[j]) x scale).
void InnerProductReferenceInt8(const int8_t* src, int8_t* dst, const int8_t* weights,
                               const float* scales, int scale_count, const int32_t* bias,
                               const DimsVector& input_dims, const DimsVector& output_dims);
// Asymmetric form: the sum over (w - zw)(x - zx), zw per output channel (or per
// tensor), zx per input channel (or per tensor); the output zero point is added
// before saturation.
void InnerProductReferenceInt8ZeroPoint(const int8_t* src, int8_t* dst, const int8_t* weights,
                                        const float* scales, int scale_count, const int32_t* bias,
                                        const DimsVector& input_dims, const DimsVector& output_dims,
                                        const int8_t* weight_zero_points, int weight_zp_count,
                                        const int8_t* input_zero_points, int input_zp_count,
                                        const int8_t* output_zero_points, int output_zp_count);

// 1: not above 0 becomes 0 (NaN too); 2: clamp to 0 .. 6; 256: x / (1 + exp(-x));
// anything else unchanged.
float ApplyReferenceActivation(float value, int activation);

// Grouped 2-D convolution with OIHW weights per group; one dilation for both axes;
// positions outside the input are skipped; bias, then the activation.
void ConvReferenceFloat(const float* src, float* dst, const float* weights, const float* bias,
                        const DimsVector& input_dims, const DimsVector& output_dims, int stride_h,
                        int stride_w, int kernel_h, int kernel_w, int pad_h, int pad_w, int group,
                        int dilation, int activation);

// Window and quantisation settings of the int8 reference convolutions.
struct ConvInt8ReferenceArgs {
  int stride_h = 1, stride_w = 1, kernel_h = 1, kernel_w = 1, pad_h = 0, pad_w = 0;
  int group = 1, dilation = 1, activation = 0;
  const float* scales = nullptr;  // per output channel, or one
  int scale_count = 1;
  // Optional addend tensor (output shape) added before (mode 1) or after (mode 2)
  // the activation, times its scales.
  const int8_t* addend = nullptr;
  const float* addend_scales = nullptr;
  int addend_scale_count = 1;
  int addend_mode = 0;
  // ReLU6 limits as int8 (activation 2), per output channel or one.
  const int8_t* relu6_limits = nullptr;
  int relu6_limit_count = 1;
  // Zero points (asymmetric forms), per channel or one.
  const int8_t* input_zero_points = nullptr;
  int input_zp_count = 1;
  const int8_t* weight_zero_points = nullptr;
  int weight_zp_count = 1;
  const int8_t* addend_zero_points = nullptr;
  int addend_zp_count = 1;
  const int8_t* output_zero_points = nullptr;
  int output_zp_count = 1;
  // Per-output-channel term of the zero-padded form.
  const int32_t* channel_terms = nullptr;
};

void ConvReferenceInt8(const int8_t* src, int8_t* dst, const int8_t* weights, const int32_t* bias,
                       const DimsVector& input_dims, const DimsVector& output_dims,
                       const ConvInt8ReferenceArgs& args);
void ConvReferenceInt8ZeroPoint(const int8_t* src, int8_t* dst, const int8_t* weights,
                                const int32_t* bias, const DimsVector& input_dims,
                                const DimsVector& output_dims, const ConvInt8ReferenceArgs& args);
void ConvReferenceInt8ZeroPad(const int8_t* src, int8_t* dst, const int8_t* weights,
                              const int32_t* bias, const DimsVector& input_dims,
                              const DimsVector& output_dims, const ConvInt8ReferenceArgs& args);

// dst[i] = src[index], index built from i over the output dims, last axis first,
// through the input strides of the permuted axes.
void PermuteReference32(int count, const DimsVector& output_dims, const int32_t* src,
                        const DimsVector& order, const DimsVector& input_strides, int rank,
                        int32_t* dst);
void PermuteReference8(int count, const DimsVector& output_dims, const int8_t* src,
                       const DimsVector& order, const DimsVector& input_strides, int rank,
                       int8_t* dst);

// gray = trunc(0.299 R + (0.587 G + 0.114 B)), in double with the B product in single
// precision; B,G,R pixels read R from byte 2, R,G,B pixels from byte 0.
void BgrToGrayReference(const uint8_t* src, uint8_t* dst, int height, int width,
                        int bytes_per_pixel);
void RgbToGrayReference(const uint8_t* src, uint8_t* dst, int height, int width,
                        int bytes_per_pixel);

void DequantizeReference(const int8_t* src, const float* scales, int scale_count, float* dst,
                         const DimsVector& dims);
void QuantizeReference(const float* src, const float* scales, int scale_count, int8_t* dst,
                       const DimsVector& dims);
void DequantizeReferenceZeroPoint(const int8_t* src, const float* scales,
                                  const int8_t* zero_points, int count, float* dst,
                                  const DimsVector& dims);
void QuantizeReferenceZeroPoint(const float* src, const float* scales, const int8_t* zero_points,
                                int count, int8_t* dst, const DimsVector& dims);

// One of the sixteen steps -1, -0.875, ..., 0.875 times the amplitude, from rand().
void FillRandomSteps(float* dst, int count, float amplitude);
// Uniform in [low, high) from one MT19937 seeded with 42, kept between calls.
void FillRandomUniform(float* dst, int count, float low, float high);

}  // namespace vekliveness
