// The ARM device's image kernels on a 640 x 480 frame beside OpenCV (one thread) doing
// the same work, when OpenCV is found: bilinear resize of a B,G,R image to 160 x 120
// and 320 x 240, an affine warp of a gray frame to a 112 x 112 crop, NV21 to B,G,R.
// On x86 the kernels run through the NEON emulation: AArch64 cost comes from the cost
// probes (bench/cost/image_kernels_cost.sh).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/image_kernels_workload.h"
#include "engine/arm/resize_bilinear.h"
#include "engine/arm/warp_affine_bilinear.h"
#include "engine/arm/yuv420sp_to_bgr.h"

#if VISTREL_BENCH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace vekliveness;
using namespace vistrel_image_workload;

// The output size comes from the Args pair. The source is 640 x 480 x 3 = 921600 bytes, and items
// are destination pixels, for example 160 x 120 = 19200 per iteration.
void BM_ResizeBgr(benchmark::State& state) {
  const int dw = static_cast<int>(state.range(0)), dh = static_cast<int>(state.range(1));
  const std::vector<uint8_t> src = Frame(kWidth * kHeight * 3);
  std::vector<uint8_t> dst(size_t(dw) * dh * 3);
  for (auto _ : state) {
    ResizeBilinearC3(src.data(), 1, kWidth, kHeight, dst.data(), dw, dh);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * dw * dh);
}
BENCHMARK(BM_ResizeBgr)->Args({160, 120})->Args({320, 240});

void BM_WarpGrayCrop(benchmark::State& state) {
  const std::vector<uint8_t> src = Frame(kWidth * kHeight);
  std::vector<uint8_t> dst(kCrop * kCrop);
  WarpAffineParam param;
  const std::vector<float> m = FaceCropMatrix();
  // Copies the six values row by row into the 2 x 3 matrix: index i goes to row i / 3 and column i
  // % 3, so m[4] lands in matrix[1][1].
  for (int i = 0; i < 6; ++i) param.matrix[i / 3][i % 3] = m[i];
  for (auto _ : state) {
    WarpAffineBilinearC1(src.data(), 1, kWidth, kHeight, dst.data(), kCrop, kCrop, param, 0.0f);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kCrop * kCrop);
}
BENCHMARK(BM_WarpGrayCrop);

void BM_Nv21ToBgr(benchmark::State& state) {
  // NV21 takes 640 x 480 x 3 / 2 = 460800 bytes: the full luma plane, then interleaved chroma at
  // quarter resolution. The converter takes height before width.
  const std::vector<uint8_t> src = Frame(kWidth * kHeight * 3 / 2);
  std::vector<uint8_t> dst(kWidth * kHeight * 3);
  for (auto _ : state) {
    ConvertNV21ToBGR(src.data(), dst.data(), kHeight, kWidth);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Nv21ToBgr);

#if VISTREL_BENCH_HAVE_OPENCV
// Uses the same generator and seed as the kernel benchmarks, so OpenCV sees byte-identical input.
// bytes must equal rows x kWidth x channels, since the copy writes into the new Mat's contiguous
// buffer.
cv::Mat CvFrame(int rows, int type, size_t bytes) {
  cv::Mat m(rows, kWidth, type);
  const std::vector<uint8_t> v = Frame(bytes);
  std::copy(v.begin(), v.end(), m.data);
  return m;
}

void BM_OpenCvResizeBgr(benchmark::State& state) {
  // Setting zero threads makes OpenCV run on the calling thread, matching the single-threaded
  // kernels. dst is preallocated at the target size, so resize does not reallocate inside the
  // loop.
  cv::setNumThreads(0);
  const int dw = static_cast<int>(state.range(0)), dh = static_cast<int>(state.range(1));
  const cv::Mat src = CvFrame(kHeight, CV_8UC3, kWidth * kHeight * 3);
  cv::Mat dst(dh, dw, CV_8UC3);
  for (auto _ : state) {
    cv::resize(src, dst, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * dw * dh);
}
BENCHMARK(BM_OpenCvResizeBgr)->Args({160, 120})->Args({320, 240});

void BM_OpenCvWarpGrayCrop(benchmark::State& state) {
  cv::setNumThreads(0);
  const cv::Mat src = CvFrame(kHeight, CV_8UC1, kWidth * kHeight);
  cv::Mat dst(kCrop, kCrop, CV_8UC1);
  std::vector<float> m = FaceCropMatrix();
  // This Mat wraps m's storage without copying, so m must stay alive for the loop and cannot be
  // const.
  const cv::Mat matrix(2, 3, CV_32F, m.data());
  for (auto _ : state) {
    cv::warpAffine(src, dst, matrix, cv::Size(kCrop, kCrop), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * kCrop * kCrop);
}
BENCHMARK(BM_OpenCvWarpGrayCrop);

void BM_OpenCvNv21ToBgr(benchmark::State& state) {
  cv::setNumThreads(0);
  // NV21 is stored as a one-channel Mat of 720 rows by 640 columns: 480 luma rows followed by 240
  // rows of interleaved chroma. This is the layout COLOR_YUV2BGR_NV21 expects.
  const cv::Mat src = CvFrame(kHeight * 3 / 2, CV_8UC1, kWidth * kHeight * 3 / 2);
  cv::Mat dst(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_YUV2BGR_NV21);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvNv21ToBgr);
#endif

}  // namespace
// The OpenCV peers above are registered only when VISTREL_BENCH_HAVE_OPENCV is set. Otherwise this
// main runs just the ARM kernel benchmarks.
BENCHMARK_MAIN();
