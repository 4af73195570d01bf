// The lines vistrel_run prints for one network output: its name, dims, the sum and
// absolute sum of its values, their FNV-1a digest and, on request, the values.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/blob.h"

namespace vistrel {

// The elements of a blob with these dims: their product (1 for no dims).
int64_t Elements(const vekliveness::DimsVector& dims);

// Values are read from the blob's NC4HW4 float data in planar order (N, C, H, W);
// print_count values are listed (all for -1, none for 0).
std::string DescribeOutput(const std::string& name, vekliveness::Blob* blob, int64_t print_count);

}  // namespace vistrel
