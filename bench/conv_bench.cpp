// x86 time of the convolution layers and the detector-sized network: vistrel's engine
// beside OpenCV's DNN module (when built with it) doing the same work on one thread. After
// the runs, a table gives each pair's time ratio ours / OpenCV.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/conv_layer_set.h"

namespace {

using namespace vistrel_bench;

void BM_OursLayer(benchmark::State& state, const ConvLayerShape* shape) {
  OurConvLayer conv(*shape);
  if (conv.status() != VEK_OK) {
    state.SkipWithError(conv.status().description().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(conv.Run());
  state.counters["MAC/s"] = benchmark::Counter(shape->Macs(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OursDetector(benchmark::State& state) {
  OurDetector net;
  if (net.status() != VEK_OK) {
    state.SkipWithError(net.status().description().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(net.Run());
}

#if defined(VISTREL_BENCH_OPENCV)
void BM_OpenCVLayer(benchmark::State& state, const ConvLayerShape* shape) {
  CvConvLayer conv(*shape);
  for (auto _ : state) conv.Run();
  state.counters["MAC/s"] = benchmark::Counter(shape->Macs(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OpenCVDetector(benchmark::State& state) {
  CvDetector net;
  for (auto _ : state) net.Run();
}
#endif

// Console output as usual, and the CPU time of every run kept for the ratio table (both
// sides run on one thread; CPU time is steadier than wall time on a shared machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\n%-24s %14s %14s %10s\n", "work (CPU ns)", "ours", "OpenCV", "ours/OpenCV");
    auto row = [&](const std::string& name) {
      const auto ours = times_.find("ours/" + name), cv = times_.find("opencv/" + name);
      if (ours == times_.end()) return;
      if (cv == times_.end()) {
        std::printf("%-24s %14.0f %14s %10s\n", name.c_str(), ours->second, "-", "-");
      } else {
        std::printf("%-24s %14.0f %14.0f %10.2f\n", name.c_str(), ours->second, cv->second,
                    ours->second / cv->second);
      }
    };
    for (const ConvLayerShape& l : ConvLayers()) row(l.name);
    row("detector");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const ConvLayerShape& l : ConvLayers()) {
    benchmark::RegisterBenchmark((std::string("ours/") + l.name).c_str(), BM_OursLayer, &l);
#if defined(VISTREL_BENCH_OPENCV)
    benchmark::RegisterBenchmark((std::string("opencv/") + l.name).c_str(), BM_OpenCVLayer, &l);
#endif
  }
  benchmark::RegisterBenchmark("ours/detector", BM_OursDetector);
#if defined(VISTREL_BENCH_OPENCV)
  benchmark::RegisterBenchmark("opencv/detector", BM_OpenCVDetector);
#endif
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
