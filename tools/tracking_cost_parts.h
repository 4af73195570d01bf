// One 640 x 480 frame of the tracker and its parts, each runnable on its own, for
// the x86 benchmark and the AArch64 instruction-count probe: a frame with
// detection, a tracking-only frame, the pyramid, the detector networks, the crops,
// the alignment networks and the stabiliser.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vistrel {
namespace trackingcost {

class CostParts {
 public:
  CostParts();
  ~CostParts();
  // Loads the model folder and renders the frame; false on failure.
  bool Init(const std::string& folder);
  static const std::vector<std::string>& Names();
  // Runs the part once; false for an unknown name or a failure.
  bool Run(const std::string& part);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace trackingcost
}  // namespace vistrel
