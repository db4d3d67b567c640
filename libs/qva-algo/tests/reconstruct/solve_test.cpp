#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "qv_geom/sparse.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/reconstruct/solve.hpp"

namespace {

using namespace qva_algo::reconstruct::solve;
namespace rs = qva_algo::reconstruct::solve;

TEST(ReconSolve, TripletsToRows) {
  auto empty = csr_from_triplets(0, {});
  EXPECT_EQ(empty->row_ptr, (std::vector<size_t>{0}));
  const double a = 0.1, b = 0.2, c = 0.3;
  const std::vector<Triplet> t{{0, 1, a}, {2, 2, 5.0}, {0, 1, b}, {0, 0, 1.0}, {1, 2, 1.0}, {0, 1, c}, {1, 2, -1.0}};
  auto m = csr_from_triplets(3, t);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->row_ptr, (std::vector<size_t>{0, 2, 3, 4}));
  EXPECT_EQ(m->cols, (std::vector<size_t>{0, 1, 2, 2}));
  // Duplicates summed in list order from 0; a zero sum stays an entry.
  EXPECT_EQ(m->vals, (std::vector<double>{1.0, ((0.0 + a) + b) + c, 0.0, 5.0}));
  auto gap = csr_from_triplets(3, std::vector<Triplet>{{2, 0, 1.0}});
  EXPECT_EQ(gap->row_ptr, (std::vector<size_t>{0, 0, 0, 1}));
  EXPECT_FALSE(csr_from_triplets(2, std::vector<Triplet>{{2, 0, 1.0}}));
}

TEST(ReconSolve, ExactDotIsOrderFreeAndMatchesTheKernel) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(10000), b(10000);
  for (size_t i = 0; i < a.size(); ++i) a[i] = u(rng) * std::pow(10.0, double(i % 17) - 8), b[i] = u(rng);
  const double d = exact_dot(a, b);
  EXPECT_EQ(d, qv_geom::sparse::exact_dot(a, b));
  std::vector<size_t> perm(a.size());
  for (size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<double> pa, pb;
  for (size_t i : perm) pa.push_back(a[i]), pb.push_back(b[i]);
  EXPECT_EQ(exact_dot(pa, pb), d);
  EXPECT_EQ(exact_dot({}, b), 0.0);
  // A shorter second list: only the common positions, N from the first.
  const std::vector<double> three{1.0, 2.0, 3.0}, two{4.0, 5.0};
  EXPECT_EQ(exact_dot(three, two), 14.0);
  const std::vector<double> inf{1.0, INFINITY};
  EXPECT_TRUE(std::isnan(exact_dot(inf, three)));
}

TEST(ReconSolve, FourDotsEqualSingleOnes) {
  const size_t n = 5000;
  std::vector<double> a(4 * n), b(4 * n);
  for (size_t j = 0; j < a.size(); ++j) a[j] = std::sin(0.37 * double(j)), b[j] = std::cos(0.11 * double(j)) * 1e3;
  auto d = dots(a, b, n);
  ASSERT_TRUE(d);
  for (int k = 0; k < 4; ++k) {
    std::vector<double> x(n), y(n);
    for (size_t i = 0; i < n; ++i) x[i] = a[4 * i + k], y[i] = b[4 * i + k];
    EXPECT_EQ((*d)[k], exact_dot(x, y));
  }
  EXPECT_EQ(*dots({}, {}, 0), (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(dots(a, b, n + 1));
}

// A 1-D Laplacian with a positive shift: symmetric positive definite.
CsrMatrix laplacian(size_t n) {
  std::vector<Triplet> t;
  for (size_t i = 0; i < n; ++i) {
    t.push_back({i, i, 2.1 + 0.01 * double(i % 5)});
    if (i > 0) t.push_back({i, i - 1, -1.0});
    if (i + 1 < n) t.push_back({i, i + 1, -1.0});
  }
  return *csr_from_triplets(n, t);
}

std::array<std::vector<double>, 4> fields(size_t n, double scale) {
  std::array<std::vector<double>, 4> f;
  for (int k = 0; k < 4; ++k) {
    f[k].resize(n);
    for (size_t i = 0; i < n; ++i) f[k][i] = scale * std::sin(0.05 * double(i) * (k + 1)) + (k == 3 ? 0.0 : 0.1);
  }
  f[3].assign(n, 0.0);  // one zero system
  return f;
}

TEST(ReconSolve, BatchedSolvesAgreeBitForBit) {
  for (size_t n : {300u, 4097u}) {
    const CsrMatrix a = laplacian(n);
    const auto b = fields(n, 1.0);
    const auto x0 = fields(n, 0.01);
    const PcgOptions o{200, 1e-9};
    auto many = rs::pcg_solve_many(a, std::vector<std::vector<double>>(b.begin(), b.end()),
                               std::vector<std::vector<double>>(x0.begin(), x0.end()), o);
    ASSERT_TRUE(many);
    auto par = qv_jobs::under_thread_counts([&] { return **rs::pcg_solve_many_par(a, b, x0, o, [] { return false; }); });
    for (int k = 0; k < 4; ++k) EXPECT_EQ(par[0][k], (*many)[k]) << n << " " << k;
    EXPECT_EQ(par[0], par[1]);
    EXPECT_EQ(par[0], par[2]);
    // Three systems take the one-pass product and give the same bits.
    auto three = rs::pcg_solve_many(a, std::vector<std::vector<double>>(b.begin(), b.begin() + 3),
                                std::vector<std::vector<double>>(x0.begin(), x0.begin() + 3), o);
    for (int k = 0; k < 3; ++k) EXPECT_EQ((*three)[k], (*many)[k]);
    std::vector<double> y = a.mul_vec((*many)[0]);
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(y[i], b[0][i], 1e-7);
  }
}

TEST(ReconSolve, CapsGuessesAndCancellation) {
  const size_t n = 50;
  const CsrMatrix a = laplacian(n);
  const auto b = fields(n, 1.0);
  std::array<std::vector<double>, 4> zero;
  zero.fill(std::vector<double>(n, 0.0));
  // max_iter 0 returns the guesses; the check is then never asked.
  int asked = 0;
  auto none = rs::pcg_solve_many_par(a, b, zero, {0, 1e-6}, [&] { return ++asked, true; });
  EXPECT_EQ(**none, zero);
  EXPECT_EQ(asked, 0);
  // A check that answers true at once stops before the first iteration.
  EXPECT_FALSE(rs::pcg_solve_many_par(a, b, zero, {100, 1e-6}, [] { return true; })->has_value());
  // One that turns true later is noticed at the next multiple of 8.
  asked = 0;
  EXPECT_FALSE(rs::pcg_solve_many_par(a, b, zero, {100, 0.0}, [&] { return ++asked == 3; })->has_value());
  EXPECT_EQ(asked, 3);
  // tol 0 runs exactly max_iter iterations: the same as a second call with
  // one more iteration's cap differs.
  const std::vector<std::vector<double>> bb(b.begin(), b.end()), zz(zero.begin(), zero.end());
  auto five = rs::pcg_solve_many(a, bb, zz, {5, 0.0});
  auto six = rs::pcg_solve_many(a, bb, zz, {6, 0.0});
  EXPECT_NE((*five)[0], (*six)[0]);
  EXPECT_EQ((*five)[3], zero[3]);  // the zero system stays at zero
  // Guesses of the wrong length are refused.
  EXPECT_FALSE(rs::pcg_solve_many(a, bb, std::vector<std::vector<double>>(4, std::vector<double>(n - 1)), {5, 0.0}));
  EXPECT_FALSE(rs::pcg_solve_many(a, bb, std::vector<std::vector<double>>(3, std::vector<double>(n)), {5, 0.0}));
}

}  // namespace
