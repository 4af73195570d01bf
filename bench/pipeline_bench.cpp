// A whole verification through the liveness controller (no Node) over the
// simulated user's 640 x 480 NV21 frames, and its parts over the same frames:
// intake (turn and convert), tracking, the action check, the colour flash and the
// result assembly (tools/pipeline_parts.h). Reported per frame of each part: the
// time, the operator new calls (every form) and the malloc calls of the module's
// own code (pixel buffers, the tracker's face arrays) in steady state. Beside
// them, the same figures for one tracker frame on its own (tools/
// tracking_cost_parts.h, the realistic model folder): a tracking-only frame of a
// face the tracker follows, and a frame that detects as well.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/pipeline_parts.h"
#include "tools/tracker_models.h"
#include "tools/tracking_cost_parts.h"

// malloc, calloc and realloc as called from the statically linked code are counted
// apart (the link wraps them); operator new does not go through them.
#define VISTREL_ALLOCATIONS_WRAP_MALLOC
#include "tests/engine/model/count_allocations.h"

namespace {

vistrel::pipeline::Pipeline* g_pipeline = nullptr;
vistrel::trackingcost::CostParts* g_tracker = nullptr;

void Count(benchmark::State& state, double frames, int64_t news, int64_t mallocs) {
  state.counters["frames"] = frames;
  state.counters["time_per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["new_per_frame"] = double(vistrel_allocations::Count().load() - news) / frames;
  state.counters["malloc_per_frame"] = double(vistrel_allocations::MallocCount().load() - mallocs) / frames;
}

void RunPart(benchmark::State& state, const std::string& part) {
  vistrel::pipeline::Pipeline& p = *g_pipeline;
  const int64_t news = vistrel_allocations::Count().load();
  const int64_t mallocs = vistrel_allocations::MallocCount().load();
  for (auto _ : state) {
    if (!p.Run(part)) {
      state.SkipWithError(("the part " + part + " failed").c_str());
      break;
    }
  }
  Count(state, double(state.iterations()) * p.CycleFrames(part) / p.CycleCalls(part), news, mallocs);
}

// One frame of the tracker alone: "tracking_frame" or "detection_frame".
void RunTrackerFrame(benchmark::State& state, const std::string& part) {
  const int64_t news = vistrel_allocations::Count().load();
  const int64_t mallocs = vistrel_allocations::MallocCount().load();
  for (auto _ : state) {
    if (!g_tracker->Run(part)) {
      state.SkipWithError(("the tracker's " + part + " failed").c_str());
      break;
    }
  }
  Count(state, double(state.iterations()), news, mallocs);
}

// The realistic model folder in a temporary folder, loaded and removed again.
bool InitTracker(vistrel::trackingcost::CostParts& parts, std::string* error) {
  char pattern[] = "/tmp/vistrel_pipeline_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = "cannot make a temporary folder";
    return false;
  }
  const std::string folder = std::string(pattern) + "/face-tracker-v003";
  bool ok = vistrel::trackermodels::WriteTrackerModelFolder(folder, vistrel::trackermodels::FolderSize::kRealistic,
                                                            vistrel::tracking::ModelDescriptionKey(), nullptr, error);
  if (ok && !parts.Init(folder)) {
    *error = "the tracker cannot load " + folder;
    ok = false;
  }
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return ok;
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
  vistrel::trackingcost::CostParts tracker;
  if (!InitTracker(tracker, &error)) {
    std::fprintf(stderr, "pipeline_bench: %s\n", error.c_str());
    return 1;
  }
  g_tracker = &tracker;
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
  for (const char* part : {"tracking_frame", "detection_frame"}) {
    // Past the first frames, whose buffers are made once per tracker, and until
    // the stabiliser's history of 10 shapes is full.
    for (int i = 0; i < 12; ++i) tracker.Run(part);
    benchmark::RegisterBenchmark((std::string("BM_Tracker/") + part).c_str(),
                                 [part](benchmark::State& st) { RunTrackerFrame(st, part); })
        ->Iterations(40)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("last run: %s\n", pipeline.Summary().c_str());
  return 0;
}
