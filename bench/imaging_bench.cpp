// Image primitives on a 640 x 480 camera frame. Every benchmark reports megapixels
// per second of the frame it processes; the memcpy benchmarks move the same bytes
// and give the memory bandwidth to compare against.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "imaging/imgproc.h"
#include "imaging/mat.h"
#include "imaging/orientation.h"
#include "imaging/yuv.h"

namespace {

using zv_tinycv::Mat_;

const int kW = 640, kH = 480;

std::vector<unsigned char> frameBytes(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + i / 640);
  return v;
}

Mat_<unsigned char, 3> bgrFrame(int rows, int cols) {
  Mat_<unsigned char, 3> m(rows, cols);
  const std::vector<unsigned char> b = frameBytes(static_cast<size_t>(m.rows) * m.step);
  std::memcpy(m.data, b.data(), b.size());
  return m;
}

void setRate(benchmark::State& state, int64_t pixels) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RotateNV21(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const std::vector<unsigned char> src = frameBytes(kW * kH * 3 / 2);
  std::vector<unsigned char> dst(src.size());
  const int w = type >= 5 ? kH : kW, h = type >= 5 ? kW : kH;
  for (auto _ : state) {
    kanna_rotate_yuv420sp(src.data(), kW, kH, dst.data(), w, h, type);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setRate(state, kW * kH);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_RotateNV21)->DenseRange(1, 8)->ArgName("type");

void BM_NV21ToBGR(benchmark::State& state) {
  const std::vector<unsigned char> src = frameBytes(kW * kH * 3 / 2);
  std::vector<unsigned char> dst(kW * kH * 3);
  for (auto _ : state) {
    GraphicsUtils::NV21ToBGR(src.data(), dst.data(), kW, kH);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setRate(state, kW * kH);
}
BENCHMARK(BM_NV21ToBGR);

void BM_BGRToNV21(benchmark::State& state) {
  const std::vector<unsigned char> src = frameBytes(kW * kH * 3);
  std::vector<unsigned char> dst(kW * kH * 3 / 2);
  for (auto _ : state) {
    GraphicsUtils::bgr_to_yuvNV(src.data(), kW, kH, dst.data(), 1);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setRate(state, kW * kH);
}
BENCHMARK(BM_BGRToNV21);

// Bilinear resize of the 640 x 480 frame to (cols, rows).
void BM_ResizeBilinear(benchmark::State& state) {
  const Mat_<unsigned char, 3> src = bgrFrame(kH, kW);
  Mat_<unsigned char, 3> dst(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv_tinycv::resize(src, dst, zv_tinycv::INTER_LINEAR));
    benchmark::ClobberMemory();
  }
  setRate(state, kW * kH);
}
// 320 x 240; 480 on the short side (the frame itself: resize copies); 480 on the
// long side as a downscale of similar size.
BENCHMARK(BM_ResizeBilinear)->Args({320, 240})->Args({640, 480})->Args({480, 360})
    ->ArgNames({"w", "h"});

void BM_BGRToGray(benchmark::State& state) {
  const Mat_<unsigned char, 3> src = bgrFrame(kH, kW);
  Mat_<unsigned char, 1> dst(kH, kW);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv_tinycv::cvtColor(src, dst, zv_tinycv::COLOR_BGR2GRAY));
    benchmark::ClobberMemory();
  }
  setRate(state, kW * kH);
}
BENCHMARK(BM_BGRToGray);

// The yardstick: a plain copy of the bytes of an NV21 frame (1.5 bytes per pixel)
// and of a three-channel frame (3 bytes per pixel).
void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(kW) * kH * state.range(0) / 2;
  const std::vector<unsigned char> src = frameBytes(n);
  std::vector<unsigned char> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setRate(state, kW * kH);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_Memcpy)->Arg(3)->Arg(6)->ArgName("half_bytes_per_pixel");

}  // namespace

BENCHMARK_MAIN();
