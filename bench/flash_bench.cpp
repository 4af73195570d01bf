// SM3 throughput on 1 MiB (ours beside OpenSSL's, same data, same run) and the
// packing of a 10-crop colour-flash result (JPEG quality 95 and integrity
// string per crop).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "liveness/flash/reflection.h"
#include "liveness/flash/sm3.h"

namespace {

// Fills 1 << 20 = 1048576 bytes from a xorshift32 generator with a fixed seed. The data is the
// same on every call, so both SM3 runs hash identical input.
std::vector<uint8_t> MiB() {
  std::vector<uint8_t> data(size_t(1) << 20);
  uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return data;
}

void BM_Sm3OneShot1MiB(benchmark::State& state) {
  const auto data = MiB();
  uint8_t digest[32];
  // The data is built outside the loop, so only hashing is timed; 32 bytes is the size of an SM3
  // digest.
  for (auto _ : state) {
    OneShotSm3(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sm3OneShot1MiB);

void BM_OpenSslSm3_1MiB(benchmark::State& state) {
  const auto data = MiB();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    // One-shot EVP digest with no engine. n receives the digest length, and the buffer is
    // EVP_MAX_MD_SIZE, which holds any EVP digest.
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sm3(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_OpenSslSm3_1MiB);

// Ten crops of the default face size (184 x 150) with a smooth face-like pattern.
ZVFullPack TenCropPack() {
  ZVFullPack pack;
  pack.VideoData.resize(10);
  for (size_t i = 0; i < pack.VideoData.size(); ++i) {
    auto& img = pack.VideoData[i].img;
    img = zv_tinycv::Mat_<uint8_t, 3>(150, 184);
    // Byte value is (r*3 + c*2 + k*40 + i*5) & 0xFF. For crop 1, row 2, column 10 and channel 2
    // this is 6 + 20 + 80 + 5 = 111.
    for (int r = 0; r < img.rows; ++r)
      for (int c = 0; c < img.cols; ++c)
        for (int k = 0; k < 3; ++k) img.ptr(r)[3 * c + k] = uint8_t((r * 3 + c * 2 + k * 40 + int(i) * 5) & 0xFF);
  }
  return pack;
}

void BM_PackTenCrops(benchmark::State& state) {
  const ZVFullPack source = TenCropPack();
  int64_t bytes = 0;
  for (auto _ : state) {
    // The copy is made with timing paused, so each PackCropImages call gets an unpacked pack and
    // the copy's cost is left out.
    state.PauseTiming();
    ZVFullPack pack = source;
    state.ResumeTiming();
    PackCropImages(pack, 0);
    // Reset every iteration, so the jpeg_bytes counter reports the total JPEG size of the last
    // iteration's ten crops, not a sum over all iterations.
    bytes = 0;
    for (const auto& c : pack.VideoData) bytes += int64_t(c.jpeg.size());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["jpeg_bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * 10);
}
BENCHMARK(BM_PackTenCrops)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
