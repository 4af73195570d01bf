// The per-frame image primitives on a 640 x 480 frame, timed on this machine beside
// libyuv, OpenCV and libjpeg-turbo doing the same work. The operations are the cost
// probe's (bench/cost/imaging_cost.cpp): one definition serves the instruction counts
// and the times. Peer operations are named <peer>_<operation>.
#include <benchmark/benchmark.h>

#include <string>

#include "cost/cost_probe.h"
#include "peer_ratio.h"

int main(int argc, char** argv) {
  static const char* const kPeers[] = {"libyuv", "opencv", "libjpeg"};
  for (const auto& entry : vistrel_cost::registry()) {
    std::string op = entry.first, who = "vistrel";
    for (const char* peer : kPeers) {
      const std::string prefix = std::string(peer) + "_";
      if (op.compare(0, prefix.size(), prefix) == 0) {
        who = peer;
        op = op.substr(prefix.size());
      }
    }
    const vistrel_cost::Setup setup = entry.second;
    benchmark::RegisterBenchmark((op + "/" + who).c_str(), [setup](benchmark::State& state) {
      vistrel_cost::Op run = setup();
      for (auto _ : state) run();
    })->Unit(benchmark::kMicrosecond);
  }
  return vistrel_bench::RunWithRatios(argc, argv);
}
