/*
 * Combines timing records of one layer: times and run counts add, and missing shapes and group are
 * filled from the other record.
 */
#include "engine/core/profiling_data.h"

namespace vekliveness {

ProfilingData::~ProfilingData() = default;

bool ProfilingData::SameLayerAs(const ProfilingData* other) const {
  return other != nullptr && layer_name == other->layer_name && op_name == other->op_name;
}

void ProfilingData::Merge(const ProfilingData* other) {
  if (!SameLayerAs(other)) return;
  kernel_time += other->kernel_time;
  count += other->count;
  // Member pointers let one loop copy each of the six shapes only where this record's shape is
  // still empty.
  std::vector<int> ProfilingData::*const shapes[] = {
      &ProfilingData::input_dims,   &ProfilingData::output_dims, &ProfilingData::kernel_shape,
      &ProfilingData::stride_shape, &ProfilingData::pad_shape,   &ProfilingData::dilation_shape};
  for (auto shape : shapes) {
    if ((this->*shape).empty()) this->*shape = other->*shape;
  }
  if (group < 1) group = other->group;
}

}  // namespace vekliveness
