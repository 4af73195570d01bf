// Model configuration files (key=value lines) and whole-file reads of a model
// folder, plainly or through an `IO` reader.
#pragma once

#include <cstddef>
#include <map>
#include <new>
#include <string>

class IO;

namespace vistrel {
namespace tracking {

using ModelConfig = std::map<std::string, std::string>;

// Lines split at "\n"; the key is everything before the first "=" (kept as
// written), the value everything after it with every white-space character
// removed. Lines without "=" or with nothing after it are skipped; a later key
// replaces an earlier one. The map is cleared first.
void ParseModelConfig(const std::string& text, ModelConfig& config);
// The value of `key`, or "" when absent.
std::string ConfigValue(const ModelConfig& config, const std::string& key);

// folder + "/" + name (no "/" doubled; an empty folder gives the name; an empty
// name gives ""), every "\" turned into "/".
std::string CombineFolderAndName(const std::string& folder, const std::string& name);

// Largest files of a model folder that are read. Model and weight files are
// untrusted: a larger file is refused before anything is allocated for it. The
// networks of this tracker need a few hundred bytes of configuration, a few
// kilobytes of description and about 10 MB of weights.
constexpr size_t kMaxConfigBytes = size_t(64) << 10;       // 64 KiB
constexpr size_t kMaxDescriptionBytes = size_t(1) << 20;   // 1 MiB, enciphered description
constexpr size_t kMaxWeightBytes = size_t(64) << 20;       // 64 MiB
constexpr size_t kNoSizeLimit = ~size_t(0);

// 0; -10 when the file cannot be opened; -12 when it is empty; -1 when it is
// larger than `max_bytes` (logged), cannot be read whole or no memory is left for
// it.
int ReadFile(const std::string& folder, const std::string& name, std::string& text,
             size_t max_bytes = kNoSizeLimit);
// The reader's result; -1 for a null reader or a file larger than `max_bytes`.
int ReadFileFromIO(const std::string& folder, const std::string& name, std::string& text,
                   IO* reader, size_t max_bytes = kNoSizeLimit);

// 0, or the negative result of the read; files over kMaxConfigBytes are refused.
int LoadModelConfig(const std::string& folder, const std::string& name, ModelConfig& config);
int LoadModelConfig(const std::string& folder, const std::string& name, ModelConfig& config,
                    IO* reader);

// Reads `name` from `folder` plainly (reader null) or through the reader, at most
// `max_bytes`.
int ReadModelFile(const std::string& folder, const std::string& name, std::string& bytes,
                  IO* reader, size_t max_bytes);

// Runs a creation step; running out of memory (a model file of hostile size
// under a memory limit) is a failed creation, -1, not an abort.
template <typename Create>
int FailOnAllocationFailure(Create create) {
  try {
    return create();
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace tracking
}  // namespace vistrel
