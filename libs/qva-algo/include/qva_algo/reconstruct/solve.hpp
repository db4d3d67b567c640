#pragma once
// Sparse matrices from triplets and Jacobi-preconditioned conjugate-gradient
// solves with several right-hand sides, the same bits on any number of
// threads: row sums in a fixed order, element-wise vector updates, and dot
// products whose partial sums are exact.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_geom/sparse.hpp"

namespace qva_algo::reconstruct::solve {

using qv_geom::GeomResult;
using qv_geom::sparse::CsrMatrix;

struct Triplet {
  uint64_t row = 0;
  uint64_t col = 0;
  double value = 0.0;
};

struct PcgOptions {
  uint64_t max_iter = 0;
  double tol = 0.0;
};

// Duplicates summed in list order. Refuses a row at or beyond n; columns are
// kept as given (the solvers refuse those at or beyond n).
GeomResult<CsrMatrix> csr_from_triplets(size_t n, std::span<const Triplet> triplets);

// Order-independent dot product over the positions both lists have, with the
// length of `a` as the term count.
double exact_dot(std::span<const double> a, std::span<const double> b);

// Four dot products of interleaved width-4 vectors of n rows, in parallel.
// Refuses vectors shorter than 4 n.
GeomResult<std::array<double, 4>> dots(std::span<const double> a, std::span<const double> b, size_t n);

// Any number of systems on the calling thread; one start vector per
// right-hand side.
GeomResult<std::vector<std::vector<double>>> pcg_solve_many(const CsrMatrix& a, std::span<const std::vector<double>> b,
                                                            std::span<const std::vector<double>> x0,
                                                            const PcgOptions& options);

// Four systems interleaved, with parallel loops; none when `cancel` answered
// true (it is asked before iterations 0, 8, 16, ...).
GeomResult<std::optional<std::array<std::vector<double>, 4>>> pcg_solve_many_par(
    const CsrMatrix& a, const std::array<std::vector<double>, 4>& b, const std::array<std::vector<double>, 4>& x0,
    const PcgOptions& options, const std::function<bool()>& cancel);

}  // namespace qva_algo::reconstruct::solve
