// Conversions between camera frames (YUV 4:2:0) and three-channel B, G, R images,
// screen-colour packing and YUV frame scaling.
#pragma once

#include <cstdint>

#include "imaging/mat.h"

class GraphicsUtils {
 public:
  // NV21 frame of w x h (both even) to w x h pixels of B, G, R. A null pointer or a
  // size that is not positive and even writes nothing.
  static void NV21ToBGR(const unsigned char* nv21, unsigned char* bgr, int w, int h);

  // B, G, R image of w x h (both even) to a YUV 4:2:0 frame of w x h x 3 / 2 bytes:
  // semi-planar, V first when flag != 0 (NV21), U first when flag == 0 (NV12).
  // Chroma comes from the top-left pixel of each 2 x 2 block. A null pointer or a
  // size that is not positive and even writes nothing.
  static void bgr_to_yuvNV(const unsigned char* bgr, int w, int h, unsigned char* dst, int flag);
  // The same into planar YUV 4:2:0, U plane first; flag is ignored.
  static void bgr_to_yuvYV(const unsigned char* bgr, int w, int h, unsigned char* dst, int flag);
};

class ColorConverter {
 public:
  // alpha << 24 | red << 16 | green << 8 | blue.
  static uint32_t combineARGB(unsigned char alpha, unsigned char red, unsigned char green,
                              unsigned char blue);
};

// src's buffer holds a YUV 4:2:0 semi-planar frame of width src.cols and height
// (src.rows / 3) x 2; dst's buffer receives an n x m frame, n and m half the width
// and height rounded down to multiples of 16, built from the pixel pairs at columns
// 4q, 4q + 1 of every second row (and every second chroma pair). dst's size fields
// are not changed; nothing is written when dst's buffer is smaller than n x m x 3 / 2
// bytes or either image has no pixels.
void downsample_2x2_yuv420sp_native(zv_tinycv::Mat_<unsigned char, 3>& src,
                                    zv_tinycv::Mat_<unsigned char, 3>& dst);

// Nearest-neighbour scaling of a YUV 4:2:0 semi-planar frame (chroma order kept);
// writes the first (dh rounded down to 8) rows and (dw rounded down to 8) columns.
// Sizes must be positive and even, else nothing is written.
void nv12_nearest_scale(unsigned char* src, unsigned char* dst, int srcw, int srch, int dstw,
                        int dsth);
