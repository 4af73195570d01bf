// Models that the writer tool can produce by name.
#pragma once

#include <string>
#include <vector>

#include "tools/model_writer.h"

namespace vistrel {
namespace modelwriter {

std::vector<std::string> DemoModelNames();
// False when no demo model has that name.
bool DemoModel(const std::string& name, Model* model);

}  // namespace modelwriter
}  // namespace vistrel
