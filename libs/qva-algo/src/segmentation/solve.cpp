#include "qva_algo/segmentation/solve.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "qv_geom/sparse.hpp"
#include "qv_geom/sparse_kernels.hpp"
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

// Systems of at most this many chunks run their loops on the calling
// thread: a pool hand-off per loop costs more than such a chunk's work.
// The chunks and their order are the same either way, so are the bits.
constexpr size_t kSerialChunks = 8;

template <class F>
void chunks_of(size_t n, F&& f) {
  if (n <= kSerialChunks * kChunk) {
    for (size_t b = 0; b < n; b += kChunk) f(b, std::min(n, b + kChunk));
    return;
  }
  qv_jobs::par_pieces(n, kChunk, f);
}

struct System {
  std::vector<double> x, r, z, p, q;
  double rz = 0.0, bnorm = 1.0, rho = 0.0;
  // Chunk records of the three inner products of a step.
  std::vector<double> max_pq, max_rr, max_rz;
  std::vector<qv_geom::sparse::detail::SplitSums> pq, rr, rz_parts;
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

inline double row_product(const Ell& a, const double* x, size_t i) {
  const auto& c = a.cols[i];
  const auto& v = a.vals[i];
  double s = v[0] * x[c[0]] + v[1] * x[c[1]];
  s = s + v[2] * x[c[2]];
  return a.diag[i] * x[i] - s;
}

// y = A x on a checked matrix and vectors of its size.
void product(const Ell& a, std::span<const double> x, std::span<double> y) {
  qv_jobs::par_pieces(a.diag.size(), kChunk, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) y[i] = row_product(a, x.data(), i);
  });
}

// One step of one system: q = A p, x += alpha p, r -= alpha q, z = M r,
// p = beta p + z and the products (p, q), (r, r), (r, z), fused into four
// chunked loops that compute every element and every chunk record as the
// separate loops and exact_dot do, so the bits are theirs.
std::pair<double, double> iterate(const Ell& a, const std::vector<double>& pre, System& s) {
  using namespace qv_geom::sparse::detail;
  const size_t n = s.x.size();
  const size_t chunks = s.max_pq.size();
  double* x = s.x.data();
  double* r = s.r.data();
  double* z = s.z.data();
  double* p = s.p.data();
  double* q = s.q.data();
  const double* m = pre.data();
  chunks_of(n, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) q[i] = row_product(a, p, i);
    s.max_pq[b / kChunk] = chunk_max_abs_product(p + b, q + b, e - b);
  });
  const Sigmas spq = extraction_constants(largest(s.max_pq.data(), chunks), n);
  chunks_of(n, [&](size_t b, size_t e) { s.pq[b / kChunk] = chunk_split_sums(p + b, q + b, e - b, spq.s1, spq.s2); });
  const double alpha = s.rz / guarded(combine(s.pq.data(), chunks));
  chunks_of(n, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      x[i] = alpha * p[i] + x[i];
      r[i] = r[i] - alpha * q[i];
      z[i] = m[i] * r[i];
    }
    s.max_rr[b / kChunk] = chunk_max_abs_product(r + b, r + b, e - b);
    s.max_rz[b / kChunk] = chunk_max_abs_product(r + b, z + b, e - b);
  });
  const Sigmas srr = extraction_constants(largest(s.max_rr.data(), chunks), n);
  const Sigmas srz = extraction_constants(largest(s.max_rz.data(), chunks), n);
  chunks_of(n, [&](size_t b, size_t e) {
    const SplitSumPair sums = chunk_split_sums(r + b, r + b, z + b, e - b, srr, srz);
    s.rr[b / kChunk] = sums.ab;
    s.rz_parts[b / kChunk] = sums.ac;
  });
  const double rr = combine(s.rr.data(), chunks);
  const double rz_new = combine(s.rz_parts.data(), chunks);
  const double beta = rz_new / guarded(s.rz);
  chunks_of(n, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) p[i] = p[i] * beta + z[i];
  });
  return {rr, rz_new};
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
  const size_t chunks = (n + kChunk - 1) / kChunk;
  for (System& s : sys) {
    s.p = s.z;
    s.q.assign(n, 0.0);
    s.max_pq.assign(chunks, 0.0);
    s.max_rr.assign(chunks, 0.0);
    s.max_rz.assign(chunks, 0.0);
    s.pq.assign(chunks, {});
    s.rr.assign(chunks, {});
    s.rz_parts.assign(chunks, {});
  }

  uint64_t t = 0;
  std::vector<std::pair<double, double>> step(m);
  for (;;) {
    bool done = true;
    for (const System& s : sys) done = done && s.rho < tol;
    if (done || t == max_iter) break;
    // Every inner product of the empty system is 0: the steps leave it.
    if (n > 0) qv_jobs::par_for(m, 1, [&](size_t k) { step[k] = iterate(a, pre, sys[k]); });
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
