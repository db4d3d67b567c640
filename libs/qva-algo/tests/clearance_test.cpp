#include "qva_algo/clearance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "qva_algo/staging/collision.hpp"

namespace qva_algo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<Vec3> cloud(std::mt19937_64& rng, size_t n, Vec3 centre, double half) {
  std::uniform_real_distribution<double> u(-half, half);
  std::vector<Vec3> p(n);
  for (Vec3& x : p) x = {centre[0] + u(rng), centre[1] + u(rng), centre[2] + u(rng)};
  return p;
}

// Staging, manual tools and a reused scratch must all see the same measure.
TEST(FacingClearance, EntryPointsAgree) {
  std::mt19937_64 rng(20261226);
  std::uniform_real_distribution<double> off(-1.0, 1.0);
  struct Case {
    std::vector<Vec3> a, b;
    bool measurable;
  };
  std::vector<Case> cases;
  for (double gap : {-1.5, -0.4, 0.0, 0.3, 2.0}) {
    const size_t na = 50 + rng() % 400, nb = 50 + rng() % 400;
    cases.push_back({cloud(rng, na, {0.0, 0.0, 0.0}, 2.0),
                     cloud(rng, nb, {4.0 + gap, off(rng), off(rng)}, 2.0), true});
  }
  cases.push_back({cloud(rng, 200, {0, 0, 0}, 2.0), cloud(rng, 200, {1.0, 3.5, 0.0}, 2.0), true});
  // No shared cell, stacked in plan, a NaN point, empty sets.
  cases.push_back({cloud(rng, 200, {0, 0, 0}, 2.0), cloud(rng, 200, {3.0, 0, 10.0}, 2.0), false});
  cases.push_back({{{0, 0, 0}, {1, 0, 0}}, {{0, 0, 5}, {1, 0, 5}}, false});
  auto with_nan = cloud(rng, 100, {0, 0, 0}, 2.0);
  with_nan.push_back({std::nan(""), 0.0, 0.0});
  cases.push_back({with_nan, cloud(rng, 100, {3.0, 0, 0}, 2.0), false});
  cases.push_back({{}, cloud(rng, 10, {0, 0, 0}, 1.0), false});
  cases.push_back({cloud(rng, 10, {0, 0, 0}, 1.0), {}, false});

  clearance::Scratch reused;
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& [a, b, measurable] = cases[k];
    const auto c = clearance::facing_clearance(a, b);
    EXPECT_EQ(c.has_value(), measurable);
    EXPECT_EQ(staging::facing_clearance(a, b), c.value_or(kInf));
    EXPECT_EQ(clearance::facing_clearance(a, b, reused), c);
    EXPECT_EQ(clearance::facing_clearance(a, b, reused, clearance::CellIdentity::packed), c);
  }
  // The overlapping pairs really overlap and the far ones really have a gap.
  EXPECT_LT(*clearance::facing_clearance(cases[0].a, cases[0].b), 0.0);
  EXPECT_GT(*clearance::facing_clearance(cases[4].a, cases[4].b), 0.0);
}

// The packed staging key merges cells 1000003 apart in j per step in i; the
// exact pair keeps them apart. Only reachable some 350 km across the line.
TEST(FacingClearance, PackedKeyMergesFarCells) {
  const double y = 1000002.5 * clearance::kFacingCellMm;
  const std::vector<Vec3> a{{-1.0, 0.0, 0.1}, {1.0, 0.0, 0.1}};
  const std::vector<Vec3> b{{2.0, y, 0.5}, {4.0, -y, 0.5}};
  EXPECT_FALSE(clearance::facing_clearance(a, b));
  EXPECT_EQ(staging::facing_clearance(a, b), 1.0);
}

}  // namespace
}  // namespace qva_algo
