// Cost probe of the per-frame image primitives on a 640 x 480 frame, each beside the
// peer library call doing the same work (where that peer is installed).
#define VISTREL_COST_MAIN
#include "cost_probe.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/imgproc.h"
#include "imaging/jpeg.h"
#include "imaging/mat.h"
#include "imaging/orientation.h"
#include "imaging/yuv.h"

#ifdef VISTREL_COST_HAVE_LIBYUV
#include <libyuv.h>
#include <libyuv/scale_rgb.h>
#endif
#ifdef VISTREL_COST_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif
#ifdef VISTREL_COST_HAVE_LIBJPEG
#include <cstdio>
#include <jpeglib.h>
#endif

namespace {

using Bytes = std::shared_ptr<std::vector<uint8_t>>;
using zv_tinycv::Mat_;

const int kW = 640, kH = 480;

// A frame with texture (not constant), so no peer can take a shortcut.
Bytes frame(size_t n) {
  // Byte i is the low eight bits of i × 131 + i / 640. The same helper also allocates the
  // destination buffers, which each operation overwrites.
  auto v = std::make_shared<std::vector<uint8_t>>(n);
  for (size_t i = 0; i < n; ++i) (*v)[i] = static_cast<uint8_t>(i * 131 + i / 640);
  return v;
}

// Filled over rows × step bytes, so any row padding is written too.
std::shared_ptr<Mat_<uchar, 3>> bgrMat(int rows, int cols) {
  auto m = std::make_shared<Mat_<uchar, 3>>(rows, cols);
  const Bytes b = frame(static_cast<size_t>(m->rows) * m->step);
  std::copy(b->begin(), b->end(), m->data);
  return m;
}

vistrel_cost::Op rotate(int type) {
  const Bytes src = frame(kW * kH * 3 / 2), dst = frame(kW * kH * 3 / 2);
  // Types 5 and up produce a 480 × 640 result, so width and height swap; the byte count, 460,800,
  // is the same either way.
  const int w = type >= 5 ? kH : kW, h = type >= 5 ? kW : kH;
  return [=]() {
    kanna_rotate_yuv420sp(src->data(), kW, kH, dst->data(), w, h, type);
    vistrel_cost::keep(dst->data());
  };
}

vistrel_cost::Op bgrTo(int code, int dstRows) {
  const auto src = bgrMat(kH, kW);
  const auto dst = std::make_shared<Mat_<uchar, 1>>(dstRows, kW);
  return [=]() {
    zv_tinycv::cvtColor(*src, *dst, code);
    vistrel_cost::keep(dst->data);
  };
}

}  // namespace

// Each name registers one type code, which is passed unchanged to kanna_rotate_yuv420sp.
VISTREL_COST_OP(rotate_nv21_t2) { return rotate(2); }
VISTREL_COST_OP(rotate_nv21_t3) { return rotate(3); }
VISTREL_COST_OP(rotate_nv21_t6) { return rotate(6); }
VISTREL_COST_OP(rotate_nv21_t8) { return rotate(8); }
VISTREL_COST_OP(rotate_nv21_t1) { return rotate(1); }
VISTREL_COST_OP(rotate_nv21_t4) { return rotate(4); }
VISTREL_COST_OP(rotate_nv21_t5) { return rotate(5); }
VISTREL_COST_OP(rotate_nv21_t7) { return rotate(7); }

VISTREL_COST_OP(nv21_to_bgr) {
  // The destination holds 640 × 480 × 3 = 921,600 bytes.
  const Bytes src = frame(kW * kH * 3 / 2), dst = frame(kW * kH * 3);
  return [=]() {
    // Width precedes height in this call.
    GraphicsUtils::NV21ToBGR(src->data(), dst->data(), kW, kH);
    vistrel_cost::keep(dst->data());
  };
}

VISTREL_COST_OP(bgr_to_nv21) {
  const Bytes src = frame(kW * kH * 3), dst = frame(kW * kH * 3 / 2);
  return [=]() {
    GraphicsUtils::bgr_to_yuvNV(src->data(), kW, kH, dst->data(), 1);
    vistrel_cost::keep(dst->data());
  };
}

// The I420 output is one single-channel Mat of 720 rows: 480 luma rows, then the two quarter-size
// chroma planes.
VISTREL_COST_OP(bgr_to_i420) { return bgrTo(zv_tinycv::COLOR_BGR2YUV_I420, kH * 3 / 2); }
// One gray byte per pixel, 480 rows.
VISTREL_COST_OP(bgr_to_gray) { return bgrTo(zv_tinycv::COLOR_BGR2GRAY, kH); }

// Bilinear resize of images of 1, 3 and 4 samples a pixel.
namespace {
template <int cn>
vistrel_cost::Op resize(int cols, int rows) {
  const auto src = std::make_shared<Mat_<uchar, cn>>(kH, kW);
  // Filled over rows × step bytes, so a padded row is fully written.
  const Bytes b = frame(static_cast<size_t>(src->rows) * src->step);
  std::copy(b->begin(), b->end(), src->data);
  const auto dst = std::make_shared<Mat_<uchar, cn>>(rows, cols);
  return [=]() {
    // The target size comes from the destination Mat made in set-up.
    zv_tinycv::resize(*src, *dst, zv_tinycv::INTER_LINEAR);
    vistrel_cost::keep(dst->data);
  };
}
}  // namespace
VISTREL_COST_OP(resize_bgr_320x240) { return resize<3>(320, 240); }
VISTREL_COST_OP(resize_bgr_480x360) { return resize<3>(480, 360); }
VISTREL_COST_OP(resize_gray_320x240) { return resize<1>(320, 240); }
VISTREL_COST_OP(resize_gray_480x360) { return resize<1>(480, 360); }
VISTREL_COST_OP(resize_bgra_320x240) { return resize<4>(320, 240); }
VISTREL_COST_OP(resize_bgra_480x360) { return resize<4>(480, 360); }

VISTREL_COST_OP(jpeg_q95) {
  const auto src = bgrMat(kH, kW);
  const auto out = std::make_shared<std::vector<uchar>>();
  return [=]() {
    // clear keeps the vector's capacity, so after the first run the encoder appends into memory
    // that is already allocated.
    out->clear();
    zv_tinycv::toJpegBytes(*src, 95, out.get());
    vistrel_cost::keep(out->data());
  };
}

#ifdef VISTREL_COST_HAVE_LIBYUV
namespace {
// A negative height reads the source bottom-up: a flip before the turn.
vistrel_cost::Op yuvRotate(libyuv::RotationMode mode, bool flipped = false) {
  const Bytes src = frame(kW * kH * 3 / 2), dst = frame(kW * kH * 3 / 2);
  // Quarter turns swap the output's width and height.
  const bool swaps = mode == libyuv::kRotate90 || mode == libyuv::kRotate270;
  const int w = swaps ? kH : kW, h = swaps ? kW : kH;
  return [=]() {
    uint8_t* y = dst->data();
    // The destination is laid out as I420: Y of w × h bytes, then U and V of w × h / 4 each, which
    // totals the same 460,800 bytes as the source.
    uint8_t* u = y + w * h;
    uint8_t* v = u + w * h / 4;
    // Source chroma starts after the 307,200 Y bytes, with a row stride of 640 (interleaved pairs
    // over 320 columns). NV12 and NV21 differ only in which chroma byte comes first, so the
    // arithmetic is the same.
    libyuv::NV12ToI420Rotate(src->data(), kW, src->data() + kW * kH, kW, y, w, u, w / 2, v,
                             w / 2, kW, flipped ? -kH : kH, mode);
    vistrel_cost::keep(y);
  };
}
}  // namespace
// Matches the type codes of rotate_nv21_t*: t3 is 180°, t6 is 90° and t8 is 270°, while t5 and t7
// are 90° and 270° with the source read bottom-up.
VISTREL_COST_OP(libyuv_rotate_nv21_t3) { return yuvRotate(libyuv::kRotate180); }
VISTREL_COST_OP(libyuv_rotate_nv21_t6) { return yuvRotate(libyuv::kRotate90); }
VISTREL_COST_OP(libyuv_rotate_nv21_t8) { return yuvRotate(libyuv::kRotate270); }
VISTREL_COST_OP(libyuv_rotate_nv21_t5) { return yuvRotate(libyuv::kRotate90, true); }
VISTREL_COST_OP(libyuv_rotate_nv21_t7) { return yuvRotate(libyuv::kRotate270, true); }
VISTREL_COST_OP(libyuv_rotate_nv21_t2) {
  const Bytes src = frame(kW * kH * 3 / 2), dst = frame(kW * kH * 3 / 2);
  return [=]() {
    // A horizontal mirror of both planes, registered for type 2.
    libyuv::NV12Mirror(src->data(), kW, src->data() + kW * kH, kW, dst->data(), kW,
                       dst->data() + kW * kH, kW, kW, kH);
    vistrel_cost::keep(dst->data());
  };
}
namespace {
vistrel_cost::Op yuvCopy(int height) {
  const Bytes src = frame(kW * kH * 3 / 2), dst = frame(kW * kH * 3 / 2);
  return [=]() {
    libyuv::NV12Copy(src->data(), kW, src->data() + kW * kH, kW, dst->data(), kW,
                     dst->data() + kW * kH, kW, kW, height);
    vistrel_cost::keep(dst->data());
  };
}
}  // namespace
// t1 is a plain copy, and t4 is the same copy with a negative height, which reads the source
// bottom-up.
VISTREL_COST_OP(libyuv_rotate_nv21_t1) { return yuvCopy(kH); }
VISTREL_COST_OP(libyuv_rotate_nv21_t4) { return yuvCopy(-kH); }
VISTREL_COST_OP(libyuv_nv21_to_bgr) {
  const Bytes src = frame(kW * kH * 3 / 2), dst = frame(kW * kH * 3);
  return [=]() {
    // libyuv's RGB24 is B, G, R in memory, so this writes B, G, R bytes with a row stride of 640 ×
    // 3.
    libyuv::NV21ToRGB24(src->data(), kW, src->data() + kW * kH, kW, dst->data(), kW * 3, kW,
                        kH);
    vistrel_cost::keep(dst->data());
  };
}
namespace {
vistrel_cost::Op yuvFromBgr() {
  const Bytes src = frame(kW * kH * 3), dst = frame(kW * kH * 3 / 2);
  return [=]() {
    uint8_t* y = dst->data();
    // The plane offsets in the 460,800-byte buffer are U at 307,200 and V at 384,000 (kW × kH × 5
    // / 4), each with a stride of 320.
    libyuv::RGB24ToI420(src->data(), kW * 3, y, kW, y + kW * kH, kW / 2, y + kW * kH * 5 / 4,
                        kW / 2, kW, kH);
    vistrel_cost::keep(y);
  };
}
}  // namespace
// libyuv has no direct B, G, R to NV21: its I420 form does the same arithmetic.
VISTREL_COST_OP(libyuv_bgr_to_nv21) { return yuvFromBgr(); }
VISTREL_COST_OP(libyuv_bgr_to_i420) { return yuvFromBgr(); }
VISTREL_COST_OP(libyuv_bgr_to_gray) {
  const Bytes src = frame(kW * kH * 3), dst = frame(kW * kH);
  return [=]() {
    libyuv::RGB24ToJ400(src->data(), kW * 3, dst->data(), kW, kW, kH);
    vistrel_cost::keep(dst->data());
  };
}
namespace {
vistrel_cost::Op yuvScale(int cols, int rows) {
  const Bytes src = frame(kW * kH * 3), dst = frame(static_cast<size_t>(cols) * rows * 3);
  return [=]() {
    // Bilinear scale of packed three-byte pixels; every stride is three bytes per column.
    libyuv::RGBScale(src->data(), kW * 3, kW, kH, dst->data(), cols * 3, cols, rows,
                     libyuv::kFilterBilinear);
    vistrel_cost::keep(dst->data());
  };
}
}  // namespace
VISTREL_COST_OP(libyuv_resize_bgr_320x240) { return yuvScale(320, 240); }
VISTREL_COST_OP(libyuv_resize_bgr_480x360) { return yuvScale(480, 360); }
namespace {
// One channel (ScalePlane) or four (ARGBScale).
vistrel_cost::Op yuvScaleOf(int cn, int cols, int rows) {
  // Both buffers are sized by cn; any cn other than 1 takes the four-byte path.
  const Bytes src = frame(kW * kH * cn), dst = frame(static_cast<size_t>(cols) * rows * cn);
  return [=]() {
    if (cn == 1)
      libyuv::ScalePlane(src->data(), kW, kW, kH, dst->data(), cols, cols, rows,
                         libyuv::kFilterBilinear);
    else
      libyuv::ARGBScale(src->data(), kW * 4, kW, kH, dst->data(), cols * 4, cols, rows,
                        libyuv::kFilterBilinear);
    vistrel_cost::keep(dst->data());
  };
}
}  // namespace
VISTREL_COST_OP(libyuv_resize_gray_320x240) { return yuvScaleOf(1, 320, 240); }
VISTREL_COST_OP(libyuv_resize_gray_480x360) { return yuvScaleOf(1, 480, 360); }
VISTREL_COST_OP(libyuv_resize_bgra_320x240) { return yuvScaleOf(4, 320, 240); }
VISTREL_COST_OP(libyuv_resize_bgra_480x360) { return yuvScaleOf(4, 480, 360); }
#endif

#ifdef VISTREL_COST_HAVE_OPENCV
namespace {
// One thread, as ours: OpenCV would otherwise split rows across a pool.
const bool kOneThread = (cv::setNumThreads(0), true);
vistrel_cost::Op cvConvert(int code, int dstRows, int dstType) {
  const auto src = std::make_shared<cv::Mat>(kH, kW, CV_8UC3);
  const Bytes b = frame(kW * kH * 3);
  std::copy(b->begin(), b->end(), src->data);
  // dst is made in set-up with the size and type that cvtColor produces, so cvtColor reuses this
  // buffer instead of allocating on each run.
  const auto dst = std::make_shared<cv::Mat>(dstRows, kW, dstType);
  return [=]() {
    cv::cvtColor(*src, *dst, code);
    vistrel_cost::keep(dst->data);
  };
}
vistrel_cost::Op cvResize(int type, int cols, int rows) {
  const auto src = std::make_shared<cv::Mat>(kH, kW, type);
  // total() × elemSize() bytes: 307,200 pixels times 1, 3 or 4 bytes.
  const Bytes b = frame(src->total() * src->elemSize());
  std::copy(b->begin(), b->end(), src->data);
  const auto dst = std::make_shared<cv::Mat>(rows, cols, type);
  return [=]() {
    // dst->size() gives (cols, rows), the size made in set-up.
    cv::resize(*src, *dst, dst->size(), 0, 0, cv::INTER_LINEAR);
    vistrel_cost::keep(dst->data);
  };
}
}  // namespace
VISTREL_COST_OP(opencv_nv21_to_bgr) {
  // NV21 as a single-channel Mat of 720 rows, the form cvtColor expects.
  const auto src = std::make_shared<cv::Mat>(kH * 3 / 2, kW, CV_8UC1);
  const Bytes b = frame(kW * kH * 3 / 2);
  std::copy(b->begin(), b->end(), src->data);
  const auto dst = std::make_shared<cv::Mat>(kH, kW, CV_8UC3);
  return [=]() {
    cv::cvtColor(*src, *dst, cv::COLOR_YUV2BGR_NV21);
    vistrel_cost::keep(dst->data);
  };
}
VISTREL_COST_OP(opencv_bgr_to_i420) { return cvConvert(cv::COLOR_BGR2YUV_I420, kH * 3 / 2, CV_8UC1); }
// Uses the same conversion code as opencv_bgr_to_i420.
VISTREL_COST_OP(opencv_bgr_to_nv21) { return cvConvert(cv::COLOR_BGR2YUV_I420, kH * 3 / 2, CV_8UC1); }
VISTREL_COST_OP(opencv_bgr_to_gray) { return cvConvert(cv::COLOR_BGR2GRAY, kH, CV_8UC1); }
VISTREL_COST_OP(opencv_resize_bgr_320x240) { return cvResize(CV_8UC3, 320, 240); }
VISTREL_COST_OP(opencv_resize_bgr_480x360) { return cvResize(CV_8UC3, 480, 360); }
VISTREL_COST_OP(opencv_resize_gray_320x240) { return cvResize(CV_8UC1, 320, 240); }
VISTREL_COST_OP(opencv_resize_gray_480x360) { return cvResize(CV_8UC1, 480, 360); }
VISTREL_COST_OP(opencv_resize_bgra_320x240) { return cvResize(CV_8UC4, 320, 240); }
VISTREL_COST_OP(opencv_resize_bgra_480x360) { return cvResize(CV_8UC4, 480, 360); }
#endif

#ifdef VISTREL_COST_HAVE_LIBJPEG
VISTREL_COST_OP(libjpeg_jpeg_q95) {
  const auto src = bgrMat(kH, kW);
  return [=]() {
    // The encoder's whole life, from create through compress to destroy, runs inside each
    // operation, so its set-up is counted on every run.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // jpeg_mem_dest allocates and grows buf itself, and buf is released with free at the end of
    // each run.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    // JCS_EXT_BGR, a libjpeg-turbo extension, accepts B, G, R byte order directly, so no channel
    // swap is needed before encoding.
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    // Quality 95 matches jpeg_q95; TRUE keeps the quantisation values within the baseline range.
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      // Row addresses use step, and one scanline goes in per call.
      JSAMPROW row = src->data + static_cast<size_t>(c.next_scanline) * src->step;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    vistrel_cost::keep(buf);
    free(buf);
  };
}
#endif

// The other packed cvtColor codes: channel reordering, alpha, four-sample gray and
// luma with colour differences.
namespace {
template <int scn, int dcn>
vistrel_cost::Op convertPacked(int code) {
  const auto src = std::make_shared<Mat_<uchar, scn>>(kH, kW);
  const Bytes b = frame(static_cast<size_t>(src->rows) * src->step);
  // Filled over rows × step bytes, so any row padding is written too.
  std::copy(b->begin(), b->end(), src->data);
  // The destination keeps the 640 × 480 size with dcn samples per pixel.
  const auto dst = std::make_shared<Mat_<uchar, dcn>>(kH, kW);
  return [=]() {
    zv_tinycv::cvtColor(*src, *dst, code);
    vistrel_cost::keep(dst->data);
  };
}
}  // namespace
VISTREL_COST_OP(bgr_to_rgb) { return convertPacked<3, 3>(zv_tinycv::COLOR_BGRA2RGB); }
VISTREL_COST_OP(bgr_to_bgra) { return convertPacked<3, 4>(zv_tinycv::COLOR_BGR2BGRA); }
VISTREL_COST_OP(bgra_to_gray) { return convertPacked<4, 1>(zv_tinycv::COLOR_BGRA2GRAY); }
VISTREL_COST_OP(bgr_to_yuv) { return convertPacked<3, 3>(zv_tinycv::COLOR_BGR2YUV); }

#ifdef VISTREL_COST_HAVE_LIBYUV
namespace {
template <typename F>
vistrel_cost::Op yuvPacked(int scn, int dcn, F convert) {
  // Both buffers are packed with no row padding, so the strides are width × samples: 1,920 bytes
  // for three samples and 2,560 for four.
  const Bytes src = frame(kW * kH * scn), dst = frame(kW * kH * dcn);
  return [=]() {
    // Each converter passed in takes, in order, the source, source stride, destination,
    // destination stride, width and height.
    convert(src->data(), kW * scn, dst->data(), kW * dcn, kW, kH);
    vistrel_cost::keep(dst->data());
  };
}
}  // namespace
// libyuv names formats by their little-endian words: RGB24 is B, G, R in memory, RAW
// R, G, B, ARGB B, G, R, A.
VISTREL_COST_OP(libyuv_bgr_to_rgb) { return yuvPacked(3, 3, libyuv::RGB24ToRAW); }
VISTREL_COST_OP(libyuv_bgr_to_bgra) { return yuvPacked(3, 4, libyuv::RGB24ToARGB); }
// Turns four-byte B, G, R, A input into one gray byte per pixel.
VISTREL_COST_OP(libyuv_bgra_to_gray) { return yuvPacked(4, 1, libyuv::ARGBToJ400); }
#endif

#ifdef VISTREL_COST_HAVE_OPENCV
namespace {
vistrel_cost::Op cvPacked(int code, int srcType, int dstType) {
  const auto src = std::make_shared<cv::Mat>(kH, kW, srcType);
  // Filled over total() × elemSize() bytes.
  const Bytes b = frame(src->total() * src->elemSize());
  std::copy(b->begin(), b->end(), src->data);
  // Preallocated with the output size and type, so cvtColor reuses it.
  const auto dst = std::make_shared<cv::Mat>(kH, kW, dstType);
  return [=]() {
    cv::cvtColor(*src, *dst, code);
    vistrel_cost::keep(dst->data);
  };
}
}  // namespace
VISTREL_COST_OP(opencv_bgr_to_rgb) { return cvPacked(cv::COLOR_BGR2RGB, CV_8UC3, CV_8UC3); }
// A three-channel source to a four-channel destination, which adds alpha.
VISTREL_COST_OP(opencv_bgr_to_bgra) { return cvPacked(cv::COLOR_BGR2BGRA, CV_8UC3, CV_8UC4); }
VISTREL_COST_OP(opencv_bgra_to_gray) { return cvPacked(cv::COLOR_BGRA2GRAY, CV_8UC4, CV_8UC1); }
VISTREL_COST_OP(opencv_bgr_to_yuv) { return cvPacked(cv::COLOR_BGR2YUV, CV_8UC3, CV_8UC3); }
#endif
