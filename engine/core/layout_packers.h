// Plain-loop conversions between the engine's memory layouts (NCHW, NHWC, NC4HW4,
// NHWC4) and 4 x 4 blocked convolution weights, and the int8 and int64 to float
// conversions. Arguments are not validated; every function returns OK.
#pragma once

#include <cstdint>

#include "engine/core/status.h"

namespace vekliveness {

// NCHW -> NC4HW4 of N x C x H x W 32-bit values; every destination element
// (N x round_up(C, 4) x H x W) is written, padding channels as 0. With second_order
// set the source is read in N, H, C, W order.
Status ToChannelBlocksInt32(const int32_t* src, void* dst, int N, int C, int H, int W,
                            bool second_order);
Status ToChannelBlocksInt16(const int16_t* src, void* dst, int N, int C, int H, int W,
                            bool second_order);
// NC4HW4 -> NCHW; only channels below C are read.
Status FromChannelBlocksInt32(const int32_t* src, int32_t* dst, int N, int C, int H, int W);
Status FromChannelBlocksInt16(const int16_t* src, int16_t* dst, int N, int C, int H, int W);

// NCHW <-> NHWC of 32-bit values; a null destination transposes in place (through a
// temporary buffer) and leaves the result in the source.
Status ConvertNchwToNhwc32(int32_t* src, int32_t* dst, int N, int C, int H, int W);
Status ConvertNhwcToNchw32(int32_t* src, int32_t* dst, int N, int C, int H, int W);

// NCHW <-> NHWC4 bytes (pixels of round_up(C, 4) values; the extra ones 0).
Status ToNhwc4Int8(const int8_t* src, int8_t* dst, int N, int C, int HW);
Status FromNhwc4Int8(const int8_t* src, int8_t* dst, int N, int C, int HW);

// OIHW (or, with iohw, IOHW) weights of G groups into O4I4 blocks: per group,
// output-channel block, input-channel block, kernel row and column, 16 values at
// (o % 4) * 4 + i % 4. Padding positions are not written: pass a zero-filled
// destination of G x OC4 x IC4 x KH x KW x 16 elements.
Status PackWeightsO4I4Int32(const int32_t* src, int32_t* dst, int G, int input_channels,
                            int output_channels, int KH, int KW, bool iohw);
Status PackWeightsO4I4Int16(const int16_t* src, int16_t* dst, int G, int input_channels,
                            int output_channels, int KH, int KW, bool iohw);
Status PackWeightsO4I4Int8(const int8_t* src, int8_t* dst, int G, int input_channels,
                           int output_channels, int KH, int KW, bool iohw);

// Signed int8 x scale (scale[0] for a scale count of 1, else scale[c]), single
// precision.
Status DequantizeNC4HW4Int8(const int8_t* src, float* dst, const float* scale, int scale_count,
                            int N, int C, int H, int W);
Status DequantizeNhwc4Int8(const int8_t* src, float* dst, const float* scale, int scale_count,
                           int N, int C, int H, int W);
Status DequantizeNchwInt8(const int8_t* src, float* dst, const float* scale, int scale_count,
                          int N, int C, int H, int W);

Status ConvertInt64NchwToFloat(const int64_t* src, float* dst, int N, int C, int H, int W);
Status ConvertInt64NhwcToFloatNchw(const int64_t* src, float* dst, int N, int C, int H, int W);

}  // namespace vekliveness
