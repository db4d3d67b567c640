#include <gtest/gtest.h>

#include <cmath>

#include "qv_geom/sparse.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/segmentation/solve.hpp"

namespace {

using namespace qva_algo::segmentation;
using solve::Ell;

// A path graph with unit links, held at its ends by extra diagonal weight:
// a 1-D Dirichlet problem like the random walk's.
Ell path(size_t n) {
  Ell a;
  a.cols.assign(n, {0, 0, 0});
  a.vals.assign(n, {0.0, 0.0, 0.0});
  a.diag.assign(n, 2.0);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) a.cols[i][0] = uint32_t(i - 1), a.vals[i][0] = 1.0;
    if (i + 1 < n) a.cols[i][1] = uint32_t(i + 1), a.vals[i][1] = 1.0;
    a.diag[i] += 0.001 * double(i % 7);
  }
  return a;
}

std::vector<double> rhs(size_t n, double phase) {
  std::vector<double> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = std::sin(0.01 * double(i) + phase);
  return b;
}

TEST(SegSolve, ApplyIgnoresSpareSlots) {
  Ell a = path(3);
  std::vector<double> x{1.0, 2.0, 4.0}, y(3);
  ASSERT_TRUE(a.apply(x, y));
  EXPECT_EQ(y[0], 2.0 * 1.0 - 2.0);
  EXPECT_EQ(y[1], 2.001 * 2.0 - (1.0 + 4.0));
  EXPECT_EQ(y[2], 2.002 * 4.0 - 2.0);
}

TEST(SegSolve, SolvesSeveralRightHandSides) {
  const size_t n = 50;
  const Ell a = path(n);
  const std::vector<std::vector<double>> b{rhs(n, 0.0), rhs(n, 1.0), std::vector<double>(n, 0.0)};
  auto s = solve::repro_cg(a, b, a.diag, std::nullopt, 1e-10, 1000);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->x.size(), 3u);
  for (size_t k = 0; k < 2; ++k) {
    std::vector<double> y(n);
    ASSERT_TRUE(a.apply(s->x[k], y));
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(y[i], b[k][i], 1e-8);
    EXPECT_LT(s->residuals[k], 1e-10);
  }
  // The zero right-hand side stays at zero while the others iterate.
  for (double v : s->x[2]) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(s->residuals[2], 0.0);
  EXPECT_GT(s->iterations, 0u);
}

TEST(SegSolve, EdgeCases) {
  const Ell a = path(10);
  // No right-hand side.
  auto none = solve::repro_cg(a, {}, a.diag, std::nullopt, 1e-6, 100);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->x.empty());
  EXPECT_EQ(none->iterations, 0u);
  // All right-hand sides zero, no guess: converged at once.
  const std::vector<std::vector<double>> zeros(2, std::vector<double>(10, 0.0));
  auto z = solve::repro_cg(a, zeros, a.diag, std::nullopt, 1e-6, 100);
  EXPECT_EQ(z->iterations, 0u);
  // A guess that already solves the system comes back unchanged.
  const std::vector<double> x(10, 0.25);
  std::vector<double> bx(10);
  ASSERT_TRUE(a.apply(x, bx));
  const std::vector<std::vector<double>> b1{bx};
  auto exact = solve::repro_cg(a, b1, a.diag, std::vector<std::vector<double>>{x}, 1e-6, 100);
  EXPECT_EQ(exact->iterations, 0u);
  EXPECT_EQ(exact->x[0], x);
  // A tolerance of zero always runs to the cap.
  auto capped = solve::repro_cg(a, b1, a.diag, std::nullopt, 0.0, 7);
  EXPECT_EQ(capped->iterations, 7u);
  // A non-positive diagonal entry is preconditioned with 1.
  std::vector<double> d = a.diag;
  d[3] = 0.0;
  d[4] = -1.0;
  auto pre = solve::repro_cg(a, b1, d, std::nullopt, 1e-12, 500);
  for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(pre->x[0][i], 0.25, 1e-9);
}

TEST(SegSolve, RefusesMismatchedSizes) {
  Ell a = path(5);
  const std::vector<std::vector<double>> b{std::vector<double>(5, 1.0)};
  EXPECT_FALSE(solve::repro_cg(a, b, std::vector<double>(4, 1.0), std::nullopt, 1e-6, 10));
  EXPECT_FALSE(solve::repro_cg(a, std::vector<std::vector<double>>{std::vector<double>(6, 1.0)}, a.diag,
                               std::nullopt, 1e-6, 10));
  EXPECT_FALSE(solve::repro_cg(a, b, a.diag, std::vector<std::vector<double>>{}, 1e-6, 10));
  std::vector<double> x(5, 1.0), y(5), short_y(4);
  EXPECT_FALSE(a.apply(x, short_y));
  a.cols[2][2] = 5;
  EXPECT_EQ(solve::repro_cg(a, b, a.diag, std::nullopt, 1e-6, 10).error().kind, SegmentationErrorKind::InvalidInput);
  EXPECT_FALSE(a.apply(x, y));
}

// The textbook loop, one vector operation at a time with exact_dot: the
// solver's fused chunk loops must take the same steps bit for bit.
std::vector<double> plain_cg(const Ell& a, const std::vector<double>& b, double tol, uint64_t max_iter) {
  using qv_geom::sparse::exact_dot;
  const size_t n = b.size();
  std::vector<double> x(n, 0.0), r(n), z(n), p, q(n);
  std::vector<double> pre(n);
  for (size_t i = 0; i < n; ++i) pre[i] = 1.0 / a.diag[i];
  EXPECT_TRUE(a.apply(x, r));
  for (size_t i = 0; i < n; ++i) r[i] = b[i] - r[i];
  for (size_t i = 0; i < n; ++i) z[i] = pre[i] * r[i];
  p = z;
  double rz = exact_dot(r, z);
  const double bnorm = std::sqrt(exact_dot(b, b));
  double rho = std::sqrt(exact_dot(r, r)) / bnorm;
  for (uint64_t t = 0; rho >= tol && t < max_iter; ++t) {
    EXPECT_TRUE(a.apply(p, q));
    const double pq = exact_dot(p, q);
    const double alpha = rz / pq;
    for (size_t i = 0; i < n; ++i) x[i] = alpha * p[i] + x[i];
    for (size_t i = 0; i < n; ++i) r[i] = r[i] - alpha * q[i];
    for (size_t i = 0; i < n; ++i) z[i] = pre[i] * r[i];
    const double rz_new = exact_dot(r, z);
    rho = std::sqrt(exact_dot(r, r)) / bnorm;
    const double beta = rz_new / rz;
    rz = rz_new;
    for (size_t i = 0; i < n; ++i) p[i] = p[i] * beta + z[i];
  }
  return x;
}

TEST(SegSolve, FusedStepsAreThePlainLoops) {
  // Below and above the size from which the loops go to the pool.
  for (size_t n : {1000u, 9 * 4096u + 5}) {
    const Ell a = path(n);
    const std::vector<double> b = rhs(n, 0.5);
    auto s = solve::repro_cg(a, std::vector<std::vector<double>>{b}, a.diag, std::nullopt, 1e-8, 60);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x[0], plain_cg(a, b, 1e-8, 60)) << n;
  }
}

TEST(SegSolve, SameBitsOnAnyThreadCount) {
  for (size_t n : {1000u, 4096u, 4097u, 3 * 4096u + 5, 9 * 4096u + 5}) {
    const Ell a = path(n);
    const std::vector<std::vector<double>> b{rhs(n, 0.0), rhs(n, 0.5), rhs(n, 2.0)};
    auto runs = qv_jobs::under_thread_counts([&] {
      auto s = solve::repro_cg(a, b, a.diag, std::nullopt, 1e-8, 60);
      return std::make_tuple(s->x, s->residuals, s->iterations);
    });
    EXPECT_EQ(runs[0], runs[1]) << n;
    EXPECT_EQ(runs[0], runs[2]) << n;
  }
}

}  // namespace
