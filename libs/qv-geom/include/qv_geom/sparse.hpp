#pragma once
// Sparse matrices and the conjugate-gradient solvers of the geometry kernel.
//
// Every parallel loop here cuts its vectors into fixed chunks of 4096 entries
// and every inner product is `exact_dot`, so a solve takes bit-identical steps
// on any number of threads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::sparse {

// Entries per chunk of every chunked vector loop.
inline constexpr size_t kChunk = 4096;

struct Triplet {
  size_t row = 0;
  size_t col = 0;
  double value = 0.0;
};

// Square n x n matrix in compressed-row form. Within a row the columns need
// not be sorted and a position may be stored more than once (`get` sums
// them); `from_triplets` builds rows with strictly increasing columns.
struct CsrMatrix {
  size_t n = 0;
  std::vector<size_t> row_ptr = std::vector<size_t>(1, 0);
  std::vector<size_t> cols;
  std::vector<double> vals;

  // Structural validation; the constructors do not call it, the solvers do.
  GeomResult<void> check() const;
  static GeomResult<CsrMatrix> from_triplets(size_t n, std::span<const Triplet> triplets);
  static CsrMatrix identity(size_t n);
  // Sum of the stored values at (row, col); 0.0 when none. Requires row < n.
  double get(size_t row, size_t col) const;
  std::vector<double> diagonal() const;
  std::vector<double> mul_vec(std::span<const double> x) const;
  void mul_vec_into(std::span<const double> x, std::span<double> out) const;
};

// out[i] = rule(i, out[i]) for every i, in chunks of 4096 on the job pool.
// The rule is called from several threads at once and must not write shared
// state.
template <class Rule>
void axpy_into(std::span<double> out, Rule&& rule) {
  qv_jobs::par_pieces(out.size(), kChunk, [&](size_t b, size_t e) {
    double* o = out.data();
    for (size_t i = b; i < e; ++i) o[i] = rule(i, o[i]);
  });
}

// Dot product that is the same bit for bit for any thread count: products are
// split on two power-of-two grids whose sums are exact. Not exactly rounded.
// Aborts when the lengths differ.
double exact_dot(std::span<const double> a, std::span<const double> b);

struct PcgParams {
  size_t max_iter = 1000;
  double tol = 1e-6;
};

struct PcgSolution {
  std::vector<std::vector<double>> solutions;
  std::vector<double> residuals;
  size_t iterations = 0;
  bool converged = false;

  // The first solution, or NoConvergence when the tolerance was missed.
  GeomResult<std::vector<double>> into_single() &&;
};

using Vectors = std::span<const std::vector<double>>;

// Jacobi-preconditioned conjugate gradients for k right-hand sides that share
// A, iterated together. A missed tolerance is reported by `converged`.
GeomResult<PcgSolution> pcg_solve_many(const CsrMatrix& a, Vectors rhs, std::optional<Vectors> start,
                                       const PcgParams& params);
GeomResult<std::vector<double>> pcg_solve_warm(const CsrMatrix& a, std::span<const double> b,
                                               std::optional<std::span<const double>> x0,
                                               const PcgParams& params);
GeomResult<std::vector<double>> pcg_solve(const CsrMatrix& a, std::span<const double> b,
                                          const PcgParams& params);

// Solves A x = g for the unknowns not listed in `fixed`, one system per field;
// each field holds the fixed values and the start values of the free entries.
// Without `rhs` the right-hand sides are zero.
GeomResult<PcgSolution> dirichlet_solve(const CsrMatrix& a, std::span<const size_t> fixed, Vectors fields,
                                        std::optional<Vectors> rhs, const PcgParams& params);

struct Constraint {
  uint32_t vertex = 0;
  double value = 0.0;
};

// Harmonic interpolation over the cotangent Laplacian of `mesh` of the values
// given at some vertices. A missed tolerance is NoConvergence.
GeomResult<std::vector<double>> harmonic(const qv_mesh::TriMesh& mesh, std::span<const Constraint> constraints,
                                         const PcgParams& params);

}  // namespace qv_geom::sparse
