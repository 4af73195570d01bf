// Walks the images of a YUV 4:2:0 semi-planar batch plane by plane: per image the
// full-size Y plane (1 byte per pixel), then the interleaved chroma plane of
// (w / 2) x (h / 2) two-byte pixels that starts w x h bytes into the image. An image
// occupies w x h x 3 / 2 bytes (integer arithmetic, the product first).
#pragma once

#include <cstdint>

namespace vekliveness {

// fn(source plane, sw, sh, destination plane, dw, dh, channels) once per plane.
template <typename PlaneFn>
void ForEachSemiPlanarPlane(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, int dw,
                            int dh, PlaneFn fn) {
  const int64_t src_luma = static_cast<int64_t>(sw) * sh, dst_luma = static_cast<int64_t>(dw) * dh;
  for (int i = 0; i < batch; ++i) {
    const uint8_t* s = src + i * (src_luma * 3 / 2);
    uint8_t* d = dst + i * (dst_luma * 3 / 2);
    fn(s, sw, sh, d, dw, dh, 1);
    fn(s + src_luma, sw / 2, sh / 2, d + dst_luma, dw / 2, dh / 2, 2);
  }
}

}  // namespace vekliveness

// Defines the entries Resize<Family>C1 .. C4 and Resize<Family>YUV420sp over
// Resize<Family>Kernel(src, batch, sw, sh, src stride, dst, dw, dh, dst stride, ch).
#define VISTREL_RESIZE_ENTRY(Family, channels)                                                \
  void Resize##Family##C##channels(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst, \
                                   int dw, int dh) {                                          \
    Resize##Family##Kernel(src, batch, sw, sh, int64_t{channels} * sw, dst, dw, dh,           \
                           int64_t{channels} * dw, channels);                                 \
  }
#define VISTREL_RESIZE_ENTRIES(Family)                                                        \
  VISTREL_RESIZE_ENTRY(Family, 1)                                                             \
  VISTREL_RESIZE_ENTRY(Family, 2)                                                             \
  VISTREL_RESIZE_ENTRY(Family, 3)                                                             \
  VISTREL_RESIZE_ENTRY(Family, 4)                                                             \
  void Resize##Family##YUV420sp(const uint8_t* src, int batch, int sw, int sh, uint8_t* dst,  \
                                int dw, int dh) {                                             \
    ForEachSemiPlanarPlane(src, batch, sw, sh, dst, dw, dh,                                   \
                           [](const uint8_t* s, int w, int h, uint8_t* d, int ow, int oh,     \
                              int ch) {                                                       \
                             Resize##Family##Kernel(s, 1, w, h, int64_t{ch} * w, d, ow, oh,   \
                                                    int64_t{ch} * ow, ch);                    \
                           });                                                                \
  }
