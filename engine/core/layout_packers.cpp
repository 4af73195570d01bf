/*
 * Converts tensors between NCHW, NHWC, NC4HW4 and NHWC4 with plain index loops, packs convolution
 * weights into 4 x 4 channel blocks, and turns int8 and int64 data into floats. Templates in the
 * unnamed namespace walk each layout once, and the exported functions pick the element type and
 * return OK. Nothing checks pointers or sizes, so callers must pass buffers sized for the padded
 * counts, such as round_up(C, 4) channels per batch.
 */
#include "engine/core/layout_packers.h"

#include <cstring>
#include <vector>

#include "engine/core/integer_utils.h"

namespace vekliveness {
namespace {

Status Ok() { return Status(VEK_OK, "OK"); }

// Writes every destination value and fills padding lanes with zero. For C = 6 and H = W = 2,
// channel 5 is block 1, lane 1, so pixel (1, 0) lands at 16 + 1 + 8 = 25 within its batch. With
// second_order the source is read in N, H, C, W order.
template <typename T>
void ToChannelBlocks(const T* src, T* dst, int N, int C, int H, int W, bool second_order) {
  const int64_t hw = static_cast<int64_t>(H) * W;
  const int64_t c4 = RoundUp4(C);
  for (int64_t n = 0; n < N; ++n) {
    T* d = dst + n * c4 * hw;
    const T* s = src + n * C * hw;
    for (int64_t c = 0; c < c4; ++c) {
      T* base = d + (c / 4) * hw * 4 + c % 4;
      for (int64_t h = 0; h < H; ++h) {
        for (int64_t w = 0; w < W; ++w) {
          const int64_t source = second_order ? (h * C + c) * W + w : c * hw + h * W + w;
          base[(h * W + w) * 4] = c < C ? s[source] : T(0);
        }
      }
    }
  }
}

// Reads only the first C lanes of each block, and the destination is exactly N x C x H x W.
template <typename T>
void FromChannelBlocks(const T* src, T* dst, int N, int C, int H, int W) {
  const int64_t hw = static_cast<int64_t>(H) * W;
  const int64_t c4 = RoundUp4(C);
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t c = 0; c < C; ++c) {
      const T* base = src + n * c4 * hw + (c / 4) * hw * 4 + c % 4;
      T* d = dst + (n * C + c) * hw;
      for (int64_t p = 0; p < hw; ++p) d[p] = base[p * 4];
    }
  }
}

// One body for both directions: to_nhwc moves NCHW into NHWC, else the reverse.
Status TransposeChannels32(int32_t* src, int32_t* dst, int N, int C, int H, int W, bool to_nhwc) {
  const int64_t total = static_cast<int64_t>(N) * C * H * W;
  std::vector<int32_t> temporary;
  int32_t* out = dst;
  // A null destination means the transpose is done in place: results go to a temporary and are
  // then copied back into src, because writing into src while still reading it would overwrite
  // values not yet moved.
  if (out == nullptr) {
    temporary.assign(static_cast<size_t>(total > 0 ? total : 0), 0);
    out = temporary.data();
  }
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t c = 0; c < C; ++c) {
      for (int64_t h = 0; h < H; ++h) {
        for (int64_t w = 0; w < W; ++w) {
          // Both offsets name the same element. For C = 3 and H = W = 2, element (c 1, h 0, w 1)
          // is at NCHW offset 5 and NHWC offset 4.
          const int64_t nchw = ((n * C + c) * H + h) * W + w;
          const int64_t nhwc = ((n * H + h) * W + w) * C + c;
          if (to_nhwc) {
            out[nhwc] = src[nchw];
          } else {
            out[nchw] = src[nhwc];
          }
        }
      }
    }
  }
  if (dst == nullptr && total > 0) {
    std::memcpy(src, temporary.data(), static_cast<size_t>(total) * sizeof(int32_t));
  }
  return Ok();
}

// Reads the source strictly in order through next(), so the loops must nest the way the source is
// stored: group, then output and input channel (swapped for iohw), then kernel row and column.
template <typename T>
void PackO4I4(const T* src, T* dst, int G, int input_channels, int output_channels, int KH,
              int KW, bool iohw) {
  // Zero groups return here, before G divides the channel counts.
  if (G == 0) return;
  const int64_t ocg = output_channels / G;
  const int64_t icg = input_channels / G;
  // Example: 6 output and 3 input channels per group give 2 output blocks and 1 input block, and
  // weight o 5, i 2 goes to block 1 at lane 1 x 4 + 2 = 6 of its 16.
  const int64_t oc4 = CeilDiv(ocg, 4);
  const int64_t ic4 = CeilDiv(icg, 4);
  const int64_t source_count = static_cast<int64_t>(G) * ocg * icg * KH * KW;
  int64_t position = 0;
  auto next = [&]() { return position < source_count ? src[position++] : T(0); };
  auto index = [&](int64_t g, int64_t o, int64_t i, int64_t y, int64_t x) {
    return ((((g * oc4 + o / 4) * ic4 + i / 4) * KH + y) * KW + x) * 16 + (o % 4) * 4 + i % 4;
  };
  for (int64_t g = 0; g < G; ++g) {
    const int64_t outer = iohw ? icg : ocg;
    const int64_t inner = iohw ? ocg : icg;
    for (int64_t a = 0; a < outer; ++a) {
      for (int64_t b = 0; b < inner; ++b) {
        const int64_t o = iohw ? b : a;
        const int64_t i = iohw ? a : b;
        for (int64_t y = 0; y < KH; ++y) {
          for (int64_t x = 0; x < KW; ++x) dst[index(g, o, i, y, x)] = next();
        }
      }
    }
  }
}

// Any count other than 1 indexes per channel, so scale must then hold at least C values.
float ScaleOf(const float* scale, int scale_count, int64_t c) {
  return scale_count == 1 ? scale[0] : scale[c];
}

}  // namespace

// The untyped destination is taken as 32-bit values and must be sized for N x round_up(C, 4) x H x
// W of them.
Status ToChannelBlocksInt32(const int32_t* src, void* dst, int N, int C, int H, int W,
                            bool second_order) {
  ToChannelBlocks(src, static_cast<int32_t*>(dst), N, C, H, W, second_order);
  return Ok();
}

Status ToChannelBlocksInt16(const int16_t* src, void* dst, int N, int C, int H, int W,
                            bool second_order) {
  ToChannelBlocks(src, static_cast<int16_t*>(dst), N, C, H, W, second_order);
  return Ok();
}

Status FromChannelBlocksInt32(const int32_t* src, int32_t* dst, int N, int C, int H, int W) {
  FromChannelBlocks(src, dst, N, C, H, W);
  return Ok();
}

Status FromChannelBlocksInt16(const int16_t* src, int16_t* dst, int N, int C, int H, int W) {
  FromChannelBlocks(src, dst, N, C, H, W);
  return Ok();
}

// The source is not const because a null destination leaves the result in it.
Status ConvertNchwToNhwc32(int32_t* src, int32_t* dst, int N, int C, int H, int W) {
  return TransposeChannels32(src, dst, N, C, H, W, true);
}

Status ConvertNhwcToNchw32(int32_t* src, int32_t* dst, int N, int C, int H, int W) {
  return TransposeChannels32(src, dst, N, C, H, W, false);
}

// HW is the pixel count per image. With C = 3 each pixel takes 4 bytes, and the fourth is zero.
Status ToNhwc4Int8(const int8_t* src, int8_t* dst, int N, int C, int HW) {
  const int64_t c4 = RoundUp4(C);
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t p = 0; p < HW; ++p) {
      for (int64_t c = 0; c < c4; ++c) {
        dst[n * c4 * HW + p * c4 + c] = c < C ? src[(n * C + c) * HW + p] : int8_t(0);
      }
    }
  }
  return Ok();
}

Status FromNhwc4Int8(const int8_t* src, int8_t* dst, int N, int C, int HW) {
  const int64_t c4 = RoundUp4(C);
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t c = 0; c < C; ++c) {
      for (int64_t p = 0; p < HW; ++p) dst[(n * C + c) * HW + p] = src[n * c4 * HW + p * c4 + c];
    }
  }
  return Ok();
}

Status PackWeightsO4I4Int32(const int32_t* src, int32_t* dst, int G, int input_channels,
                            int output_channels, int KH, int KW, bool iohw) {
  PackO4I4(src, dst, G, input_channels, output_channels, KH, KW, iohw);
  return Ok();
}

Status PackWeightsO4I4Int16(const int16_t* src, int16_t* dst, int G, int input_channels,
                            int output_channels, int KH, int KW, bool iohw) {
  PackO4I4(src, dst, G, input_channels, output_channels, KH, KW, iohw);
  return Ok();
}

Status PackWeightsO4I4Int8(const int8_t* src, int8_t* dst, int G, int input_channels,
                           int output_channels, int KH, int KW, bool iohw) {
  PackO4I4(src, dst, G, input_channels, output_channels, KH, KW, iohw);
  return Ok();
}

// Source and destination share the NC4HW4 index, so padding lanes of the destination are left
// unwritten.
Status DequantizeNC4HW4Int8(const int8_t* src, float* dst, const float* scale, int scale_count,
                            int N, int C, int H, int W) {
  const int64_t hw = static_cast<int64_t>(H) * W;
  const int64_t c4 = RoundUp4(C);
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t c = 0; c < C; ++c) {
      const float s = ScaleOf(scale, scale_count, c);
      for (int64_t p = 0; p < hw; ++p) {
        const int64_t i = n * c4 * hw + (c / 4) * hw * 4 + p * 4 + c % 4;
        dst[i] = static_cast<float>(src[i]) * s;
      }
    }
  }
  return Ok();
}

// Reads NHWC4 pixels but writes the floats at NC4HW4 positions, so the destination needs room for
// N x round_up(C, 4) x H x W floats.
Status DequantizeNhwc4Int8(const int8_t* src, float* dst, const float* scale, int scale_count,
                           int N, int C, int H, int W) {
  const int64_t hw = static_cast<int64_t>(H) * W;
  const int64_t c4 = RoundUp4(C);
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t p = 0; p < hw; ++p) {
      for (int64_t c = 0; c < C; ++c) {
        const float value = static_cast<float>(src[n * c4 * hw + p * c4 + c]);
        dst[n * c4 * hw + (c / 4) * hw * 4 + p * 4 + c % 4] = value * ScaleOf(scale, scale_count, c);
      }
    }
  }
  return Ok();
}

Status DequantizeNchwInt8(const int8_t* src, float* dst, const float* scale, int scale_count,
                          int N, int C, int H, int W) {
  const int64_t hw = static_cast<int64_t>(H) * W;
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t c = 0; c < C; ++c) {
      const float s = ScaleOf(scale, scale_count, c);
      for (int64_t p = 0; p < hw; ++p) {
        const int64_t i = (n * C + c) * hw + p;
        dst[i] = static_cast<float>(src[i]) * s;
      }
    }
  }
  return Ok();
}

// A flat element-by-element cast; magnitudes above 2^24 may round in float.
Status ConvertInt64NchwToFloat(const int64_t* src, float* dst, int N, int C, int H, int W) {
  const int64_t total = static_cast<int64_t>(N) * C * H * W;
  for (int64_t i = 0; i < total; ++i) dst[i] = static_cast<float>(src[i]);
  return Ok();
}

Status ConvertInt64NhwcToFloatNchw(const int64_t* src, float* dst, int N, int C, int H, int W) {
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t c = 0; c < C; ++c) {
      for (int64_t h = 0; h < H; ++h) {
        for (int64_t w = 0; w < W; ++w) {
          dst[((n * C + c) * H + h) * W + w] = static_cast<float>(src[((n * H + h) * W + w) * C + c]);
        }
      }
    }
  }
  return Ok();
}

}  // namespace vekliveness
