// The app's raw-file resources as the bridge hands them to the tracker: on this
// build a folder on disk. The first registration wins, as for the platform's
// service registry; later ones are dropped.
#pragma once

#include <string>

namespace DQ {

// Registers root; false (and nothing changed) when a root is registered already
// or root is empty.
bool RegisterRawFileRoot(const std::string& root);
// The registered root, or empty.
std::string RawFileRoot();

}  // namespace DQ
