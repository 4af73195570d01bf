// Bilinear resize of 8-bit images in fixed point: 11-bit weights along each axis
// (`BuildBilinearResizeTables`, engine/core/mat_utils.h), a 16-bit intermediate row, saturation to 8 bits.
//
// Arguments: source, image count N, source width and height, destination, destination
// width and height. Images are interleaved pixels of `ch` bytes, rows contiguous, the
// N images one after another. The caller guarantees that every size is at least 1
// (a size below 1 writes nothing), that the source holds N x sh x sw x ch bytes and
// the destination N x dh x dw x ch, and that both byte counts fit an int. Only those
// bytes are read and written. Allocation failure (table, row buffers) writes nothing.
//
// The YUV 4:2:0 semi-planar form resizes per image the Y plane (sw x sh to dw x dh)
// and the interleaved chroma plane as 2-channel pixels ((sw/2) x (sh/2) to
// (dw/2) x (dh/2), integer halving); an image occupies w x h x 3 / 2 bytes.
#pragma once

#include <cstdint>

namespace vekliveness {

void ResizeBilinearC1(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw, int dh);
void ResizeBilinearC2(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw, int dh);
void ResizeBilinearC3(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw, int dh);
void ResizeBilinearC4(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw, int dh);
void ResizeBilinearYUV420sp(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                            int dh);

// One resize with explicit row strides (bytes), ch 1 to 4.
void ResizeBilinearKernel(const uint8_t* src, int batch, int sw, int sh, int64_t src_stride,
                          uint8_t* dst, int dw, int dh, int64_t dst_stride, int ch);

}  // namespace vekliveness
