// Forward time of the layers without convolution: pooling, batch normalisation,
// ReLU, ReLU6, concatenation and a broadcast addition, through the engine facade,
// and the reading of a model's two files.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/engine.h"
#include "engine/model/model_interpreter.h"
#include "tools/demo_models.h"

namespace {

using namespace vekliveness;

ModelConfig Elementwise() {
  vistrel::modelwriter::Model m;
  vistrel::modelwriter::DemoModel("elementwise", &m);
  ModelConfig config;
  config.params.resize(2);
  vistrel::modelwriter::WriteModel(m, &config.params[0], &config.params[1], nullptr);
  return config;
}

void BM_ElementwiseForward(benchmark::State& state) {
  ModelConfig config = Elementwise();
  VEK vek;
  vek.Init(config);
  NetworkConfig net;
  Status status;
  const int side = static_cast<int>(state.range(0));
  auto instance = vek.CreateInst(net, status, {{"data", {1, 6, side, side}}});
  if (!instance) {
    state.SkipWithError(status.description().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(instance->Forward());
  state.SetItemsProcessed(state.iterations() * 6 * side * side);
}
BENCHMARK(BM_ElementwiseForward)->Arg(32)->Arg(112)->Arg(224);

void BM_ReadModel(benchmark::State& state) {
  ModelConfig config = Elementwise();
  for (auto _ : state) {
    ModelInterpreter reader;
    benchmark::DoNotOptimize(reader.ParseModelPair(config.params));
  }
}
BENCHMARK(BM_ReadModel);

}  // namespace

BENCHMARK_MAIN();
