// Depthwise convolution kernels: one channel block (four channels in the four
// lanes) of NC4HW4 planes, each channel filtered by its own kernel packed as
// [kh][kw][4 lanes]. Steps count floats; a pixel is 4 floats.
#pragma once

#include <cstdint>

namespace vekliveness {

// One output pixel: dst = sum over fy < fh, fx < fw of
// src[fy * dilate_y_step + fx * dilate_x_step] * weight[fy * weight_y_step + 4 fx],
// lane-wise, fused multiply-adds from zero in the order fy, fx; dst is overwritten.
// fw or fh of 0 (or below) writes 0.
void DepthwiseUnit(float* dst, const float* src, const float* weight, int64_t fw, int64_t fh,
                   int64_t weight_y_step, int64_t dilate_x_step, int64_t dilate_y_step);

// A rectangle of height x width output pixels whose windows lie wholly inside the
// input: output pixel (j, x) reads from src + j * src_h_step + x * src_w_step and is
// written to dst + j * dst_h_step + 4x. Four pixels at a time with fused
// multiply-adds; the last width mod 4 pixels of a row together, each of their products
// rounded before it is added. Either way each pixel sums in the order fy, fx from zero.
void DepthwiseSlideLines(float* dst, const float* src, const float* weight, int64_t width,
                         int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                         int64_t dilate_y_step, int64_t height, int64_t src_h_step,
                         int64_t dst_h_step);
// The same for a 3x3 kernel, its nine weight vectors held for the whole call.
void DepthwiseSlideLines3x3(float* dst, const float* src, const float* weight, int64_t width,
                            int64_t src_w_step, int64_t fw, int64_t fh, int64_t dilate_x_step,
                            int64_t dilate_y_step, int64_t height, int64_t src_h_step,
                            int64_t dst_h_step);

// Where one channel-block plane sits and how the kernel walks it.
struct DepthwiseGeometry {
  int64_t ih, iw, ow;
  int64_t kh, kw;
  int64_t sy, sx;
  int64_t dy, dx;
  int64_t pad_t, pad_l;
};

// Output columns [left, right) of rows [top, bottom) of one plane, each window
// clipped to the input (a pixel whose clipped window is empty gets 0): every pixel the
// fused sum of DepthwiseUnit over its clipped window. Pixels sharing their clipped taps
// (along a top or bottom strip, down a left or right strip) run four at a time.
void DepthwiseBorderPass(const DepthwiseGeometry& g, float* dst, const float* src, const float* weight,
                         int64_t left, int64_t top, int64_t right, int64_t bottom);

}  // namespace vekliveness
