// Large arrays in mappings of their own, backed by 2 MiB pages where the
// system allows, and a few released mappings kept for the next arrays.
#include "qv_base/big_array.hpp"

#include <array>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qv_base {

namespace detail {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Below this a mapping of its own would cost more than it saves.
constexpr size_t kMappedFrom = 8 * kHugePage;
constexpr size_t kMappedTo = size_t(1) << 46;
// Released mappings kept for the next arrays, up to this many bytes: a
// chain of operations on one field frees an array of the size it allocates
// next, and a reused mapping is already backed (no faults, no zero fill).
constexpr size_t kKeptBytes = size_t(512) << 20;
constexpr size_t kKeptMappings = 4;

constexpr size_t huge_rounded(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
constexpr bool mapped(size_t bytes) { return bytes >= kMappedFrom && bytes <= kMappedTo; }

#if defined(__linux__) && defined(MADV_HUGEPAGE)
struct Kept {
  void* p;
  size_t size;
};

struct KeptMappings {
  std::mutex mutex;
  std::array<Kept, kKeptMappings> kept{};
  size_t count = 0, bytes = 0;

  // The kept mapping nearest in size, resized to `size`, or null.
  void* take(size_t size) {
    Kept got{nullptr, 0};
    {
      std::lock_guard lock(mutex);
      size_t best = count;
      for (size_t i = 0; i < count; ++i) {
        const auto gap = [&](const Kept& k) { return k.size > size ? k.size - size : size - k.size; };
        if (best == count || gap(kept[i]) < gap(kept[best])) best = i;
      }
      if (best == count) return nullptr;
      got = kept[best];
      kept[best] = kept[--count];
      bytes -= got.size;
    }
    if (got.size == size) return got.p;
    // Moves or trims page tables only; a grown tail is backed on first touch.
    void* m = ::mremap(got.p, got.size, size, MREMAP_MAYMOVE);
    if (m != MAP_FAILED) return m;
    ::munmap(got.p, got.size);
    return nullptr;
  }

  bool keep(void* p, size_t size) {
    std::lock_guard lock(mutex);
    if (count == kKeptMappings || bytes + size > kKeptBytes) return false;
    kept[count++] = {p, size};
    bytes += size;
    return true;
  }
};

KeptMappings& kept_mappings() {
  static KeptMappings* k = new KeptMappings;  // never destroyed: arrays may outlive static teardown
  return *k;
}
#endif
}  // namespace

void* allocate_large(size_t bytes, size_t align) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped(bytes)) {
    const size_t size = huge_rounded(bytes);
    if (void* p = kept_mappings().take(size)) return p;
    // Mapped with one huge page to spare, then trimmed to an aligned run.
    void* m = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto* raw = static_cast<char*>(m);
    char* start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
    if (start > raw) ::munmap(raw, size_t(start - raw));
    if (const size_t tail = size_t(raw + size + kHugePage - (start + size))) ::munmap(start + size, tail);
    ::madvise(start, size, MADV_HUGEPAGE);  // advice only: plain pages if refused
    return start;
  }
#endif
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(align));
  return ::operator new(bytes);
}

void release_large(void* p, size_t bytes, size_t align) noexcept {
  if (!p) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped(bytes)) {
    const size_t size = huge_rounded(bytes);
    if (!kept_mappings().keep(p, size)) ::munmap(p, size);
    return;
  }
#endif
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator delete(p, std::align_val_t(align));
  ::operator delete(p);
}

}  // namespace detail

}  // namespace qv_base
