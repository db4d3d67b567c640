#include "qva_algo/segmentation/solve.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "qv_geom/sparse.hpp"
#include "qv_jobs/parallel.hpp"

namespace qva_algo::segmentation::solve {

namespace {

using qv_geom::sparse::exact_dot;

// out[i] = op(i, out[i]) in chunks of 4096 elements.
template <class Op>
void update(std::vector<double>& v, Op&& op) {
  qv_jobs::par_pieces(v.size(), kChunk, [&](size_t b, size_t e) {
    double* p = v.data();
    for (size_t i = b; i < e; ++i) p[i] = op(i, p[i]);
  });
}

double guarded(double d) { return std::fabs(d) > 1e-300 ? d : 1.0; }

struct System {
  std::vector<double> x, r, z, p, q;
  double rz = 0.0, bnorm = 1.0, rho = 0.0;
};

}  // namespace

SegResult<void> Ell::check() const {
  const size_t n = diag.size();
  if (cols.size() != n || vals.size() != n)
    return std::unexpected(SegmentationError::invalid("matrix lists differ in length"));
  for (size_t i = 0; i < n; ++i)
    for (uint32_t c : cols[i])
      if (c >= n)
        return std::unexpected(SegmentationError::invalid("row " + std::to_string(i) + " names column " +
                                                          std::to_string(c) + " of " + std::to_string(n)));
  return {};
}

namespace {

// y = A x on a checked matrix and vectors of its size.
void product(const Ell& a, std::span<const double> x, std::span<double> y) {
  qv_jobs::par_pieces(a.diag.size(), kChunk, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const auto& c = a.cols[i];
      const auto& v = a.vals[i];
      double s = v[0] * x[c[0]] + v[1] * x[c[1]];
      s = s + v[2] * x[c[2]];
      y[i] = a.diag[i] * x[i] - s;
    }
  });
}

}  // namespace

SegResult<void> Ell::apply(std::span<const double> x, std::span<double> y) const {
  if (auto ok = check(); !ok) return ok;
  if (x.size() != size() || y.size() != size())
    return std::unexpected(SegmentationError::invalid("vector length differs from the matrix size"));
  product(*this, x, y);
  return {};
}

SegResult<CgSolution> repro_cg(const Ell& a, std::span<const std::vector<double>> b, std::span<const double> diagonal,
                               std::optional<std::vector<std::vector<double>>> x0, double tol, uint64_t max_iter) {
  if (auto ok = a.check(); !ok) return std::unexpected(ok.error());
  const size_t n = a.size(), m = b.size();
  if (diagonal.size() != n) return std::unexpected(SegmentationError::invalid("diagonal has the wrong length"));
  for (const auto& v : b)
    if (v.size() != n) return std::unexpected(SegmentationError::invalid("right-hand side has the wrong length"));
  if (x0) {
    if (x0->size() < m) return std::unexpected(SegmentationError::invalid("too few initial guesses"));
    for (size_t k = 0; k < m; ++k)
      if ((*x0)[k].size() != n) return std::unexpected(SegmentationError::invalid("initial guess has the wrong length"));
  }

  std::vector<double> pre(n);
  for (size_t i = 0; i < n; ++i) pre[i] = diagonal[i] > 0.0 ? 1.0 / diagonal[i] : 1.0;

  std::vector<System> sys(m);
  for (size_t k = 0; k < m; ++k) {
    System& s = sys[k];
    s.x = x0 ? std::move((*x0)[k]) : std::vector<double>(n, 0.0);
    s.r.assign(n, 0.0);
    product(a, s.x, s.r);
    const std::vector<double>& bk = b[k];
    update(s.r, [&](size_t i, double r) { return bk[i] - r; });
    s.z.assign(n, 0.0);
    update(s.z, [&](size_t i, double) { return pre[i] * s.r[i]; });
    s.rz = exact_dot(s.r, s.z);
    const double bb = exact_dot(bk, bk);
    s.bnorm = bb == 0.0 ? 1.0 : std::sqrt(bb);
    s.rho = std::sqrt(exact_dot(s.r, s.r)) / s.bnorm;
  }
  for (System& s : sys) {
    s.p = s.z;
    s.q.assign(n, 0.0);
  }

  uint64_t t = 0;
  std::vector<std::pair<double, double>> step(m);
  for (;;) {
    bool done = true;
    for (const System& s : sys) done = done && s.rho < tol;
    if (done || t == max_iter) break;
    qv_jobs::par_for(m, 1, [&](size_t k) {
      System& s = sys[k];
      product(a, s.p, s.q);
      const double pq = exact_dot(s.p, s.q);
      const double alpha = s.rz / guarded(pq);
      update(s.x, [&](size_t i, double x) { return alpha * s.p[i] + x; });
      update(s.r, [&](size_t i, double r) { return r - alpha * s.q[i]; });
      update(s.z, [&](size_t i, double) { return pre[i] * s.r[i]; });
      const double rr = exact_dot(s.r, s.r);
      const double rz_new = exact_dot(s.r, s.z);
      const double beta = rz_new / guarded(s.rz);
      update(s.p, [&](size_t i, double p) { return p * beta + s.z[i]; });
      step[k] = {rr, rz_new};
    });
    for (size_t k = 0; k < m; ++k) {
      sys[k].rho = std::sqrt(step[k].first) / sys[k].bnorm;
      sys[k].rz = step[k].second;
    }
    ++t;
  }

  CgSolution out;
  out.iterations = t;
  out.x.reserve(m);
  out.residuals.reserve(m);
  for (System& s : sys) {
    out.x.push_back(std::move(s.x));
    out.residuals.push_back(s.rho);
  }
  return out;
}

}  // namespace qva_algo::segmentation::solve
