/*
 * Converts between images and inference blobs on ARM, using NEON for the per-pixel work.
 * ConvertFromMatRef and ConvertToMatRef first run PrepareConversion, which checks the blob, folds
 * int8 quantization scales into fused_scale_ and fused_bias_, and copies int32 planar blobs
 * directly. They then look up a routine in a registry keyed by image type, blob data type and
 * direction, check its arguments, and call it. Byte-image routines read or write four interleaved
 * lanes per pixel, while planar float blobs go through a temporary buffer repacked with
 * ToChannelBlocks and FromChannelBlocks. The routine found is kept in convert_func_.
 */
#include "engine/arm/arm_blob_converter.h"
#include "engine/core/integer_utils.h"
#include "engine/arm/post_operation_kernels.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "engine/arm/packers.h"
#include "engine/arm/yuv420sp_to_bgr.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"
#include "engine/core/mat_utils.h"
#include "engine/core/saturate.h"
#include "engine/core/string_utils.h"
#include "engine/model/layer_param.h"
#include "vistrel_neon.h"

namespace vekliveness {

namespace {

Status Ok() { return Status(VEK_OK, "OK"); }

// ---- leaf kernels -------------------------------------------------------------

// 8 pixels of one image channel as two float vectors.
inline void WidenBytes(uint8x8_t bytes, float32x4_t* low, float32x4_t* high) {
  // NEON converts to float only from 32-bit lanes, so bytes are widened to 16 and then to 32 bits;
  // pixels 0..3 go to low and pixels 4..7 go to high.
  const uint16x8_t wide = vmovl_u8(bytes);
  *low = vcvtq_f32_u32(vmovl_u16(vget_low_u16(wide)));
  *high = vcvtq_f32_u32(vmovl_u16(vget_high_u16(wide)));
}

// Same widening as WidenBytes, with sign extension, for int8 blob lanes.
inline void WidenInt8(int8x8_t values, float32x4_t* low, float32x4_t* high) {
  const int16x8_t wide = vmovl_s8(values);
  *low = vcvtq_f32_s32(vmovl_s16(vget_low_s16(wide)));
  *high = vcvtq_f32_s32(vmovl_s16(vget_high_s16(wide)));
}

inline int8x8_t NarrowToInt8(float32x4_t low, float32x4_t high) {
  const int16x8_t wide = vcombine_s16(vqmovn_s32(vcvtaq_s32_f32(low)), vqmovn_s32(vcvtaq_s32_f32(high)));
  return vqmovn_s16(wide);
}

// The unsigned-saturating narrowing sends negatives to 0 and the second narrowing caps at 255,
// e.g. -3.6 becomes 0 and 300.2 becomes 255.
inline uint8x8_t NarrowToUint8(float32x4_t low, float32x4_t high) {
  const uint16x8_t wide =
      vcombine_u16(vqmovun_s32(vcvtaq_s32_f32(low)), vqmovun_s32(vcvtaq_s32_f32(high)));
  return vqmovn_u16(wide);
}

// The image channels of 8 pixels, de-interleaved, as floats.
template <int kBytes>
inline void LoadPixels(const uint8_t* src, float32x4_t low[4], float32x4_t high[4]) {
  // vld3 and vld4 de-interleave 8 pixels so that val[c] holds channel c of all of them. For gray
  // only index 0 is filled; LaneSource maps the other lanes to -1, so they are never read.
  if constexpr (kBytes == 1) {
    WidenBytes(vld1_u8(src), &low[0], &high[0]);
  } else if constexpr (kBytes == 3) {
    const uint8x8x3_t v = vld3_u8(src);
    WidenBytes(v.val[0], &low[0], &high[0]);
    WidenBytes(v.val[1], &low[1], &high[1]);
    WidenBytes(v.val[2], &low[2], &high[2]);
  } else {
    const uint8x8x4_t v = vld4_u8(src);
    WidenBytes(v.val[0], &low[0], &high[0]);
    WidenBytes(v.val[1], &low[1], &high[1]);
    WidenBytes(v.val[2], &low[2], &high[2]);
    WidenBytes(v.val[3], &low[3], &high[3]);
  }
}

// The image channel of blob lane `lane`, or -1 for a lane written as 0: gray fills
// lane 0 only; the flag exchanges channels 0 and 2; lane 3 comes from channel 3 of
// four-byte pixels when `kLane3`.
template <int kBytes, bool kSwap, bool kLane3>
constexpr int LaneSource(int lane) {
  // Worked mapping for three-byte pixels with the flag set: lane 0 reads channel 2, lane 1 reads
  // channel 1, lane 2 reads channel 0, and lane 3 becomes -1.
  if (kBytes == 1) return lane == 0 ? 0 : -1;
  if (lane == 3) return kBytes == 4 && kLane3 ? 3 : -1;
  return kSwap && lane != 1 ? 2 - lane : lane;
}

template <int kLane, int kBytes, bool kSwap, bool kLane3>
inline void ComputeLane(const float32x4_t* low, const float32x4_t* high, const float32x4_t* sv,
                        const float32x4_t* bv, float32x4_t* lane_low, float32x4_t* lane_high) {
  // The source is resolved at compile time, so a zero lane costs no multiply and no read of the
  // pixel data.
  constexpr int source = LaneSource<kBytes, kSwap, kLane3>(kLane);
  if constexpr (source < 0) {
    lane_low[kLane] = vdupq_n_f32(0.0f);
    lane_high[kLane] = lane_low[kLane];
  } else {
    // Each lane uses its own scale and bias, indexed by the blob lane rather than by the image
    // channel it reads.
    lane_low[kLane] = vaddq_f32(vmulq_f32(low[source], sv[kLane]), bv[kLane]);
    lane_high[kLane] = vaddq_f32(vmulq_f32(high[source], sv[kLane]), bv[kLane]);
  }
}

template <int kBytes, bool kInt8, bool kSwap, bool kLane3, typename Out>
void PixelsToLanes(const uint8_t* src, Out* dst, int64_t pixels, const float* scale,
                   const float* bias) {
  // The lane sources are kept at run time as well, because the scalar tail loop below needs them.
  int source[4];
  float32x4_t sv[4], bv[4];
  for (int l = 0; l < 4; ++l) {
    source[l] = LaneSource<kBytes, kSwap, kLane3>(l);
    // Only the lanes that read the image read the parameter.
    sv[l] = vdupq_n_f32(source[l] < 0 ? 0.0f : scale[l]);
    bv[l] = vdupq_n_f32(source[l] < 0 ? 0.0f : bias[l]);
  }
  int64_t p = 0;
  // Eight pixels per step; e.g. for 21 pixels the vector loop covers pixels 0..15 and the tail
  // covers pixels 16..20.
  for (; p + 8 <= pixels; p += 8) {
    float32x4_t low[4], high[4];
    LoadPixels<kBytes>(src + p * kBytes, low, high);
    float32x4_t lane_low[4], lane_high[4];
    ComputeLane<0, kBytes, kSwap, kLane3>(low, high, sv, bv, lane_low, lane_high);
    ComputeLane<1, kBytes, kSwap, kLane3>(low, high, sv, bv, lane_low, lane_high);
    ComputeLane<2, kBytes, kSwap, kLane3>(low, high, sv, bv, lane_low, lane_high);
    ComputeLane<3, kBytes, kSwap, kLane3>(low, high, sv, bv, lane_low, lane_high);
    // vst4 re-interleaves the four lanes, so the blob receives 4 consecutive values per pixel, 32
    // bytes per 8 pixels.
    if constexpr (kInt8) {
      int8x8x4_t out;
      out.val[0] = NarrowToInt8(lane_low[0], lane_high[0]);
      out.val[1] = NarrowToInt8(lane_low[1], lane_high[1]);
      out.val[2] = NarrowToInt8(lane_low[2], lane_high[2]);
      out.val[3] = NarrowToInt8(lane_low[3], lane_high[3]);
      vst4_s8(dst + p * 4, out);
    } else {
      // The 8 pixels give 32 floats; each vst4q_f32 interleaves 4 pixels' four lanes, so there are
      // two stores of 16 floats.
      float32x4x4_t first, second;
      first.val[0] = lane_low[0];
      first.val[1] = lane_low[1];
      first.val[2] = lane_low[2];
      first.val[3] = lane_low[3];
      second.val[0] = lane_high[0];
      second.val[1] = lane_high[1];
      second.val[2] = lane_high[2];
      second.val[3] = lane_high[3];
      vst4q_f32(dst + p * 4, first);
      vst4q_f32(dst + p * 4 + 16, second);
    }
  }
  // Handles the remaining fewer than 8 pixels one value at a time, with the same lane mapping and
  // zero lanes.
  for (; p < pixels; ++p) {
    for (int l = 0; l < 4; ++l) {
      float v = 0.0f;
      if (source[l] >= 0) {
        v = std::fma(scale[l], static_cast<float>(src[p * kBytes + source[l]]), bias[l]);
      }
      if constexpr (kInt8) {
        dst[p * 4 + l] = SaturateFloatToInt8(v);
      } else {
        dst[p * 4 + l] = v;
      }
    }
  }
}

// Turns the run-time form into one of the template instantiations. One-byte pixels ignore both
// flags, three-byte pixels ignore lane3, and any src_bytes other than 1 or 3 takes the four-byte
// path.
template <bool kInt8, typename Out>
void PixelsToLanesAnyForm(const uint8_t* src, int src_bytes, Out* dst, int64_t pixels, bool swap,
                          bool lane3, const float* scale, const float* bias) {
  if (src_bytes == 1) {
    PixelsToLanes<1, kInt8, false, false>(src, dst, pixels, scale, bias);
  } else if (src_bytes == 3) {
    if (swap) {
      PixelsToLanes<3, kInt8, true, false>(src, dst, pixels, scale, bias);
    } else {
      PixelsToLanes<3, kInt8, false, false>(src, dst, pixels, scale, bias);
    }
  } else if (swap) {
    if (lane3) {
      PixelsToLanes<4, kInt8, true, true>(src, dst, pixels, scale, bias);
    } else {
      PixelsToLanes<4, kInt8, true, false>(src, dst, pixels, scale, bias);
    }
  } else if (lane3) {
    PixelsToLanes<4, kInt8, false, true>(src, dst, pixels, scale, bias);
  } else {
    PixelsToLanes<4, kInt8, false, false>(src, dst, pixels, scale, bias);
  }
}

// The four lanes of 8 pixels as floats.
inline void LoadLanes(const float* src, float32x4_t low[4], float32x4_t high[4]) {
  // Each vld4q_f32 de-interleaves 4 pixels of 4 lanes, so two loads give the 8 pixels the caller
  // steps by.
  const float32x4x4_t a = vld4q_f32(src);
  const float32x4x4_t b = vld4q_f32(src + 16);
  low[0] = a.val[0];
  low[1] = a.val[1];
  low[2] = a.val[2];
  low[3] = a.val[3];
  high[0] = b.val[0];
  high[1] = b.val[1];
  high[2] = b.val[2];
  high[3] = b.val[3];
}

inline void LoadLanes(const int8_t* src, float32x4_t low[4], float32x4_t high[4]) {
  // 32 int8 values are 8 pixels of 4 lanes; they are de-interleaved and widened to float.
  const int8x8x4_t v = vld4_s8(src);
  WidenInt8(v.val[0], &low[0], &high[0]);
  WidenInt8(v.val[1], &low[1], &high[1]);
  WidenInt8(v.val[2], &low[2], &high[2]);
  WidenInt8(v.val[3], &low[3], &high[3]);
}

// Image byte c of a pixel from the blob lane paired with it (0 and 2 exchange with
// the flag), with that lane's scale and bias.
template <int kChannel, bool kSwap>
inline uint8x8_t ChannelBytes(const float32x4_t* low, const float32x4_t* high,
                              const float32x4_t* sv, const float32x4_t* bv) {
  // The flag exchanges lanes 0 and 2 only; e.g. with the flag, channel 0 takes lane 2 and lane 2's
  // scale and bias, while channels 1 and 3 keep their own lanes.
  constexpr int lane = kSwap && kChannel != 1 && kChannel != 3 ? 2 - kChannel : kChannel;
  return NarrowToUint8(vaddq_f32(vmulq_f32(low[lane], sv[lane]), bv[lane]),
                       vaddq_f32(vmulq_f32(high[lane], sv[lane]), bv[lane]));
}

template <int kBytes, bool kSwap, bool kKeepFourth, typename In>
void LanesToPixels(const In* src, uint8_t* dst, int64_t pixels, const float* scale,
                   const float* bias) {
  // When four-byte pixels keep the fourth byte, only 3 channels are computed, e.g. kBytes 4 with
  // kKeepFourth gives 3.
  constexpr int kWritten = kBytes == 4 && kKeepFourth ? 3 : kBytes;
  float32x4_t sv[4], bv[4];
  for (int l = 0; l < 4; ++l) {
    // Scale and bias are read only for written channels, so a three-entry parameter suffices when
    // the fourth byte is kept.
    sv[l] = vdupq_n_f32(l < kWritten ? scale[l] : 0.0f);
    bv[l] = vdupq_n_f32(l < kWritten ? bias[l] : 0.0f);
  }
  int64_t p = 0;
  for (; p + 8 <= pixels; p += 8) {
    float32x4_t low[4], high[4];
    LoadLanes(src + p * 4, low, high);
    if constexpr (kBytes == 3) {
      uint8x8x3_t out;
      out.val[0] = ChannelBytes<0, kSwap>(low, high, sv, bv);
      out.val[1] = ChannelBytes<1, kSwap>(low, high, sv, bv);
      out.val[2] = ChannelBytes<2, kSwap>(low, high, sv, bv);
      vst3_u8(dst + p * 3, out);
    } else {
      uint8x8x4_t out;
      // vst4_u8 stores all four bytes of each pixel, so a kept fourth byte is loaded from dst
      // first and written back unchanged.
      out.val[3] = kKeepFourth ? vld4_u8(dst + p * 4).val[3] : ChannelBytes<3, kSwap>(low, high, sv, bv);
      out.val[0] = ChannelBytes<0, kSwap>(low, high, sv, bv);
      out.val[1] = ChannelBytes<1, kSwap>(low, high, sv, bv);
      out.val[2] = ChannelBytes<2, kSwap>(low, high, sv, bv);
      vst4_u8(dst + p * 4, out);
    }
  }
  // The tail writes only kWritten bytes per pixel, so a kept fourth byte is simply not touched.
  for (; p < pixels; ++p) {
    for (int c = 0; c < kWritten; ++c) {
      const int l = kSwap && (c == 0 || c == 2) ? 2 - c : c;
      dst[p * kBytes + c] =
          SaturateFloatToUint8(std::fma(scale[l], static_cast<float>(src[p * 4 + l]), bias[l]));
    }
  }
}

template <typename In>
void LanesToPixelsAnyForm(const In* src, uint8_t* dst, int dst_bytes, int64_t pixels, bool swap,
                          bool keep_fourth, const float* scale, const float* bias) {
  // Three-byte pixels ignore keep_fourth; any dst_bytes other than 3 takes the four-byte path.
  if (dst_bytes == 3) {
    if (swap) {
      LanesToPixels<3, true, false>(src, dst, pixels, scale, bias);
    } else {
      LanesToPixels<3, false, false>(src, dst, pixels, scale, bias);
    }
  } else if (swap) {
    if (keep_fourth) {
      LanesToPixels<4, true, true>(src, dst, pixels, scale, bias);
    } else {
      LanesToPixels<4, true, false>(src, dst, pixels, scale, bias);
    }
  } else if (keep_fourth) {
    LanesToPixels<4, false, true>(src, dst, pixels, scale, bias);
  } else {
    LanesToPixels<4, false, false>(src, dst, pixels, scale, bias);
  }
}

template <int kBytes>
void ReverseChannels(const uint8_t* src, uint8_t* dst, int64_t pixels) {
  int64_t p = 0;
  for (; p + 16 <= pixels; p += 16) {
    if constexpr (kBytes == 3) {
      uint8x16x3_t v = vld3q_u8(src + p * 3);
      const uint8x16_t first = v.val[0];
      v.val[0] = v.val[2];
      v.val[2] = first;
      vst3q_u8(dst + p * 3, v);
    } else {
      uint8x16x4_t v = vld4q_u8(src + p * 4);
      const uint8x16_t first = v.val[0];
      v.val[0] = v.val[2];
      v.val[2] = first;
      vst4q_u8(dst + p * 4, v);
    }
  }
  for (; p < pixels; ++p) {
    // byte 0 is saved before dst[0] is overwritten, so the exchange also works when dst equals
    // src.
    const uint8_t first = src[p * kBytes];
    // memmove rather than memcpy, so that dst may be the same buffer as src.
    std::memmove(dst + p * kBytes, src + p * kBytes, kBytes);
    dst[p * kBytes] = src[p * kBytes + 2];
    dst[p * kBytes + 2] = first;
  }
}

}  // namespace

// src holds pixels * src_bytes bytes; dst receives pixels * 4 floats, four lanes per pixel,
// whatever the image's channel count.
void BytePixelsToFloatLanes(const uint8_t* src, int src_bytes, float* dst, int64_t pixels,
                            bool swap, bool lane3, const float* scale, const float* bias) {
  PixelsToLanesAnyForm<false>(src, src_bytes, dst, pixels, swap, lane3, scale, bias);
}

// Same as BytePixelsToFloatLanes, but each lane value is rounded and saturated to int8.
void BytePixelsToInt8Lanes(const uint8_t* src, int src_bytes, int8_t* dst, int64_t pixels,
                           bool swap, bool lane3, const float* scale, const float* bias) {
  PixelsToLanesAnyForm<true>(src, src_bytes, dst, pixels, swap, lane3, scale, bias);
}

// Reads 4 float lanes per pixel and writes dst_bytes bytes per pixel (3, otherwise 4), saturated
// to 0..255.
void FloatLanesToBytePixels(const float* src, uint8_t* dst, int dst_bytes, int64_t pixels,
                            bool swap, bool keep_fourth, const float* scale, const float* bias) {
  LanesToPixelsAnyForm(src, dst, dst_bytes, pixels, swap, keep_fourth, scale, bias);
}

// Same as FloatLanesToBytePixels, reading int8 lanes.
void Int8LanesToBytePixels(const int8_t* src, uint8_t* dst, int dst_bytes, int64_t pixels,
                           bool swap, bool keep_fourth, const float* scale, const float* bias) {
  LanesToPixelsAnyForm(src, dst, dst_bytes, pixels, swap, keep_fourth, scale, bias);
}

void ReverseChannels3(const uint8_t* src, uint8_t* dst, int64_t pixels) {
  ReverseChannels<3>(src, dst, pixels);
}

void ReverseChannels4(const uint8_t* src, uint8_t* dst, int64_t pixels) {
  ReverseChannels<4>(src, dst, pixels);
}

namespace {

// ---- routines -----------------------------------------------------------------

int BlobChannels(const DimsVector& dims) { return DimsFunctionUtils::GetDim(dims, 1); }

// Scales and biases per lane: the fused lists for int8 blobs, the parameter's for
// float blobs.
const float* LaneScales(const MatConvertParam& param, const std::vector<float>& fused, bool int8) {
  // For int8 blobs the fused lists from FuseInt8Scales already fold the quantization scale into
  // the parameter; float blobs use the parameter as given.
  return int8 ? fused.data() : param.scale.data();
}
const float* LaneBiases(const MatConvertParam& param, const std::vector<float>& fused, bool int8) {
  return int8 ? fused.data() : param.bias.data();
}

template <bool kInt8>
Status ByteImageToBlob(Mat& image, void* blob_data, const MatConvertParam& param, const DimsVector& dims,
                       int hw, std::vector<float>& fused_scale, std::vector<float>& fused_bias) {
  const MatType type = image.GetMatType();
  // Any type other than N8UC4 or N8UC3 is read as one byte per pixel; NV12 and NV21 images arrive
  // here already converted to N8UC3.
  const int bytes = type == N8UC4 ? 4 : type == N8UC3 ? 3 : 1;
  const bool swap = param.swap_red_blue && bytes > 1;  // gray ignores the flag
  // Only a blob of exactly 3 channels leaves lane 3 at zero; a blob of 1, 2 or 4 channels gets the
  // scaled fourth byte of each pixel.
  const bool lane3 = bytes == 4 && BlobChannels(dims) != 3;
  const float* scale = LaneScales(param, fused_scale, kInt8);
  const float* bias = LaneBiases(param, fused_bias, kInt8);
  const int batch = DimsFunctionUtils::GetDim(dims, 0);
  // Byte images meet blobs of at most 4 channels, so each pixel occupies exactly 4 blob values;
  // image item n starts at n * bytes * hw and blob item n at n * 4 * hw.
  for (int64_t n = 0; n < batch; ++n) {
    const uint8_t* src = static_cast<const uint8_t*>(image.GetData()) + n * bytes * hw;
    if constexpr (kInt8) {
      BytePixelsToInt8Lanes(src, bytes, static_cast<int8_t*>(blob_data) + n * 4 * hw, hw, swap,
                            lane3, scale, bias);
    } else {
      BytePixelsToFloatLanes(src, bytes, static_cast<float*>(blob_data) + n * 4 * hw, hw, swap,
                             lane3, scale, bias);
    }
  }
  return Ok();
}

template <bool kInt8>
Status BlobToByteImage(Mat& image, void* blob_data, const MatConvertParam& param, const DimsVector& dims,
                       int hw, std::vector<float>& fused_scale, std::vector<float>& fused_bias) {
  // Any type other than N8UC4 is written as three-byte pixels.
  const int bytes = image.GetMatType() == N8UC4 ? 4 : 3;
  // A 3-channel blob has no fourth value, so four-byte pixels keep their existing fourth byte.
  const bool keep_fourth = BlobChannels(dims) == 3;
  const float* scale = LaneScales(param, fused_scale, kInt8);
  const float* bias = LaneBiases(param, fused_bias, kInt8);
  const int batch = DimsFunctionUtils::GetDim(dims, 0);
  for (int64_t n = 0; n < batch; ++n) {
    uint8_t* dst = static_cast<uint8_t*>(image.GetData()) + n * bytes * hw;
    if constexpr (kInt8) {
      Int8LanesToBytePixels(static_cast<const int8_t*>(blob_data) + n * 4 * hw, dst, bytes, hw,
                            param.swap_red_blue, keep_fourth, scale, bias);
    } else {
      FloatLanesToBytePixels(static_cast<const float*>(blob_data) + n * 4 * hw, dst, bytes, hw,
                             param.swap_red_blue, keep_fourth, scale, bias);
    }
  }
  return Ok();
}

// NV12 (u_first) or NV21 through a temporary B,G,R image.
template <bool kInt8, bool kUFirst>
Status SemiPlanarImageToBlob(Mat& image, void* blob_data, const MatConvertParam& param,
                             const DimsVector& dims, int hw, std::vector<float>& fused_scale,
                             std::vector<float>& fused_bias) {
  // The image's own sizes: a blob of another rank than 4 has hw pixels that its
  // dims 2 and 3 alone do not describe (CheckImageFitsBlob matched H x W with hw).
  const int batch = DimsFunctionUtils::GetDim(dims, 0);
  const int height = image.GetHeight();
  const int width = image.GetWidth();
  // One B,G,R image is allocated for the whole batch and passed on to the three-byte path, so the
  // swap flag applies to B,G,R order.
  Mat bgr(DEVICE_ARM, N8UC3, {batch, 3, height, width});
  if (bgr.GetData() == nullptr) return Status(VEKERR_MAT_ALLOC, "dst mat malloc failed.");
  for (int64_t n = 0; n < batch; ++n) {
    // A semi-planar frame holds 1.5 bytes per pixel, e.g. 640 x 480 gives hw 307200 and 460800
    // bytes per item.
    const uint8_t* src = static_cast<const uint8_t*>(image.GetData()) + n * 3 * hw / 2;
    uint8_t* dst = static_cast<uint8_t*>(bgr.GetData()) + n * 3 * hw;
    if (kUFirst) {
      ConvertNV12ToBGR(src, dst, height, width);
    } else {
      ConvertNV21ToBGR(src, dst, height, width);
    }
  }
  return ByteImageToBlob<kInt8>(bgr, blob_data, param, dims, hw, fused_scale, fused_bias);
}

// Packs each item from planar order into the block layout of c_r4 values per pixel, then applies
// scale and bias in place on the packed data.
Status ConvertNCHWFloatToFloatBlob(Mat& image, void* blob_data, const MatConvertParam& param,
                                   const DimsVector& dims, int hw, int c_r4, std::vector<float>&,
                                   std::vector<float>&) {
  const int batch = DimsFunctionUtils::GetDim(dims, 0);
  const int channels = BlobChannels(dims);
  const bool scale_bias = BlobConverter::NeedDoScaleBias(param);
  for (int64_t n = 0; n < batch; ++n) {
    // The destination stride is c_r4 * hw per item and the image stride is channels * hw, because
    // the block layout rounds channels up to 4.
    float* dst = static_cast<float*>(blob_data) + n * c_r4 * hw;
    ToChannelBlocks(dst, static_cast<const float*>(image.GetData()) + n * channels * hw,
                    static_cast<uint64_t>(hw), static_cast<uint64_t>(channels));
    if (scale_bias) ApplyChannelScaleBias(dst, channels, hw, param.scale.data(), param.bias.data(), dst);
  }
  return Ok();
}

// Scale and bias are applied into a scratch buffer, sized c_r4 * hw and reused for every item, so
// the blob itself is never modified.
Status ConvertFloatBlobToNCHWFloat(Mat& image, void* blob_data, const MatConvertParam& param,
                                   const DimsVector& dims, int hw, int c_r4, std::vector<float>&,
                                   std::vector<float>&) {
  const int batch = DimsFunctionUtils::GetDim(dims, 0);
  const int channels = BlobChannels(dims);
  const bool scale_bias = BlobConverter::NeedDoScaleBias(param);
  std::vector<float> scaled;
  if (scale_bias) scaled.assign(static_cast<size_t>(c_r4) * static_cast<size_t>(hw), 0.0f);
  for (int64_t n = 0; n < batch; ++n) {
    const float* src = static_cast<const float*>(blob_data) + n * c_r4 * hw;
    if (scale_bias) {
      ApplyChannelScaleBias(src, channels, hw, param.scale.data(), param.bias.data(), scaled.data());
      src = scaled.data();
    }
    float* dst = static_cast<float*>(image.GetData()) + n * channels * hw;
    // With one pixel and a multiple of 4 channels the block layout equals planar order, e.g. 8
    // channels give blocks c0..c3 and c4..c7, so a plain copy suffices.
    if (channels % 4 == 0 && hw == 1) {
      std::memcpy(dst, src, static_cast<size_t>(channels) * sizeof(float));
    } else {
      FromChannelBlocks(dst, src, static_cast<uint64_t>(hw), static_cast<uint64_t>(channels));
    }
  }
  return Ok();
}

// Wraps a byte template in the ArmConvertRoutine signature, dropping c_r4, which these routines do
// not use.
#define VISTREL_BYTE_ROUTINE(name, body, int8)                                                 \
  Status name(Mat& image, void* blob_data, const MatConvertParam& param, const DimsVector& dims,    \
              int hw, int, std::vector<float>& fused_scale, std::vector<float>& fused_bias) { \
    return body<int8>(image, blob_data, param, dims, hw, fused_scale, fused_bias);             \
  }

// Byte routines: the ByteImageToBlob ones convert images into blobs, the BlobToByteImage ones
// convert blobs into images.
VISTREL_BYTE_ROUTINE(ConvertN8UC4ToInt8Blob, ByteImageToBlob, true)
VISTREL_BYTE_ROUTINE(ConvertN8UC4ToFloatBlob, ByteImageToBlob, false)
VISTREL_BYTE_ROUTINE(ConvertN8UC3ToInt8Blob, ByteImageToBlob, true)
VISTREL_BYTE_ROUTINE(ConvertN8UC3ToFloatBlob, ByteImageToBlob, false)
VISTREL_BYTE_ROUTINE(ConvertNGRAYToInt8Blob, ByteImageToBlob, true)
VISTREL_BYTE_ROUTINE(ConvertNGRAYToFloatBlob, ByteImageToBlob, false)
VISTREL_BYTE_ROUTINE(ConvertInt8BlobToN8UC4, BlobToByteImage, true)
VISTREL_BYTE_ROUTINE(ConvertFloatBlobToN8UC4, BlobToByteImage, false)
VISTREL_BYTE_ROUTINE(ConvertFloatBlobToN8UC3, BlobToByteImage, false)
#undef VISTREL_BYTE_ROUTINE

#define VISTREL_YUV_ROUTINE(name, int8, u_first)                                               \
  Status name(Mat& image, void* blob_data, const MatConvertParam& param, const DimsVector& dims,    \
              int hw, int, std::vector<float>& fused_scale, std::vector<float>& fused_bias) { \
    return SemiPlanarImageToBlob<int8, u_first>(image, blob_data, param, dims, hw, fused_scale, \
                                                fused_bias);                                   \
  }

VISTREL_YUV_ROUTINE(ConvertNNV12ToInt8Blob, true, true)
VISTREL_YUV_ROUTINE(ConvertNNV12ToFloatBlob, false, true)
VISTREL_YUV_ROUTINE(ConvertNNV21ToInt8Blob, true, false)
VISTREL_YUV_ROUTINE(ConvertNNV21ToFloatBlob, false, false)
#undef VISTREL_YUV_ROUTINE

// ---- registry -----------------------------------------------------------------

std::map<std::string, ArmConvertRoutine>& RoutineRegistry() {
  // A function-local static is built on first use, so registrations made during other static
  // initialization find it ready whatever the order.
  static std::map<std::string, ArmConvertRoutine> registry;
  return registry;
}

std::string RoutineKey(int mat_type, int data_type, int direction) {
  // Joins the three values with underscores, so each (image type, data type, direction) triple has
  // its own key.
  return DecimalText(mat_type) + "_" + DecimalText(data_type) + "_" + DecimalText(direction);
}

// Direction 0 entries convert images into blobs and direction 1 entries convert blobs into images,
// the values ConvertFromMatRef and ConvertToMatRef pass to GetBlobConvertFunc.
const ArmBlobConvertFuncRegistrar kRoutines[] = {
    {N8UC4, DATA_TYPE_INT8, 0, ConvertN8UC4ToInt8Blob},
    {N8UC4, DATA_TYPE_FLOAT, 0, ConvertN8UC4ToFloatBlob},
    {N8UC3, DATA_TYPE_INT8, 0, ConvertN8UC3ToInt8Blob},
    {N8UC3, DATA_TYPE_FLOAT, 0, ConvertN8UC3ToFloatBlob},
    {NGRAY, DATA_TYPE_INT8, 0, ConvertNGRAYToInt8Blob},
    {NGRAY, DATA_TYPE_FLOAT, 0, ConvertNGRAYToFloatBlob},
    {NNV12, DATA_TYPE_INT8, 0, ConvertNNV12ToInt8Blob},
    {NNV12, DATA_TYPE_FLOAT, 0, ConvertNNV12ToFloatBlob},
    {NNV21, DATA_TYPE_INT8, 0, ConvertNNV21ToInt8Blob},
    {NNV21, DATA_TYPE_FLOAT, 0, ConvertNNV21ToFloatBlob},
    {NCHW_FLOAT, DATA_TYPE_FLOAT, 0, ConvertNCHWFloatToFloatBlob},
    {N8UC4, DATA_TYPE_INT8, 1, ConvertInt8BlobToN8UC4},
    {N8UC4, DATA_TYPE_FLOAT, 1, ConvertFloatBlobToN8UC4},
    {N8UC3, DATA_TYPE_FLOAT, 1, ConvertFloatBlobToN8UC3},
    {NCHW_FLOAT, DATA_TYPE_FLOAT, 1, ConvertFloatBlobToNCHWFloat},
};

struct ArmBlobConverterAccRegistrar {
  // Constructed during static initialization, so the ARM creator is registered with the shared
  // manager before any converter for DEVICE_ARM is requested.
  ArmBlobConverterAccRegistrar() {
    BlobConverterManager::Shared()->RegisterBlobConverterAccCreater(
        DEVICE_ARM, std::make_shared<ArmBlobConverterAccCreater>());
  }
};
const ArmBlobConverterAccRegistrar kArmBlobConverterAccRegistrar;

// ---- checks before a routine runs ------------------------------------------------

bool IsByteImage(MatType type) {
  // NV21 and NV12 count as byte images because they go through a three-byte B,G,R image.
  return type == N8UC3 || type == N8UC4 || type == NGRAY || type == NNV21 || type == NNV12;
}

// The scale and bias entries a routine reads from the parameter.
int ParamEntriesRead(MatType type, int channels, bool int8) {
  // Int8 blobs read channels entries, since FuseInt8Scales reads the parameter per blob channel;
  // planar float images also read per channel; gray feeds lane 0 only; four-byte pixels read 3
  // entries for a 3-channel blob and 4 otherwise; three-byte and NV images read 3.
  if (int8 || type == NCHW_FLOAT) return channels;
  if (type == NGRAY) return 1;
  if (type == N8UC4) return channels == 3 ? 3 : 4;
  return 3;
}

// Everything a routine trusts: the image fits the blob, byte images meet blobs of at
// most 4 channels, the parameter has the entries the routine reads.
Status CheckRoutineArgs(Mat& image, const BlobShape& shape, const MatConvertParam& param,
                        bool int8) {
  // The image is checked against the blob first, then the channel limit, then the parameter
  // length; the first failure is returned.
  Status status = CheckImageFitsBlob(image, shape);
  if (status != VEK_OK) return status;
  if (IsByteImage(image.GetMatType()) && shape.channels > 4) {
    return Status(VEKERR_PARAM_ERR, "image conversion supports blobs of at most 4 channels");
  }
  return CheckParamLength(param, ParamEntriesRead(image.GetMatType(), shape.channels, int8));
}

bool IsPlanar(const BlobDesc& desc) {
  // An automatic data format is treated as planar.
  return desc.data_format == DATA_FORMAT_NCHW || desc.data_format == DATA_FORMAT_AUTO;
}

}  // namespace

Status RegisterBlobConvertFunc(MatType mat_type, DataType data_type, int direction,
                               ArmConvertRoutine routine) {
  // Registering the same triple again replaces the earlier routine.
  RoutineRegistry()[RoutineKey(mat_type, data_type, direction)] = routine;
  return Ok();
}

Status ArmBlobConverterAcc::GetBlobConvertFunc(int mat_type, int data_type, int direction,
                                               ArmConvertRoutine* out) {
  auto& registry = RoutineRegistry();
  auto it = registry.find(RoutineKey(mat_type, data_type, direction));
  // A null routine is reported the same way as an absent one.
  if (it == registry.end() || it->second == nullptr) {
    VEK_LOG_ERROR("GetBlobConvertFunc",
                  "ArmBlobConverterAcc::GetBlobConvertFunc, convert type not support yet. "
                  "mat_type: %d data_type:%d cvt_dir:%d\n",
                  mat_type, data_type, direction);
    if (data_type == DATA_TYPE_HALF) {
      VEK_LOG_ERROR("GetBlobConvertFunc",
                    "ArmBlobConverterAcc::GetBlobConvertFunc, fp16 is used while VEK_ARM82 is "
                    "off, try to open VEK_ARM82 and run again.\n");
    }
    return Status(VEKERR_PARAM_ERR,
                  "ArmBlobConverterAcc::GetBlobConvertFunc, convert type not support yet");
  }
  *out = it->second;
  return Ok();
}

Status ArmBlobConverterAcc::FuseInt8Scales(Mat& image, const MatConvertParam& param, int channels,
                                           int c_r4, bool toward_blob) {
  // The lists only ever grow, to c_r4 entries filled with zeros, and are kept across calls.
  if (fused_scale_.size() < static_cast<size_t>(c_r4)) fused_scale_.resize(static_cast<size_t>(c_r4), 0.0f);
  if (fused_bias_.size() < static_cast<size_t>(c_r4)) fused_bias_.resize(static_cast<size_t>(c_r4), 0.0f);
  // An int8 data type on a blob that is not a BlobInt8 is reported as an unsupported image type.
  auto* int8_blob = dynamic_cast<BlobInt8*>(blob_);
  if (int8_blob == nullptr) {
    VEK_LOG_ERROR(toward_blob ? "ConvertFromMatAsync" : "ConvertToMatAsync",
                  "VEK does not support the mat type: %d, please check you mat type\n",
                  static_cast<int>(image.GetMatType()));
    return Status(VEKERR_PARAM_ERR, "VEK does not support the mat type, please check you mat type");
  }
  auto* scales = dynamic_cast<IntScaleResource*>(int8_blob->QuantScales());
  // StoredBytes / 4 is the number of float scales: one scale is shared by all channels, otherwise
  // at least one per channel is required.
  const int count = scales == nullptr ? 0 : scales->scale_handle.StoredBytes() / 4;
  const float* q = scales == nullptr ? nullptr : scales->scale_handle.GetData<float>();
  if (q == nullptr || count < 1 || (count != 1 && count < channels)) {
    return Status(VEKERR_PARAM_ERR, "int8 blob scales do not match its channels");
  }
  Status status = CheckParamLength(param, channels);
  if (status != VEK_OK) return status;
  for (int c = 0; c < channels; ++c) {
    const float s = count == 1 ? q[0] : q[c];
    if (toward_blob) {
      // Toward the blob the quantized value is (scale * x + bias) / s, e.g. scale 1/255, bias 0
      // and s 1/127 give a fused scale of about 0.498, so pixel 255 becomes about 127; a zero s
      // gives 0 instead of dividing.
      fused_scale_[c] = s == 0.0f ? 0.0f : param.scale[c] / s;
      fused_bias_[c] = s == 0.0f ? 0.0f : param.bias[c] / s;
    } else {
      // Back to the image the pixel is scale * s * q + bias, so only the scale takes the
      // quantization factor.
      fused_scale_[c] = param.scale[c] * s;
      fused_bias_[c] = param.bias[c];
    }
  }
  return Ok();
}

// Performs every check shared by both directions. It sets *done when the conversion has been fully
// handled here, for int32 planar blobs, so the caller must return at once.
Status ArmBlobConverterAcc::PrepareConversion(Mat& image, const MatConvertParam& param,
                                              bool toward_blob, BlobShape* shape, bool* done) {
  *done = false;
  const char* name = toward_blob ? "ConvertFromMatAsync" : "ConvertToMatAsync";
  if (blob_ == nullptr) {
    return Status(VEKERR_NULL_PARAM,
                  toward_blob ? "input/output blob_ is null" : "input/output blob is null");
  }
  // An element image whose C cannot be laid out is refused before any other test.
  Status status = CheckMatChannel(image);
  if (status != VEK_OK) return status;
  status = ReadBlobShape(blob_, shape);
  if (status != VEK_OK) return status;
  if (blob_->GetHandle().base == nullptr) return Status(VEKERR_NULL_PARAM, "blob has no data");
  const BlobDesc& desc = blob_->GetBlobDesc();
  const int c_r4 = RoundUp(shape->channels, 4);
  // An image of type RESERVED_INT8_TEST converted toward an int8 blob skips the fusion and its
  // scale checks.
  if (desc.data_type == DATA_TYPE_INT8 && (!toward_blob || image.GetMatType() != RESERVED_INT8_TEST)) {
    status = FuseInt8Scales(image, param, shape->channels, c_r4, toward_blob);
    if (status != VEK_OK) return status;
  }
  if (desc.data_type == DATA_TYPE_INT32 && desc.data_format == DATA_FORMAT_NCHW) {
    // Int32 planar blobs copy to and from NC_INT32 images; other images are left alone.
    *done = true;
    if (image.GetMatType() != NC_INT32) return Ok();
    status = CheckImageFitsBlob(image, *shape);
    if (status != VEK_OK) return status;
    void* blob_data = HandleAddress(blob_->GetHandle());
    // Int32 elements take 4 bytes, e.g. batch 1, 2 channels and 10 pixels copy 80 bytes.
    const size_t bytes = static_cast<size_t>(shape->batch) * shape->channels * shape->hw * 4;
    if (toward_blob) {
      std::memcpy(blob_data, image.GetData(), bytes);
    } else {
      std::memcpy(image.GetData(), blob_data, bytes);
    }
    return Ok();
  }
  // After the int32 case, planar blobs accept only float data; planar int8 and half blobs are
  // refused here.
  if (IsPlanar(desc) && desc.data_type != DATA_TYPE_FLOAT) {
    VEK_LOG_ERROR(name, (std::string("ArmBlobConverterAcc::") + name +
                         ", not support data type for nchw blob, %d\n").c_str(),
                  static_cast<int>(desc.data_type));
    return Status(VEKERR_PARAM_ERR, std::string("ArmBlobConverterAcc::") + name +
                                        " not support data type for nchw blob");
  }
  return Ok();
}

// For a planar blob the routine writes the block layout into a zeroed temporary, which is then
// unpacked into the blob's planar order item by item.
Status ArmBlobConverterAcc::ConvertFromMatRef(Mat& image, const MatConvertParam& param, void*) {
  BlobShape shape;
  bool done = false;
  Status status = PrepareConversion(image, param, true, &shape, &done);
  if (status != VEK_OK || done) return status;
  const BlobDesc& desc = blob_->GetBlobDesc();
  const int c_r4 = RoundUp(shape.channels, 4);
  void* target = HandleAddress(blob_->GetHandle());
  std::vector<float> packed;
  if (IsPlanar(desc)) {
    // The temporary is sized batch * c_r4 * hw, the block layout's rounded-up channel count.
    packed.assign(static_cast<size_t>(shape.batch) * c_r4 * shape.hw, 0.0f);
    target = packed.data();
  }
  // The lookup comes before the argument checks, so an unsupported combination reports the lookup
  // error first.
  status = GetBlobConvertFunc(image.GetMatType(), desc.data_type, 0, &convert_func_);
  if (status != VEK_OK) return status;
  status = CheckRoutineArgs(image, shape, param, desc.data_type == DATA_TYPE_INT8);
  if (status != VEK_OK) return status;
  // c_r4 is passed because the planar float routines stride by it; the byte routines ignore it.
  status = convert_func_(image, target, param, desc.dims, shape.hw, c_r4, fused_scale_, fused_bias_);
  if (!packed.empty()) {
    float* blob_data = static_cast<float*>(HandleAddress(blob_->GetHandle()));
    for (int64_t n = 0; n < shape.batch; ++n) {
      FromChannelBlocks(blob_data + n * shape.channels * shape.hw, packed.data() + n * c_r4 * shape.hw,
                        static_cast<uint64_t>(shape.hw), static_cast<uint64_t>(shape.channels));
    }
  }
  return status;
}

// Mirror of ConvertFromMatRef: a planar blob is first packed into the block layout the routines
// read, then the routine writes the image.
Status ArmBlobConverterAcc::ConvertToMatRef(Mat& image, const MatConvertParam& param, void*) {
  BlobShape shape;
  bool done = false;
  Status status = PrepareConversion(image, param, false, &shape, &done);
  if (status != VEK_OK || done) return status;
  const BlobDesc& desc = blob_->GetBlobDesc();
  const int c_r4 = RoundUp(shape.channels, 4);
  void* source = HandleAddress(blob_->GetHandle());
  std::vector<float> packed;
  if (IsPlanar(desc)) {
    packed.assign(static_cast<size_t>(shape.batch) * c_r4 * shape.hw, 0.0f);
    const float* planar = static_cast<const float*>(source);
    for (int64_t n = 0; n < shape.batch; ++n) {
      ToChannelBlocks(packed.data() + n * c_r4 * shape.hw, planar + n * shape.channels * shape.hw,
                      static_cast<uint64_t>(shape.hw), static_cast<uint64_t>(shape.channels));
    }
    source = packed.data();
  }
  status = GetBlobConvertFunc(image.GetMatType(), desc.data_type, 1, &convert_func_);
  if (status != VEK_OK) return status;
  status = CheckRoutineArgs(image, shape, param, desc.data_type == DATA_TYPE_INT8);
  if (status != VEK_OK) return status;
  // The routine receives the packed copy for planar blobs, so the blob's own data is only read.
  return convert_func_(image, source, param, desc.dims, shape.hw, c_r4, fused_scale_, fused_bias_);
}

}  // namespace vekliveness
