// Replaces the global allocation functions with ones that count, for programs that
// check how often code allocates: every form of operator new (plain, array,
// non-throwing, aligned). Include it in exactly one file of a program. A program
// that counts malloc calls as well defines VISTREL_ALLOCATIONS_WRAP_MALLOC before
// including it and links with -Wl,--wrap=malloc -Wl,--wrap=calloc
// -Wl,--wrap=realloc: malloc, calloc and realloc as called from the statically
// linked code are then counted apart (MallocCount), and operator new takes its
// memory from the unwrapped malloc, so that it is not counted twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef VISTREL_ALLOCATIONS_WRAP_MALLOC
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t n, std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);
#define VISTREL_ALLOCATIONS_MALLOC __real_malloc
#else
#define VISTREL_ALLOCATIONS_MALLOC std::malloc
#endif

namespace vistrel_allocations {

inline std::atomic<int64_t>& Count() {
  static std::atomic<int64_t> count{0};
  return count;
}

// malloc, calloc and realloc calls (with VISTREL_ALLOCATIONS_WRAP_MALLOC only).
inline std::atomic<int64_t>& MallocCount() {
  static std::atomic<int64_t> count{0};
  return count;
}

inline void* Counted(std::size_t size) {
  Count().fetch_add(1, std::memory_order_relaxed);
  if (void* p = VISTREL_ALLOCATIONS_MALLOC(size ? size : 1)) return p;
  throw std::bad_alloc();
}

inline void* CountedAligned(std::size_t size, std::align_val_t align) {
  Count().fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc takes a size that is a multiple of the alignment.
  const std::size_t rounded = size == 0 ? a : (size + a - 1) / a * a;
  if (rounded >= size) {
    if (void* p = std::aligned_alloc(a, rounded)) return p;
  }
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
void* operator new(std::size_t size, std::align_val_t align) {
  return vistrel_allocations::CountedAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return vistrel_allocations::CountedAligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return vistrel_allocations::CountedAligned(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(size, align, tag);
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#ifdef VISTREL_ALLOCATIONS_WRAP_MALLOC
extern "C" void* __wrap_malloc(std::size_t size) {
  vistrel_allocations::MallocCount().fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(size);
}
extern "C" void* __wrap_calloc(std::size_t n, std::size_t size) {
  vistrel_allocations::MallocCount().fetch_add(1, std::memory_order_relaxed);
  return __real_calloc(n, size);
}
extern "C" void* __wrap_realloc(void* p, std::size_t size) {
  vistrel_allocations::MallocCount().fetch_add(1, std::memory_order_relaxed);
  return __real_realloc(p, size);
}
#endif
