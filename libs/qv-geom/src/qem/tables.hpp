#pragma once
// Large per-call tables whose pages the pool touches first.
#include <cstddef>
#include <vector>

#include "qv_geom/qem.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::qem {

// reserve_large, and then the pages of the reserved room first written by
// the pool: the tables are made anew per call, and the faults (each clearing
// a large page) would otherwise all come on the one thread that fills them.
// Only room past the elements is written, as raw bytes, before any element
// lives there.
template <class T>
void reserve_touched(std::vector<T>& v, size_t n) {
  reserve_large(v, n);
  constexpr size_t kPage = 4096;
  char* const lo = reinterpret_cast<char*>(v.data() + v.size());
  const size_t bytes = (v.capacity() - v.size()) * sizeof(T);
  if (bytes < (size_t(4) << 20)) return;
  qv_jobs::par_pieces(bytes / kPage, 128, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) lo[i * kPage] = 0;
  });
}

}  // namespace qv_geom::qem
