// Network passes: rewrites of a parsed model run before a network creates its blobs
// and layers.
#pragma once

#include <memory>
#include <string>

#include "engine/core/status.h"
#include "engine/model/layer_param.h"

namespace vekliveness {

struct NetworkConfig;

namespace optimizer {

class NetOptimizer {
 public:
  virtual ~NetOptimizer() = default;
  virtual std::string Name() const = 0;
  virtual bool AppliesTo(const NetworkConfig& config) const = 0;
  virtual Status Optimize(NetStructure* structure, NetConstantStore* store) = 0;
};

inline constexpr char kDynamicRangeDequantPassName[] = "net_optimizer_dynamic_range_dequant";

// Turns the int8 weights of layers marked dynamic-range quantised into float
// weights, one scale per output channel.
class NetOptimizerDynamicRangeDequant : public NetOptimizer {
 public:
  std::string Name() const override { return kDynamicRangeDequantPassName; }
  bool AppliesTo(const NetworkConfig&) const override { return true; }
  Status Optimize(NetStructure* structure, NetConstantStore* store) override;
};

// Takes ownership of pass; a null pass or one without name is ignored.
void RegisterNetOptimizer(NetOptimizer* pass, int priority);
// Runs every registered pass that applies, by priority then name; the first failure
// is returned.
Status RunNetOptimizers(NetStructure* structure, NetConstantStore* store,
                        const NetworkConfig& config);
std::shared_ptr<NetOptimizer> OptimizerNamed(const std::string& name);

}  // namespace optimizer
}  // namespace vekliveness
