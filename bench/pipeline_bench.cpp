// A whole verification through the liveness controller (no Node) over the
// simulated user's 640 x 480 NV21 frames, and its parts over the same frames:
// intake (turn and convert), tracking, the action check, the colour flash and the
// result assembly (tools/pipeline_parts.h). Reported per frame of each part: the
// time, the operator new calls (every form) and the malloc calls of the module's
// own code (pixel buffers, the tracker's face arrays) in steady state.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/pipeline_parts.h"

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t n, std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);

#define VISTREL_ALLOCATIONS_MALLOC __real_malloc
#include "tests/engine/model/count_allocations.h"

namespace {

// malloc, calloc and realloc as called from the statically linked code (the
// link wraps them); operator new is counted apart and does not go through these.
std::atomic<int64_t> g_mallocs{0};

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(size);
}
extern "C" void* __wrap_calloc(std::size_t n, std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __real_calloc(n, size);
}
extern "C" void* __wrap_realloc(void* p, std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __real_realloc(p, size);
}

namespace {

vistrel::pipeline::Pipeline* g_pipeline = nullptr;

void RunPart(benchmark::State& state, const std::string& part) {
  vistrel::pipeline::Pipeline& p = *g_pipeline;
  const int64_t news = vistrel_allocations::Count().load();
  const int64_t mallocs = g_mallocs.load();
  for (auto _ : state) {
    if (!p.Run(part)) {
      state.SkipWithError(("the part " + part + " failed").c_str());
      break;
    }
  }
  const double frames = double(state.iterations()) * p.CycleFrames(part) / p.CycleCalls(part);
  state.counters["frames"] = frames;
  state.counters["time_per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["new_per_frame"] = double(vistrel_allocations::Count().load() - news) / frames;
  state.counters["malloc_per_frame"] = double(g_mallocs.load() - mallocs) / frames;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vistrel::pipeline::Pipeline pipeline;
  std::string error;
  if (!pipeline.Init(&error)) {
    std::fprintf(stderr, "pipeline_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("recorded run: %s\n", pipeline.Summary().c_str());
  g_pipeline = &pipeline;
  for (const std::string& part : vistrel::pipeline::Pipeline::Parts()) {
    // Whole passes over the part's frames, so that every figure is the mean of
    // the same frames; the work runs on the controller's and the colour thread
    // too, so the time is wall time.
    const int passes = part == "verification" ? 3 : part == "result_assembly" ? 10 : 4;
    benchmark::RegisterBenchmark(("BM_Pipeline/" + part).c_str(),
                                 [part](benchmark::State& st) { RunPart(st, part); })
        ->Iterations(int64_t(pipeline.CycleCalls(part)) * passes)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("last run: %s\n", pipeline.Summary().c_str());
  return 0;
}
