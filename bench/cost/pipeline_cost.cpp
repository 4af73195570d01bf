// Cost probe of a verification through the liveness controller: one operation is
// one call of a pipeline part (tools/pipeline_parts.h), each part cycling over the
// frames of its stage. `pipeline_cost cycles` prints, per part, the calls of one
// pass and the frames it covers, for per-frame figures.
#include "cost_probe.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tools/pipeline_parts.h"

namespace {

// Made on first use and ended at exit (its controller, colour and encoder
// threads joined), before the registries made at start-up.
vistrel::pipeline::Pipeline& Shared() {
  static std::unique_ptr<vistrel::pipeline::Pipeline> p = [] {
    std::unique_ptr<vistrel::pipeline::Pipeline> made(new vistrel::pipeline::Pipeline());
    std::string error;
    if (!made->Init(&error)) {
      std::fprintf(stderr, "pipeline_cost: %s\n", error.c_str());
      std::exit(1);
    }
    return made;
  }();
  return *p;
}

vistrel_cost::Op Part(const std::string& name) {
  vistrel::pipeline::Pipeline& p = Shared();
  return [&p, name]() {
    if (!p.Run(name)) {
      std::fprintf(stderr, "pipeline_cost: the part %s failed\n", name.c_str());
      std::abort();
    }
  };
}

}  // namespace

VISTREL_COST_OP(verification) { return Part("verification"); }
VISTREL_COST_OP(intake) { return Part("intake"); }
VISTREL_COST_OP(tracking) { return Part("tracking"); }
VISTREL_COST_OP(action_check) { return Part("action_check"); }
VISTREL_COST_OP(flash_check) { return Part("flash_check"); }
VISTREL_COST_OP(result_assembly) { return Part("result_assembly"); }

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "cycles") == 0) {
    vistrel::pipeline::Pipeline& p = Shared();
    for (const std::string& part : vistrel::pipeline::Pipeline::Parts())
      std::printf("%s %d %d\n", part.c_str(), p.CycleCalls(part), p.CycleFrames(part));
    std::fprintf(stderr, "recorded run: %s\n", p.Summary().c_str());
    return 0;
  }
  return vistrel_cost::run(argc, argv);
}
