#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qv_geom/sparse.hpp"

namespace qv_geom::sparse {
namespace {

// Jacobi preconditioner: reciprocals of the positive diagonal entries, 1.0 for
// zero, negative or NaN ones.
void inverse_diagonal(std::vector<double>& d) {
  for (double& v : d) v = v > 0.0 ? 1.0 / v : 1.0;
}

// Divisors of tiny magnitude (or NaN) are replaced by 1.0.
double guarded(double d) { return std::fabs(d) > 1e-300 ? d : 1.0; }

double norm(std::span<const double> v) { return std::sqrt(exact_dot(v, v)); }

struct Work {
  std::vector<double> x, r, z, p;
  double rho = 0.0;
  double scale = 1.0;  // |b|, or 1.0 for a zero right-hand side
  double rel = 0.0;
};

}  // namespace

GeomResult<std::vector<double>> PcgSolution::into_single() && {
  if (converged) {
    if (solutions.empty()) return std::vector<double>{};
    return std::move(solutions.front());
  }
  const double residual = residuals.empty() ? std::numeric_limits<double>::quiet_NaN() : residuals.front();
  return std::unexpected(GeomError::no_convergence(iterations, residual));
}

GeomResult<PcgSolution> pcg_solve_many(const CsrMatrix& a, Vectors rhs, std::optional<Vectors> start,
                                       const PcgParams& params) {
  if (auto ok = a.check(); !ok) return std::unexpected(ok.error());
  const size_t n = a.n;
  for (const auto& b : rhs)
    if (b.size() != n)
      return std::unexpected(
          GeomError::invalid(fmt::format("right-hand side length differs from the matrix size {}", n)));
  if (start) {
    bool ok = start->size() == rhs.size();
    for (const auto& s : *start) ok = ok && s.size() == n;
    if (!ok) return std::unexpected(GeomError::invalid("warm start does not match the right-hand sides"));
  }

  const size_t k = rhs.size();
  std::vector<double> dinv = a.diagonal();
  inverse_diagonal(dinv);

  std::vector<Work> w(k);
  for (size_t j = 0; j < k; ++j) {
    Work& s = w[j];
    const std::vector<double>& b = rhs[j];
    s.x = start ? (*start)[j] : std::vector<double>(n, 0.0);
    s.r = a.mul_vec(s.x);
    axpy_into(s.r, [&](size_t i, double v) { return b[i] - v; });  // residual_from_product
    s.z = s.r;
    axpy_into(s.z, [&](size_t i, double v) { return v * dinv[i]; });  // precondition_in_place
    s.rho = exact_dot(s.r, s.z);
    const double bb = exact_dot(b, b);
    s.scale = bb == 0.0 ? 1.0 : std::sqrt(bb);
    s.rel = norm(s.r) / s.scale;
  }
  for (Work& s : w) s.p = s.z;
  std::vector<double> q(n, 0.0);

  size_t it = 0;
  bool converged = false;
  for (;;) {
    bool all = true;
    for (const Work& s : w) all = all && params.tol > s.rel;
    if (all) {
      converged = true;
      break;
    }
    if (it == params.max_iter) break;
    for (Work& s : w) {
      a.mul_vec_into(s.p, q);
      const double alpha = s.rho / guarded(exact_dot(s.p, q));
      const double* p = s.p.data();
      const double* qq = q.data();
      const double* r = s.r.data();
      const double* m = dinv.data();
      axpy_into(s.x, [=](size_t i, double v) { return alpha * p[i] + v; });     // advance_solution
      axpy_into(s.r, [=](size_t i, double v) { return v - alpha * qq[i]; });    // advance_residual
      axpy_into(s.z, [=](size_t i, double) { return m[i] * r[i]; });            // precondition_into
      s.rel = norm(s.r) / s.scale;
      const double rho_new = exact_dot(s.r, s.z);
      const double beta = rho_new / guarded(s.rho);
      s.rho = rho_new;
      const double* z = s.z.data();
      axpy_into(s.p, [=](size_t i, double v) { return v * beta + z[i]; });      // update_direction
    }
    ++it;
  }

  PcgSolution out;
  out.iterations = it;
  out.converged = converged;
  out.solutions.reserve(k);
  out.residuals.reserve(k);
  for (Work& s : w) {
    out.solutions.push_back(std::move(s.x));
    out.residuals.push_back(s.rel);
  }
  return out;
}

GeomResult<std::vector<double>> pcg_solve_warm(const CsrMatrix& a, std::span<const double> b,
                                               std::optional<std::span<const double>> x0,
                                               const PcgParams& params) {
  const std::vector<std::vector<double>> rhs{std::vector<double>(b.begin(), b.end())};
  std::vector<std::vector<double>> start;
  if (x0) start.emplace_back(x0->begin(), x0->end());
  auto sol = pcg_solve_many(a, rhs, x0 ? std::optional<Vectors>(start) : std::nullopt, params);
  if (!sol) return std::unexpected(sol.error());
  return std::move(*sol).into_single();
}

GeomResult<std::vector<double>> pcg_solve(const CsrMatrix& a, std::span<const double> b,
                                          const PcgParams& params) {
  return pcg_solve_warm(a, b, std::nullopt, params);
}

}  // namespace qv_geom::sparse
