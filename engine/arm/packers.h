// Movement of tensors between the planar layouts of models and images and the
// blocked layouts of the ARM kernels, and the packers that put convolution filters
// into the orders the kernels read. Counts are 64-bit; callers guarantee the sizes.
#pragma once

#include <cstdint>

#include "engine/core/status.h"

namespace vekliveness {

// NCHW -> NC4HW4 (vectorised 4 x 4 transposes); every lane is written, pad lanes 0.
void ToChannelBlocks(float* dst, const float* src, uint64_t hw, uint64_t c);
// NC4HW4 -> NCHW; pad lanes are never read.
void FromChannelBlocks(float* dst, const float* src, uint64_t hw, uint64_t c);
// Per image: blocked images round_up(c, 4) x hw apart, planar images c x hw apart.
void ToChannelBlocksBatched(float* dst, const float* src, uint64_t n, uint64_t c, uint64_t hw);
void FromChannelBlocksBatched(float* dst, const float* src, uint64_t n, uint64_t c, uint64_t hw);

// Value-by-value forms; the NC4HW4 and NC8HW8 targets are zero-filled first.
void NCHWToNC4HW4Plain(float* dst, const float* src, uint64_t hw, uint64_t c);
void NCHWToNC4HW4PlainBatched(float* dst, const float* src, uint64_t n, uint64_t c, uint64_t hw);
void NC4HW4ToNCHWPlain(float* dst, const float* src, uint64_t hw, uint64_t c);
void NC4HW4ToNCHWPlainBatched(float* dst, const float* src, uint64_t n, uint64_t c, uint64_t hw);
void NCHWToNC8HW8(float* dst, const float* src, uint64_t hw, uint64_t c);
void NC8HW8ToNCHW(float* dst, const float* src, uint64_t hw, uint64_t c);
// Pixel-major floats <-> NC4HW4 (a plain copy when hw is 1 and c a multiple of 4).
void NHWCToNC4HW4(float* dst, const float* src, uint64_t hw, uint64_t c);
void NC4HW4ToNHWC(float* dst, const float* src, uint64_t hw, uint64_t c);
// NC4HW4 -> planes with their own channel and row strides (in elements).
void NC4HW4ToStridedNCHW(float* dst, const float* src, uint64_t height, uint64_t width,
                         uint64_t channel_stride, uint64_t row_stride, uint64_t c);
// The two layouts coincide: hw is 1 and c a multiple of 4 (of 8).
bool NC4HW4EqualsNCHW(uint64_t c, uint64_t hw);
bool NC8HW8EqualsNCHW(uint64_t c, uint64_t hw);

// Int8 members; NHWC4 pixels hold round_up(c, 4) bytes, the extra ones 0.
void NCHWToNHWC4Int8(int8_t* dst, const int8_t* src, uint64_t hw, uint64_t c);
void NHWC4ToNCHWInt8(int8_t* dst, const int8_t* src, uint64_t hw, uint64_t c);
void NHWC4ToNCHWInt8CH(int8_t* dst, const int8_t* src, uint64_t c, uint64_t hw);
void NHWCToNHWC4Int8(int8_t* dst, const int8_t* src, uint64_t rows, uint64_t c);
void NHWC4ToNHWCInt8(int8_t* dst, const int8_t* src, uint64_t rows, uint64_t c);
// dst (c, p) = SaturateFloatToInt8(src (c, p) x scale[c]).
void QuantizeToNHWC4Int8(int8_t* dst, const float* src, uint64_t hw, uint64_t c, const float* scale);
void QuantizeToNHWC4Int8Entry(const float* src, int8_t* dst, uint64_t c, uint64_t hw,
                              const float* scale);
// dst (c, p) = scale[c] x src (c, p) + bias[c], fused.
void DequantizeNHWC4Int8(float* dst, const int8_t* src, uint64_t hw, uint64_t c, const float* scale,
                         const float* bias);
// int8 OIHW filter into blocks of 4 output channels of 16-byte reduction chunks.
void PackInt8ConvWeight(const int8_t* src, int8_t* dst, uint64_t unused, uint64_t ic, uint64_t oc,
                        uint64_t kh, uint64_t kw);

// Grouped OIHW filter into [G][oc_g/4][ic_g/4][kh][kw][4 input lanes][4 output lanes]
// ((i % 4) * 4 + o % 4); padding positions are not written (zero-fill dst first).
void PackConvWeightO4I4(const float* src, float* dst, uint64_t group, uint64_t ic, uint64_t oc,
                        uint64_t kh, uint64_t kw);
// Three-input-channel filter into [oc/4][kh][kw][3][4 output lanes].
void PackConvWeightC3(const float* src, float* dst, uint64_t ic, uint64_t oc, uint64_t kh,
                      uint64_t kw);
// In place, 4-output-lane blocks of one group and kernel position into 8-lane blocks
// [oc/8][ic/4][4][8]. Needs an even number of output blocks: otherwise 0x1000 and
// the weights are left as they are.
Status RepackWeightO8(float* weights, uint64_t ic, uint64_t oc);
// The spatial-major block order: [G][b_g/4][kh][kw][a_g/4][4][4].
void PackConvWeightSpatialMajor(const float* src, float* dst, uint64_t group, uint64_t a,
                                uint64_t b, uint64_t kh, uint64_t kw);

}  // namespace vekliveness
