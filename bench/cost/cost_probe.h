// A cost probe runs one named operation N times:  probe <operation> <N>
// Set-up happens once before the loop, so armcost's "--per K1 K2" difference of two
// runs leaves the cost of one operation alone. Operations register themselves:
//
//   VISTREL_COST_OP(resize_bgr_320x240) {          // body runs once, before the loop
//     auto src = ...;                               // set-up
//     return [=]() mutable { resize(src, dst); };   // one operation
//   }
//
// `probe list` prints the registered names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace vistrel_cost {

using Op = std::function<void()>;
using Setup = Op (*)();

inline std::map<std::string, Setup>& registry() {
  static std::map<std::string, Setup> ops;
  return ops;
}

struct Registrar {
  Registrar(const char* name, Setup setup) { registry()[name] = setup; }
};

// Keeps the compiler from dropping work whose result nothing reads.
inline void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

inline int run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const auto& kv : registry()) std::printf("%s\n", kv.first.c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <operation> <iterations> | list\n", argv[0]);
    return 2;
  }
  const auto it = registry().find(argv[1]);
  if (it == registry().end()) {
    std::fprintf(stderr, "unknown operation %s\n", argv[1]);
    return 2;
  }
  const long n = std::strtol(argv[2], nullptr, 10);
  Op op = it->second();
  for (long i = 0; i < n; ++i) op();
  return 0;
}

}  // namespace vistrel_cost

#define VISTREL_COST_OP(name)                                                       \
  static vistrel_cost::Op vistrel_cost_setup_##name();                              \
  static const vistrel_cost::Registrar vistrel_cost_reg_##name(#name,               \
                                                               vistrel_cost_setup_##name); \
  static vistrel_cost::Op vistrel_cost_setup_##name()

// One probe program: define VISTREL_COST_MAIN in exactly one of its sources. A program
// that runs the operations some other way (a benchmark) defines VISTREL_COST_NO_MAIN.
#if defined(VISTREL_COST_MAIN) && !defined(VISTREL_COST_NO_MAIN)
int main(int argc, char** argv) { return vistrel_cost::run(argc, argv); }
#endif
