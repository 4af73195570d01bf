/*
 * Pools float NC4HW4 planes, four channels per step. Reshape checks the layer parameter and stores
 * in the corner fields the output rectangle whose max windows lie wholly inside the input.
 * DoForward rechecks the blobs against the sizes in k_param_ and then pools each plane with the
 * adaptive, average or max kernel. Max pooling runs that rectangle through kernels that never clip
 * (a fixed 3x3 stride-2 path or a general one) and the four strips around it through a kernel that
 * clips each window. Average and adaptive pooling clip every window. The corners come from
 * Reshape, so it must run for the current shape before DoForward.
 */
#include "engine/arm/arm_pooling_acc.h"

#include <algorithm>

#include "engine/arm/arm_device.h"
#include "engine/arm/four_lane_float.h"
#include "engine/core/dims_utils.h"
#include "engine/model/model_interpreter.h"

namespace vekliveness {

namespace {

// Namespace-scope registrars, built during static initialisation: the accelerator and its NC4HW4
// layout record for LAYER_POOLING.
ArmAccRegistrar<ArmPoolingLayerAcc> g_pooling_acc(LAYER_POOLING);
ArmLayoutRegistrar g_pooling_layout(LAYER_POOLING, ExtendLayoutRecord(LAYER_POOLING, DATA_FORMAT_NC4HW4));

// The lowest finite float starts every max accumulator, so any real input replaces it; a max
// window clipped to no pixels writes this value.
constexpr float kLowest = -3.4028235e38f;

// A pixel is four floats, so (y, x) sits at (y x width + x) x 4; width 10, y 2, x 3 gives offset
// 92.
inline FourLaneFloat Pixel(const float* plane, int64_t width, int64_t y, int64_t x) {
  return FourLaneFloat::fromFloats(plane + (y * width + x) * 4);
}

void PoolingMaxBorder(const float* src, int64_t iw, int64_t ih, float* dst, int64_t ow, int64_t kw,
                      int64_t kh, int64_t sw, int64_t sh, int64_t pad_l, int64_t pad_t, int64_t x0,
                      int64_t x1, int64_t y0, int64_t y1) {
  for (int64_t oy = y0; oy < y1; ++oy) {
    for (int64_t ox = x0; ox < x1; ++ox) {
      FourLaneFloat acc(kLowest);
      const int64_t sx = ox * sw - pad_l, sy = oy * sh - pad_t;
      // The window is clipped to the input per cell: with sw 2, pad_l 1, kw 3 and iw 5, cell ox 0
      // has sx -1, so kx runs from 1 to 3 and reads input columns 0 and 1.
      const int64_t kx0 = std::max<int64_t>(0, -sx), kx1 = std::min<int64_t>(kw, iw - sx);
      const int64_t ky0 = std::max<int64_t>(0, -sy), ky1 = std::min<int64_t>(kh, ih - sy);
      for (int64_t ky = ky0; ky < ky1; ++ky) {
        for (int64_t kx = kx0; kx < kx1; ++kx) {
          acc = FourLaneFloat::larger(acc, Pixel(src, iw, sy + ky, sx + kx));
        }
      }
      FourLaneFloat::toFloats(dst + (oy * ow + ox) * 4, acc);
    }
  }
}

// No clipping: the caller passes only cells inside the corner rectangle, where every tap is in
// range; ih and oh are not read.
void PoolingMaxInterior(const float* src, int64_t iw, int64_t, float* dst, int64_t ow, int64_t,
                        int64_t kw, int64_t kh, int64_t sw, int64_t sh, int64_t pad_l, int64_t pad_t,
                        int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  for (int64_t oy = y0; oy < y1; ++oy) {
    for (int64_t ox = x0; ox < x1; ++ox) {
      FourLaneFloat acc(kLowest);
      const int64_t sx = ox * sw - pad_l, sy = oy * sh - pad_t;
      for (int64_t ky = 0; ky < kh; ++ky) {
        const float* row = src + ((sy + ky) * iw + sx) * 4;
        for (int64_t kx = 0; kx < kw; ++kx) {
          acc = FourLaneFloat::larger(acc, FourLaneFloat::fromFloats(row + kx * 4));
        }
      }
      FourLaneFloat::toFloats(dst + (oy * ow + ox) * 4, acc);
    }
  }
}

// Same precondition as the general interior kernel; the loads at row, row + 4 and row + 8 are the
// three adjacent pixels of one window row.
void PoolingMax3x3s2(const float* src, int64_t iw, int64_t, float* dst, int64_t ow, int64_t,
                     int64_t pad_l, int64_t pad_t, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  for (int64_t oy = y0; oy < y1; ++oy) {
    for (int64_t ox = x0; ox < x1; ++ox) {
      const int64_t sx = 2 * ox - pad_l, sy = 2 * oy - pad_t;
      FourLaneFloat acc(kLowest);
      for (int64_t ky = 0; ky < 3; ++ky) {
        const float* row = src + ((sy + ky) * iw + sx) * 4;
        acc = FourLaneFloat::larger(acc, FourLaneFloat::fromFloats(row));
        acc = FourLaneFloat::larger(acc, FourLaneFloat::fromFloats(row + 4));
        acc = FourLaneFloat::larger(acc, FourLaneFloat::fromFloats(row + 8));
      }
      FourLaneFloat::toFloats(dst + (oy * ow + ox) * 4, acc);
    }
  }
}

}  // namespace

// Writes the top strip (rows below t, full width), the interior, the bottom strip (rows from b),
// then the left and right strips over rows t to b. Reshape keeps l <= r and t <= b, so the five
// regions tile the plane and each cell is written once.
void PoolingMax(const float* src, int64_t iw, int64_t ih, float* dst, int64_t ow, int64_t oh,
                int64_t kw, int64_t kh, int64_t sw, int64_t sh, int64_t pad_l, int64_t pad_t,
                int64_t l, int64_t r, int64_t t, int64_t b) {
  PoolingMaxBorder(src, iw, ih, dst, ow, kw, kh, sw, sh, pad_l, pad_t, 0, ow, 0, t);
  if (kw == 3 && kh == 3 && sw == 2 && sh == 2) {
    PoolingMax3x3s2(src, iw, ih, dst, ow, oh, pad_l, pad_t, l, r, t, b);
  } else {
    PoolingMaxInterior(src, iw, ih, dst, ow, oh, kw, kh, sw, sh, pad_l, pad_t, l, r, t, b);
  }
  PoolingMaxBorder(src, iw, ih, dst, ow, kw, kh, sw, sh, pad_l, pad_t, 0, ow, b, oh);
  PoolingMaxBorder(src, iw, ih, dst, ow, kw, kh, sw, sh, pad_l, pad_t, 0, l, t, b);
  PoolingMaxBorder(src, iw, ih, dst, ow, kw, kh, sw, sh, pad_l, pad_t, r, ow, t, b);
}

// The divisor counts only input pixels inside the clipped window, so padding is left out: a 3x3
// window at a corner with pads of 1 covers 2x2 pixels and is divided by 4.
void PoolingAvg(const float* src, int64_t iw, int64_t ih, float* dst, int64_t ow, int64_t oh,
                int64_t kw, int64_t kh, int64_t sw, int64_t sh, int64_t pad_l, int64_t pad_t) {
  for (int64_t oy = 0; oy < oh; ++oy) {
    for (int64_t ox = 0; ox < ow; ++ox) {
      const int64_t sx = ox * sw - pad_l, sy = oy * sh - pad_t;
      const int64_t kx0 = std::max<int64_t>(0, -sx), kx1 = std::min<int64_t>(kw, iw - sx);
      const int64_t ky0 = std::max<int64_t>(0, -sy), ky1 = std::min<int64_t>(kh, ih - sy);
      const int64_t count = (kx1 - kx0) * (ky1 - ky0);
      FourLaneFloat acc(0.f);
      // A window that covers no input pixel (pads as large as the window) gives 0.
      if (kx1 > kx0 && ky1 > ky0 && count > 0) {
        // The reciprocal is formed in double, rounded to float and multiplied into the sum.
        const float scale = static_cast<float>(1.0 / static_cast<double>(count));
        for (int64_t ky = ky0; ky < ky1; ++ky) {
          for (int64_t kx = kx0; kx < kx1; ++kx) acc = acc + Pixel(src, iw, sy + ky, sx + kx);
        }
        acc = acc * FourLaneFloat(scale);
      }
      FourLaneFloat::toFloats(dst + (oy * ow + ox) * 4, acc);
    }
  }
}

void PoolingAdaptive(const float* src, int64_t iw, int64_t ih, float* dst, int64_t ow, int64_t oh,
                     bool average) {
  for (int64_t oy = 0; oy < oh; ++oy) {
    // Windows overlap when ih is not a multiple of oh: ih 5, oh 3 gives rows 0 to 1, 1 to 3 and 3
    // to 4.
    const int64_t y0 = oy * ih / oh, y1 = ((oy + 1) * ih + oh - 1) / oh;
    for (int64_t ox = 0; ox < ow; ++ox) {
      const int64_t x0 = ox * iw / ow, x1 = ((ox + 1) * iw + ow - 1) / ow;
      const int64_t count = (x1 - x0) * (y1 - y0);
      // The start value picks the mode: 0 for a sum, the lowest float for a maximum.
      FourLaneFloat acc(average ? 0.f : kLowest);
      for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
          const FourLaneFloat v = Pixel(src, iw, y, x);
          acc = average ? acc + v : FourLaneFloat::larger(acc, v);
        }
      }
      if (average && count > 0) acc = acc * FourLaneFloat(static_cast<float>(1.0 / static_cast<double>(count)));
      FourLaneFloat::toFloats(dst + (oy * ow + ox) * 4, acc);
    }
  }
}

namespace {

// The parameter of a pooling layer, or null when it is not one or lacks what its
// form reads: an adaptive layer reads only its pool type, the others their kernel,
// strides and pads.
PoolingLayerParam* UsablePoolingParam(LayerParam* p) {
  auto* param = dynamic_cast<PoolingLayerParam*>(p);
  if (!param || param->adaptive) return param;
  if (param->kernel.size() < 2 || param->stride.size() < 2 || param->pads.size() < 4) return nullptr;
  return param;
}

}  // namespace

Status ArmPoolingLayerAcc::Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  // Sizes are read from k_param_ after the base Reshape has run.
  ArmLayerAcc::Reshape(inputs, outputs);
  auto* param = UsablePoolingParam(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  if (param->adaptive) {
    // Adaptive windows are found per output cell: there are no corners.
    corner_l_ = corner_r_ = corner_t_ = corner_b_ = 0;
    return Status(VEK_OK, "OK");
  }
  const int64_t kw = param->kernel[0], kh = param->kernel[1];
  const int64_t sw = param->stride[0], sh = param->stride[1];
  if (sw < 1 || sh < 1) return Status(VEKERR_PARAM_ERR, "Error: pooling strides must be at least 1");
  // Only the left and top pads are read; where the windows end is found from iw, ih and the output
  // size.
  const int64_t pad_l = param->pads[0], pad_t = param->pads[2];
  const int64_t iw = k_param_->iw, ih = k_param_->ih, ow = k_param_->ow, oh = k_param_->oh;
  int64_t l = 0, t = 0, r = ow, b = oh;
  while (l * sw - pad_l < 0 && l < ow) ++l;
  while (t * sh - pad_t < 0 && t < oh) ++t;
  while ((r - 1) * sw - pad_l + kw > iw && l < r) --r;
  while ((b - 1) * sh - pad_t + kh > ih && t < b) --b;
  corner_l_ = static_cast<int>(l);
  corner_r_ = static_cast<int>(r);
  corner_t_ = static_cast<int>(t);
  corner_b_ = static_cast<int>(b);
  return Status(VEK_OK, "OK");
}

Status ArmPoolingLayerAcc::DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  auto* param = UsablePoolingParam(param_);
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  const bool adaptive = param->adaptive != 0;
  // Int8 pooling is not computed here: refusing it beats leaving the output unwritten.
  if (inputs[0]->GetBlobDesc().data_type != DATA_TYPE_FLOAT) {
    return Status(VEKERR_LAYER_ERR, "Error: arm pooling layer got unsupported data type");
  }
  const DimsVector& in = inputs[0]->GetBlobDesc().dims;
  const DimsVector& out = outputs[0]->GetBlobDesc().dims;
  // The blob shapes must equal the sizes the corners were computed for; otherwise the interior
  // kernels, which do not clip, could read outside the input.
  if (in.size() != 4 || out.size() != 4 || in[0] != out[0] || in[1] != out[1] ||
      in[2] != k_param_->ih || in[3] != k_param_->iw || out[2] != k_param_->oh ||
      out[3] != k_param_->ow || (!adaptive && (param->stride[0] < 1 || param->stride[1] < 1))) {
    return Status(VEKERR_LAYER_ERR, "pooling blobs do not match their shapes");
  }
  const float* src = BlobFloats(inputs[0]);
  float* dst = BlobFloats(outputs[0]);
  if (!src || !dst) return Status(VEKERR_LAYER_ERR, "pooling blobs have no data");
  // Each plane holds four channels: N 2 and C 6 give 2 x 2 planes of iw x ih x 4 floats, and the
  // padding lanes of the last plane in each batch are pooled along with the rest.
  const int64_t planes = int64_t(out[0]) * CeilDiv(out[1], 4);
  const int64_t iw = k_param_->iw, ih = k_param_->ih, ow = k_param_->ow, oh = k_param_->oh;
  if (adaptive) {
    for (int64_t i = 0; i < planes; ++i) {
      // A nonzero pool_kind selects averaging, here and for the fixed-window pooling below.
      PoolingAdaptive(src + i * iw * ih * 4, iw, ih, dst + i * ow * oh * 4, ow, oh, param->pool_kind != 0);
    }
    return Status(VEK_OK, "OK");
  }
  const int64_t kw = param->kernel[0], kh = param->kernel[1];
  const int64_t sw = param->stride[0], sh = param->stride[1];
  const int64_t pad_l = param->pads[0], pad_t = param->pads[2];
  for (int64_t i = 0; i < planes; ++i) {
    const float* s = src + i * iw * ih * 4;
    float* d = dst + i * ow * oh * 4;
    if (param->pool_kind != 0) {
      PoolingAvg(s, iw, ih, d, ow, oh, kw, kh, sw, sh, pad_l, pad_t);
    } else {
      PoolingMax(s, iw, ih, d, ow, oh, kw, kh, sw, sh, pad_l, pad_t, corner_l_, corner_r_,
                 corner_t_, corner_b_);
    }
  }
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
