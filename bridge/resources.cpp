/*
 * Holds the single raw-file root behind one mutex that both registration and lookup take.
 */
#include "bridge/resources.h"

#include <mutex>

namespace DQ {
namespace {
std::mutex g_mutex;
std::string g_root;
}  // namespace

bool RegisterRawFileRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An empty root is refused, so an empty result from RawFileRoot always means nothing is
  // registered.
  if (!g_root.empty() || root.empty()) return false;
  g_root = root;
  return true;
}

std::string RawFileRoot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_root;
}

}  // namespace DQ
