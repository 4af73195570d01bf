/*
 * Host reference versions of network operators and image conversions: pooling, inner product,
 * float and int8 convolution, permute, grey and semi-planar YUV conversion, quantization and
 * random fills. Shared helpers carry the loops: ForEachPoolWindow and ForEachConvOutput walk NCHW
 * outputs in flat order and hand clipped windows or per-tap indices to callbacks, which keep a
 * running value and write one output each. PerChannel chooses between one shared parameter and one
 * per channel, and FinishInt8 turns an int8 convolution accumulator into the saturated output.
 */
#include "engine/core/reference_kernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "engine/core/dims_utils.h"

namespace vekliveness {
namespace {

int Dim(const DimsVector& dims, int i) { return DimsFunctionUtils::GetDim(dims, i); }

// Saturates before narrowing: -5 gives 0 and 300 gives 255.
uint8_t ClampByte(int value) { return static_cast<uint8_t>(std::min(std::max(value, 0), 255)); }

template <typename T>
T PerChannel(const T* values, int count, int64_t c) {
  // A count of 1 means one value shared by every channel; any other count indexes by channel, so
  // the array needs at least c + 1 entries.
  return count == 1 ? values[0] : values[c];
}

// Calls body(n, c, oy, ox, y0, y1, x0, x1, flat output index) with the window clipped to
// the input, for every output element.
template <typename Body>
void ForEachPoolWindow(const DimsVector& in, const DimsVector& out, int stride_h, int stride_w,
                       int kernel_h, int kernel_w, int pad_h, int pad_w, Body body) {
  const int N = Dim(out, 0), C = Dim(out, 1), OH = Dim(out, 2), OW = Dim(out, 3);
  const int IH = Dim(in, 2), IW = Dim(in, 3);
  int64_t index = 0;
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int oy = 0; oy < OH; ++oy)
        for (int ox = 0; ox < OW; ++ox) {
          // Window start in input coordinates; padding makes it negative at the edges. Example:
          // stride 2, pad 1, kernel 3 at ox 0 gives xs -1, clipped to x0 0 and x1 min(2, IW).
          const int ys = oy * stride_h - pad_h, xs = ox * stride_w - pad_w;
          const int y0 = std::max(ys, 0), y1 = std::min(ys + kernel_h, IH);
          const int x0 = std::max(xs, 0), x1 = std::min(xs + kernel_w, IW);
          // The output index only counts up, so outputs land in the NCHW order of out's dims.
          body(n, c, y0, y1, x0, x1, index++);
        }
}

template <typename T, typename Sum>
void Pool(const T* src, T* dst, const DimsVector& in, const DimsVector& out, int stride_h,
          int stride_w, int kernel_h, int kernel_w, int pad_h, int pad_w, int pool_type,
          T max_start, Sum average) {
  // The plane offset uses the input's C while the loops run over the output's N and C, so both
  // dims must agree on them.
  const int C = Dim(in, 1), IH = Dim(in, 2), IW = Dim(in, 3);
  ForEachPoolWindow(in, out, stride_h, stride_w, kernel_h, kernel_w, pad_h, pad_w,
                    [&](int n, int c, int y0, int y1, int x0, int x1, int64_t index) {
                      const T* plane = src + (static_cast<int64_t>(n) * C + c) * IH * IW;
                      // pool_type 0 is max pooling; any other value averages through the callback.
                      if (pool_type == 0) {
                        // A clipped window with no cells leaves best at max_start.
                        T best = max_start;
                        for (int y = y0; y < y1; ++y)
                          for (int x = x0; x < x1; ++x) best = std::max(best, plane[y * IW + x]);
                        dst[index] = best;
                      } else {
                        dst[index] = average(plane, IW, y0, y1, x0, x1);
                      }
                    });
}

// Visits every output element of a grouped convolution with the input positions of
// its window: visit(n, oc, output index, per-tap callback runner).
struct ConvGeometry {
  // icg and ocg are the input and output channels of one group.
  int N, IC, IH, IW, OC, OH, OW, icg, ocg;
};

ConvGeometry Geometry(const DimsVector& in, const DimsVector& out, int group) {
  ConvGeometry g;
  g.N = Dim(out, 0);
  g.IC = Dim(in, 1);
  g.IH = Dim(in, 2);
  g.IW = Dim(in, 3);
  g.OC = Dim(out, 1);
  g.OH = Dim(out, 2);
  g.OW = Dim(out, 3);
  // A group of 0 or less counts as 1. Example: IC 8, OC 16, group 2 gives icg 4 and ocg 8; integer
  // division drops any remainder.
  const int groups = group > 0 ? group : 1;
  g.icg = g.IC / groups;
  g.ocg = g.OC / groups;
  return g;
}

// tap(input index or -1 when outside, weight index, input channel) for every tap of
// the output element; done(n, oc, flat output index) after its taps.
template <typename Tap, typename Done>
void ForEachConvOutput(const ConvGeometry& g, int stride_h, int stride_w, int kernel_h,
                       int kernel_w, int pad_h, int pad_w, int dilation, Tap tap, Done done) {
  int64_t out_index = 0;
  for (int n = 0; n < g.N; ++n)
    for (int oc = 0; oc < g.OC; ++oc) {
      // Output channel oc belongs to group oc / ocg and reads that group's icg input channels:
      // with ocg 8 and icg 4, oc 10 is in group 1 and reads channels 4..7.
      const int grp = g.ocg > 0 ? oc / g.ocg : 0;
      for (int oy = 0; oy < g.OH; ++oy)
        for (int ox = 0; ox < g.OW; ++ox) {
          for (int i = 0; i < g.icg; ++i) {
            const int ic = grp * g.icg + i;
            for (int ky = 0; ky < kernel_h; ++ky)
              for (int kx = 0; kx < kernel_w; ++kx) {
                // Dilation spaces the taps: stride 1, pad 2, dilation 2 at oy 0 gives iy -2, 0 and
                // 2 for ky 0..2.
                const int iy = oy * stride_h - pad_h + ky * dilation;
                const int ix = ox * stride_w - pad_w + kx * dilation;
                // Weights are laid out as [OC][icg][kernel_h][kernel_w].
                const int64_t w_index = ((static_cast<int64_t>(oc) * g.icg + i) * kernel_h + ky) * kernel_w + kx;
                const bool inside = iy >= 0 && iy < g.IH && ix >= 0 && ix < g.IW;
                const int64_t in_index =
                    inside ? ((static_cast<int64_t>(n) * g.IC + ic) * g.IH + iy) * g.IW + ix : -1;
                tap(in_index, w_index, ic);
              }
          }
          // done follows all taps of this element, so a caller can keep one running sum and reset
          // it here.
          done(n, oc, out_index++);
        }
    }
}

// Scale, addend and activation of the int8 convolutions; `zero_point_output` adds the
// output zero point before the final saturation.
int8_t FinishInt8(int64_t sum, int oc, int64_t out_index, const ConvInt8ReferenceArgs& a,
                  bool asymmetric) {
  // The accumulator is scaled per output channel; the addend joins before the activation in addend
  // mode 1 and after it in mode 2, and other modes leave it out.
  float value = static_cast<float>(sum) * PerChannel(a.scales, a.scale_count, oc);
  auto addend = [&]() {
    float x = static_cast<float>(a.addend[out_index]);
    if (asymmetric && a.addend_zero_points != nullptr) {
      x -= static_cast<float>(PerChannel(a.addend_zero_points, a.addend_zp_count, oc));
    }
    return x * PerChannel(a.addend_scales, a.addend_scale_count, oc);
  };
  const bool has_addend = a.addend != nullptr && a.addend_scales != nullptr;
  if (has_addend && a.addend_mode == 1) value += addend();
  if (a.activation == 1) value = std::max(value, 0.0f);
  // Activation 2 saturates first, caps at the per-channel limit when limits are given, floors at 0
  // and returns at once, so a mode-2 addend and the output zero point do not reach it.
  if (a.activation == 2) {
    int8_t q = SaturateFloatToInt8(value);
    if (a.relu6_limits != nullptr) q = std::min(q, PerChannel(a.relu6_limits, a.relu6_limit_count, oc));
    return std::max<int8_t>(q, 0);
  }
  if (has_addend && a.addend_mode == 2) value += addend();
  // Example: a scaled value of 10.4 with output zero point -3 becomes 7.4 before saturation.
  if (asymmetric && a.output_zero_points != nullptr) {
    value += static_cast<float>(PerChannel(a.output_zero_points, a.output_zp_count, oc));
  }
  return SaturateFloatToInt8(value);
}

// A null array gives zero point 0 for every channel.
int ZeroPointOf(const int8_t* points, int count, int64_t c) {
  return points == nullptr ? 0 : PerChannel(points, count, c);
}

enum class Int8ConvKind { kSymmetric, kZeroPoint, kZeroPad };

void ConvInt8(const int8_t* src, int8_t* dst, const int8_t* weights, const int32_t* bias,
              const DimsVector& in, const DimsVector& out, const ConvInt8ReferenceArgs& a,
              Int8ConvKind kind) {
  const ConvGeometry g = Geometry(in, out, a.group);
  // One running sum serves the taps of the current output element and is reset in the done
  // callback.
  int64_t sum = 0;
  ForEachConvOutput(
      g, a.stride_h, a.stride_w, a.kernel_h, a.kernel_w, a.pad_h, a.pad_w, a.dilation,
      [&](int64_t in_index, int64_t w_index, int ic) {
        // One output channel owns icg x kernel_h x kernel_w weights, so dividing the weight index
        // by that recovers oc.
        const int oc = static_cast<int>(w_index / (static_cast<int64_t>(g.icg) * a.kernel_h * a.kernel_w));
        const int w = weights[w_index];
        const int zw = ZeroPointOf(a.weight_zero_points, a.weight_zp_count, oc);
        const int zx = ZeroPointOf(a.input_zero_points, a.input_zp_count, ic);
        if (kind == Int8ConvKind::kZeroPad) {
          // Outside taps take the input zero point as their value; only the weight zero point is
          // subtracted here, and any further per-channel term comes from channel_terms in done.
          const int x = in_index < 0 ? zx : src[in_index];
          sum += static_cast<int64_t>(x) * (w - zw);
          return;
        }
        if (in_index < 0) return;
        const int x = src[in_index];
        // The zero-point kind expands (x - zx)(w - zw): x 5, w 3, zx 1, zw 2 gives 15 + 2 - 10 - 3
        // = 4 = 4 x 1. With both zero points 0 it equals the symmetric x * w.
        sum += kind == Int8ConvKind::kSymmetric ? x * w : x * w + zx * zw - x * zw - zx * w;
      },
      [&](int, int oc, int64_t out_index) {
        if (bias != nullptr) sum += bias[oc];
        if (kind == Int8ConvKind::kZeroPad && a.channel_terms != nullptr) sum += a.channel_terms[oc];
        // Both zero-point kinds are treated as asymmetric, so addend and output zero points apply
        // to them only.
        dst[out_index] = FinishInt8(sum, oc, out_index, a, kind != Int8ConvKind::kSymmetric);
        sum = 0;
      });
}

template <typename T>
void Permute(int count, const DimsVector& out, const T* src, const DimsVector& order,
             const DimsVector& strides, int rank, T* dst) {
  // Each output index is split into coordinates of out from the last axis, and the coordinate of
  // axis a is multiplied by the input stride of axis order[a]. Example: out [3, 2], order [1, 0],
  // strides [3, 1]: i 3 gives coordinates (1, 1) and source 1x3 + 1x1 = 4.
  for (int64_t i = 0; i < count; ++i) {
    int64_t index = 0;
    int64_t rest = i;
    for (int axis = rank - 1; axis >= 0; --axis) {
      const int extent = out[static_cast<size_t>(axis)];
      index += (rest % extent) * strides[static_cast<size_t>(order[static_cast<size_t>(axis)])];
      rest /= extent;
    }
    dst[i] = src[index];
  }
}

void ToGray(const uint8_t* src, uint8_t* dst, int height, int width, int bpp, int r_byte) {
  // r_byte 2 is BGR with blue at byte 0, r_byte 0 is RGB with blue at byte 2; green is byte 1, and
  // bytes past the third of a wider pixel are ignored.
  const int b_byte = 2 - r_byte;
  for (int64_t p = 0; p < static_cast<int64_t>(height) * width; ++p) {
    const uint8_t* pixel = src + p * bpp;
    const float b_term = 0.114f * static_cast<float>(pixel[b_byte]);
    // The blue term is formed in float and the rest in double, and the cast truncates: R 255, G 0,
    // B 0 gives 76.245, stored as 76.
    const double gray = 0.299 * pixel[r_byte] + (0.587 * pixel[1] + static_cast<double>(b_term));
    dst[p] = static_cast<uint8_t>(gray);
  }
}

// Calls f(flat index, channel) over NCHW dims.
template <typename F>
void ForEachChannelElement(const DimsVector& dims, F f) {
  const int64_t N = Dim(dims, 0), C = Dim(dims, 1);
  // The product of the dims from axis 2 on is the plane size; the channel passed on is the axis-1
  // index.
  const int64_t hw = DimsVectorUtils::Count(dims, 2);
  for (int64_t n = 0; n < N; ++n)
    for (int64_t c = 0; c < C; ++c)
      for (int64_t p = 0; p < hw; ++p) f((n * C + c) * hw + p, c);
}

}  // namespace

// Two luma rows share one chroma row and each pair of chroma bytes covers two columns, so each
// step converts a 2x2 block; results are fixed-point sums shifted right by 6 and clamped to a
// byte.
void SemiPlanarRowPairToBGR(const uint8_t* y_row0, const uint8_t* y_row1,
                            const uint8_t* chroma_row, uint8_t* out_row0, uint8_t* out_row1,
                            int width, bool u_first, int out_channels) {
  const uint8_t neutral[2] = {128, 128};
  int column = 0;
  while (width > 0) {
    // An odd last column has no chroma pair of its own: it borrows the previous one.
    const uint8_t* pair = width >= 2 ? chroma_row + column : (column >= 2 ? chroma_row + column - 2 : neutral);
    const int first = std::min<int>(pair[0], 240) - 128;
    const int second = std::min<int>(pair[1], 240) - 128;
    const int u = u_first ? first : second;
    const int v = u_first ? second : first;
    // The chroma terms are computed once per pair and reused for all four pixels of the block.
    const int r = v * 102, g = -52 * v - 25 * u, b = u * 129;
    const int columns = width >= 2 ? 2 : 1;
    for (int row = 0; row < 2; ++row) {
      const uint8_t* luma = (row == 0 ? y_row0 : y_row1) + column;
      uint8_t* out = (row == 0 ? out_row0 : out_row1) + column * out_channels;
      for (int k = 0; k < columns; ++k) {
        // Example: luma 128 with both chroma bytes 128 gives y 8337 and zero chroma terms, so
        // every channel is 8337 >> 6 = 130.
        const int y = luma[k] * 74 - 1135;
        uint8_t* pixel = out + k * out_channels;
        pixel[0] = ClampByte((y + b) >> 6);
        pixel[1] = ClampByte((y + g) >> 6);
        pixel[2] = ClampByte((y + r) >> 6);
        // out_channels is the pixel stride; a fourth channel is set to 255.
        if (out_channels == 4) pixel[3] = 255;
      }
    }
    column += 2;
    width -= 2;
  }
}

void SemiPlanarToBGR(const uint8_t* src, uint8_t* dst, int out_channels, int height, int width,
                     bool u_first) {
  if (height < 1 || width < 1) return;
  // The chroma plane follows the width x height luma plane, one interleaved row of width bytes for
  // every two luma rows.
  const uint8_t* chroma_plane = src + static_cast<int64_t>(height) * width;
  const int chroma_rows = height / 2;
  // A single row has no chroma row: it converts with neutral chroma.
  const std::vector<uint8_t> neutral(chroma_rows == 0 ? static_cast<size_t>(width) : 0, 128);
  const int64_t out_stride = static_cast<int64_t>(width) * out_channels;
  for (int row = 0; row < height; row += 2) {
    const uint8_t* y0 = src + static_cast<int64_t>(row) * width;
    uint8_t* out0 = dst + row * out_stride;
    const bool pair = row + 1 < height;
    // An odd last row has no chroma row of its own: it takes the last one.
    const int chroma_row = std::min(row / 2, chroma_rows - 1);
    const uint8_t* chroma =
        chroma_rows == 0 ? neutral.data() : chroma_plane + static_cast<int64_t>(chroma_row) * width;
    // An odd last row is passed as both rows of the pair, so its output row is written twice with
    // the same values.
    SemiPlanarRowPairToBGR(y0, pair ? y0 + width : y0, chroma, out0, pair ? out0 + out_stride : out0,
                           width, u_first, out_channels);
  }
}

void PoolingReferenceFloat(const float* src, float* dst, const DimsVector& input_dims,
                           const DimsVector& output_dims, int stride_h, int stride_w,
                           int kernel_h, int kernel_w, int pad_h, int pad_w, int pool_type) {
  Pool<float>(src, dst, input_dims, output_dims, stride_h, stride_w, kernel_h, kernel_w, pad_h,
              pad_w, pool_type, -FLT_MAX,
              [](const float* plane, int IW, int y0, int y1, int x0, int x1) {
                float sum = 0.0f;
                for (int y = y0; y < y1; ++y)
                  for (int x = x0; x < x1; ++x) sum += plane[y * IW + x];
                const int count = std::max(y1 - y0, 0) * std::max(x1 - x0, 0);
                return sum / static_cast<float>(count);
              });
}

void PoolingReferenceInt8(const int8_t* src, int8_t* dst, const DimsVector& input_dims,
                          const DimsVector& output_dims, int stride_h, int stride_w,
                          int kernel_h, int kernel_w, int pad_h, int pad_w, int pool_type) {
  Pool<int8_t>(src, dst, input_dims, output_dims, stride_h, stride_w, kernel_h, kernel_w, pad_h,
               pad_w, pool_type, static_cast<int8_t>(-127),
               [](const int8_t* plane, int IW, int y0, int y1, int x0, int x1) {
                 int sum = 0;
                 for (int y = y0; y < y1; ++y)
                   for (int x = x0; x < x1; ++x) sum += plane[y * IW + x];
                 const int count = std::max(y1 - y0, 0) * std::max(x1 - x0, 0);
                 return static_cast<int8_t>(count == 0 ? 0 : sum / count);
               });
}

void InnerProductReferenceFloat(const float* src, float* dst, const float* weights,
                                const float* bias, const DimsVector& input_dims,
                                const DimsVector& output_dims) {
  // K is every element of one batch item; weights are [J][K], row j holding output j's weights.
  const int64_t N = Dim(input_dims, 0), K = DimsVectorUtils::Count(input_dims, 1);
  const int64_t J = Dim(output_dims, 1);
  for (int64_t n = 0; n < N; ++n)
    for (int64_t j = 0; j < J; ++j) {
      float sum = 0.0f;
      // fma adds each product to the running sum with a single rounding.
      for (int64_t k = 0; k < K; ++k) sum = std::fma(weights[j * K + k], src[n * K + k], sum);
      if (bias != nullptr) sum += bias[j];
      dst[n * J + j] = sum;
    }
}

void InnerProductReferenceInt8(const int8_t* src, int8_t* dst, const int8_t* weights,
                               const float* scales, int scale_count, const int32_t* bias,
                               const DimsVector& input_dims, const DimsVector& output_dims) {
  // Null zero points make every zero point 0, so the expanded sum reduces to w * x.
  InnerProductReferenceInt8ZeroPoint(src, dst, weights, scales, scale_count, bias, input_dims,
                                     output_dims, nullptr, 1, nullptr, 1, nullptr, 1);
}

void InnerProductReferenceInt8ZeroPoint(const int8_t* src, int8_t* dst, const int8_t* weights,
                                        const float* scales, int scale_count, const int32_t* bias,
                                        const DimsVector& input_dims, const DimsVector& output_dims,
                                        const int8_t* weight_zero_points, int weight_zp_count,
                                        const int8_t* input_zero_points, int input_zp_count,
                                        const int8_t* output_zero_points, int output_zp_count) {
  const int64_t N = Dim(input_dims, 0), K = DimsVectorUtils::Count(input_dims, 1);
  const int64_t J = Dim(output_dims, 1);
  // per_channel is the plane size, so k / per_channel is the input channel of a flat index; a 2-D
  // input gives 1, making each k its own channel.
  const int64_t per_channel = std::max(DimsVectorUtils::Count(input_dims, 2), 1);
  for (int64_t n = 0; n < N; ++n)
    for (int64_t j = 0; j < J; ++j) {
      const int zw = ZeroPointOf(weight_zero_points, weight_zp_count, j);
      int64_t sum = 0;
      for (int64_t k = 0; k < K; ++k) {
        const int w = weights[j * K + k];
        const int x = src[n * K + k];
        const int zx = ZeroPointOf(input_zero_points, input_zp_count, k / per_channel);
        sum += w * x + zx * zw - x * zw - zx * w;
      }
      if (bias != nullptr) sum += bias[j];
      // The scale and output zero point are taken per output j before saturation.
      float value = static_cast<float>(sum) * PerChannel(scales, scale_count, j);
      value += static_cast<float>(ZeroPointOf(output_zero_points, output_zp_count, j));
      dst[n * J + j] = SaturateFloatToInt8(value);
    }
}

float ApplyReferenceActivation(float value, int activation) {
  switch (activation) {
    // 1 is ReLU, 2 clamps to 0..6, and 256 multiplies the value by its logistic function (2 gives
    // about 1.762); other codes pass the value through.
    case 1: return value > 0.0f ? value : 0.0f;
    case 2:
      if (value > 6.0f) return 6.0f;
      if (value < 0.0f) return 0.0f;
      return value;
    case 256: return value * (1.0f / (1.0f + std::exp(-value)));
    default: return value;
  }
}

void ConvReferenceFloat(const float* src, float* dst, const float* weights, const float* bias,
                        const DimsVector& input_dims, const DimsVector& output_dims, int stride_h,
                        int stride_w, int kernel_h, int kernel_w, int pad_h, int pad_w, int group,
                        int dilation, int activation) {
  const ConvGeometry g = Geometry(input_dims, output_dims, group);
  float sum = 0.0f;
  ForEachConvOutput(
      g, stride_h, stride_w, kernel_h, kernel_w, pad_h, pad_w, dilation,
      [&](int64_t in_index, int64_t w_index, int) {
        // Outside taps are skipped, so padding acts as zeros.
        if (in_index >= 0) sum += src[in_index] * weights[w_index];
      },
      [&](int, int oc, int64_t out_index) {
        if (bias != nullptr) sum += bias[oc];
        // Bias is added before the activation.
        dst[out_index] = ApplyReferenceActivation(sum, activation);
        sum = 0.0f;
      });
}

void ConvReferenceInt8(const int8_t* src, int8_t* dst, const int8_t* weights, const int32_t* bias,
                       const DimsVector& input_dims, const DimsVector& output_dims,
                       const ConvInt8ReferenceArgs& args) {
  ConvInt8(src, dst, weights, bias, input_dims, output_dims, args, Int8ConvKind::kSymmetric);
}

void ConvReferenceInt8ZeroPoint(const int8_t* src, int8_t* dst, const int8_t* weights,
                                const int32_t* bias, const DimsVector& input_dims,
                                const DimsVector& output_dims, const ConvInt8ReferenceArgs& args) {
  ConvInt8(src, dst, weights, bias, input_dims, output_dims, args, Int8ConvKind::kZeroPoint);
}

void ConvReferenceInt8ZeroPad(const int8_t* src, int8_t* dst, const int8_t* weights,
                              const int32_t* bias, const DimsVector& input_dims,
                              const DimsVector& output_dims, const ConvInt8ReferenceArgs& args) {
  ConvInt8(src, dst, weights, bias, input_dims, output_dims, args, Int8ConvKind::kZeroPad);
}

void PermuteReference32(int count, const DimsVector& output_dims, const int32_t* src,
                        const DimsVector& order, const DimsVector& input_strides, int rank,
                        int32_t* dst) {
  Permute(count, output_dims, src, order, input_strides, rank, dst);
}

void PermuteReference8(int count, const DimsVector& output_dims, const int8_t* src,
                       const DimsVector& order, const DimsVector& input_strides, int rank,
                       int8_t* dst) {
  Permute(count, output_dims, src, order, input_strides, rank, dst);
}

void BgrToGrayReference(const uint8_t* src, uint8_t* dst, int height, int width,
                        int bytes_per_pixel) {
  ToGray(src, dst, height, width, bytes_per_pixel, 2);
}

void RgbToGrayReference(const uint8_t* src, uint8_t* dst, int height, int width,
                        int bytes_per_pixel) {
  ToGray(src, dst, height, width, bytes_per_pixel, 0);
}

void DequantizeReference(const int8_t* src, const float* scales, int scale_count, float* dst,
                         const DimsVector& dims) {
  ForEachChannelElement(dims, [&](int64_t i, int64_t c) {
    // Each element is scaled by its channel's scale, or the one scale when scale_count is 1.
    dst[i] = PerChannel(scales, scale_count, c) * static_cast<float>(src[i]);
  });
}

void QuantizeReference(const float* src, const float* scales, int scale_count, int8_t* dst,
                       const DimsVector& dims) {
  ForEachChannelElement(dims, [&](int64_t i, int64_t c) {
    const float scale = PerChannel(scales, scale_count, c);
    // A zero scale writes 0 instead of dividing.
    dst[i] = scale == 0.0f ? 0 : SaturateFloatToInt8(src[i] / scale);
  });
}

void DequantizeReferenceZeroPoint(const int8_t* src, const float* scales,
                                  const int8_t* zero_points, int count, float* dst,
                                  const DimsVector& dims) {
  ForEachChannelElement(dims, [&](int64_t i, int64_t c) {
    // One count covers both the scales and the zero points.
    const int zero = PerChannel(zero_points, count, c);
    dst[i] = PerChannel(scales, count, c) * static_cast<float>(src[i] - zero);
  });
}

void QuantizeReferenceZeroPoint(const float* src, const float* scales, const int8_t* zero_points,
                                int count, int8_t* dst, const DimsVector& dims) {
  ForEachChannelElement(dims, [&](int64_t i, int64_t c) {
    const float scale = PerChannel(scales, count, c);
    const float zero = static_cast<float>(PerChannel(zero_points, count, c));
    // The zero point is added after dividing by the scale.
    dst[i] = scale == 0.0f ? 0 : SaturateFloatToInt8(src[i] / scale + zero);
  });
}

void FillRandomSteps(float* dst, int count, float amplitude) {
  for (int i = 0; i < count; ++i) {
    // rand() % 16 - 8 spans -8..7, so values are multiples of amplitude / 8 from -amplitude up to
    // 7/8 of it.
    dst[i] = static_cast<float>((std::rand() % 16) - 8) / 8.0f * amplitude;
  }
}

void FillRandomUniform(float* dst, int count, float low, float high) {
  static std::mutex mutex;
  // The fixed seed and static generator make the sequence repeat from process start and continue
  // across calls, so each result depends on earlier calls; the mutex serializes them.
  static std::mt19937 generator(42);
  std::lock_guard<std::mutex> lock(mutex);
  std::uniform_real_distribution<double> uniform(low, high);
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(uniform(generator));
}

}  // namespace vekliveness
