// vistrel_run: loads a network description and a weight file, runs the network on
// the ARM device with a given or generated input, and prints every output's name,
// dims and checksum (and, on request, its values) and the median forward time.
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
#include "tools/run_output.h"

namespace {

using namespace vekliveness;
using vistrel::Elements;

// Returns 2, keeping a usage error apart from the 1 that main returns when a file, the model or a
// run fails.
int Usage() {
  std::fprintf(stderr,
               "usage: vistrel_run <description> <weights> [options]\n"
               "  --shape name=N,C,H,W   input dims (default: the description's)\n"
               "  --input name=path      input values: raw little-endian float32, NCHW\n"
               "  --runs K               forward runs to time (default 10)\n"
               "  --print N|all          also print the first N (or all) values of each output\n");
  return 2;
}

// Reads the whole file into bytes; returns false when the file cannot be opened.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return static_cast<bool>(in) || in.eof();
}

bool SplitPair(const std::string& arg, std::string* name, std::string* value) {
  // Splits at the first '=', so the value may hold more '=' signs. A missing '=' or an empty name
  // fails; an empty value does not.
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
    // Each comma-separated part must be a whole decimal number in 1..2^20. For example,
    // "1,3,224,224" gives four dims, while "1,,3", "1,x" and "0,3" fail.
    if (part.empty() || *end != '\0' || v <= 0 || v > (1 << 20)) return false;
    dims->push_back(static_cast<int>(v));
  }
  return !dims->empty();
}

// Refuses a name the model has no input of, listing the names it has.
bool KnownInput(const InputShapesMap& model_inputs, const std::string& option, const std::string& name) {
  if (model_inputs.count(name)) return true;
  std::string names;
  for (const auto& entry : model_inputs) names += (names.empty() ? "" : ", ") + entry.first;
  std::fprintf(stderr, "%s: unknown input '%s' (the model's inputs: %s)\n", option.c_str(), name.c_str(),
               names.c_str());
  return false;
}

// Values in [-1, 1) that depend only on the position.
std::vector<float> Generated(int64_t count) {
  std::vector<float> v(static_cast<size_t>(count));
  // A fixed seed and a 32-bit linear congruential step give the same values on every run.
  uint32_t state = 12345u;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^23 lie in [0, 2), so subtracting 1 gives [-1, 1); a state of 0
    // gives exactly -1.
    x = static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
  }
  return v;
}

// Planar values into an NC4HW4 blob.
void Pack(Blob* blob, const std::vector<float>& planar) {
  const DimsVector& d = blob->GetBlobDesc().dims;
  // A one-dimensional blob counts as one channel. hw is the number of elements per (batch,
  // channel): dims 1,3,4,5 give hw 20.
  const uint64_t c = d.size() > 1 ? d[1] : 1;
  const uint64_t hw = static_cast<uint64_t>(Elements(d) / std::max<int64_t>(1, int64_t(d[0]) * c));
  ToChannelBlocksBatched(static_cast<float*>(HandleAddress(blob->GetHandle())), planar.data(),
                         static_cast<uint64_t>(d[0]), c, hw);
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
  int64_t print_count = 0;  // values printed per output; -1 for all
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    // Every option takes one value, so an option in last place is a usage error.
    if (i + 1 >= argc) return Usage();
    const std::string arg = argv[++i];
    std::string name, value;
    // A --shape or --input without a usable name=value falls through to the final else and prints
    // usage.
    if (opt == "--shape" && SplitPair(arg, &name, &value)) {
      DimsVector dims;
      if (!ParseDims(value, &dims)) return Usage();
      shapes[name] = dims;
    } else if (opt == "--input" && SplitPair(arg, &name, &value)) {
      input_files.emplace_back(name, value);
    } else if (opt == "--print") {
      char* end = nullptr;
      const long long n = std::strtoll(arg.c_str(), &end, 10);
      // "all" is checked before the number, and 0 or a negative count is refused, so 0 (print
      // nothing) arises only as the default.
      if (arg == "all") {
        print_count = -1;
      } else if (!arg.empty() && *end == '\0' && n >= 1) {
        print_count = n;
      } else {
        return Usage();
      }
    } else if (opt == "--runs") {
      // atoi gives 0 for text that is not a number, which the range check then refuses.
      runs = std::atoi(arg.c_str());
      if (runs < 1 || runs > 100000) return Usage();
    } else {
      return Usage();
    }
  }

  ModelConfig model;
  // The params hold the two files' contents, not their paths.
  model.params = {description, weights};
  VEK vek;
  Status status = vek.Init(model);
  if (status != VEK_OK) {
    std::fprintf(stderr, "model: %s\n", status.description().c_str());
    return 1;
  }
  // Every name given must be an input of the model: a mistyped name would
  // otherwise be ignored, or its dims given to another input.
  InputShapesMap model_inputs;
  vek.GetModelInputShapesMap(model_inputs);
  for (const auto& entry : shapes) {
    if (!KnownInput(model_inputs, "--shape", entry.first)) return 1;
  }
  for (const auto& file : input_files) {
    if (!KnownInput(model_inputs, "--input", file.first)) return 1;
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
    // Generated values are used unless a file names this input. If several --input files name it,
    // each is read in turn and the last one wins.
    std::vector<float> values = Generated(count);
    for (const auto& file : input_files) {
      if (file.first != entry.first) continue;
      std::string bytes;
      // The file must hold exactly four bytes per element: 1×3×4×5 = 60 elements need 240 bytes,
      // which are copied into the floats byte for byte.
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
  // Each Forward is timed on its own, and the first failure ends the program with 1 before any
  // output is printed.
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
    std::fputs(vistrel::DescribeOutput(entry.first, entry.second, print_count).c_str(), stdout);
  }
  // After the sort, index size/2 is the median for an odd count and the upper middle value for an
  // even one: 10 runs pick the 6th fastest.
  std::printf("median forward %.3f ms over %d runs\n", times[times.size() / 2], runs);
  return 0;
}
