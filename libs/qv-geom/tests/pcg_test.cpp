/*
 * Checks the conjugate gradient solver on systems with known answers, then the Dirichlet and
 * harmonic solves that hold some unknowns fixed. The multi-side solver reports a missed tolerance
 * through its converged flag, while the single-side calls turn it into a NoConvergence error.
 * Several tests compare bits and not just values, because results must not depend on the thread
 * count or on which other right-hand sides are solved alongside. A tolerance of 0 serves there to
 * force a fixed number of steps.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "qv_geom/cotan.hpp"
#include "qv_geom/sparse.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "solver_fixtures.hpp"

namespace {

using namespace qv_geom::sparse;
using qv_geom::GeomErrorKind;
using qv_geom::testing::same_bits;
using Vecs = std::vector<std::vector<double>>;

// Tridiagonal SPD matrix: diag d, off-diagonal -1.
CsrMatrix tridiag(size_t n, double d) {
  // Any d of 2 or more keeps the matrix positive definite. The end rows have a single neighbour,
  // and the diagonal is pushed first, so the triplets are not in column order.
  std::vector<Triplet> t;
  for (size_t i = 0; i < n; ++i) {
    t.push_back({i, i, d});
    if (i > 0) t.push_back({i, i - 1, -1.0});
    if (i + 1 < n) t.push_back({i, i + 1, -1.0});
  }
  return *CsrMatrix::from_triplets(n, t);
}

TEST(Pcg, IdentityConvergesInOneIteration) {
  const Vecs b{{1.0, -2.0, 3.0}};
  auto s = pcg_solve_many(CsrMatrix::identity(3), b, std::nullopt, {100, 1e-9});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->converged);
  // By hand: r = z = p = b, so alpha = 14 / 14 = 1, x becomes b and the residual is exactly 0,
  // which is why the checks need no margin.
  EXPECT_EQ(s->iterations, 1u);
  EXPECT_EQ(s->solutions[0], b[0]);
  EXPECT_EQ(s->residuals[0], 0.0);
}

TEST(Pcg, ZeroRightHandSideAndWarmStartNeedNoIteration) {
  const CsrMatrix a = tridiag(5, 3.0);
  // A residual relative to b would be 0 / 0 here, so this pins the outcome: converged at once,
  // with zeros.
  auto s = pcg_solve_many(a, Vecs{std::vector<double>(5, 0.0)}, std::nullopt, {10, 1e-9});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->converged);
  EXPECT_EQ(s->iterations, 0u);
  EXPECT_EQ(s->solutions[0], std::vector<double>(5, 0.0));

  // A start that already solves the system is returned unchanged.
  const std::vector<double> x{1, 2, 3, 4, 5};
  // Small integers make the product exact, b = {1, 2, 3, 4, 11}, so the starting residual is
  // exactly 0 and not merely small.
  const Vecs b{a.mul_vec(x)};
  auto w = pcg_solve_many(a, b, Vecs{x}, {10, 1e-9});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->iterations, 0u);
  EXPECT_EQ(w->solutions[0], x);
}

TEST(Pcg, MissedToleranceRunsMaxIter) {
  const CsrMatrix a = tridiag(20, 2.5);
  const std::vector<double> b(20, 1.0);
  // The all-ones side is made up of 10 of the 20 eigenvectors, so 7 steps cannot solve the system
  // exactly and even a tolerance of 0 stays out of reach.
  for (double tol : {0.0, -1.0}) {
    auto s = pcg_solve_many(a, Vecs{b}, std::nullopt, {7, tol});
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->converged);
    EXPECT_EQ(s->iterations, 7u);
    // The same miss comes back as an error here, carrying the number of steps done.
    auto single = pcg_solve(a, b, {7, tol});
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().kind, GeomErrorKind::NoConvergence);
    EXPECT_EQ(single.error().iterations, 7u);
  }
  auto none = pcg_solve_many(a, Vecs{b}, std::nullopt, {0, 1e-6});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->converged);
  EXPECT_EQ(none->iterations, 0u);
  // A NaN never meets the tolerance.
  std::vector<double> bad = b;
  // One NaN spreads through the dot products into the residual, and every comparison with NaN is
  // false, so only the step limit ends the run.
  bad[3] = std::numeric_limits<double>::quiet_NaN();
  auto n = pcg_solve_many(a, Vecs{bad}, std::nullopt, {5, 1e-6});
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->converged);
  EXPECT_EQ(n->iterations, 5u);
}

TEST(Pcg, RightHandSidesIterateTogetherButIndependently) {
  const CsrMatrix a = tridiag(40, 2.2);
  // An eigenvector converges in a step or two, a mixed vector takes many.
  std::vector<double> fast(40), slow(40);
  // This is an eigenvector of the matrix for n = 40. The constant diagonal makes the
  // preconditioner a plain scaling, which leaves it an eigenvector.
  for (size_t i = 0; i < 40; ++i) fast[i] = std::sin(M_PI * double(i + 1) / 41.0);
  for (size_t i = 0; i < 40; ++i) slow[i] = std::sin(double(i) * 0.9) + 0.1 * double(i);
  const PcgParams p{500, 1e-10};
  auto f = pcg_solve_many(a, Vecs{fast}, std::nullopt, p);
  auto s = pcg_solve_many(a, Vecs{slow}, std::nullopt, p);
  auto both = pcg_solve_many(a, Vecs{fast, slow}, std::nullopt, p);
  ASSERT_TRUE(f && s && both);
  // Without different counts the checks below could not tell a shared loop from separate ones.
  ASSERT_NE(f->iterations, s->iterations);
  EXPECT_TRUE(both->converged);
  EXPECT_EQ(both->iterations, std::max(f->iterations, s->iterations));
  // The faster one keeps iterating: the same as running it alone that long.
  auto f_long = pcg_solve_many(a, Vecs{fast}, std::nullopt, {both->iterations, 0.0});
  ASSERT_TRUE(f_long);
  EXPECT_TRUE(same_bits(both->solutions[0], f_long->solutions[0]));
  EXPECT_EQ(both->residuals[0], f_long->residuals[0]);
  // The slow side needs no second run, since it is the one that sets the shared count.
  EXPECT_TRUE(same_bits(both->solutions[1], s->solutions[0]));
}

TEST(Pcg, NonPositiveDiagonalUsesUnitPreconditioner) {
  // -I: with a unit preconditioner one step gives x = -b exactly.
  CsrMatrix a = CsrMatrix::identity(3);
  // By hand: rho = 1 + 4 + 16 = 21 and p·Ap = -21, so alpha = -1 and the new residual b - b is
  // exactly 0. Inverting the diagonal as it is would make the preconditioner negative.
  for (double& v : a.vals) v = -1.0;
  const Vecs b{{1.0, 2.0, -4.0}};
  auto s = pcg_solve_many(a, b, std::nullopt, {10, 1e-12});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->converged);
  EXPECT_EQ(s->iterations, 1u);
  EXPECT_EQ(s->solutions[0], (std::vector<double>{-1.0, -2.0, 4.0}));
}

TEST(Pcg, ValidationErrors) {
  const CsrMatrix a = tridiag(3, 3.0);
  const std::vector<double> b(3, 1.0);
  struct Case {
    Vecs rhs;
    std::optional<Vecs> start;
    const char* text;
  };
  const Case cases[] = {
      {{b, {1.0, 2.0}}, std::nullopt, "right-hand side length differs from the matrix size 3"},
      {{b, b}, Vecs{b, b, b}, "warm start does not match the right-hand sides"},
      {{b, b}, Vecs{b, {1.0, 2.0}}, "warm start does not match the right-hand sides"},
  };
  for (const Case& c : cases) {
    auto s = pcg_solve_many(a, c.rhs, c.start ? std::optional<Vectors>(*c.start) : std::nullopt, {10, 1e-6});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, GeomErrorKind::InvalidInput);
    EXPECT_EQ(s.error().text, c.text);
  }
  // The row pointers drop from 2 to 1, although their number and the last entry fit one stored
  // value, so the order alone is at fault.
  const CsrMatrix broken{2, {0, 2, 1}, {0}, {1.0}};
  auto s = pcg_solve(broken, std::vector<double>{1, 1}, {10, 1e-6});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "CSR matrix: row_ptr must be non-decreasing");
}

TEST(Pcg, IntoSingleWithoutRightHandSides) {
  auto s = pcg_solve_many(CsrMatrix::identity(2), Vecs{}, std::nullopt, {10, 1e-6});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->converged);
  EXPECT_EQ(s->iterations, 0u);
  // No right-hand side counts as converged, and the single result is then an empty vector, not an
  // error.
  auto one = std::move(*s).into_single();
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->empty());
  // A default solution is not converged and holds no residuals, so the error has only NaN to
  // report.
  PcgSolution missed;
  missed.iterations = 4;
  auto e = std::move(missed).into_single();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, GeomErrorKind::NoConvergence);
  EXPECT_EQ(e.error().iterations, 4u);
  EXPECT_TRUE(std::isnan(e.error().residual));
}

TEST(Pcg, StepsMatchTheKernelComposition) {
  // The reference iteration written with the public kernels; the solver's
  // fused loops must give the same bits. 10000 rows: three chunks.
  const size_t n = 10000;
  std::vector<Triplet> t;
  for (size_t i = 0; i < n; ++i) {
    t.push_back({i, i, 2.5 + 0.5 * std::sin(double(i))});
    // Each off-diagonal entry is pushed with its mirror to keep the matrix symmetric. The diagonal
    // is at least 2.0 against about 1.202 beside it in a row, so it is positive definite too.
    t.push_back({i, (i + 1) % n, -0.6});
    t.push_back({(i + 1) % n, i, -0.6});
    t.push_back({i, (i * 97) % n, 1e-3});
    t.push_back({(i * 97) % n, i, 1e-3});
  }
  const CsrMatrix a = *CsrMatrix::from_triplets(n, t);
  std::vector<double> b(n), x0(n);
  for (size_t i = 0; i < n; ++i) {
    // Scales from 1 to 256 mix magnitudes, so a different order of summation is likely to show in
    // the last bits.
    b[i] = std::cos(double(i) * 0.01) * std::ldexp(1.0, int(i % 9));
    x0[i] = 1e-3 * double(i % 17);
  }
  const size_t steps = 25;
  std::vector<double> m = a.diagonal();
  for (double& v : m) v = v > 0.0 ? 1.0 / v : 1.0;
  // Keeps the divisors of alpha and beta away from zero: anything within 1e-300 of it, or NaN, is
  // replaced by 1.
  auto g = [](double d) { return std::fabs(d) > 1e-300 ? d : 1.0; };
  std::vector<double> x = x0, r = a.mul_vec(x), q(n);
  // The callback gets the old element, here (A x0)[i], so r becomes b - A x0 in place.
  axpy_into(r, [&](size_t i, double v) { return b[i] - v; });
  std::vector<double> z = r;
  axpy_into(z, [&](size_t i, double v) { return v * m[i]; });
  double rho = exact_dot(r, z), rel = 0.0;
  std::vector<double> p = z;
  for (size_t k = 0; k < steps; ++k) {
    a.mul_vec_into(p, q);
    const double alpha = rho / g(exact_dot(p, q));
    // x and r need the p and q of this step, so p is renewed last, after beta has compared the new
    // rho with the old one.
    axpy_into(x, [&](size_t i, double v) { return alpha * p[i] + v; });
    axpy_into(r, [&](size_t i, double v) { return v - alpha * q[i]; });
    axpy_into(z, [&](size_t i, double) { return m[i] * r[i]; });
    // Two roots and one division, in this form: the root of the quotient could round differently
    // and fail the bit comparison.
    rel = std::sqrt(exact_dot(r, r)) / std::sqrt(exact_dot(b, b));
    const double rho_new = exact_dot(r, z);
    const double beta = rho_new / g(rho);
    rho = rho_new;
    axpy_into(p, [&](size_t i, double v) { return v * beta + z[i]; });
  }
  const auto runs = qv_jobs::under_thread_counts(
      [&] { return *pcg_solve_many(a, Vecs{b}, Vecs{x0}, {steps, 0.0}); });
  for (const auto& s : runs) {
    EXPECT_EQ(s.iterations, steps);
    EXPECT_TRUE(same_bits(s.solutions[0], x));
    EXPECT_EQ(std::bit_cast<uint64_t>(s.residuals[0]), std::bit_cast<uint64_t>(rel));
  }
}

// --- dirichlet_solve ---------------------------------------------------------

TEST(Dirichlet, FixedEntriesKeptAndValidation) {
  const CsrMatrix a = tridiag(6, 2.0);
  const Vecs fields{{1.0, 0.0, 0.0, 0.0, 0.0, 3.0}, {-2.0, 5.0, 5.0, 5.0, 5.0, 0.125}};
  const std::vector<size_t> fixed{0, 5, 0};  // a repeat counts once
  auto s = dirichlet_solve(a, fixed, fields, std::nullopt, {200, 1e-12});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->converged);
  for (size_t w = 0; w < 2; ++w) {
    // Fixed entries are compared exactly, as they must be copied through and not solved for.
    // Between them, entry 2 of the first field is 1 + 2 * 2 / 5 = 1.8.
    EXPECT_EQ(s->solutions[w][0], fields[w][0]);
    EXPECT_EQ(s->solutions[w][5], fields[w][5]);
    // Discrete harmonic on a path: linear between the ends.
    for (size_t i = 1; i < 5; ++i)
      EXPECT_NEAR(s->solutions[w][i], fields[w][0] + (fields[w][5] - fields[w][0]) * double(i) / 5.0, 1e-9);
  }
  auto once = dirichlet_solve(a, std::vector<size_t>{0, 5}, fields, std::nullopt, {200, 1e-12});
  ASSERT_TRUE(once);
  EXPECT_TRUE(same_bits(once->solutions[1], s->solutions[1]));

  struct Case {
    std::vector<size_t> fixed;
    Vecs fields;
    std::optional<Vecs> rhs;
    const char* text;
  };
  const Case cases[] = {
      {{1, 6, 9}, fields, std::nullopt, "fixed index 6 out of range (6 unknowns)"},
      {{1}, {fields[0], {1.0}}, std::nullopt, "field length differs from the matrix size"},
      {{1}, fields, Vecs{fields[0]}, "right-hand sides do not match the fields"},
      {{1}, fields, Vecs{fields[0], {1.0}}, "right-hand sides do not match the fields"},
  };
  for (const Case& c : cases) {
    auto r = dirichlet_solve(a, c.fixed, c.fields, c.rhs ? std::optional<Vectors>(*c.rhs) : std::nullopt,
                             {10, 1e-6});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(Dirichlet, EverythingFixed) {
  const Vecs fields{{1.0, 2.0, 3.0}};
  // No unknown is left to solve, so the fields come back as given, whatever the order of the list.
  auto s = dirichlet_solve(tridiag(3, 2.0), std::vector<size_t>{2, 1, 0}, fields, std::nullopt, {10, 1e-6});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->converged);
  EXPECT_EQ(s->iterations, 0u);
  EXPECT_EQ(s->solutions, fields);
}

TEST(Dirichlet, ReducedRightHandSideSumsBelowAndAboveSeparately) {
  // Free row 3 with fixed columns 0, 5, 6: (-1) + ((-1e16) + 1e16) = -1,
  // where one running sum in stored order would give 0.
  std::vector<Triplet> t{{3, 0, 1.0}, {3, 3, 1.0}, {3, 5, 1.0}, {3, 6, 1.0}};
  // The other rows are all fixed, which leaves the 1 by 1 system x = rhs, so the solution shows
  // the reduced right-hand side bit for bit. Near 1e16 doubles are 2 apart, so a running sum would
  // lose the -1.
  for (size_t i : {0, 1, 2, 4, 5, 6}) t.push_back({i, i, 1.0});
  const CsrMatrix a = *CsrMatrix::from_triplets(7, t);
  const Vecs fields{{1.0, 0.0, 0.0, 0.0, 0.0, 1e16, -1e16}};
  auto s = dirichlet_solve(a, std::vector<size_t>{0, 1, 2, 4, 5, 6}, fields, std::nullopt, {10, 1e-12});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->solutions[0][3], -1.0);
  // With a right-hand side it is added last.
  const Vecs g{{0, 0, 0, 0.5, 0, 0, 0}};
  auto r = dirichlet_solve(a, std::vector<size_t>{0, 1, 2, 4, 5, 6}, fields, Vectors(g), {10, 1e-12});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->solutions[0][3], -0.5);
}

TEST(Harmonic, ConstraintsAndErrors) {
  const auto mesh = qv_geom::testing::grid(4, 4);  // 25 vertices
  const std::vector<Constraint> c{{0, 1.0}, {24, 3.0}, {0, 2.0}};  // the last value wins
  auto h = harmonic(mesh, c, {1000, 1e-10});
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[0], 2.0);
  EXPECT_EQ((*h)[24], 3.0);
  for (double v : *h) {
    EXPECT_GE(v, 2.0 - 1e-9);  // maximum principle
    EXPECT_LE(v, 3.0 + 1e-9);
  }
  // With nothing constrained any constant would be harmonic; zero is the one expected.
  auto zero = harmonic(mesh, std::vector<Constraint>{}, {10, 1e-6});
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, std::vector<double>(25, 0.0));

  const qv_mesh::TriMesh five({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}}, {{0, 1, 2}});
  auto bad = harmonic(five, std::vector<Constraint>{{7, 1.0}}, {10, 1e-6});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "constrained vertex 7 out of range (5 vertices)");

  // One step cannot settle 23 free vertices to 1e-14.
  auto missed = harmonic(mesh, c, {1, 1e-14});
  ASSERT_FALSE(missed);
  EXPECT_EQ(missed.error().kind, GeomErrorKind::NoConvergence);
}

TEST(Harmonic, SolveIsThreadInvariant) {
  // 12100 vertices: the vectors span three chunks.
  const auto mesh = qv_geom::testing::grid(109, 109, {}, [](float x, float y) { return 0.1f * std::sin(x * 0.2f) * y; });
  const std::vector<size_t> fixed{0, 109, 12099, 6000};
  std::vector<double> field(mesh.vertices.size(), 0.0);
  field[0] = 1.0;
  field[109] = -1.0;
  field[12099] = 4.0;
  field[6000] = 0.5;
  const Vecs fields{field};
  const auto runs = qv_jobs::under_thread_counts(
      [&] { return *qv_geom::cotan::harmonic_field(mesh, fixed, fields, {5000, 1e-8}); });
  // Rules out that the equal counts below only mean that every run hit the limit of 5000.
  EXPECT_TRUE(runs[0].converged);
  for (const auto& r : runs) {
    EXPECT_EQ(r.iterations, runs[0].iterations);
    EXPECT_TRUE(same_bits(r.solutions[0], runs[0].solutions[0]));
    EXPECT_EQ(std::bit_cast<uint64_t>(r.residuals[0]), std::bit_cast<uint64_t>(runs[0].residuals[0]));
  }
}

}  // namespace
