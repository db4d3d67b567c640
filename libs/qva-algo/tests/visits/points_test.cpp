#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qva_algo/visits/points.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::visits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VisitSubIdx, Table) {
  struct Case {
    size_t n, m;
    std::vector<size_t> want;
  };
  const std::vector<Case> cases{
      {10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {3, 10, {0, 1, 2}},
      {5, 1, {0}},
      {5, 0, {}},
      {0, 0, {}},
      {11, 3, {0, 5, 10}},
      {101, 4, {0, 33, 66, 100}},
      {7, 2, {0, 6}},
  };
  for (const Case& c : cases) EXPECT_EQ(sub_idx(c.n, c.m), c.want) << c.n << " " << c.m;
  // Large counts keep m entries, ascending, ending at n-1.
  const auto big = sub_idx(1'000'003, 40000);
  ASSERT_EQ(big.size(), 40000u);
  EXPECT_EQ(big.back(), 1'000'002u);
  for (size_t i = 1; i < big.size(); ++i) ASSERT_LT(big[i - 1], big[i]);
}

TEST(VisitQuantile, Table) {
  struct Case {
    std::vector<double> v;
    double q;
    double want;
  };
  const std::vector<Case> cases{
      {{3, 1, 2}, 0.5, 2.0},
      {{1, 2, 3, 4}, 0.5, 2.5},
      {{5}, 0.0, 5.0},
      {{5}, 0.37, 5.0},
      {{5}, 1.0, 5.0},
      {{0, 10}, 0.7, 7.0},
      // Between two order statistics of an unordered list.
      {{10, 0, 7, 5, 1}, 0.6, 5.0 + (7.0 - 5.0) * (0.6 * 4 - 2)},
      {{4, 0, 2}, 0.0, 0.0},
      {{4, 0, 2}, 1.0, 4.0},
      // An exact order statistic next to an infinite one stays finite.
      {{1, 2, kInf}, 0.5, 2.0},
      // Out-of-range fractions are clamped, never read past the list.
      {{1, 2, 3}, 7.0, 3.0},
      {{1, 2, 3}, -1.0, 1.0},
      {{1, 2, 3}, kInf, 3.0},
  };
  for (const Case& c : cases) EXPECT_EQ(quantile(c.v, c.q), c.want) << c.q;
  EXPECT_TRUE(std::isnan(quantile({}, 0.5)));
  EXPECT_TRUE(std::isnan(quantile(std::vector<double>{1, 2}, kNaN)));
  // NaNs sort last (positive) or first (negative) by the total order.
  EXPECT_EQ(quantile(std::vector<double>{kNaN, 1, 2}, 0.0), 1.0);
  EXPECT_EQ(quantile(std::vector<double>{kNaN, 1, 2}, 0.5), 2.0);
  EXPECT_EQ(quantile(std::vector<double>{-kNaN, 1, 2}, 0.5), 1.0);
}

TEST(VisitTarget, NearestReportsExactDistancesOrNone) {
  const Target empty = Target::make({}, std::nullopt);
  const std::vector<Vec3> q{{1, 2, 3}, {0, 0, 0}};
  for (const auto& [j, d] : empty.nearest(q)) {
    EXPECT_EQ(j, 0u);
    EXPECT_EQ(d, kInf);
  }
  // A point that cannot be indexed leaves the target without an index.
  const Target broken = Target::make({{0, 0, 0}, {kNaN, 0, 0}}, std::nullopt);
  EXPECT_FALSE(broken.has_index());
  EXPECT_EQ(broken.nearest(q)[1].second, kInf);

  const Target t = Target::make({{0, 0, 0}, {1.0000001, 0, 0}, {0, 5, 0}}, std::nullopt);
  const auto r = t.nearest(std::vector<Vec3>{{0, 5, 0}, {0.9, 0.1, 0}, {1.0000001, 0, 0}});
  EXPECT_EQ(r[0], (std::pair<uint32_t, double>{2u, 0.0}));
  EXPECT_EQ(r[1].first, 1u);
  EXPECT_DOUBLE_EQ(r[1].second, std::hypot(0.1000001, 0.1));
  // The distance is taken to the f64 point, not its rounded copy.
  EXPECT_EQ(r[2], (std::pair<uint32_t, double>{1u, 0.0}));
  // Tracks, fresh, renewed or of another length, leave the answers as they are.
  const std::vector<Vec3> again{{0, 5, 0}, {0.9, 0.1, 0}, {1.0000001, 0, 0}};
  Target::Tracks tracks(1);
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(t.nearest(again, tracks), r);
}

TEST(VisitVertexNormals, AreaWeightedWithZerosWhereUndefined) {
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {7, 7, 7}};
  // Two faces wound both ways cancel at every corner they share.
  const auto cancel = vertex_normals(v, std::vector<Tri>{{0, 1, 2}, {0, 2, 1}});
  EXPECT_EQ(cancel[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(cancel[4], (Vec3{0, 0, 0}));
  const auto n = vertex_normals(v, std::vector<Tri>{{0, 1, 2}, {0, 3, 1}});
  EXPECT_EQ(n[2], (Vec3{0, 0, 1}));
  EXPECT_EQ(n[3], (Vec3{0, 1, 0}));
  EXPECT_NEAR(n[0][1], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(n[0][2], std::sqrt(0.5), 1e-15);
  EXPECT_EQ(n[4], (Vec3{0, 0, 0}));
}

TEST(VisitXform, AffineMapAndRigidInverse) {
  const std::vector<Vec3> p{{1, 2, 3}, {-4, 0.5, 9}};
  EXPECT_EQ(xform(identity4(), p), p);
  // A quarter turn about z, then a shift.
  const Mat4 m{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
  EXPECT_EQ(xform(m, p)[0], (Vec3{8, 21, 33}));
  const auto back = xform(rigid_inverse(m), xform(m, p));
  for (size_t i = 0; i < p.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[i][k], p[i][k], 1e-12);
  EXPECT_EQ(pick(p, std::vector<size_t>{1, 0, 1}), (std::vector<Vec3>{p[1], p[0], p[1]}));
}

}  // namespace
