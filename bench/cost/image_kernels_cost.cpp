// The ARM device's image kernels on a 640 x 480 camera frame, and OpenCV doing the same
// work where its arm64 libraries are installed (opencv_<operation>, one thread):
// bilinear resize of a B,G,R image to 160 x 120 and 320 x 240, an affine warp of a gray
// frame to a 112 x 112 face crop, NV21 to B,G,R.
#define VISTREL_COST_MAIN
#include "cost_probe.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/arm/resize_bilinear.h"
#include "engine/arm/warp_affine_bilinear.h"
#include "engine/arm/yuv420sp_to_bgr.h"
#include "bench/image_kernels_workload.h"

#if VISTREL_COST_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace vekliveness;
using namespace vistrel_image_workload;

// The source is a full three-byte-per-pixel frame and the destination holds dw × dh × 3 bytes;
// both are allocated once and shared with the lambda.
vistrel_cost::Op Resize(int dw, int dh) {
  auto src = std::make_shared<std::vector<uint8_t>>(Frame(kWidth * kHeight * 3));
  auto dst = std::make_shared<std::vector<uint8_t>>(size_t(dw) * dh * 3);
  return [=]() {
    ResizeBilinearC3(src->data(), 1, kWidth, kHeight, dst->data(), dw, dh);
    vistrel_cost::keep(dst->data());
  };
}

}  // namespace

VISTREL_COST_OP(resize_bgr_160x120) { return Resize(160, 120); }
VISTREL_COST_OP(resize_bgr_320x240) { return Resize(320, 240); }

VISTREL_COST_OP(warp_gray_112x112) {
  auto src = std::make_shared<std::vector<uint8_t>>(Frame(kWidth * kHeight));
  auto dst = std::make_shared<std::vector<uint8_t>>(kCrop * kCrop);
  WarpAffineParam param;
  const std::vector<float> m = FaceCropMatrix();
  // Copies the six values row by row into the 2 × 3 matrix: index i goes to row i / 3, column i %
  // 3, so m[4] lands at [1][1].
  for (int i = 0; i < 6; ++i) param.matrix[i / 3][i % 3] = m[i];
  return [=]() {
    WarpAffineBilinearC1(src->data(), 1, kWidth, kHeight, dst->data(), kCrop, kCrop, param, 0.0f);
    vistrel_cost::keep(dst->data());
  };
}

VISTREL_COST_OP(nv21_to_bgr) {
  // An NV21 frame holds a full-size Y plane and a half-height interleaved chroma plane: 640 × 480
  // × 3 / 2 = 460,800 bytes.
  auto src = std::make_shared<std::vector<uint8_t>>(Frame(kWidth * kHeight * 3 / 2));
  auto dst = std::make_shared<std::vector<uint8_t>>(kWidth * kHeight * 3);
  return [=]() {
    // Height comes before width here, unlike in the resize and warp calls.
    ConvertNV21ToBGR(src->data(), dst->data(), kHeight, kWidth);
    vistrel_cost::keep(dst->data());
  };
}

#if VISTREL_COST_HAVE_OPENCV
namespace {

vistrel_cost::Op OpenCvResize(int dw, int dh) {
  // In OpenCV, setNumThreads(0) turns off its thread pool, so the work runs on the calling thread.
  cv::setNumThreads(0);
  auto src = std::make_shared<cv::Mat>(kHeight, kWidth, CV_8UC3);
  const std::vector<uint8_t> bytes = Frame(kWidth * kHeight * 3);
  // The Mat owns its own buffer, so the frame bytes are copied into it once during set-up.
  std::copy(bytes.begin(), bytes.end(), src->data);
  auto dst = std::make_shared<cv::Mat>(dh, dw, CV_8UC3);
  return [=]() {
    cv::resize(*src, *dst, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    vistrel_cost::keep(dst->data);
  };
}

}  // namespace

VISTREL_COST_OP(opencv_resize_bgr_160x120) { return OpenCvResize(160, 120); }
VISTREL_COST_OP(opencv_resize_bgr_320x240) { return OpenCvResize(320, 240); }

VISTREL_COST_OP(opencv_warp_gray_112x112) {
  cv::setNumThreads(0);
  auto src = std::make_shared<cv::Mat>(kHeight, kWidth, CV_8UC1);
  const std::vector<uint8_t> bytes = Frame(kWidth * kHeight);
  std::copy(bytes.begin(), bytes.end(), src->data);
  auto dst = std::make_shared<cv::Mat>(kCrop, kCrop, CV_8UC1);
  const std::vector<float> m = FaceCropMatrix();
  // Cloned so that the matrix owns its values after m goes out of scope at the end of set-up.
  const cv::Mat matrix = cv::Mat(2, 3, CV_32F, const_cast<float*>(m.data())).clone();
  return [=]() {
    cv::warpAffine(*src, *dst, matrix, cv::Size(kCrop, kCrop), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    vistrel_cost::keep(dst->data);
  };
}

VISTREL_COST_OP(opencv_nv21_to_bgr) {
  cv::setNumThreads(0);
  // cvtColor takes NV21 as one single-channel Mat of 1.5 × height rows: the Y rows followed by the
  // chroma rows.
  auto src = std::make_shared<cv::Mat>(kHeight * 3 / 2, kWidth, CV_8UC1);
  const std::vector<uint8_t> bytes = Frame(kWidth * kHeight * 3 / 2);
  std::copy(bytes.begin(), bytes.end(), src->data);
  auto dst = std::make_shared<cv::Mat>(kHeight, kWidth, CV_8UC3);
  return [=]() {
    cv::cvtColor(*src, *dst, cv::COLOR_YUV2BGR_NV21);
    vistrel_cost::keep(dst->data);
  };
}
#endif
