#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qv_geom/sparse_kernels.hpp"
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

// The matrix with 32-bit column indices when they fit: the products stream
// less memory. Same entries, same order, same arithmetic.
struct Rows {
  const CsrMatrix& a;
  bool narrow = false;
  std::vector<uint32_t> cols32;
  explicit Rows(const CsrMatrix& m) : a(m), narrow(m.n <= 0xFFFFFFFFu) {
    if (narrow) cols32.assign(m.cols.begin(), m.cols.end());
  }
  double product(const double* x, size_t row) const {
    double s = 0.0;
    const double* v = a.vals.data();
    const size_t b = a.row_ptr[row], e = a.row_ptr[row + 1];
    if (narrow) {
      const uint32_t* c = cols32.data();
      for (size_t k = b; k < e; ++k) s = s + x[c[k]] * v[k];
    } else {
      const size_t* c = a.cols.data();
      for (size_t k = b; k < e; ++k) s = s + x[c[k]] * v[k];
    }
    return s;
  }
};

// Per-chunk records of the dot products taken in one iteration; the fused
// loops below fill them chunk by chunk exactly as exact_dot would.
struct DotScratch {
  std::vector<double> max_pq, max_rr, max_rz;
  std::vector<detail::SplitSums> pq, rr, rz;
  explicit DotScratch(size_t chunks)
      : max_pq(chunks), max_rr(chunks), max_rz(chunks), pq(chunks), rr(chunks), rz(chunks) {}
};

struct Work {
  std::vector<double> x, r, z, p;
  double rho = 0.0;
  double scale = 1.0;  // |b|, or 1.0 for a zero right-hand side
  double rel = 0.0;
};

// One conjugate-gradient step of one right-hand side. The element-wise steps
// q = A p, x += a p, r -= a q, z = m r and p = b p + z, and the inner products
// (p, q), (r, r) and (r, z), are fused into five chunked loops; every element
// and every chunk record is computed as by mul_vec_into, axpy_into and
// exact_dot, so the results are the same bits.
void iterate(const Rows& rows, const std::vector<double>& dinv, std::vector<double>& qv, Work& s,
             DotScratch& d) {
  using namespace detail;
  const size_t n = s.x.size();
  if (n == 0) {  // every inner product of the empty system is 0
    s.rel = 0.0;
    s.rho = 0.0;
    return;
  }
  const size_t chunks = d.pq.size();
  double* x = s.x.data();
  double* r = s.r.data();
  double* z = s.z.data();
  double* p = s.p.data();
  double* q = qv.data();
  const double* m = dinv.data();

  qv_jobs::par_pieces(n, kChunk, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) q[i] = rows.product(p, i);
    d.max_pq[b / kChunk] = chunk_max_abs_product(p + b, q + b, e - b);
  });
  const Sigmas spq = extraction_constants(largest(d.max_pq.data(), chunks), n);
  qv_jobs::par_pieces(n, kChunk, [&](size_t b, size_t e) {
    d.pq[b / kChunk] = chunk_split_sums(p + b, q + b, e - b, spq.s1, spq.s2);
  });
  const double alpha = s.rho / guarded(combine(d.pq.data(), chunks));

  qv_jobs::par_pieces(n, kChunk, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      x[i] = alpha * p[i] + x[i];
      r[i] = r[i] - alpha * q[i];
      z[i] = m[i] * r[i];
    }
    d.max_rr[b / kChunk] = chunk_max_abs_product(r + b, r + b, e - b);
    d.max_rz[b / kChunk] = chunk_max_abs_product(r + b, z + b, e - b);
  });
  const Sigmas srr = extraction_constants(largest(d.max_rr.data(), chunks), n);
  const Sigmas srz = extraction_constants(largest(d.max_rz.data(), chunks), n);
  qv_jobs::par_pieces(n, kChunk, [&](size_t b, size_t e) {
    const SplitSumPair sums = chunk_split_sums(r + b, r + b, z + b, e - b, srr, srz);
    d.rr[b / kChunk] = sums.ab;
    d.rz[b / kChunk] = sums.ac;
  });
  s.rel = std::sqrt(combine(d.rr.data(), chunks)) / s.scale;
  const double rho_new = combine(d.rz.data(), chunks);
  const double beta = rho_new / guarded(s.rho);
  s.rho = rho_new;

  qv_jobs::par_pieces(n, kChunk, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) p[i] = p[i] * beta + z[i];
  });
}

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
  const Rows rows(a);
  DotScratch dots((n + kChunk - 1) / kChunk);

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
      iterate(rows, dinv, q, s, dots);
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
