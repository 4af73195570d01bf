// x86 time of one 640 x 480 frame of the tracker with the realistic model folder
// (generated at start-up): a frame with detection, a tracking-only frame, and the
// parts they are made of. AArch64 instruction counts of the same parts come from
// vistrel_tracking_cost_probe under armcost.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "tools/tracker_models.h"
#include "tools/tracking_cost_parts.h"

namespace {

vistrel::trackingcost::CostParts* Parts() {
  static vistrel::trackingcost::CostParts* parts = [] {
    char pattern[] = "/tmp/vistrel_tracking_bench_XXXXXX";
    const std::string folder = std::string(mkdtemp(pattern)) + "/face-tracker-v003";
    std::string error;
    auto* p = new vistrel::trackingcost::CostParts;
    if (!vistrel::trackermodels::WriteTrackerModelFolder(folder, vistrel::trackermodels::FolderSize::kRealistic,
                                                         vistrel::tracking::ModelDescriptionKey(), nullptr, &error) ||
        !p->Init(folder)) {
      delete p;
      return static_cast<vistrel::trackingcost::CostParts*>(nullptr);
    }
    return p;
  }();
  return parts;
}

void BM_TrackingPart(benchmark::State& state, const std::string& part) {
  auto* parts = Parts();
  if (parts == nullptr) {
    state.SkipWithError("cannot set up the tracker");
    return;
  }
  for (auto _ : state) {
    if (!parts->Run(part)) {
      state.SkipWithError("part failed");
      break;
    }
  }
}

const bool registered = [] {
  for (const std::string& name : vistrel::trackingcost::CostParts::Names()) {
    benchmark::RegisterBenchmark(("BM_Tracking/" + name).c_str(), BM_TrackingPart, name)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
