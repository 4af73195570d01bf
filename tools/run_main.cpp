// vistrel_run: loads a network description and a weight file, runs the network on
// the ARM device with a given or generated input, and prints every output's name,
// dims and checksum and the median forward time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/arm/packers.h"
#include "engine/core/blob.h"
#include "engine/core/engine.h"
#include "engine/core/integer_utils.h"

namespace {

using namespace vekliveness;

int Usage() {
  std::fprintf(stderr,
               "usage: vistrel_run <description> <weights> [options]\n"
               "  --shape name=N,C,H,W   input dims (default: the description's)\n"
               "  --input name=path      input values: raw little-endian float32, NCHW\n"
               "  --runs K               forward runs to time (default 10)\n");
  return 2;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return static_cast<bool>(in) || in.eof();
}

bool SplitPair(const std::string& arg, std::string* name, std::string* value) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  return true;
}

bool ParseDims(const std::string& text, DimsVector* dims) {
  std::stringstream s(text);
  std::string part;
  dims->clear();
  while (std::getline(s, part, ',')) {
    char* end = nullptr;
    const long v = std::strtol(part.c_str(), &end, 10);
    if (part.empty() || *end != '\0' || v <= 0 || v > (1 << 20)) return false;
    dims->push_back(static_cast<int>(v));
  }
  return !dims->empty();
}

int64_t Elements(const DimsVector& dims) {
  int64_t n = 1;
  for (int d : dims) n *= d;
  return n;
}

// Values in [-1, 1) that depend only on the position.
std::vector<float> Generated(int64_t count) {
  std::vector<float> v(static_cast<size_t>(count));
  uint32_t state = 12345u;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
  }
  return v;
}

// Planar values into an NC4HW4 blob, or out of one.
void Pack(Blob* blob, const std::vector<float>& planar) {
  const DimsVector& d = blob->GetBlobDesc().dims;
  const uint64_t c = d.size() > 1 ? d[1] : 1;
  const uint64_t hw = static_cast<uint64_t>(Elements(d) / std::max<int64_t>(1, int64_t(d[0]) * c));
  ToChannelBlocksBatched(static_cast<float*>(HandleAddress(blob->GetHandle())), planar.data(),
                         static_cast<uint64_t>(d[0]), c, hw);
}

std::vector<float> Unpack(Blob* blob) {
  const DimsVector& d = blob->GetBlobDesc().dims;
  const uint64_t n = d[0], c = d.size() > 1 ? d[1] : 1;
  const uint64_t hw = static_cast<uint64_t>(Elements(d) / std::max<int64_t>(1, int64_t(n * c)));
  std::vector<float> planar(static_cast<size_t>(Elements(d)));
  const float* src = static_cast<const float*>(HandleAddress(blob->GetHandle()));
  for (uint64_t i = 0; i < n; ++i) {
    FromChannelBlocks(planar.data() + i * c * hw, src + i * RoundUp(c, 4) * hw, hw, c);
  }
  return planar;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string description, weights;
  if (!ReadFile(argv[1], &description) || !ReadFile(argv[2], &weights)) {
    std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  InputShapesMap shapes;
  std::vector<std::pair<std::string, std::string>> input_files;
  int runs = 10;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string arg = argv[++i];
    std::string name, value;
    if (opt == "--shape" && SplitPair(arg, &name, &value)) {
      DimsVector dims;
      if (!ParseDims(value, &dims)) return Usage();
      shapes[name] = dims;
    } else if (opt == "--input" && SplitPair(arg, &name, &value)) {
      input_files.emplace_back(name, value);
    } else if (opt == "--runs") {
      runs = std::atoi(arg.c_str());
      if (runs < 1 || runs > 100000) return Usage();
    } else {
      return Usage();
    }
  }

  ModelConfig model;
  model.params = {description, weights};
  VEK vek;
  Status status = vek.Init(model);
  if (status != VEK_OK) {
    std::fprintf(stderr, "model: %s\n", status.description().c_str());
    return 1;
  }
  NetworkConfig config;
  auto instance = vek.CreateInst(config, status, shapes);
  if (!instance) {
    std::fprintf(stderr, "network: %s\n", status.description().c_str());
    return 1;
  }
  BlobMap inputs, outputs;
  instance->GetAllInputBlobs(inputs);
  for (const auto& entry : inputs) {
    Blob* blob = entry.second;
    if (!blob || !blob->GetHandle().base || blob->GetBlobDesc().data_type != DATA_TYPE_FLOAT) {
      std::fprintf(stderr, "input %s cannot be fed\n", entry.first.c_str());
      return 1;
    }
    const int64_t count = Elements(blob->GetBlobDesc().dims);
    std::vector<float> values = Generated(count);
    for (const auto& file : input_files) {
      if (file.first != entry.first) continue;
      std::string bytes;
      if (!ReadFile(file.second, &bytes) || static_cast<int64_t>(bytes.size()) != count * 4) {
        std::fprintf(stderr, "input %s: %s must hold %lld floats\n", entry.first.c_str(),
                     file.second.c_str(), static_cast<long long>(count));
        return 1;
      }
      std::memcpy(values.data(), bytes.data(), bytes.size());
    }
    Pack(blob, values);
  }

  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    status = instance->Forward();
    const auto end = std::chrono::steady_clock::now();
    if (status != VEK_OK) {
      std::fprintf(stderr, "forward: %s\n", status.description().c_str());
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());

  instance->GetAllOutputBlobs(outputs);
  for (const auto& entry : outputs) {
    Blob* blob = entry.second;
    if (!blob || !blob->GetHandle().base) {
      std::printf("%s: no data\n", entry.first.c_str());
      continue;
    }
    const DimsVector& d = blob->GetBlobDesc().dims;
    const std::vector<float> values = Unpack(blob);
    double sum = 0, abs_sum = 0;
    uint64_t hash = 1469598103934665603ull;
    for (float v : values) {
      sum += v;
      abs_sum += std::fabs(v);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      for (int k = 0; k < 4; ++k) hash = (hash ^ ((bits >> (8 * k)) & 0xFF)) * 1099511628211ull;
    }
    std::printf("%s [", entry.first.c_str());
    for (size_t i = 0; i < d.size(); ++i) std::printf("%s%d", i ? ", " : "", d[i]);
    std::printf("] sum %.9g abs %.9g fnv %016llx\n", sum, abs_sum, static_cast<unsigned long long>(hash));
  }
  std::printf("median forward %.3f ms over %d runs\n", times[times.size() / 2], runs);
  return 0;
}
