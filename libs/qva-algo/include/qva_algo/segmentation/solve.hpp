#pragma once
// The reproducible conjugate-gradient solver of the segmentation: several
// right-hand sides at once on a fixed-width sparse matrix, with results that
// are the same bits on any number of threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/segmentation/error.hpp"

namespace qva_algo::segmentation::solve {

// Rows and elements per parallel chunk.
inline constexpr size_t kChunk = 4096;

// Square matrix in ELLPACK form with three off-diagonal slots per row:
// (A x)_i = diag_i x_i - sum_s vals_i[s] x[cols_i[s]]. Unused slots hold
// column 0 and weight 0.
struct Ell {
  std::vector<std::array<uint32_t, 3>> cols;
  std::vector<std::array<double, 3>> vals;
  std::vector<double> diag;

  size_t size() const { return diag.size(); }
  // Refuses lists of different lengths and columns beyond the row count.
  SegResult<void> check() const;
  // y = A x. Refuses a malformed matrix and x or y of another length than
  // size().
  SegResult<void> apply(std::span<const double> x, std::span<double> y) const;
};

struct CgSolution {
  std::vector<std::vector<double>> x;
  std::vector<double> residuals;
  uint64_t iterations = 0;
};

// Jacobi-preconditioned CG for every right-hand side of `b`, all advanced
// together until each relative residual is below `tol` or `max_iter`
// iterations ran. `x0` is taken over as the start (zeros when absent).
// Refuses a malformed matrix and vectors of the wrong length.
SegResult<CgSolution> repro_cg(const Ell& a, std::span<const std::vector<double>> b, std::span<const double> diagonal,
                               std::optional<std::vector<std::vector<double>>> x0, double tol, uint64_t max_iter);

}  // namespace qva_algo::segmentation::solve
