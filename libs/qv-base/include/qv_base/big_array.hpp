#pragma once
// Arrays of plain elements that are filled in parallel right after they are
// allocated: no serial zero fill, and large ones in mappings of their own.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qv_base {

namespace detail {
// Large arrays live in their own mappings of 2 MiB pages where the system
// allows: a fresh array of some 100 MB then takes a few hundred page faults
// instead of tens of thousands, and unmapping it is as quick. Smaller arrays
// come from the heap, aligned to `align`. Throws std::bad_alloc as operator
// new does.
void* allocate_large(size_t bytes, size_t align);
void release_large(void* p, size_t bytes, size_t align) noexcept;
}  // namespace detail

// Allocator that leaves new elements of plain types uninitialised: the arrays
// are filled in parallel right after allocation, so a serial zero fill would
// only cost time.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(detail::allocate_large(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { detail::release_large(p, n * sizeof(T), alignof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

template <class T>
using BigArray = std::vector<T, UninitAllocator<T>>;

}  // namespace qv_base
