// A benchmark main that prints, after the usual report, each operation's time beside
// the fastest peer library doing the same work in the same run. Name benchmarks
// "<operation>/<who>", with who = "vistrel" for ours and the peer's name otherwise
// (further "/..." parts, such as arguments, stay part of the operation).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace vistrel_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      std::string name = r.benchmark_name();
      // "op/who" or "op/who/args": split who out, keep the rest as the operation.
      const size_t a = name.find('/');
      if (a == std::string::npos) continue;
      const size_t b = name.find('/', a + 1);
      const std::string who = name.substr(a + 1, b == std::string::npos ? b : b - a - 1);
      const std::string op =
          name.substr(0, a) + (b == std::string::npos ? "" : name.substr(b));
      times_[op][who] = r.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-34s %12s %12s  %-10s %7s\n", "operation", "vistrel", "best peer", "peer",
                "ratio");
    for (const auto& op : times_) {
      const auto ours = op.second.find("vistrel");
      if (ours == op.second.end()) continue;
      std::string best;
      double bestTime = 0;
      for (const auto& who : op.second)
        if (who.first != "vistrel" && (best.empty() || who.second < bestTime))
          best = who.first, bestTime = who.second;
      if (best.empty()) {
        std::printf("%-34s %12.1f %12s  %-10s %7s\n", op.first.c_str(), ours->second, "-", "-",
                    "-");
      } else {
        std::printf("%-34s %12.1f %12.1f  %-10s %7.2f\n", op.first.c_str(), ours->second,
                    bestTime, best.c_str(), ours->second / bestTime);
      }
    }
    std::printf("(CPU time per iteration in the report's unit; ratio = vistrel / best peer)\n");
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

inline int RunWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vistrel_bench
