// Turning and mirroring interleaved 8-bit images and YUV 4:2:0 semi-planar frames
// by an orientation type 1..8:
//   1 copy, 2 mirror left-right, 3 rotate 180, 4 mirror top-bottom,
//   5 transpose, 6 rotate 90 clockwise, 7 transverse, 8 rotate 90 counter-clockwise.
// Types 5..8 exchange width and height. Source and destination must not overlap.
//
// A call whose arguments cannot describe a valid transform writes nothing: a null
// pointer, a width or height below 1, a stride below width x bytes per pixel, a
// destination size other than the one the type requires, or a type outside 1..8.
#pragma once

typedef unsigned char uchar;

void kanna_rotate_c1(const uchar* src, int srcw, int srch, uchar* dst, int w, int h, int type);
void kanna_rotate_c2(const uchar* src, int srcw, int srch, uchar* dst, int w, int h, int type);
void kanna_rotate_c3(const uchar* src, int srcw, int srch, uchar* dst, int w, int h, int type);
void kanna_rotate_c4(const uchar* src, int srcw, int srch, uchar* dst, int w, int h, int type);

void kanna_rotate_c1(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w,
                     int h, int stride, int type);
void kanna_rotate_c2(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w,
                     int h, int stride, int type);
void kanna_rotate_c3(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w,
                     int h, int stride, int type);
void kanna_rotate_c4(const uchar* src, int srcw, int srch, int srcstride, uchar* dst, int w,
                     int h, int stride, int type);

// Both planes of an NV21 or NV12 frame (each chroma pair moves as one pixel, so the
// chroma order is kept). Width and height must be even; the buffers hold
// width x height x 3 / 2 bytes.
void kanna_rotate_yuv420sp(const uchar* src, int srcw, int srch, uchar* dst, int w, int h,
                           int type);
