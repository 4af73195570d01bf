// Arithmetic on dims vectors. Start and end are element indices; an end of -1 (or
// any end beyond the rank) means up to the last element.
#pragma once

#include <cstdint>

#include "engine/core/common.h"
#include "engine/core/status.h"

namespace vekliveness {

class DimsVectorUtils {
 public:
  // Product of dims[start] .. dims[end - 1]; 1 for an empty range (also for a start
  // outside 0 .. rank). A product outside the int range gives -1, which every size
  // check treats as invalid.
  static int Count(const DimsVector& dims, int start = 0, int end = -1);
  // The same product for untrusted dims: fails with 0x1000 when an extent is
  // negative or the product does not fit an int. `count` may be null.
  static Status CheckedCount(const DimsVector& dims, int64_t* count, int start = 0,
                             int end = -1);
  // Element-wise maximum over [start, end) of the shorter rank, on a copy of the
  // longer vector (of a when both have the same rank).
  static DimsVector Max(const DimsVector& a, const DimsVector& b, int start = 0, int end = -1);
  // As Max with the smaller value; when start is not below the shorter rank it
  // returns a copy of the shorter vector (of b when both have the same rank).
  static DimsVector Min(const DimsVector& a, const DimsVector& b, int start = 0, int end = -1);
  // Two empty vectors are equal; otherwise the ranks must match, start must be below
  // the rank, and a[i] == b[i] over [start, end).
  static bool Equal(const DimsVector& a, const DimsVector& b, int start = 0, int end = -1);
};

class DimsFunctionUtils {
 public:
  // dims[index], or 1 when the index is negative or not below the rank.
  static int GetDim(const DimsVector& dims, int index);
  // Output dims of a reshape: rank shape.size() + axis; -1 marks the one axis to
  // infer, 0 copies the input extent. More than one -1 gives an empty vector and
  // 0x1000; a zero count or an inferred extent below 1 gives 0x6000. `status` may
  // be null.
  static DimsVector Reshape(const DimsVector& input, const DimsVector& shape, int axis,
                            int num_axes, Status* status);
};

// Coordinates of a flat row-major index.
DimsVector IndexToDimsCoordinates(const DimsVector& dims, int index);
// Flat row-major index of coordinates.
int DimsCoordinatesToIndex(const DimsVector& dims, const DimsVector& coordinates);

}  // namespace vekliveness
