/*
 * Solves linear systems in which some unknowns are held at given values. The fixed columns move to
 * the right-hand side, the smaller system of free unknowns goes to the conjugate-gradient solver,
 * and its solution is written back among the fixed values. The harmonic function turns vertex
 * constraints on a mesh into such fixed values and passes them to the cotan code.
 */
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "qv_geom/cotan.hpp"
#include "qv_geom/sparse.hpp"

namespace qv_geom::sparse {
namespace {

inline bool is_free_unknown(const std::vector<uint8_t>& fixed, size_t i) { return !fixed[i]; }

// b[i] - sum of A_ij x_j over the fixed columns of row i; the parts below and
// above the diagonal are summed separately and added once.
inline double reduced_rhs_row(const CsrMatrix& a, const std::vector<uint8_t>& fixed, const std::vector<double>& x,
                              const std::vector<double>* b, size_t i) {
  double lower = 0.0, upper = 0.0;
  for (size_t k = a.row_ptr[i]; k < a.row_ptr[i + 1]; ++k) {
    const size_t j = a.cols[k];
    // Free columns stay in the reduced matrix. A fixed column with entry 2 and value 3 contributes
    // -6, so a right-hand side of 1 becomes -5.
    if (!fixed[j]) continue;
    const double c = a.vals[k] * x[j];
    if (j < i) lower = lower - c;
    else upper = upper - c;
  }
  const double s = lower + upper;
  return b ? s + (*b)[i] : s;
}

inline double warm_start_value(const std::vector<double>& x, size_t i) { return x[i]; }

}  // namespace

// Each field serves two ends: its fixed entries are the prescribed values, its free entries the
// starting guess. Without rhs the right-hand side is zero. Running out of iterations is not an
// error here, so the caller has to look at converged in the result.
GeomResult<PcgSolution> dirichlet_solve(const CsrMatrix& a, std::span<const size_t> fixed, Vectors fields,
                                        std::optional<Vectors> rhs, const PcgParams& params) {
  // The loops below index through row_ptr and cols unguarded and rely on this check.
  if (auto ok = a.check(); !ok) return std::unexpected(ok.error());
  const size_t n = a.n;
  for (size_t f : fixed)
    if (f >= n)
      return std::unexpected(GeomError::invalid(fmt::format("fixed index {} out of range ({} unknowns)", f, n)));
  for (const auto& u : fields)
    if (u.size() != n) return std::unexpected(GeomError::invalid("field length differs from the matrix size"));
  if (rhs) {
    bool ok = rhs->size() == fields.size();
    for (const auto& g : *rhs) ok = ok && g.size() == n;
    if (!ok) return std::unexpected(GeomError::invalid("right-hand sides do not match the fields"));
  }

  // Flags make a repeated index in fixed harmless.
  std::vector<uint8_t> is_fixed(n, 0);
  for (size_t f : fixed) is_fixed[f] = 1;
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> free_list;
  std::vector<size_t> pos(n, kNone);
  // Numbers the free unknowns in ascending order. With n = 4 and index 1 fixed, free_list is {0,
  // 2, 3} and pos is {0, kNone, 1, 2}.
  for (size_t i = 0; i < n; ++i)
    if (is_free_unknown(is_fixed, i)) {
      pos[i] = free_list.size();
      free_list.push_back(i);
    }
  const size_t m = free_list.size();

  // Keeps the entries whose row and column are both free. Dropping the same rows and columns
  // leaves a symmetric matrix symmetric, which conjugate gradients depend on.
  CsrMatrix aff;
  aff.n = m;
  aff.row_ptr.assign(1, 0);
  aff.row_ptr.reserve(m + 1);
  for (size_t i : free_list) {
    for (size_t k = a.row_ptr[i]; k < a.row_ptr[i + 1]; ++k)
      if (const size_t c = pos[a.cols[k]]; c != kNone) {
        aff.cols.push_back(c);
        aff.vals.push_back(a.vals[k]);
      }
    aff.row_ptr.push_back(aff.cols.size());
  }

  std::vector<std::vector<double>> reduced(fields.size()), starts(fields.size());
  for (size_t w = 0; w < fields.size(); ++w) {
    const std::vector<double>& u = fields[w];
    const std::vector<double>* g = rhs ? &(*rhs)[w] : nullptr;
    std::vector<double>& out = reduced[w];
    out.resize(m);
    qv_jobs::par_pieces(m, kChunk, [&](size_t b, size_t e) {
      for (size_t r = b; r < e; ++r) out[r] = reduced_rhs_row(a, is_fixed, u, g, free_list[r]);
    });
    starts[w].resize(m);
    for (size_t r = 0; r < m; ++r) starts[w][r] = warm_start_value(u, free_list[r]);
  }

  auto sol = pcg_solve_many(aff, reduced, Vectors(starts), params);
  if (!sol) return std::unexpected(sol.error());
  for (size_t w = 0; w < fields.size(); ++w) {
    // Starting from a copy of the field returns the fixed entries exactly as given.
    std::vector<double> full = fields[w];
    const std::vector<double>& x = sol->solutions[w];
    for (size_t r = 0; r < m; ++r) full[free_list[r]] = x[r];
    sol->solutions[w] = std::move(full);
  }
  return sol;
}

GeomResult<std::vector<double>> harmonic(const qv_mesh::TriMesh& mesh, std::span<const Constraint> constraints,
                                         const PcgParams& params) {
  const size_t n = mesh.vertices.size();
  std::vector<std::vector<double>> values(1, std::vector<double>(n, 0.0));
  std::vector<size_t> fixed;
  fixed.reserve(constraints.size());
  for (const Constraint& c : constraints) {
    if (c.vertex >= n)
      return std::unexpected(GeomError::invalid(
          fmt::format("constrained vertex {} out of range ({} vertices)", c.vertex, n)));
    // If a vertex is constrained twice, the last value holds. Unconstrained vertices keep 0.
    values[0][c.vertex] = c.value;
    fixed.push_back(c.vertex);
  }
  auto sol = cotan::harmonic_field(mesh, fixed, values, params);
  if (!sol) return std::unexpected(sol.error());
  // Here a solve that did not converge does become an error.
  return std::move(*sol).into_single();
}

}  // namespace qv_geom::sparse
