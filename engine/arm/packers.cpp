/*
 * Converts tensors between planar NCHW, NHWC and channel-blocked layouts of 4 or 8 channels, for
 * float and int8, and packs convolution weights into the tiled orders the kernels read. Blocked
 * layouts round the channel count up. Conversions into them zero the padded lanes, and conversions
 * out of them drop those lanes. Batched forms step by c x hw on the planar side and round_up(c, 4)
 * x hw on the blocked side.
 */
#include "engine/arm/packers.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/arm/four_lane_float.h"
#include "engine/core/integer_utils.h"
#include "engine/core/saturate.h"
#include "vistrel_neon.h"

namespace vekliveness {
namespace {

// Value-by-value planar to blocked with `lanes` channels per group.
void PlanarToBlocked(float* dst, const float* src, uint64_t hw, uint64_t c, uint64_t lanes) {
  // Clearing the rounded-up size leaves the padding channels of the last group at zero.
  std::memset(dst, 0, RoundUp(c, lanes) * hw * sizeof(float));
  for (uint64_t ch = 0; ch < c; ++ch) {
    // Channel ch, pixel p goes to group ch / lanes at slot p * lanes + ch % lanes; lanes 4, hw 10,
    // ch 6, p 3 gives 40 + 12 + 2 = 54.
    for (uint64_t p = 0; p < hw; ++p) dst[(ch / lanes) * hw * lanes + p * lanes + ch % lanes] = src[ch * hw + p];
  }
}

void BlockedToPlanar(float* dst, const float* src, uint64_t hw, uint64_t c, uint64_t lanes) {
  for (uint64_t ch = 0; ch < c; ++ch) {
    for (uint64_t p = 0; p < hw; ++p) dst[ch * hw + p] = src[(ch / lanes) * hw * lanes + p * lanes + ch % lanes];
  }
}

}  // namespace

void ToChannelBlocks(float* dst, const float* src, uint64_t hw, uint64_t c) {
  const uint64_t full = c / 4;
  // Each full group of four planes becomes [hw][4]; vst4q interleaves four pixels of four planes
  // at once, so lane j of pixel p lands at out[p * 4 + j].
  for (uint64_t g = 0; g < full; ++g) {
    const float* p0 = src + 4 * g * hw;
    const float* p1 = p0 + hw;
    const float* p2 = p1 + hw;
    const float* p3 = p2 + hw;
    float* out = dst + g * 4 * hw;
    uint64_t p = 0;
    for (; p + 4 <= hw; p += 4) {
      float32x4x4_t block;
      block.val[0] = vld1q_f32(p0 + p);
      block.val[1] = vld1q_f32(p1 + p);
      block.val[2] = vld1q_f32(p2 + p);
      block.val[3] = vld1q_f32(p3 + p);
      vst4q_f32(out + p * 4, block);
    }
    for (; p < hw; ++p) {
      out[p * 4 + 0] = p0[p];
      out[p * 4 + 1] = p1[p];
      out[p * 4 + 2] = p2[p];
      out[p * 4 + 3] = p3[p];
    }
  }
  const uint64_t rest = c % 4;
  if (rest == 0) return;
  const float* planes = src + 4 * full * hw;
  float* out = dst + full * 4 * hw;
  const float32x4_t zero = vdupq_n_f32(0.0f);
  uint64_t p = 0;
  for (; p + 4 <= hw; p += 4) {
    float32x4x4_t block;
    // Lanes at or past rest are zero; c = 6 fills lanes 0 and 1 from planes 4 and 5.
    for (uint64_t j = 0; j < 4; ++j) block.val[j] = j < rest ? vld1q_f32(planes + j * hw + p) : zero;
    vst4q_f32(out + p * 4, block);
  }
  for (; p < hw; ++p) {
    for (uint64_t j = 0; j < 4; ++j) out[p * 4 + j] = j < rest ? planes[j * hw + p] : 0.0f;
  }
}

void FromChannelBlocks(float* dst, const float* src, uint64_t hw, uint64_t c) {
  const uint64_t full = c / 4;
  for (uint64_t g = 0; g < full; ++g) {
    float* p0 = dst + 4 * g * hw;
    float* p1 = p0 + hw;
    float* p2 = p1 + hw;
    float* p3 = p2 + hw;
    const float* in = src + g * 4 * hw;
    uint64_t p = 0;
    for (; p + 4 <= hw; p += 4) {
      // vld4q splits four interleaved pixels back into one vector per channel.
      const float32x4x4_t block = vld4q_f32(in + p * 4);
      vst1q_f32(p0 + p, block.val[0]);
      vst1q_f32(p1 + p, block.val[1]);
      vst1q_f32(p2 + p, block.val[2]);
      vst1q_f32(p3 + p, block.val[3]);
    }
    for (; p < hw; ++p) {
      p0[p] = in[p * 4 + 0];
      p1[p] = in[p * 4 + 1];
      p2[p] = in[p * 4 + 2];
      p3[p] = in[p * 4 + 3];
    }
  }
  const uint64_t rest = c % 4;
  const float* in = src + full * 4 * hw;
  float* planes = dst + 4 * full * hw;
  // Only the first rest lanes of the last block are written out; its padding lanes are dropped.
  for (uint64_t j = 0; j < rest; ++j) {
    for (uint64_t p = 0; p < hw; ++p) planes[j * hw + p] = in[p * 4 + j];
  }
}

void ToChannelBlocksBatched(float* dst, const float* src, uint64_t n, uint64_t c, uint64_t hw) {
  for (uint64_t i = 0; i < n; ++i) ToChannelBlocks(dst + i * RoundUp(c, 4) * hw, src + i * c * hw, hw, c);
}

void FromChannelBlocksBatched(float* dst, const float* src, uint64_t n, uint64_t c, uint64_t hw) {
  for (uint64_t i = 0; i < n; ++i) FromChannelBlocks(dst + i * c * hw, src + i * RoundUp(c, 4) * hw, hw, c);
}

void NCHWToNC4HW4Plain(float* dst, const float* src, uint64_t hw, uint64_t c) {
  PlanarToBlocked(dst, src, hw, c, 4);
}

void NCHWToNC4HW4PlainBatched(float* dst, const float* src, uint64_t n, uint64_t c, uint64_t hw) {
  for (uint64_t i = 0; i < n; ++i) NCHWToNC4HW4Plain(dst + i * RoundUp(c, 4) * hw, src + i * c * hw, hw, c);
}

void NC4HW4ToNCHWPlain(float* dst, const float* src, uint64_t hw, uint64_t c) {
  BlockedToPlanar(dst, src, hw, c, 4);
}

void NC4HW4ToNCHWPlainBatched(float* dst, const float* src, uint64_t n, uint64_t c, uint64_t hw) {
  for (uint64_t i = 0; i < n; ++i) NC4HW4ToNCHWPlain(dst + i * c * hw, src + i * RoundUp(c, 4) * hw, hw, c);
}

void NCHWToNC8HW8(float* dst, const float* src, uint64_t hw, uint64_t c) {
  PlanarToBlocked(dst, src, hw, c, 8);
}

void NC8HW8ToNCHW(float* dst, const float* src, uint64_t hw, uint64_t c) {
  BlockedToPlanar(dst, src, hw, c, 8);
}

void NHWCToNC4HW4(float* dst, const float* src, uint64_t hw, uint64_t c) {
  // With a single pixel and no padded channel, NHWC and NC4HW4 hold the same floats in the same
  // order.
  if (NC4HW4EqualsNCHW(c, hw)) {
    std::memcpy(dst, src, hw * c * sizeof(float));
    return;
  }
  const uint64_t full = c / 4;
  const uint64_t rest = c % 4;
  for (uint64_t g = 0; g < full; ++g) {
    for (uint64_t p = 0; p < hw; ++p) {
      FourLaneFloat::toFloats(dst + (g * hw + p) * 4, FourLaneFloat::fromFloats(src + p * c + 4 * g));
    }
  }
  if (rest == 0) return;
  for (uint64_t p = 0; p < hw; ++p) {
    FourLaneFloat lanes(0.0f);
    // Lanes past rest keep the 0.0f the vector was filled with.
    for (uint64_t j = 0; j < rest; ++j) lanes[static_cast<int>(j)] = src[p * c + 4 * full + j];
    FourLaneFloat::toFloats(dst + (full * hw + p) * 4, lanes);
  }
}

void NC4HW4ToNHWC(float* dst, const float* src, uint64_t hw, uint64_t c) {
  if (NC4HW4EqualsNCHW(c, hw)) {
    std::memcpy(dst, src, hw * c * sizeof(float));
    return;
  }
  const uint64_t full = c / 4;
  const uint64_t rest = c % 4;
  for (uint64_t g = 0; g < full; ++g) {
    for (uint64_t p = 0; p < hw; ++p) {
      FourLaneFloat::toFloats(dst + p * c + 4 * g, FourLaneFloat::fromFloats(src + (g * hw + p) * 4));
    }
  }
  for (uint64_t p = 0; p < hw && rest > 0; ++p) {
    for (uint64_t j = 0; j < rest; ++j) dst[p * c + 4 * full + j] = src[(full * hw + p) * 4 + j];
  }
}

void NC4HW4ToStridedNCHW(float* dst, const float* src, uint64_t height, uint64_t width,
                         uint64_t channel_stride, uint64_t row_stride, uint64_t c) {
  const uint64_t hw = height * width;
  // Destination value (ch, y, x) sits at ch * channel_stride + y * row_stride + x, so rows and
  // planes may lie farther apart than width and height.
  for (uint64_t ch = 0; ch < c; ++ch)
    for (uint64_t y = 0; y < height; ++y)
      for (uint64_t x = 0; x < width; ++x)
        dst[ch * channel_stride + y * row_stride + x] = src[(ch / 4) * hw * 4 + (y * width + x) * 4 + ch % 4];
}

// Blocked and planar coincide only for a single pixel whose channels fill whole blocks, as with c
// = 8, hw = 1.
bool NC4HW4EqualsNCHW(uint64_t c, uint64_t hw) { return hw == 1 && c % 4 == 0; }
bool NC8HW8EqualsNCHW(uint64_t c, uint64_t hw) { return hw == 1 && c % 8 == 0; }

void NCHWToNHWC4Int8(int8_t* dst, const int8_t* src, uint64_t hw, uint64_t c) {
  const uint64_t c4 = RoundUp(c, 4);
  // Every pixel gets round_up(c, 4) bytes, the last c4 - c of them zeroed.
  std::memset(dst, 0, hw * c4);
  for (uint64_t ch = 0; ch < c; ++ch)
    for (uint64_t p = 0; p < hw; ++p) dst[p * c4 + ch] = src[ch * hw + p];
}

void NHWC4ToNCHWInt8(int8_t* dst, const int8_t* src, uint64_t hw, uint64_t c) {
  const uint64_t c4 = RoundUp(c, 4);
  for (uint64_t ch = 0; ch < c; ++ch)
    for (uint64_t p = 0; p < hw; ++p) dst[ch * hw + p] = src[p * c4 + ch];
}

void NHWC4ToNCHWInt8CH(int8_t* dst, const int8_t* src, uint64_t c, uint64_t hw) {
  NHWC4ToNCHWInt8(dst, src, hw, c);
}

void NHWCToNHWC4Int8(int8_t* dst, const int8_t* src, uint64_t rows, uint64_t c) {
  const uint64_t c4 = RoundUp(c, 4);
  // One row with c a multiple of 4 needs no padding, so a straight copy suffices.
  if (rows == 1 && c % 4 == 0) {
    std::memcpy(dst, src, c);
    return;
  }
  std::memset(dst, 0, rows * c4);
  for (uint64_t r = 0; r < rows; ++r) std::memcpy(dst + r * c4, src + r * c, c);
}

void NHWC4ToNHWCInt8(int8_t* dst, const int8_t* src, uint64_t rows, uint64_t c) {
  const uint64_t c4 = RoundUp(c, 4);
  for (uint64_t r = 0; r < rows; ++r) std::memcpy(dst + r * c, src + r * c4, c);
}

void QuantizeToNHWC4Int8(int8_t* dst, const float* src, uint64_t hw, uint64_t c, const float* scale) {
  const uint64_t c4 = RoundUp(c, 4);
  std::memset(dst, 0, hw * c4);
  // Each channel has its own scale, applied before SaturateFloatToInt8.
  for (uint64_t ch = 0; ch < c; ++ch)
    for (uint64_t p = 0; p < hw; ++p) dst[p * c4 + ch] = SaturateFloatToInt8(src[ch * hw + p] * scale[ch]);
}

void QuantizeToNHWC4Int8Entry(const float* src, int8_t* dst, uint64_t c, uint64_t hw,
                              const float* scale) {
  QuantizeToNHWC4Int8(dst, src, hw, c, scale);
}

void DequantizeNHWC4Int8(float* dst, const int8_t* src, uint64_t hw, uint64_t c, const float* scale,
                         const float* bias) {
  const uint64_t c4 = RoundUp(c, 4);
  // One fused multiply-add per value: the scale times the int8 value plus the channel's bias,
  // rounded once.
  for (uint64_t ch = 0; ch < c; ++ch)
    for (uint64_t p = 0; p < hw; ++p)
      dst[ch * hw + p] = std::fma(scale[ch], static_cast<float>(src[p * c4 + ch]), bias[ch]);
}

void PackInt8ConvWeight(const int8_t* src, int8_t* dst, uint64_t, uint64_t ic, uint64_t oc,
                        uint64_t kh, uint64_t kw) {
  // Input channels are padded to 4 only when there are more than 3; the reduction length kh x d x
  // kw is then padded to 16. With ic 3 and a 3x3 kernel, d is 3 and k is round_up(27, 16) = 32.
  const uint64_t d = ic > 3 ? RoundUp(ic, 4) : ic;
  const uint64_t k = RoundUp(kh * d * kw, 16);
  std::memset(dst, 0, RoundUp(oc, 4) * k);
  for (uint64_t o = 0; o < oc; ++o)
    for (uint64_t y = 0; y < kh; ++y)
      for (uint64_t x = 0; x < kw; ++x)
        for (uint64_t i = 0; i < ic; ++i) {
          const uint64_t f = (y * kw + x) * d + i;
          // Source [oc][ic][kh][kw] goes to [oc / 4][k / 16][4 outputs][16 values], with f ordered
          // y, x, then channel; y 1, x 2, i 0 with d 3 gives f 15, the last value of chunk 0.
          dst[(o / 4) * 4 * k + (f / 16) * 64 + (o % 4) * 16 + f % 16] = src[((o * ic + i) * kh + y) * kw + x];
        }
}

void PackConvWeightO4I4(const float* src, float* dst, uint64_t group, uint64_t ic, uint64_t oc,
                        uint64_t kh, uint64_t kw) {
  // A zero group count returns at once, before it is divided by.
  if (group == 0) return;
  const uint64_t ocg = oc / group, icg = ic / group;
  const uint64_t oc4 = CeilDiv(ocg, 4), ic4 = CeilDiv(icg, 4);
  const uint64_t k = kh * kw;
  for (uint64_t g = 0; g < group; ++g) {
    float* block = dst + g * oc4 * ic4 * k * 16;
    for (uint64_t o = 0; o < ocg; ++o)
      for (uint64_t i = 0; i < icg; ++i)
        for (uint64_t y = 0; y < kh; ++y)
          for (uint64_t x = 0; x < kw; ++x) {
            // Source is read in order [group][oc][ic][kh][kw]; the destination is [oc4][ic4][kh x
            // kw][4 inputs][4 outputs], and positions of padded channels are left as they were.
            block[(o / 4) * ic4 * k * 16 + (i / 4) * k * 16 + (y * kw + x) * 16 + (i % 4) * 4 + o % 4] = *src++;
          }
  }
}

void PackConvWeightC3(const float* src, float* dst, uint64_t ic, uint64_t oc, uint64_t kh,
                      uint64_t kw) {
  // At most 3 input channels are packed; each group of 4 outputs holds, per tap, 3 inputs x 4
  // outputs = 12 floats.
  for (uint64_t o = 0; o < oc; ++o)
    for (uint64_t i = 0; i < ic && i < 3; ++i)
      for (uint64_t y = 0; y < kh; ++y)
        for (uint64_t x = 0; x < kw; ++x)
          dst[(o / 4) * kh * kw * 12 + (y * kw + x) * 12 + i * 4 + o % 4] = src[((o * ic + i) * kh + y) * kw + x];
}

Status RepackWeightO8(float* weights, uint64_t ic, uint64_t oc) {
  const uint64_t ic4 = CeilDiv(ic, 4), oc4 = CeilDiv(oc, 4);
  // Pairs of 4-output blocks merge into 8-output blocks, so their count must be even; an odd count
  // returns VEKERR_PARAM_ERR and leaves the weights unchanged.
  if (oc4 % 2 != 0) return Status(VEKERR_PARAM_ERR, "output channel blocks must be even");
  std::vector<float> temporary(ic4 * oc4 * 16, 0.0f);
  // Maps [oc4][ic4][4 in][4 out] to [oc4 / 2][ic4][4 in][8 out] through a copy, since the result
  // replaces the input; o 5, i 2 moves from ic4 * 16 + 9 to 21.
  for (uint64_t o = 0; o < 4 * oc4; ++o)
    for (uint64_t i = 0; i < 4 * ic4; ++i)
      temporary[(i / 4) * 32 + (o / 8) * ic4 * 32 + (i % 4) * 8 + o % 8] =
          weights[(i / 4) * 16 + (o / 4) * ic4 * 16 + (i % 4) * 4 + o % 4];
  std::memcpy(weights, temporary.data(), temporary.size() * sizeof(float));
  return Status(VEK_OK, "OK");
}

void PackConvWeightSpatialMajor(const float* src, float* dst, uint64_t group, uint64_t a,
                                uint64_t b, uint64_t kh, uint64_t kw) {
  if (group == 0) return;
  const uint64_t ag = a / group, bg = b / group;
  const uint64_t a4 = CeilDiv(ag, 4), b4 = CeilDiv(bg, 4);
  for (uint64_t g = 0; g < group; ++g) {
    float* block = dst + g * b4 * a4 * kh * kw * 16;
    // Source order is [group][a][b][kh][kw]; the destination is [b4][kh x kw][a4][4 of a][4 of b],
    // so each tap holds all a blocks of one b block together.
    for (uint64_t k = 0; k < ag; ++k)
      for (uint64_t l = 0; l < bg; ++l)
        for (uint64_t y = 0; y < kh; ++y)
          for (uint64_t x = 0; x < kw; ++x)
            block[(l / 4) * kh * kw * a4 * 16 + (y * kw + x) * a4 * 16 + (k / 4) * 16 + (k % 4) * 4 + l % 4] = *src++;
  }
}

}  // namespace vekliveness
