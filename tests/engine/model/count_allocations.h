// Replaces the global allocation functions with ones that count, for programs that
// check how often code allocates. Include it in exactly one file of a program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vistrel_allocations {

inline std::atomic<int64_t>& Count() {
  static std::atomic<int64_t> count{0};
  return count;
}

inline void* Counted(std::size_t size) {
  Count().fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace vistrel_allocations

void* operator new(std::size_t size) { return vistrel_allocations::Counted(size); }
void* operator new[](std::size_t size) { return vistrel_allocations::Counted(size); }
// The non-throwing forms too: otherwise a sanitizer runtime supplies its own, whose
// blocks the replaced deletes below would hand to free().
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return vistrel_allocations::Counted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
