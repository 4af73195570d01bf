// Forward time of the layers without convolution: pooling, batch normalisation,
// ReLU, ReLU6, concatenation and a broadcast addition, through the engine facade,
// and the reading of a model's two files. Heap allocations per forward in steady
// state (same input shape) on a network of every layer kind, beside its forward
// time: a forward must not allocate, the counter must read 0.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/engine.h"
#include "engine/model/model_interpreter.h"
#include "tests/engine/model/count_allocations.h"
#include "tools/demo_models.h"

namespace {

using namespace vekliveness;

ModelConfig DemoConfig(const char* name) {
  vistrel::modelwriter::Model m;
  vistrel::modelwriter::DemoModel(name, &m);
  ModelConfig config;
  config.params.resize(2);
  vistrel::modelwriter::WriteModel(m, &config.params[0], &config.params[1], nullptr);
  return config;
}

// Runs the demo model on a side x side input of `channels` channels, or marks the
// benchmark skipped when it cannot run. Counts heap allocations per forward.
void DemoForward(benchmark::State& state, const char* name, int channels) {
  ModelConfig config = DemoConfig(name);
  VEK vek;
  vek.Init(config);
  NetworkConfig net;
  Status status;
  const int side = static_cast<int>(state.range(0));
  auto instance = vek.CreateInst(net, status, {{"data", {1, channels, side, side}}});
  if (!instance || (status = instance->Forward()) != VEK_OK) {
    state.SkipWithError(status.description().c_str());
    return;
  }
  const int64_t before = vistrel_allocations::Count().load();
  for (auto _ : state) benchmark::DoNotOptimize(instance->Forward());
  const int64_t allocations = vistrel_allocations::Count().load() - before;
  state.counters["allocs_per_forward"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * channels * side * side);
}

void BM_ElementwiseForward(benchmark::State& state) { DemoForward(state, "elementwise", 6); }
BENCHMARK(BM_ElementwiseForward)->Arg(32)->Arg(112)->Arg(224);

void BM_EveryLayerForward(benchmark::State& state) { DemoForward(state, "every_layer", 8); }
BENCHMARK(BM_EveryLayerForward)->Arg(12)->Arg(56)->Arg(112);

void BM_ReadModel(benchmark::State& state) {
  ModelConfig config = DemoConfig("elementwise");
  for (auto _ : state) {
    ModelInterpreter reader;
    benchmark::DoNotOptimize(reader.ParseModelPair(config.params));
  }
}
BENCHMARK(BM_ReadModel);

}  // namespace

BENCHMARK_MAIN();
