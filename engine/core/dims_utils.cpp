/*
 * Helpers for dims vectors: products, element-wise max and min, and equality over an index range,
 * plus reshape inference and conversion between flat row-major indices and coordinates. Each
 * range-taking method resolves its end through ResolveEnd, so a negative end or one past the rank
 * covers the rest of the vector. A start outside the valid range gives a neutral result (1, a
 * copy, or false) instead of indexing out of bounds.
 */
#include "engine/core/dims_utils.h"

#include <algorithm>
#include <climits>

namespace vekliveness {
namespace {

// The end index resolved against a rank: -1 or anything beyond it means the rank.
size_t ResolveEnd(int end, size_t rank) {
  // Any negative end becomes a huge unsigned value and so maps to the rank, as -1 does; with rank
  // 4, an end of -1 gives 4, 2 gives 2 and 9 gives 4.
  return static_cast<size_t>(static_cast<unsigned int>(end)) > rank ? rank
                                                                     : static_cast<size_t>(end);
}

}  // namespace

int DimsVectorUtils::Count(const DimsVector& dims, int start, int end) {
  const size_t rank = dims.size();
  // A start equal to the rank passes this check but leaves the loop empty, so the result is 1 as
  // for an out-of-range start.
  if (start < 0 || static_cast<size_t>(start) > rank) return 1;
  const size_t stop = ResolveEnd(end, rank);
  int64_t product = 1;
  for (size_t i = static_cast<size_t>(start); i < stop; ++i) {
    // The 64-bit product is checked both for 64-bit overflow and for leaving the int range;
    // {2,3,4} from start 1 gives 12, while {65536,65536} gives -1.
    if (__builtin_mul_overflow(product, static_cast<int64_t>(dims[i]), &product)) return -1;
    if (product > INT_MAX || product < INT_MIN) return -1;
  }
  return static_cast<int>(product);
}

Status DimsVectorUtils::CheckedCount(const DimsVector& dims, int64_t* count, int start,
                                     int end) {
  const size_t rank = dims.size();
  int64_t product = 1;
  // An out-of-range start skips the loop and reports a count of 1 with success.
  if (start >= 0 && static_cast<size_t>(start) <= rank) {
    const size_t stop = ResolveEnd(end, rank);
    for (size_t i = static_cast<size_t>(start); i < stop; ++i) {
      if (dims[i] < 0) return Status(VEKERR_PARAM_ERR, "dims hold a negative extent");
      product *= dims[i];  // both factors are at most INT_MAX: no 64-bit overflow
      if (product > INT_MAX) return Status(VEKERR_PARAM_ERR, "dims product overflows");
    }
  }
  if (count != nullptr) *count = product;
  return Status(VEK_OK, "OK");
}

DimsVector DimsVectorUtils::Max(const DimsVector& a, const DimsVector& b, int start, int end) {
  // Working on a copy of the longer vector keeps its extra trailing extents; a {1,5} and b {3,2,7}
  // give {3,5,7}.
  DimsVector out = a.size() >= b.size() ? a : b;
  const size_t shorter = std::min(a.size(), b.size());
  if (start < 0 || static_cast<size_t>(start) >= shorter) return out;
  const size_t stop = ResolveEnd(end, shorter);
  for (size_t i = static_cast<size_t>(start); i < stop; ++i) out[i] = std::max(a[i], b[i]);
  return out;
}

DimsVector DimsVectorUtils::Min(const DimsVector& a, const DimsVector& b, int start, int end) {
  const size_t shorter = std::min(a.size(), b.size());
  // Unlike Max, an unusable start returns the shorter vector, while a usable one still works on a
  // copy of the longer.
  if (start < 0 || static_cast<size_t>(start) >= shorter) return a.size() < b.size() ? a : b;
  DimsVector out = a.size() >= b.size() ? a : b;
  const size_t stop = ResolveEnd(end, shorter);
  for (size_t i = static_cast<size_t>(start); i < stop; ++i) out[i] = std::min(a[i], b[i]);
  return out;
}

bool DimsVectorUtils::Equal(const DimsVector& a, const DimsVector& b, int start, int end) {
  if (a.empty() && b.empty()) return true;
  // An empty a against a non-empty b fails here, since no start is below rank 0.
  if (start < 0 || static_cast<size_t>(start) >= a.size() || a.size() != b.size()) return false;
  const size_t stop = ResolveEnd(end, a.size());
  for (size_t i = static_cast<size_t>(start); i < stop; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

int DimsFunctionUtils::GetDim(const DimsVector& dims, int index) {
  if (index < 0 || static_cast<size_t>(index) >= dims.size()) return 1;
  return dims[static_cast<size_t>(index)];
}

DimsVector DimsFunctionUtils::Reshape(const DimsVector& input, const DimsVector& shape,
                                      int axis, int num_axes, Status* status) {
  if (axis < 0) axis = 0;
  DimsVector output(shape.size() + static_cast<size_t>(axis), 1);
  // Axes before `axis` copy the input extents (1 past the input rank); slots after axis + axes
  // keep the initial 1.
  for (int i = 0; i < axis; ++i) output[static_cast<size_t>(i)] = GetDim(input, i);
  // num_axes is clamped to 0 .. shape.size(), so only that many shape entries are read.
  const int axes = std::min(std::max(num_axes, 0), static_cast<int>(shape.size()));
  int infer_count = 0;
  size_t infer_position = 0;
  for (int k = 0; k < axes; ++k) {
    const size_t position = static_cast<size_t>(axis + k);
    const int extent = shape[static_cast<size_t>(k)];
    if (extent == -1) {
      ++infer_count;
      infer_position = position;
      // The slot to infer holds 1 for now, so the output count below is the product of the known
      // extents only.
      output[position] = 1;
    } else if (extent == 0) {
      output[position] = GetDim(input, axis + k);
    } else {
      output[position] = extent;
    }
  }
  if (infer_count == 0) return output;
  if (infer_count > 1) {
    if (status != nullptr) *status = Status(VEKERR_PARAM_ERR, "reshape param size error");
    return DimsVector();
  }
  // Input {2,3,4}, shape {0,-1}, axis 0, num_axes 2 give {2,1} here, so 24 / 2 = 12 and the result
  // is {2,12}.
  const int64_t input_count = DimsVectorUtils::Count(input);
  const int64_t output_count = DimsVectorUtils::Count(output);
  const int64_t inferred = output_count == 0 ? 0 : input_count / output_count;
  // `status` is written only on these failures and never reset to success, and the dims are
  // returned anyway; when the output count is 0 both checks fire and the second message is the one
  // left.
  if (output_count == 0 && status != nullptr) {
    *status = Status(VEKERR_NOT_IMPLEMENTED, "Error: blob count is zero");
  }
  if (inferred < 1 && status != nullptr) {
    *status = Status(VEKERR_NOT_IMPLEMENTED, "Error: blob shape is zero");
  }
  output[infer_position] = static_cast<int>(std::max<int64_t>(std::min<int64_t>(inferred, INT_MAX), INT_MIN));
  return output;
}

DimsVector IndexToDimsCoordinates(const DimsVector& dims, int index) {
  DimsVector coordinates(dims.size(), 0);
  // Walks from the last axis, taking each coordinate with % and dividing the index by the extent;
  // dims {2,3} with index 4 give {1,1}.
  for (size_t i = dims.size(); i-- > 0;) {
    const int extent = dims[i];
    if (extent <= 0) continue;  // extents are expected to be positive
    coordinates[i] = index % extent;
    index /= extent;
  }
  return coordinates;
}

int DimsCoordinatesToIndex(const DimsVector& dims, const DimsVector& coordinates) {
  int64_t index = 0;
  const size_t rank = std::min(dims.size(), coordinates.size());
  // Horner form over the shorter of the two ranks; {2,3} with {1,1} gives (0x2+1)x3+1 = 4, the
  // inverse of the example above.
  for (size_t i = 0; i < rank; ++i) index = index * dims[i] + coordinates[i];
  return static_cast<int>(index);
}

}  // namespace vekliveness
