// Cost probe of the image-to-blob conversion of a 640 x 480 B,G,R frame with
// per-channel scale and bias, beside OpenCV's per-channel convertTo into planes.
#define VISTREL_COST_MAIN
#include "cost_probe.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/arm/arm_device.h"
#include "engine/core/blob_converter.h"

#ifdef VISTREL_COST_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using namespace vekliveness;

const int kW = 640, kH = 480;
const float kScale[3] = {1.0f / 58.395f, 1.0f / 57.12f, 1.0f / 57.375f};
const float kBias[3] = {-123.675f / 58.395f, -116.28f / 57.12f, -103.53f / 57.375f};

// Returned in a shared_ptr, so the lambda that copies the pointer keeps the frame alive after the
// set-up function returns.
std::shared_ptr<std::vector<uint8_t>> Frame() {
  auto v = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(kW) * kH * 3);
  for (size_t i = 0; i < v->size(); ++i) (*v)[i] = static_cast<uint8_t>(i * 131 + i / 640);
  return v;
}

}  // namespace

// The body runs once; the returned lambda is the measured operation, which the probe runs N times.
VISTREL_COST_OP(bgr_to_float_blob) {
  EnsureArmDeviceEntry(DEVICE_ARM);
  auto frame = Frame();
  BlobDesc desc;
  desc.device_type = DEVICE_ARM;
  desc.data_format = DATA_FORMAT_NC4HW4;
  desc.dims = {1, 3, kH, kW};
  // The blob, converter and image are held by shared_ptr for the same reason; the converter keeps
  // the blob's raw address, so the blob must live as long as the lambda.
  auto blob = std::make_shared<Blob>(desc, true);
  auto converter = std::make_shared<BlobConverter>(blob.get());
  auto image = std::make_shared<Mat>(DEVICE_ARM, N8UC3, DimsVector{1, 3, kH, kW}, frame->data());
  MatConvertParam param;
  param.scale = {kScale[0], kScale[1], kScale[2]};
  param.bias = {kBias[0], kBias[1], kBias[2]};
  // The frame is captured with the image that points into it.
  return [=]() {
    vistrel_cost::keep(frame->data());
    converter->ConvertFromMat(*image, param, nullptr);
    vistrel_cost::keep(HandleAddress(blob->GetHandle()));
  };
}

#ifdef VISTREL_COST_HAVE_OPENCV
VISTREL_COST_OP(opencv_bgr_to_float_blob) {
  cv::setNumThreads(1);
  auto frame = Frame();
  auto planes = std::make_shared<std::vector<float>>(static_cast<size_t>(kW) * kH * 3);
  auto channels = std::make_shared<std::vector<cv::Mat>>();
  return [=]() {
    // Each call builds only a header over the frame bytes, not a copy.
    cv::Mat image(kH, kW, CV_8UC3, frame->data());
    // split allocates the channel Mats on the first call and reuses them while their size and type
    // stay the same.
    cv::split(image, *channels);
    for (int c = 0; c < 3; ++c) {
      // Each plane points into planes at an offset of c × 640 × 480 floats, so convertTo writes
      // there without allocating.
      cv::Mat plane(kH, kW, CV_32F, planes->data() + static_cast<size_t>(c) * kW * kH);
      (*channels)[static_cast<size_t>(c)].convertTo(plane, CV_32F, kScale[c], kBias[c]);
    }
    vistrel_cost::keep(planes->data());
  };
}
#endif
