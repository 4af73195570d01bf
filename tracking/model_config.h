// Model configuration files (key=value lines) and whole-file reads of a model
// folder, plainly or through an `IO` reader.
#pragma once

#include <map>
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

// 0; -10 when the file cannot be opened; -12 when it is empty; -1 when it
// cannot be read whole.
int ReadFile(const std::string& folder, const std::string& name, std::string& text);
// The reader's result; -1 for a null reader.
int ReadFileFromIO(const std::string& folder, const std::string& name, std::string& text,
                   IO* reader);

// 0, or the negative result of the read.
int LoadModelConfig(const std::string& folder, const std::string& name, ModelConfig& config);
int LoadModelConfig(const std::string& folder, const std::string& name, ModelConfig& config,
                    IO* reader);

// Reads `name` from `folder` plainly (reader null) or through the reader.
int ReadModelFile(const std::string& folder, const std::string& name, std::string& bytes,
                  IO* reader);

}  // namespace tracking
}  // namespace vistrel
