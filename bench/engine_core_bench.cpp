// Layout packing (the vectorised transposes against the value-by-value form) and the
// planning of a long network's blob memory.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/arm/packers.h"
#include "engine/core/abstract_device.h"
#include "engine/core/blob_manager.h"
#include "engine/core/integer_utils.h"

namespace {

using namespace vekliveness;

// Converts c channel planes of 56 x 56 = 3136 floats into blocks of four channels, so dst holds
// RoundUp(c, 4) planes; for c = 3 that is 4 x 3136 floats, one of them padding. The byte count
// uses only the unpadded source, 3 x 3136 x 4 = 37632 bytes per iteration for c = 3.
void BM_ToChannelBlocks(benchmark::State& state) {
  const uint64_t c = static_cast<uint64_t>(state.range(0)), hw = 56 * 56;
  std::vector<float> src(c * hw, 1.0f), dst(RoundUp(c, 4) * hw);
  for (auto _ : state) {
    ToChannelBlocks(dst.data(), src.data(), hw, c);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c * hw * sizeof(float)));
}
BENCHMARK(BM_ToChannelBlocks)->Arg(3)->Arg(16)->Arg(64);

// Same sizes, fill and byte count as BM_ToChannelBlocks, so the two throughput figures compare
// directly for each channel count.
void BM_ToChannelBlocksPlain(benchmark::State& state) {
  const uint64_t c = static_cast<uint64_t>(state.range(0)), hw = 56 * 56;
  std::vector<float> src(c * hw, 1.0f), dst(RoundUp(c, 4) * hw);
  for (auto _ : state) {
    NCHWToNC4HW4Plain(dst.data(), src.data(), hw, c);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c * hw * sizeof(float)));
}
BENCHMARK(BM_ToChannelBlocksPlain)->Arg(3)->Arg(16)->Arg(64);

// The reverse direction: the padded block layout is the source, and the bytes counted are still
// the unpadded c x hw floats.
void BM_FromChannelBlocks(benchmark::State& state) {
  const uint64_t c = static_cast<uint64_t>(state.range(0)), hw = 56 * 56;
  std::vector<float> src(RoundUp(c, 4) * hw, 1.0f), dst(c * hw);
  for (auto _ : state) {
    FromChannelBlocks(dst.data(), src.data(), hw, c);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c * hw * sizeof(float)));
}
BENCHMARK(BM_FromChannelBlocks)->Arg(3)->Arg(16)->Arg(64);

// Plans (and binds, in separate memory) a chain of layers on the ARM device.
void BM_PlanChain(benchmark::State& state) {
  // Builds a straight chain b0 -> b1 -> ... -> bN, one input and one output per layer, with only
  // b0 given an input shape and the last blob marked as the network output.
  const int layers = static_cast<int>(state.range(0));
  NetStructure structure;
  structure.input_shapes["b0"] = {1, 16, 32, 32};
  for (int i = 0; i < layers; ++i) {
    auto info = std::make_shared<LayerInfo>();
    info->inputs = {"b" + std::to_string(i)};
    info->outputs = {"b" + std::to_string(i + 1)};
    info->param = std::make_shared<LayerParam>();
    structure.layers.push_back(info);
    structure.blobs.insert(info->inputs[0]);
    structure.blobs.insert(info->outputs[0]);
  }
  structure.outputs.insert("b" + std::to_string(layers));
  NetworkConfig config;
  for (auto _ : state) {
    // A fresh manager per iteration, so each timed pass includes Init and starts planning from
    // nothing rather than from a previous plan.
    BlobManager manager(DeviceForType(DEVICE_ARM));
    manager.Init(config, &structure, {}, DATA_TYPE_FLOAT);
    // Every blob gets the same 1 x 16 x 32 x 32 shape (16384 elements) before allocation, so the
    // plan covers N + 1 equal-sized blobs.
    for (const auto& name : structure.blobs) manager.BlobByName(name)->GetBlobDesc().dims = {1, 16, 32, 32};
    benchmark::DoNotOptimize(manager.AllocateBlobMemory(0));
  }
}
BENCHMARK(BM_PlanChain)->Arg(16)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
