#include "engine/arm/depthwise_kernels.h"

#include <algorithm>

#include "vistrel_neon.h"

namespace vekliveness {

namespace {

// One pixel with each product rounded before it is added: the single-pixel rest of
// the sliding lines.
inline void DepthwiseUnitUnfused(float* dst, const float* src, const float* weight, int64_t fw, int64_t fh,
                                 int64_t dilate_x_step, int64_t dilate_y_step) {
  float32x4_t acc = vdupq_n_f32(0.f);
  for (int64_t fy = 0; fy < fh; ++fy) {
    for (int64_t fx = 0; fx < fw; ++fx) {
      const float32x4_t w = vld1q_f32(weight + (fy * fw + fx) * 4);
      acc = vaddq_f32(acc, vmulq_f32(vld1q_f32(src + fy * dilate_y_step + fx * dilate_x_step), w));
    }
  }
  vst1q_f32(dst, acc);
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
// every tap to four accumulators, then the rest singly with rounded products.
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
    for (; x < width; ++x) {
      DepthwiseUnitUnfused(dst_row + 4 * x, src_row + x * src_w_step, weight, fw, fh, dilate_x_step, dilate_y_step);
    }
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

// One kernel row of the 3x3 window for four neighbouring outputs whose inputs are
// consecutive pixels: the six pixels they share are loaded once.
inline void ThreeTapsOfFour(const float* p, float32x4_t w0, float32x4_t w1, float32x4_t w2,
                            float32x4_t& a0, float32x4_t& a1, float32x4_t& a2,
                            float32x4_t& a3) {
  const float32x4_t v0 = vld1q_f32(p), v1 = vld1q_f32(p + 4), v2 = vld1q_f32(p + 8);
  const float32x4_t v3 = vld1q_f32(p + 12), v4 = vld1q_f32(p + 16), v5 = vld1q_f32(p + 20);
  a0 = vfmaq_f32(a0, v0, w0);
  a1 = vfmaq_f32(a1, v1, w0);
  a2 = vfmaq_f32(a2, v2, w0);
  a3 = vfmaq_f32(a3, v3, w0);
  a0 = vfmaq_f32(a0, v1, w1);
  a1 = vfmaq_f32(a1, v2, w1);
  a2 = vfmaq_f32(a2, v3, w1);
  a3 = vfmaq_f32(a3, v4, w1);
  a0 = vfmaq_f32(a0, v2, w2);
  a1 = vfmaq_f32(a1, v3, w2);
  a2 = vfmaq_f32(a2, v4, w2);
  a3 = vfmaq_f32(a3, v5, w2);
}

// Stride 1 without dilation across: the same sums, in the same order (kernel rows
// outer, columns inner, fused from zero), with each input pixel loaded once per row.
void SlideLines3x3Consecutive(float* dst, const float* src, const float* weight, int64_t width,
                              int64_t dilate_y_step, int64_t height, int64_t src_h_step,
                              int64_t dst_h_step) {
  const float32x4_t w0 = vld1q_f32(weight), w1 = vld1q_f32(weight + 4),
                    w2 = vld1q_f32(weight + 8), w3 = vld1q_f32(weight + 12),
                    w4 = vld1q_f32(weight + 16), w5 = vld1q_f32(weight + 20),
                    w6 = vld1q_f32(weight + 24), w7 = vld1q_f32(weight + 28),
                    w8 = vld1q_f32(weight + 32);
  for (int64_t j = 0; j < height; ++j) {
    const float* src_row = src + j * src_h_step;
    float* dst_row = dst + j * dst_h_step;
    int64_t x = 0;
    for (; x + 3 < width; x += 4) {
      const float* p = src_row + 4 * x;
      float32x4_t a0 = vdupq_n_f32(0.f), a1 = a0, a2 = a0, a3 = a0;
      ThreeTapsOfFour(p, w0, w1, w2, a0, a1, a2, a3);
      ThreeTapsOfFour(p + dilate_y_step, w3, w4, w5, a0, a1, a2, a3);
      ThreeTapsOfFour(p + 2 * dilate_y_step, w6, w7, w8, a0, a1, a2, a3);
      float* d = dst_row + 4 * x;
      vst1q_f32(d, a0);
      vst1q_f32(d + 4, a1);
      vst1q_f32(d + 8, a2);
      vst1q_f32(d + 12, a3);
    }
    for (; x < width; ++x)
      DepthwiseUnitUnfused(dst_row + 4 * x, src_row + 4 * x, weight, 3, 3, 4, dilate_y_step);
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

void DepthwiseBorderPass(const DepthwiseGeometry& g, float* dst, const float* src, const float* weight,
                         int64_t left, int64_t top, int64_t right, int64_t bottom) {
  for (int64_t y = top; y < bottom; ++y) {
    const int64_t sy0 = y * g.sy - g.pad_t;
    const int64_t ky0 = FirstTap(sy0, g.dy);
    const int64_t ky1 = std::min<int64_t>(g.kh, (g.ih - sy0 + g.dy - 1) / g.dy);
    for (int64_t x = left; x < right; ++x) {
      const int64_t sx0 = x * g.sx - g.pad_l;
      const int64_t kx0 = FirstTap(sx0, g.dx);
      const int64_t kx1 = std::min<int64_t>(g.kw, (g.iw - sx0 + g.dx - 1) / g.dx);
      float* out = dst + (y * g.ow + x) * 4;
      if (kx1 <= kx0 || ky1 <= ky0) {
        vst1q_f32(out, vdupq_n_f32(0.f));
        continue;
      }
      DepthwiseUnit(out, src + ((sy0 + ky0 * g.dy) * g.iw + sx0 + kx0 * g.dx) * 4, weight + (ky0 * g.kw + kx0) * 4,
                    kx1 - kx0, ky1 - ky0, 4 * g.kw, 4 * g.dx, 4 * g.iw * g.dy);
    }
  }
}

}  // namespace vekliveness
