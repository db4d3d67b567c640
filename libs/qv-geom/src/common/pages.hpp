#pragma once
// Large per-call tables: advised to large pages, their first pages touched
// by the pool. Shared by the decimator and the hierarchy's batch queries.
#include <cstddef>
#include <vector>

#include "qv_jobs/parallel.hpp"

namespace qv_geom {

// Asks the system to back [p, p + bytes) with large pages where it can (a
// hint, for tables of some megabytes): tables read at random with small
// pages would miss the address translation cache on most reads as well.
// Memory already touched keeps its pages.
void advise_large_pages(const void* p, size_t bytes);

// Reserves room for n before the elements are made, so that the advice
// comes before the pages are first touched.
template <class T, class A>
void reserve_large(std::vector<T, A>& v, size_t n) {
  v.reserve(n);
  advise_large_pages(v.data(), v.capacity() * sizeof(T));
}

// reserve_large, and then the pages of the reserved room first written by
// the pool: the tables are made anew per call, and the faults (each clearing
// a large page) would otherwise all come on the one thread that fills them.
// Only room past the elements is written, as raw bytes, before any element
// lives there.
template <class T, class A>
void reserve_touched(std::vector<T, A>& v, size_t n) {
  reserve_large(v, n);
  constexpr size_t kPage = 4096;
  char* const lo = reinterpret_cast<char*>(v.data() + v.size());
  const size_t bytes = (v.capacity() - v.size()) * sizeof(T);
  if (bytes < (size_t(4) << 20)) return;
  qv_jobs::par_pieces(bytes / kPage, 128, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) lo[i * kPage] = 0;
  });
}

}  // namespace qv_geom
