/*
 * Checks, once at creation, that a network's first input and its outputs match what the detector
 * cascade or the alignment decoder reads, and that a crop scale is a finite number. Each network
 * check reads the first input's shape and the output mats by name. The detector check then tests
 * the picked score and box outputs against the anchor layout. The alignment check matches output
 * element counts against the required and optional lists. Every refusal goes through Refuse, which
 * logs under one name and returns -1.
 */
#include "tracking/network_checks.h"

#include <algorithm>
#include <cmath>

#include "tracking/detector_boxes.h"
#include "tracking/logger.h"

namespace vistrel {
namespace tracking {

namespace {

// Returns -1 so that each check can return the refusal directly.
int Refuse(const std::string& file, const char* what) {
  logger(0, 50, "%s(): network file [%s] %s", "CheckNetwork", file.c_str(), what);
  return -1;
}

// An empty name makes GetInputShape pick the first recorded input and write its name back; that
// input needs exactly 4 dims, a channel count in [least, most] and positive height and width.
bool InputChannels(VEK_V2::ZVVEKInstance& net, int least, int most) {
  std::string first;
  const vekliveness::DimsVector dims = net.GetInputShape(first);
  return dims.size() == 4 && dims[1] >= least && dims[1] <= most && dims[2] > 0 && dims[3] > 0;
}

}  // namespace

bool PickDetectorOutputs(VEK_V2::ZVVEKInstance& net, OutputView& scores, OutputView& boxes) {
  const std::vector<std::string>& names = net.OutputNames();
  scores.data = boxes.data = nullptr;
  scores.dims.clear();
  boxes.dims.clear();
  if (names.empty()) return false;
  // First pass finds the smallest element count over all outputs; an output without a mat counts
  // as 0 here, and then only outputs with 0 elements become score outputs.
  int64_t smallest = -1;
  for (const std::string& output : names) {
    std::string name = output;
    const int64_t n = net.GetOutputMatByName(name) ? ElementCount(*net.OutputDims(name)) : 0;
    if (smallest < 0 || n < smallest) smallest = n;
  }
  for (const std::string& output : names) {
    std::string name = output;
    const vekliveness::Mat* m = net.GetOutputMatByName(name);
    if (m == nullptr) continue;
    const vekliveness::DimsVector& dims = *net.OutputDims(name);
    // Second pass: a count equal to the smallest goes to scores, any other to boxes. For example,
    // counts 2·A and 4·A give scores the first and boxes the second; two outputs of equal count
    // both go to scores, the later one wins, and boxes stays empty.
    OutputView& view = ElementCount(dims) == smallest ? scores : boxes;
    view.data = static_cast<const float*>(m->GetData());
    view.dims.assign(dims.begin(), dims.end());
  }
  return true;
}

int CheckDetectorNetwork(VEK_V2::ZVVEKInstance& net, int anchors_per_cell, const std::string& file) {
  if (!InputChannels(net, 3, 4)) return Refuse(file, "does not take a 3- or 4-channel image");
  OutputView scores, boxes;
  if (!PickDetectorOutputs(net, scores, boxes) || !OutputsFitAnchors(scores, boxes, anchors_per_cell)) {
    return Refuse(file, "has outputs that do not fit the detector's anchor layout");
  }
  return 0;
}

int CheckAlignmentNetwork(VEK_V2::ZVVEKInstance& net, int input_channels,
                          const std::vector<int64_t>& required,
                          const std::vector<int64_t>& optional, const std::string& file) {
  if (!InputChannels(net, input_channels, input_channels)) {
    return Refuse(file, input_channels == 1 ? "does not take a 1-channel crop"
                                            : "does not take a 3-channel crop stack");
  }
  // Element counts in name order; -1 for a name without a mat, which no listed count matches, so
  // it is left over and the network is refused.
  std::vector<int64_t> found;
  for (std::string name : net.GetOutputNames()) {
    const vekliveness::Mat* m = net.GetOutputMatByName(name);
    found.push_back(m ? OutputView{nullptr, m->GetDims()}.Count() : -1);
  }
  // Each required count consumes one matching output, so that a second required entry of the same
  // count cannot reuse it; required {2, 2} needs two outputs of count 2.
  bool fits = true;
  for (int64_t n : required) {
    auto it = std::find(found.begin(), found.end(), n);
    if (it == found.end()) fits = false;
    else found.erase(it);
  }
  // An optional count consumes a match when there is one; anything left afterwards is an output
  // the decoder would not read.
  for (int64_t n : optional) {
    auto it = std::find(found.begin(), found.end(), n);
    if (it != found.end()) found.erase(it);
  }
  if (!fits || !found.empty()) {
    return Refuse(file, "has outputs that do not fit the alignment's decoder");
  }
  return 0;
}

int CheckCropScale(float scale, const char* key, const std::string& config_file) {
  // isfinite rejects NaN and both infinities; the value is widened to double for the %g of the log
  // call.
  if (std::isfinite(scale)) return 0;
  logger(0, 50, "%s(): configuration [%s] %s %g is not a number", "CheckNetwork", config_file.c_str(),
         key, static_cast<double>(scale));
  return -1;
}

}  // namespace tracking
}  // namespace vistrel
