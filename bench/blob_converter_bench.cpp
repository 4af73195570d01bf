// A 640 x 480 B,G,R image into a float network input with per-channel scale and bias
// (value = scale[c] x pixel + bias[c]), beside OpenCV doing the same work on one
// thread: per-channel convertTo into planes, and dnn::blobFromImage (one scale, a
// per-channel mean: the closest single call). Rates are megapixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/arm/arm_device.h"
#include "engine/core/blob_converter.h"

#if VISTREL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#endif

namespace {

using namespace vekliveness;

// Each channel c maps a byte p to kScale[c] × p + kBias[c], so the bias is minus a per-channel
// offset over the same divisor; for channel 0 a byte of 200 gives (200 − 123.675) / 58.395 ≈
// 1.307.
const int kW = 640, kH = 480;
const float kScale[3] = {1.0f / 58.395f, 1.0f / 57.12f, 1.0f / 57.375f};
const float kBias[3] = {-123.675f / 58.395f, -116.28f / 57.12f, -103.53f / 57.375f};

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 3);
  // The byte at index i is the low eight bits of i × 131 + i / 640, so the data varies from pixel
  // to pixel: index 1 holds 131, index 2 holds 262 mod 256 = 6, and index 640 holds 83,841 mod 256
  // = 129.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + i / 640);
  return v;
}

void SetRate(benchmark::State& state) {
  // kIsIterationInvariantRate multiplies the per-iteration value, 640 × 480 / 1e6 = 0.3072
  // megapixels, by the iteration count and divides by the elapsed time, which gives megapixels per
  // second.
  state.counters["MP/s"] = benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BgrToFloatBlob_Vistrel(benchmark::State& state) {
  EnsureArmDeviceEntry(DEVICE_ARM);
  std::vector<uint8_t> frame = Frame();
  Mat image(DEVICE_ARM, N8UC3, {1, 3, kH, kW}, frame.data());
  BlobDesc desc;
  desc.device_type = DEVICE_ARM;
  // The blob is 1 × 3 × 480 × 640 in NC4HW4 layout; it is created once, outside the timed loop,
  // and the converter writes into it on every call.
  desc.data_format = DATA_FORMAT_NC4HW4;
  desc.dims = {1, 3, kH, kW};
  Blob blob(desc, true);
  BlobConverter converter(&blob);
  MatConvertParam param;
  param.scale = {kScale[0], kScale[1], kScale[2]};
  param.bias = {kBias[0], kBias[1], kBias[2]};
  for (auto _ : state) {
    Status status = converter.ConvertFromMat(image, param, nullptr);
    if (status != VEK_OK) state.SkipWithError(status.description().c_str());
    // Passing the blob's address through DoNotOptimize and then ClobberMemory makes the converted
    // data count as read, so the conversion cannot be dropped.
    benchmark::DoNotOptimize(HandleAddress(blob.GetHandle()));
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_BgrToFloatBlob_Vistrel);

#if VISTREL_BENCH_OPENCV
void BM_BgrToFloatBlob_OpenCVConvertTo(benchmark::State& state) {
  // One OpenCV thread, so both sides are measured on a single core.
  cv::setNumThreads(1);
  std::vector<uint8_t> frame = Frame();
  cv::Mat image(kH, kW, CV_8UC3, frame.data());
  std::vector<float> blob(static_cast<size_t>(kW) * kH * 3);
  std::vector<cv::Mat> channels;
  for (auto _ : state) {
    // split allocates the three channel Mats on the first pass and reuses them while their size
    // and type stay the same.
    cv::split(image, channels);
    for (int c = 0; c < 3; ++c) {
      // Each plane header points into blob at an offset of c × 640 × 480 floats, which gives a
      // planar output without a copy.
      cv::Mat plane(kH, kW, CV_32F, blob.data() + static_cast<size_t>(c) * kW * kH);
      // Because plane already has the requested size and type, convertTo writes into blob's memory
      // rather than allocating a new buffer.
      channels[static_cast<size_t>(c)].convertTo(plane, CV_32F, kScale[c], kBias[c]);
    }
    benchmark::DoNotOptimize(blob.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_BgrToFloatBlob_OpenCVConvertTo);

void BM_BgrToFloatBlob_OpenCVBlobFromImage(benchmark::State& state) {
  cv::setNumThreads(1);
  std::vector<uint8_t> frame = Frame();
  cv::Mat image(kH, kW, CV_8UC3, frame.data());
  cv::Mat blob;
  for (auto _ : state) {
    // blobFromImage subtracts the per-channel mean and then multiplies by one factor; 1 / 57.6
    // lies among the three divisors 58.395, 57.12 and 57.375. There is no resize, no channel swap
    // and no crop, and the output is a CV_32F blob of shape 1 × 3 × 480 × 640.
    cv::dnn::blobFromImage(image, blob, 1.0 / 57.6, cv::Size(), cv::Scalar(123.675, 116.28, 103.53),
                           false, false, CV_32F);
    benchmark::DoNotOptimize(blob.data);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_BgrToFloatBlob_OpenCVBlobFromImage);
#endif

}  // namespace

BENCHMARK_MAIN();
