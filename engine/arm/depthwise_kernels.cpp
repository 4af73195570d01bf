#include "engine/arm/depthwise_kernels.h"

#include <algorithm>
#include <type_traits>

#include "vistrel_neon.h"

namespace vekliveness {

namespace {

// N neighbouring pixels of an inner row's tail (pixel k reading from src + k * src_w_step)
// with each product rounded before it is added, in the order fy, fx from zero; each tap's
// weight is loaded once for all N.
template <int N>
inline void UnfusedPixels(float* dst, const float* src, int64_t src_w_step, const float* weight, int64_t fw,
                          int64_t fh, int64_t dilate_x_step, int64_t dilate_y_step) {
  float32x4_t acc[N];
#pragma GCC unroll 3
  for (int k = 0; k < N; ++k) acc[k] = vdupq_n_f32(0.f);
  for (int64_t fy = 0; fy < fh; ++fy) {
    for (int64_t fx = 0; fx < fw; ++fx) {
      const float32x4_t w = vld1q_f32(weight + (fy * fw + fx) * 4);
      const float* s = src + fy * dilate_y_step + fx * dilate_x_step;
#pragma GCC unroll 3
      for (int k = 0; k < N; ++k) acc[k] = vaddq_f32(acc[k], vmulq_f32(vld1q_f32(s + k * src_w_step), w));
    }
  }
#pragma GCC unroll 3
  for (int k = 0; k < N; ++k) vst1q_f32(dst + 4 * k, acc[k]);
}

// Calls body(std::integral_constant<int, n>()) for the n (1 to 3) pixels left after a
// row's four-pixel blocks; nothing for 0.
template <typename Body>
inline void ForTail(int64_t n, Body body) {
  if (n == 1) body(std::integral_constant<int, 1>());
  if (n == 2) body(std::integral_constant<int, 2>());
  if (n == 3) body(std::integral_constant<int, 3>());
}

// The first kernel tap at or after input position 0 for a window starting at
// `start` (which may be negative); truncating division as the C operator does.
inline int64_t FirstTap(int64_t start, int64_t dilation) {
  return std::max<int64_t>(0, (dilation - start - 1) / dilation);
}

// Four neighbouring output pixels gain one tap: acc[k] += src[k * step] * w, fused.
inline void FourPixelsTap(float32x4_t* acc, const float* src, int64_t src_w_step, float32x4_t w) {
  acc[0] = vfmaq_f32(acc[0], vld1q_f32(src), w);
  acc[1] = vfmaq_f32(acc[1], vld1q_f32(src + src_w_step), w);
  acc[2] = vfmaq_f32(acc[2], vld1q_f32(src + 2 * src_w_step), w);
  acc[3] = vfmaq_f32(acc[3], vld1q_f32(src + 3 * src_w_step), w);
}

// Rows of the inner rectangle: four pixels at a time through `taps`, which adds
// every tap to four accumulators, then the 1 to 3 pixels left together, with rounded products.
template <typename Taps>
void SlideRows(float* dst, const float* src, const float* weight, int64_t width, int64_t src_w_step, int64_t fw,
               int64_t fh, int64_t dilate_x_step, int64_t dilate_y_step, int64_t height, int64_t src_h_step,
               int64_t dst_h_step, Taps taps) {
  for (int64_t j = 0; j < height; ++j) {
    const float* src_row = src + j * src_h_step;
    float* dst_row = dst + j * dst_h_step;
    int64_t x = 0;
    for (; x + 3 < width; x += 4) {
      float32x4_t acc[4] = {vdupq_n_f32(0.f), vdupq_n_f32(0.f), vdupq_n_f32(0.f), vdupq_n_f32(0.f)};
      taps(src_row + x * src_w_step, acc);
      for (int k = 0; k < 4; ++k) vst1q_f32(dst_row + 4 * (x + k), acc[k]);
    }
    ForTail(width - x, [&](auto n) {
      UnfusedPixels<decltype(n)::value>(dst_row + 4 * x, src_row + x * src_w_step, src_w_step, weight, fw, fh,
                                        dilate_x_step, dilate_y_step);
    });
  }
}

}  // namespace

void DepthwiseUnit(float* dst, const float* src, const float* weight, int64_t fw, int64_t fh,
                   int64_t weight_y_step, int64_t dilate_x_step, int64_t dilate_y_step) {
  float32x4_t acc = vdupq_n_f32(0.f);
  for (int64_t fy = 0; fy < fh; ++fy) {
    for (int64_t fx = 0; fx < fw; ++fx) {
      acc = vfmaq_f32(acc, vld1q_f32(src + fy * dilate_y_step + fx * dilate_x_step),
                      vld1q_f32(weight + fy * weight_y_step + 4 * fx));
    }
  }
  vst1q_f32(dst, acc);
}

void DepthwiseSlideLines(float* dst, const float* src, const float* weight, int64_t width,
                         int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                         int64_t dilate_y_step, int64_t height, int64_t src_h_step,
                         int64_t dst_h_step) {
  SlideRows(dst, src, weight, width, src_w_step, fw, fh, dilate_x_step, dilate_y_step, height, src_h_step,
            dst_h_step, [&](const float* s, float32x4_t* acc) {
              for (int64_t fy = 0; fy < fh; ++fy) {
                for (int64_t fx = 0; fx < fw; ++fx) {
                  FourPixelsTap(acc, s + fy * dilate_y_step + fx * dilate_x_step, src_w_step,
                                vld1q_f32(weight + (fy * fw + fx) * 4));
                }
              }
            });
}

namespace {

// One kernel row of the 3x3 window for N neighbouring outputs whose inputs are
// consecutive pixels: the N + 2 pixels they share are loaded once. Fused for the
// four-pixel blocks; for the 1 to 3 pixels of a row's tail each product is rounded
// before it is added. Per pixel the order is the kernel row's columns 0, 1, 2.
template <int N, bool kFused>
inline void ThreeTaps(const float* p, const float32x4_t* w, float32x4_t* acc) {
  float32x4_t v[N + 2];
#pragma GCC unroll 6
  for (int i = 0; i < N + 2; ++i) v[i] = vld1q_f32(p + 4 * i);
#pragma GCC unroll 3
  for (int kx = 0; kx < 3; ++kx) {
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
      acc[k] = kFused ? vfmaq_f32(acc[k], v[k + kx], w[kx]) : vaddq_f32(acc[k], vmulq_f32(v[k + kx], w[kx]));
    }
  }
}

template <int N, bool kFused>
inline void Pixels3x3Consecutive(float* d, const float* p, int64_t dilate_y_step, const float32x4_t* w) {
  float32x4_t acc[N];
#pragma GCC unroll 4
  for (int k = 0; k < N; ++k) acc[k] = vdupq_n_f32(0.f);
  ThreeTaps<N, kFused>(p, w, acc);
  ThreeTaps<N, kFused>(p + dilate_y_step, w + 3, acc);
  ThreeTaps<N, kFused>(p + 2 * dilate_y_step, w + 6, acc);
#pragma GCC unroll 4
  for (int k = 0; k < N; ++k) vst1q_f32(d + 4 * k, acc[k]);
}

// Stride 1 without dilation across: the same sums, in the same order (kernel rows
// outer, columns inner, from zero), with each input pixel loaded once per kernel row.
void SlideLines3x3Consecutive(float* dst, const float* src, const float* weight, int64_t width,
                              int64_t dilate_y_step, int64_t height, int64_t src_h_step,
                              int64_t dst_h_step) {
  float32x4_t w[9];
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) w[k] = vld1q_f32(weight + 4 * k);
  for (int64_t j = 0; j < height; ++j) {
    const float* src_row = src + j * src_h_step;
    float* dst_row = dst + j * dst_h_step;
    int64_t x = 0;
    for (; x + 3 < width; x += 4) Pixels3x3Consecutive<4, true>(dst_row + 4 * x, src_row + 4 * x, dilate_y_step, w);
    ForTail(width - x, [&](auto n) {
      Pixels3x3Consecutive<decltype(n)::value, false>(dst_row + 4 * x, src_row + 4 * x, dilate_y_step, w);
    });
  }
}

}  // namespace

void DepthwiseSlideLines3x3(float* dst, const float* src, const float* weight, int64_t width,
                            int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                            int64_t dilate_y_step, int64_t height, int64_t src_h_step,
                            int64_t dst_h_step) {
  if (src_w_step == 4 && dilate_x_step == 4) {
    SlideLines3x3Consecutive(dst, src, weight, width, dilate_y_step, height, src_h_step,
                             dst_h_step);
    return;
  }
  float32x4_t w[9];
  for (int k = 0; k < 9; ++k) w[k] = vld1q_f32(weight + 4 * k);
  SlideRows(dst, src, weight, width, src_w_step, fw, fh, dilate_x_step, dilate_y_step, height, src_h_step,
            dst_h_step, [&](const float* s, float32x4_t* acc) {
              for (int ky = 0; ky < 3; ++ky) {
                for (int kx = 0; kx < 3; ++kx) {
                  FourPixelsTap(acc, s + ky * dilate_y_step + kx * dilate_x_step, src_w_step, w[ky * 3 + kx]);
                }
              }
            });
}

namespace {

// The output positions [first, end) along one axis whose windows (extent input positions
// from position * stride - pad) lie wholly inside [0, size); empty when end <= first.
void WholeWindows(int64_t pad, int64_t stride, int64_t extent, int64_t size, int64_t* first, int64_t* end) {
  *first = pad > 0 ? (pad + stride - 1) / stride : 0;
  const int64_t last_start = size - extent + pad;  // the largest position * stride allowed
  *end = last_start < 0 ? 0 : last_start / stride + 1;
}

// count output pixels, pixel i reading from src + i * src_step and written to
// dst + i * dst_step, each the fused sum of DepthwiseUnit over the same fw x fh taps. Four
// at a time; when count is not a multiple of 4 the last four overlap the ones before
// (a pixel's sum is its own, so one computed twice gets the same bits). Below four, singly.
void FusedRun(float* dst, int64_t dst_step, const float* src, int64_t src_step, const float* weight, int64_t fw,
              int64_t fh, int64_t weight_y_step, int64_t dilate_x_step, int64_t dilate_y_step, int64_t count) {
  if (count < 4) {
    for (int64_t i = 0; i < count; ++i) {
      DepthwiseUnit(dst + i * dst_step, src + i * src_step, weight, fw, fh, weight_y_step, dilate_x_step,
                    dilate_y_step);
    }
    return;
  }
  for (int64_t i = 0; i < count; i += 4) {
    const int64_t at = std::min<int64_t>(i, count - 4);
    float32x4_t acc[4] = {vdupq_n_f32(0.f), vdupq_n_f32(0.f), vdupq_n_f32(0.f), vdupq_n_f32(0.f)};
    const float* s = src + at * src_step;
    for (int64_t fy = 0; fy < fh; ++fy) {
      for (int64_t fx = 0; fx < fw; ++fx) {
        FourPixelsTap(acc, s + fy * dilate_y_step + fx * dilate_x_step, src_step,
                      vld1q_f32(weight + fy * weight_y_step + 4 * fx));
      }
    }
    float* d = dst + at * dst_step;
    for (int k = 0; k < 4; ++k) vst1q_f32(d + k * dst_step, acc[k]);
  }
}

void ZeroPixels(float* dst, int64_t dst_step, int64_t count) {
  for (int64_t i = 0; i < count; ++i) vst1q_f32(dst + i * dst_step, vdupq_n_f32(0.f));
}

}  // namespace

// Pixels that share their clipped window's taps form runs computed four at a time: along a
// row whose window loses kernel rows (the top and bottom strips), the columns whose windows
// keep every kernel column; down a column, the rows whose windows keep every kernel row
// (the left and right strips). The remaining pixels, each clipped its own way, go singly.
void DepthwiseBorderPass(const DepthwiseGeometry& g, float* dst, const float* src, const float* weight,
                         int64_t left, int64_t top, int64_t right, int64_t bottom) {
  if (left >= right || top >= bottom) return;
  int64_t xa, xb, ya, yb;
  WholeWindows(g.pad_l, g.sx, (g.kw - 1) * g.dx + 1, g.iw, &xa, &xb);
  WholeWindows(g.pad_t, g.sy, (g.kh - 1) * g.dy + 1, g.ih, &ya, &yb);
  // Rows [y0, y1) keep every kernel row; columns [x0, x1) every kernel column.
  const int64_t y0 = std::min(std::max(ya, top), bottom), y1 = std::min(std::max(yb, y0), bottom);
  const int64_t x0 = std::min(std::max(xa, left), right), x1 = std::min(std::max(xb, x0), right);
  const int64_t pixel_y_step = 4 * g.iw * g.sy, dilate_y_step = 4 * g.iw * g.dy;

  for (int64_t y = top; y < bottom; ++y) {
    if (y == y0) y = y1;  // those rows go column by column, below
    if (y >= bottom) break;
    const int64_t sy0 = y * g.sy - g.pad_t;
    const int64_t ky0 = FirstTap(sy0, g.dy);
    const int64_t ky1 = std::min<int64_t>(g.kh, (g.ih - sy0 + g.dy - 1) / g.dy);
    float* row = dst + y * g.ow * 4;
    if (ky1 <= ky0) {
      ZeroPixels(row + left * 4, 4, right - left);
      continue;
    }
    const float* src_row = src + (sy0 + ky0 * g.dy) * g.iw * 4;
    const float* weight_row = weight + ky0 * g.kw * 4;
    for (int64_t x = left; x < right; ++x) {
      if (x == x0 && x0 < x1) {
        FusedRun(row + x0 * 4, 4, src_row + (x0 * g.sx - g.pad_l) * 4, 4 * g.sx, weight_row, g.kw, ky1 - ky0,
                 4 * g.kw, 4 * g.dx, dilate_y_step, x1 - x0);
        x = x1 - 1;
        continue;
      }
      const int64_t sx0 = x * g.sx - g.pad_l;
      const int64_t kx0 = FirstTap(sx0, g.dx);
      const int64_t kx1 = std::min<int64_t>(g.kw, (g.iw - sx0 + g.dx - 1) / g.dx);
      if (kx1 <= kx0) {
        vst1q_f32(row + x * 4, vdupq_n_f32(0.f));
        continue;
      }
      DepthwiseUnit(row + x * 4, src_row + (sx0 + kx0 * g.dx) * 4, weight_row + kx0 * 4, kx1 - kx0, ky1 - ky0,
                    4 * g.kw, 4 * g.dx, dilate_y_step);
    }
  }

  if (y0 >= y1) return;
  const int64_t top_row = y0 * g.sy - g.pad_t;
  for (int64_t x = left; x < right; ++x) {
    const int64_t sx0 = x * g.sx - g.pad_l;
    const int64_t kx0 = FirstTap(sx0, g.dx);
    const int64_t kx1 = std::min<int64_t>(g.kw, (g.iw - sx0 + g.dx - 1) / g.dx);
    float* column = dst + (y0 * g.ow + x) * 4;
    if (kx1 <= kx0) {
      ZeroPixels(column, 4 * g.ow, y1 - y0);
      continue;
    }
    FusedRun(column, 4 * g.ow, src + (top_row * g.iw + sx0 + kx0 * g.dx) * 4, pixel_y_step, weight + kx0 * 4,
             kx1 - kx0, g.kh, 4 * g.kw, 4 * g.dx, dilate_y_step, y1 - y0);
  }
}

}  // namespace vekliveness
