// A per-layer timing record: which layer (two names), how long it ran, the shapes it
// ran on and how many runs the record sums up. Records of the same layer merge into
// one. No code of the engine produces them yet.
#pragma once

#include <string>
#include <vector>

namespace vekliveness {

class ProfilingData {
 public:
  virtual ~ProfilingData();

  // True when `other` exists and names the same layer (both names equal).
  bool SameLayerAs(const ProfilingData* other) const;
  // Nothing unless SameLayerAs(other). Then adds other's time and count, copies each
  // shape vector that is still empty here, and takes other's group when this one's
  // is below 1.
  void Merge(const ProfilingData* other);

  std::string layer_name;
  std::string op_name;
  double kernel_time = 0.0;  // milliseconds, summed over `count` runs
  std::vector<int> input_dims;
  std::vector<int> output_dims;
  std::vector<int> kernel_shape;
  std::vector<int> stride_shape;
  std::vector<int> pad_shape;
  std::vector<int> dilation_shape;
  int group = 0;
  int count = 0;
};

}  // namespace vekliveness
