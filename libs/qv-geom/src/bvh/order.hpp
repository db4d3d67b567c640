#pragma once
// Visiting order for large query batches: queries sorted along a Morton
// curve, so that consecutive queries walk the same parts of a tree and find
// them in cache. Each answer still lands at its query's own position, so the
// order changes only the speed, never a result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qv_jobs/parallel.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::detail {

// Batches below this size are answered in input order.
inline constexpr size_t kCoherentBatch = 8192;

// A permutation of [0, points.size()), or an empty list for small batches.
// Points with a non-finite coordinate come last.
std::vector<uint32_t> coherent_order(std::span<const qv_mesh::Vec3f> points);

// f(i) for every i below points.size(), in pieces of `piece` queries, visited
// in the coherent order.
template <class F>
void par_for_coherent(std::span<const qv_mesh::Vec3f> points, size_t piece, F&& f) {
  const std::vector<uint32_t> order = coherent_order(points);
  if (order.empty()) {
    qv_jobs::par_for(points.size(), piece, f);
  } else {
    qv_jobs::par_for(order.size(), piece, [&](size_t k) { f(size_t(order[k])); });
  }
}

// As above, and `ahead(j)` is called a few queries before f(j) in the same
// thread, to start fetching what f(j) reads: in the coherent order a query's
// own input lies anywhere in memory.
template <class F, class Ahead>
void par_for_coherent(std::span<const qv_mesh::Vec3f> points, size_t piece, F&& f, Ahead&& ahead) {
  const std::vector<uint32_t> order = coherent_order(points);
  if (order.empty()) {
    qv_jobs::par_for(points.size(), piece, f);
    return;
  }
  constexpr size_t kAhead = 8;
  qv_jobs::par_pieces(order.size(), piece, [&](size_t from, size_t to) {
    for (size_t k = from; k < std::min(to, from + kAhead); ++k) ahead(size_t(order[k]));
    for (size_t k = from; k < to; ++k) {
      if (k + kAhead < to) ahead(size_t(order[k + kAhead]));
      f(size_t(order[k]));
    }
  });
}

}  // namespace qv_geom::detail
