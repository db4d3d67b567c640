/*
 * Computes a dot product in two parallel passes over fixed chunks: the first finds the largest
 * product magnitude, the second forms split sums with constants derived from it.
 */
#include <cstdio>

#include "contract.hpp"
#include "qv_geom/sparse_kernels.hpp"
#include "qv_geom/sparse.hpp"

namespace qv_geom::sparse {

double exact_dot(std::span<const double> a, std::span<const double> b) {
  using namespace detail;
  if (a.size() != b.size()) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "exact_dot: length mismatch (%zu vs %zu)", a.size(), b.size());
    ::qv_geom::detail::contract_failed(msg);
  }
  const size_t n = a.size();
  if (n == 0) return 0.0;
  const size_t chunks = (n + kChunk - 1) / kChunk;

  std::vector<double> maxima(chunks);
  qv_jobs::par_pieces(n, kChunk, [&](size_t lo, size_t hi) {
    maxima[lo / kChunk] = chunk_max_abs_product(a.data() + lo, b.data() + lo, hi - lo);
  });
  // The constants depend on the maximum over the whole input, so the first pass must finish before
  // the second starts.
  const Sigmas sg = extraction_constants(largest(maxima.data(), chunks), n);

  std::vector<SplitSums> parts(chunks);
  qv_jobs::par_pieces(n, kChunk, [&](size_t lo, size_t hi) {
    parts[lo / kChunk] = chunk_split_sums(a.data() + lo, b.data() + lo, hi - lo, sg.s1, sg.s2);
  });
  return combine(parts.data(), chunks);
}

}  // namespace qv_geom::sparse
