/*
 * Out-of-line helpers for the image matrix: an aligned allocator pair and rounding conversions.
 * fastMalloc stores the raw malloc address just below each 16-aligned block and fastFree reads it
 * back, so only fastFree may release these blocks. Floor and the double and float saturations
 * build on roundToInt.
 */
#include "imaging/mat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zv_tinycv {

void* fastMalloc(size_t n) {
  void* raw = nullptr;
  // 24 spare bytes cover up to 15 of alignment plus the 8-byte address slot; the guard keeps n +
  // 24 from wrapping.
  if (n <= SIZE_MAX - 24) raw = std::malloc(n + 24);
  if (raw == nullptr) {
    std::fprintf(stderr, "failed to allocate %lu bytes\n", static_cast<unsigned long>(n));
    return nullptr;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  // Example: base 0x1000 gives block 0x1010, with the slot at 0x1008.
  const uintptr_t block = (base + 8 + 15) & ~static_cast<uintptr_t>(15);
  void** slot = reinterpret_cast<void**>(block - sizeof(void*));
  *slot = raw;
  return reinterpret_cast<void*>(block);
}

void fastFree(void* p) {
  if (p == nullptr) return;
  const uintptr_t block = reinterpret_cast<uintptr_t>(p);
  void* raw = *reinterpret_cast<void**>(block - sizeof(void*));
  const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  // A real block lies 8 to 23 bytes past its raw address.
  if (!(base < block && block - base <= 24)) {
    // Not a block of ours: freeing it would corrupt the heap.
    std::fprintf(stderr, "fastFree: pointer %p was not allocated by fastMalloc\n", p);
    return;
  }
  std::free(raw);
}

namespace {
// Truncation toward zero that saturates out-of-range values and maps NaN to 0
// instead of leaving them undefined.
int truncateToInt(double v) {
  // Only NaN compares unequal to itself.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(v);
}
}  // namespace

int roundToInt(double x) {
  return truncateToInt(x >= 0 ? x + 0.5 : x - 0.5);
}

int roundToInt(float x) {
  return truncateToInt(x >= 0 ? x + 0.5f : x - 0.5f);
}

int floorToInt(double x) {
  const int r = roundToInt(x);
  // Example: 2.5 rounds to 3, and 2.5 - 3 < 0 gives 2; the INT32_MIN test keeps r - 1 from
  // overflowing.
  return static_cast<float>(x - r) < 0.0f && r != INT32_MIN ? r - 1 : r;
}

int floorToInt(float x) {
  const int r = roundToInt(x);
  return x - static_cast<float>(r) < 0.0f && r != INT32_MIN ? r - 1 : r;
}

uchar saturateToUchar(int v) {
  return static_cast<uchar>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

uchar saturateToUchar(double x) {
  return saturateToUchar(roundToInt(x));
}

short saturateToShort(float x) {
  const int r = roundToInt(x);
  return static_cast<short>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

}  // namespace zv_tinycv
