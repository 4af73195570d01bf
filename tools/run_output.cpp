/*
 * Reads float network outputs back from their NC4HW4 layout into planar order. Formats each as one
 * line of dims, sums and a 64-bit FNV-1a digest, plus an optional line of values, for vistrel_run
 * to print.
 */
#include "tools/run_output.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/arm/packers.h"
#include "engine/core/integer_utils.h"

namespace vistrel {

using namespace vekliveness;

int64_t Elements(const DimsVector& dims) {
  int64_t n = 1;
  // Any zero dim makes the product 0; an empty dims vector gives 1.
  for (int d : dims) n *= d;
  return n;
}

namespace {

std::vector<float> Unpack(Blob* blob) {
  const DimsVector& d = blob->GetBlobDesc().dims;
  const uint64_t n = d[0], c = d.size() > 1 ? d[1] : 1;
  const uint64_t hw = static_cast<uint64_t>(Elements(d) / std::max<int64_t>(1, int64_t(n * c)));
  std::vector<float> planar(static_cast<size_t>(Elements(d)));
  const float* src = static_cast<const float*>(HandleAddress(blob->GetHandle()));
  for (uint64_t i = 0; i < n; ++i) {
    // Channels are padded to fours, so each batch's source block is RoundUp(c, 4) × hw floats.
    // With c 3 and hw 20, an 80-float block yields 60 planar values.
    FromChannelBlocks(planar.data() + i * c * hw, src + i * RoundUp(c, 4) * hw, hw, c);
  }
  return planar;
}

void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so n is clipped to the 127 characters the buffer
  // actually holds; longer text is cut there.
  if (n > 0) out->append(line, std::min<size_t>(static_cast<size_t>(n), sizeof(line) - 1));
}

}  // namespace

std::string DescribeOutput(const std::string& name, Blob* blob, int64_t print_count) {
  std::string out = name;
  if (!blob || !blob->GetHandle().base) return out + ": no data\n";
  const DimsVector& d = blob->GetBlobDesc().dims;
  out += " [";
  for (size_t i = 0; i < d.size(); ++i) Append(&out, "%s%d", i ? ", " : "", d[i]);
  out += "]";
  // An output that was given no dims, or no elements, holds nothing to read.
  if (d.empty() || std::any_of(d.begin(), d.end(), [](int v) { return v <= 0; })) {
    return out + ": no values\n";
  }
  const std::vector<float> values = Unpack(blob);
  double sum = 0, abs_sum = 0;
  uint64_t hash = 1469598103934665603ull;
  for (float v : values) {
    sum += v;
    abs_sum += std::fabs(v);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // Hashes the float's four bytes low byte first, taken by shifting, so the digest does not
    // depend on the host byte order.
    for (int k = 0; k < 4; ++k) hash = (hash ^ ((bits >> (8 * k)) & 0xFF)) * 1099511628211ull;
  }
  Append(&out, " sum %.9g abs %.9g fnv %016llx\n", sum, abs_sum, static_cast<unsigned long long>(hash));
  if (print_count != 0) {
    // Planar order (N, C, H, W), nine significant digits.
    const size_t shown = print_count < 0 ? values.size()
                                          : std::min(values.size(), static_cast<size_t>(print_count));
    Append(&out, "  values %zu of %zu:", shown, values.size());
    for (size_t i = 0; i < shown; ++i) Append(&out, " %.9g", values[i]);
    out += "\n";
  }
  return out;
}

}  // namespace vistrel
