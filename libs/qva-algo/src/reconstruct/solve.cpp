/*
 * Builds sparse matrices from triplets and solves several systems with one matrix by conjugate
 * gradients, preconditioned with the inverse diagonal. One solver takes any number of right-hand
 * sides and runs its loops serially; the other takes four, interleaves them and splits the rows
 * into parallel chunks. Both depend on dot products summed in split high and low parts, which
 * first need the largest product. That is why maxima are gathered before, or alongside, the vector
 * updates.
 */
#include "qva_algo/reconstruct/solve.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "qv_geom/sparse_kernels.hpp"
#include "qv_jobs/parallel.hpp"

namespace qva_algo::reconstruct::solve {

namespace {

using qv_geom::GeomError;

constexpr size_t kRows = 4096;  // rows per chunk of the interleaved loops

using qv_geom::sparse::detail::extraction_constants;
using qv_geom::sparse::detail::Sigmas;
using qv_geom::sparse::detail::split_add;

// Running high and low parts of one sum, added together only at the very end.
struct Split {
  double h = 0.0, l = 0.0;
};

// Stands in for a divisor that is tiny, zero or NaN. A system whose residual has reached zero then
// gets a step of 0 / 1 instead of NaN.
double guarded(double v) { return std::fabs(v) > 1e-300 ? v : 1.0; }

std::vector<double> inverse_diagonal(const std::vector<double>& d) {
  std::vector<double> m(d.size());
  // A diagonal entry that is not positive, NaN included, gives factor 1, which leaves that row
  // without preconditioning.
  for (size_t i = 0; i < d.size(); ++i) m[i] = d[i] > 0.0 ? 1.0 / d[i] : 1.0;
  return m;
}

// Row i of A v, summed in stored order.
inline double row_product(const CsrMatrix& a, const double* v, size_t i) {
  double s = 0.0;
  for (size_t k = a.row_ptr[i]; k < a.row_ptr[i + 1]; ++k) s += v[a.cols[k]] * a.vals[k];
  return s;
}

GeomResult<void> check_vectors(const CsrMatrix& a, std::span<const std::vector<double>> vs, const char* what) {
  for (const auto& v : vs)
    if (v.size() != a.n) return std::unexpected(GeomError::invalid(std::string(what) + " must have n entries"));
  return {};
}

}  // namespace

GeomResult<CsrMatrix> csr_from_triplets(size_t n, std::span<const Triplet> t) {
  // Rows are checked before anything is counted, because the row number indexes start directly
  // below.
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].row >= n)
      return std::unexpected(GeomError::invalid("triplet " + std::to_string(i) + " names row " +
                                                std::to_string(t[i].row) + " of " + std::to_string(n)));
  std::vector<size_t> start(n + 1, 0);
  for (const Triplet& x : t) ++start[x.row + 1];
  // The prefix sum turns counts into the first slot of each row. Triplets in rows 0, 2, 2 of three
  // give counts 0, 1, 0, 2 and then starts 0, 1, 1, 3, so row 1 is empty.
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::pair<uint64_t, double>> slots(t.size());
  std::vector<size_t> cur(start.begin(), start.end() - 1);
  for (const Triplet& x : t) slots[cur[x.row]++] = {x.col, x.value};
  CsrMatrix m;
  m.n = n;
  m.row_ptr.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    auto b = slots.begin() + static_cast<ptrdiff_t>(start[i]), e = slots.begin() + static_cast<ptrdiff_t>(start[i + 1]);
    // A stable sort keeps duplicates in input order, which fixes the order in which they are added
    // and so the rounding.
    std::stable_sort(b, e, [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto it = b; it != e; ++it) {
      // A new column opens an entry at zero, and repeats add to it: values 2 and 3 at the same
      // position are stored as one 5. An entry that sums to zero remains stored.
      if (it == b || it->first != (it - 1)->first) {
        m.cols.push_back(it->first);
        m.vals.push_back(0.0);
      }
      m.vals.back() = it->second + m.vals.back();
    }
    m.row_ptr[i + 1] = m.cols.size();
  }
  return m;
}

double exact_dot(std::span<const double> a, std::span<const double> b) {
  namespace k = qv_geom::sparse::detail;
  const size_t t = std::min(a.size(), b.size());
  if (a.empty()) return 0.0;
  // Four lanes at a time: the split parts of each grid sum exactly, so the
  // lanes give the bits of one sum in row order.
  const double largest = k::chunk_max_abs_product(a.data(), b.data(), t);
  const Sigmas s = extraction_constants(largest, a.size());
  const k::SplitSums acc = k::chunk_split_sums(a.data(), b.data(), t, s.s1, s.s2);
  return acc.high + acc.low;
}

namespace {

// Larger of m and |v|, NaN never winning: the maximum exact_dot finds, in
// any order.
inline double raise_max(double m, double v) {
  const double a = std::fabs(v);
  return a > m ? a : m;
}

// exact_dot(a, b) of n entries from its largest |a_i b_i|, known already.
double dot_from_max(const double* a, const double* b, size_t n, double largest) {
  if (n == 0) return 0.0;
  // The maximum must come from these same products, because the split constants are derived from
  // it and from the number of terms.
  const Sigmas s = extraction_constants(largest, n);
  const auto acc = qv_geom::sparse::detail::chunk_split_sums(a, b, n, s.s1, s.s2);
  return acc.high + acc.low;
}

// exact_dot(r, r) and exact_dot(r, z) in one pass over r.
std::pair<double, double> dots_rr_rz(const double* r, const double* z, size_t n, double max_rr, double max_rz) {
  if (n == 0) return {0.0, 0.0};
  const auto acc = qv_geom::sparse::detail::chunk_split_sums(r, r, z, n, extraction_constants(max_rr, n),
                                                            extraction_constants(max_rz, n));
  return {acc.ab.high + acc.ab.low, acc.ac.high + acc.ac.low};
}

}  // namespace

// Computes four dot products at once from vectors in which entry i of system k sits at 4 * i + k.
// The first parallel pass finds each system's largest product, and the second splits every product
// using constants from that maximum.
GeomResult<std::array<double, 4>> dots(std::span<const double> a, std::span<const double> b, size_t n) {
  if (a.size() < 4 * n || b.size() < 4 * n)
    return std::unexpected(GeomError::invalid("interleaved vectors must have 4 n entries"));
  std::array<double, 4> out{0, 0, 0, 0};
  if (n == 0) return out;
  // Rounds up so that a partial chunk gets a slot too: 5000 rows make 2 chunks.
  const size_t chunks = (n + kRows - 1) / kRows;
  std::vector<std::array<double, 4>> maxima(chunks, {0, 0, 0, 0});
  qv_jobs::par_pieces(n, kRows, [&](size_t lo, size_t hi) {
    // The start of a piece identifies its slot, so pieces must begin at multiples of kRows. Each
    // piece then writes its own slot without a lock.
    auto& m = maxima[lo / kRows];
    for (size_t i = lo; i < hi; ++i)
      for (int k = 0; k < 4; ++k) {
        const double p = std::fabs(a[4 * i + k] * b[4 * i + k]);
        if (p > m[k]) m[k] = p;
      }
  });
  std::array<Sigmas, 4> s;
  for (int k = 0; k < 4; ++k) {
    double big = 0.0;
    for (const auto& m : maxima) big = std::max(big, m[k]);
    // The constants come from the maximum over all chunks, not from each chunk's own, so that the
    // partial sums share one grid and can be combined.
    s[k] = extraction_constants(big, n);
  }
  std::vector<std::array<Split, 4>> parts(chunks);
  qv_jobs::par_pieces(n, kRows, [&](size_t lo, size_t hi) {
    auto& p = parts[lo / kRows];
    for (size_t i = lo; i < hi; ++i)
      for (int k = 0; k < 4; ++k) split_add(a[4 * i + k] * b[4 * i + k], s[k].s1, s[k].s2, p[k].h, p[k].l);
  });
  for (int k = 0; k < 4; ++k) {
    Split total;
    // Chunks are combined in index order, whatever order the threads finished in.
    for (const auto& p : parts) {
      total.h += p[k].h;
      total.l += p[k].l;
    }
    out[k] = total.h + total.l;
  }
  return out;
}

// All systems advance together, each with its own step lengths, until every relative residual is
// below tol or max_iter is reached. The result is returned in either case, so a caller cannot tell
// from it whether the solve converged.
GeomResult<std::vector<std::vector<double>>> pcg_solve_many(const CsrMatrix& a, std::span<const std::vector<double>> b,
                                                            std::span<const std::vector<double>> x0,
                                                            const PcgOptions& o) {
  if (auto ok = a.check(); !ok) return std::unexpected(ok.error());
  if (x0.size() < b.size()) return std::unexpected(GeomError::invalid("one initial guess per right-hand side expected"));
  if (auto ok = check_vectors(a, b, "right-hand sides"); !ok) return std::unexpected(ok.error());
  if (auto ok = check_vectors(a, x0.first(b.size()), "initial guesses"); !ok) return std::unexpected(ok.error());
  const size_t n = a.n, m = b.size();
  const std::vector<double> inv = inverse_diagonal(a.diagonal());
  std::vector<std::vector<double>> x(x0.begin(), x0.begin() + static_cast<ptrdiff_t>(m));
  std::vector<std::vector<double>> r(m, std::vector<double>(n)), z(m, std::vector<double>(n)), p(m), q(m, std::vector<double>(n, 0.0));
  std::vector<double> rz(m), bnorm(m), rel(m);

  // A v for every system; three systems share one pass over the matrix.
  // With `largest`, also each system's largest |v_i (A v)_i|.
  auto products = [&](std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out,
                      double* largest = nullptr) {
    if (m == 3 && n > 0) {
      double m0 = 0.0, m1 = 0.0, m2 = 0.0;
      for (size_t i = 0; i < n; ++i) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;
        for (size_t k = a.row_ptr[i]; k < a.row_ptr[i + 1]; ++k) {
          const size_t c = a.cols[k];
          s0 += in[0][c] * a.vals[k];
          s1 += in[1][c] * a.vals[k];
          s2 += in[2][c] * a.vals[k];
        }
        out[0][i] = s0, out[1][i] = s1, out[2][i] = s2;
        if (largest) {
          m0 = raise_max(m0, in[0][i] * s0);
          m1 = raise_max(m1, in[1][i] * s1);
          m2 = raise_max(m2, in[2][i] * s2);
        }
      }
      if (largest) largest[0] = m0, largest[1] = m1, largest[2] = m2;
      return;
    }
    for (size_t s = 0; s < m; ++s) {
      const double* v = in[s].data();
      double* o = out[s].data();
      double big = 0.0;
      for (size_t i = 0; i < n; ++i) {
        o[i] = row_product(a, v, i);
        if (largest) big = raise_max(big, v[i] * o[i]);
      }
      if (largest) largest[s] = big;
    }
  };

  // r first receives A x and is then turned into the residual b - A x in place.
  products(x, r);
  for (size_t s = 0; s < m; ++s) {
    for (size_t i = 0; i < n; ++i) r[s][i] = b[s][i] - r[s][i];
    for (size_t i = 0; i < n; ++i) z[s][i] = inv[i] * r[s][i];
    rz[s] = exact_dot(r[s], z[s]);
    const double bb = exact_dot(b[s], b[s]);
    // A zero right-hand side has no norm to divide by, so its residual is measured absolutely.
    bnorm[s] = bb == 0.0 ? 1.0 : std::sqrt(bb);
    rel[s] = std::sqrt(exact_dot(r[s], r[s])) / bnorm[s];
    p[s] = z[s];
  }
  // The updates of x, r and z share one pass, each element computed as in
  // its own loop; the dot products take their largest terms from those passes
  // and the sums of (r, r) and (r, z) share another, giving exact_dot's bits.
  std::vector<double> max_pq(m);
  for (uint64_t it = 0;; ++it) {
    bool done = true;
    // NaN is not below tol, so a system that has broken down keeps the loop running until
    // max_iter. Systems that have converged go on being updated while others lag behind.
    for (double v : rel) done = done && v < o.tol;
    if (done || it == o.max_iter) break;
    products(p, q, max_pq.data());
    for (size_t s = 0; s < m; ++s) {
      double* xs = x[s].data();
      double* rs = r[s].data();
      double* zs = z[s].data();
      double* ps = p[s].data();
      const double* qs = q[s].data();
      // The step along p is rz divided by p · A p. It is needed before the update pass, which is
      // why products already collected the largest term.
      const double alpha = rz[s] / guarded(dot_from_max(ps, qs, n, max_pq[s]));
      double max_rr = 0.0, max_rz = 0.0;
      for (size_t i = 0; i < n; ++i) {
        xs[i] = ps[i] * alpha + xs[i];
        const double ri = rs[i] - qs[i] * alpha;
        const double zi = inv[i] * ri;
        rs[i] = ri;
        zs[i] = zi;
        max_rr = raise_max(max_rr, ri * ri);
        max_rz = raise_max(max_rz, ri * zi);
      }
      const auto [rr, rz_new] = dots_rr_rz(rs, zs, n, max_rr, max_rz);
      rel[s] = std::sqrt(rr) / bnorm[s];
      // beta compares the new rz with the old one, so rz[s] may be overwritten only after this
      // line.
      const double beta = rz_new / guarded(rz[s]);
      rz[s] = rz_new;
      // The new direction needs the finished z and beta, which depends on sums over the whole
      // vector, so this cannot join the pass above.
      for (size_t i = 0; i < n; ++i) ps[i] = ps[i] * beta + zs[i];
    }
  }
  return x;
}

// Solves four systems in lockstep. An empty optional means the solve was cancelled; running out of
// iterations still returns the current solution.
GeomResult<std::optional<std::array<std::vector<double>, 4>>> pcg_solve_many_par(
    const CsrMatrix& a, const std::array<std::vector<double>, 4>& b, const std::array<std::vector<double>, 4>& x0,
    const PcgOptions& o, const std::function<bool()>& cancel) {
  using qv_geom::sparse::exact_dot;
  if (auto ok = a.check(); !ok) return std::unexpected(ok.error());
  if (auto ok = check_vectors(a, b, "right-hand sides"); !ok) return std::unexpected(ok.error());
  if (auto ok = check_vectors(a, x0, "initial guesses"); !ok) return std::unexpected(ok.error());
  const size_t n = a.n;
  const std::vector<double> inv = inverse_diagonal(a.diagonal());
  // Interleaving places the four values of a row next to each other, so one walk over the matrix
  // row serves all systems.
  std::vector<double> X(4 * n), R(4 * n), Z(4 * n), P, Q(4 * n, 0.0);
  std::array<double, 4> rz{}, bnorm{}, rel{};
  for (int k = 0; k < 4; ++k) {
    std::vector<double> r = a.mul_vec(x0[k]);
    for (size_t i = 0; i < n; ++i) r[i] = b[k][i] - r[i];
    std::vector<double> z(n);
    for (size_t i = 0; i < n; ++i) z[i] = inv[i] * r[i];
    rz[k] = exact_dot(r, z);
    const double bb = exact_dot(b[k], b[k]);
    bnorm[k] = bb == 0.0 ? 1.0 : std::sqrt(bb);
    rel[k] = std::sqrt(exact_dot(r, r)) / bnorm[k];
    for (size_t i = 0; i < n; ++i) {
      X[4 * i + k] = x0[k][i];
      R[4 * i + k] = r[i];
      Z[4 * i + k] = z[i];
    }
  }
  // The first search direction is the preconditioned residual itself.
  P = Z;
  auto all_below = [&] {
    bool done = true;
    for (double v : rel) done = done && v < o.tol;
    return done;
  };
  // max_iter of 0 has to be caught here, because the loop tests its limit only after a full
  // iteration.
  if (!all_below() && o.max_iter != 0) {
    for (uint64_t t = 0;; ++t) {
      // Cancellation is polled before the first iteration and then before every eighth, which
      // keeps the callback cheap but delays a stop by up to seven further iterations.
      if (t % 8 == 0 && cancel && cancel()) return std::optional<std::array<std::vector<double>, 4>>{};
      qv_jobs::par_pieces(n, kRows, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) {
          double s[4] = {0, 0, 0, 0};
          for (size_t e = a.row_ptr[i]; e < a.row_ptr[i + 1]; ++e) {
            const size_t c = 4 * a.cols[e];
            for (int k = 0; k < 4; ++k) s[k] += P[c + k] * a.vals[e];
          }
          for (int k = 0; k < 4; ++k) Q[4 * i + k] = s[k];
        }
      });
      // The result is dereferenced unchecked because P and Q were allocated with 4 n entries, the
      // only condition dots rejects.
      const auto pq = *dots(P, Q, n);
      std::array<double, 4> alpha;
      for (int k = 0; k < 4; ++k) alpha[k] = rz[k] / guarded(pq[k]);
      qv_jobs::par_pieces(4 * n, 4 * kRows, [&](size_t lo, size_t hi) {
        for (size_t j = lo; j < hi; ++j) {
          // Here the index runs over single values rather than rows, so j % 4 selects the system
          // and j / 4 the row: j = 10 is system 2, row 2.
          const int k = static_cast<int>(j % 4);
          X[j] = P[j] * alpha[k] + X[j];
          R[j] = R[j] - Q[j] * alpha[k];
          // Z must follow R, as it uses the residual just updated.
          Z[j] = R[j] * inv[j / 4];
        }
      });
      const auto rr = *dots(R, R, n);
      const auto rz_new = *dots(R, Z, n);
      std::array<double, 4> beta;
      for (int k = 0; k < 4; ++k) beta[k] = rz_new[k] / guarded(rz[k]);
      qv_jobs::par_pieces(4 * n, 4 * kRows, [&](size_t lo, size_t hi) {
        for (size_t j = lo; j < hi; ++j) P[j] = P[j] * beta[j % 4] + Z[j];
      });
      for (int k = 0; k < 4; ++k) rel[k] = std::sqrt(rr[k]) / bnorm[k];
      if (all_below()) break;
      rz = rz_new;
      // t starts at 0, so max_iter = 1 stops after one complete update.
      if (t + 1 == o.max_iter) break;
    }
  }
  std::array<std::vector<double>, 4> out;
  for (int k = 0; k < 4; ++k) {
    out[k].resize(n);
    // Separates the interleaved solution into one vector per system.
    for (size_t i = 0; i < n; ++i) out[k][i] = X[4 * i + k];
  }
  return std::optional{std::move(out)};
}

}  // namespace qva_algo::reconstruct::solve
