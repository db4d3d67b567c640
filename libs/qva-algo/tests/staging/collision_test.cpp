#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/staging/collision.hpp"

namespace qva_algo::staging {
namespace {

Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }

// A block of points on a 0.25 mm lattice: x in [x0, x1], y in [-1, 1], z in [z0, z0 + 2].
std::vector<Vec3> block(double x0, double x1, double z0 = 0.0) {
  std::vector<Vec3> out;
  for (double x = x0; x <= x1 + 1e-9; x += 0.25)
    for (double y = -1.0; y <= 1.0 + 1e-9; y += 0.25)
      for (double z = z0; z <= z0 + 2.0 + 1e-9; z += 0.25) out.push_back({x, y, z});
  return out;
}

TEST(CollisionChecker, AdjacentPairs) {
  auto seq = [](std::initializer_list<uint8_t> n) {
    std::vector<Fdi> v;
    for (uint8_t t : n) v.push_back(fdi(t));
    return v;
  };
  using P = std::vector<std::pair<Fdi, Fdi>>;
  EXPECT_EQ(adjacent_pairs(seq({13, 12, 11, 21, 22})),
            (P{{fdi(13), fdi(12)}, {fdi(12), fdi(11)}, {fdi(11), fdi(21)}, {fdi(21), fdi(22)}}));
  EXPECT_EQ(adjacent_pairs(seq({13, 12, 21, 22})), (P{{fdi(13), fdi(12)}, {fdi(21), fdi(22)}}));
  EXPECT_EQ(adjacent_pairs(seq({43, 42, 41, 31})), (P{{fdi(43), fdi(42)}, {fdi(42), fdi(41)}, {fdi(41), fdi(31)}}));
  EXPECT_TRUE(adjacent_pairs(seq({11})).empty());
}

TEST(CollisionChecker, FacingClearance) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_NEAR(facing_clearance(block(-2, 0), block(0.1, 2.1)), 0.1, 1e-12);
  EXPECT_NEAR(facing_clearance(block(-2, 0), block(-0.2, 1.8)), -0.2, 1e-12);
  // One crown straight above the other, an empty set, disjoint cells.
  EXPECT_EQ(facing_clearance(block(-2, 0), block(-2, 0, 5)), kInf);
  EXPECT_EQ(facing_clearance({}, block(0, 1)), kInf);
  EXPECT_EQ(facing_clearance(block(-2, 0), block(-0.2, 1.8, 10.0)), kInf);
}

ToothMove tooth(uint8_t t, double x, std::vector<Vec3> pts) {
  ToothMove m;
  m.fdi = fdi(t);
  m.rest_frame = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
  m.crown_points = std::move(pts);
  return m;
}

TEST(CollisionChecker, PenetrationAndMemo) {
  std::map<Fdi, ToothMove> moves;
  moves.emplace(fdi(11), tooth(11, 0.0, block(-1, 1)));
  moves.emplace(fdi(21), tooth(21, 2.1, block(-1, 1)));
  moves.emplace(fdi(22), tooth(22, 4.2, block(-1, 1, 0.0)));
  // All points within 0.6 mm of the lowest: nothing is kept.
  std::vector<Vec3> flat;
  for (const Vec3& p : block(-1, 1))
    if (p[2] <= 0.5) flat.push_back(p);
  moves.emplace(fdi(23), tooth(23, 6.3, flat));
  moves.emplace(fdi(24), tooth(24, 8.4, {}));
  const std::vector<Fdi> order{fdi(11), fdi(21), fdi(22), fdi(23)};
  CollisionChecker c = CollisionChecker::make(moves, order, std::nullopt);
  EXPECT_EQ(c.pairs().size(), 3u);  // 24 is not in the arch order
  EXPECT_FALSE(c.points().contains(fdi(24)));
  EXPECT_TRUE(c.points().at(fdi(23)).empty());
  for (const Vec3& p : c.points().at(fdi(11))) EXPECT_GT(p[2], 0.6);

  EXPECT_EQ(c.penetration(fdi(11), fdi(21), Q{}, Q{}), 0.0);  // 0.1 mm gap
  EXPECT_NEAR(c.penetration(fdi(11), fdi(21), Q{0.3, 0, 0, 0, 0, 0}, Q{}), 0.2, 1e-12);
  EXPECT_EQ(c.computed(), 2u);
  EXPECT_NEAR(c.penetration(fdi(11), fdi(21), Q{0.3, 0, 0, 0, 0, 0}, Q{}), 0.2, 1e-12);
  EXPECT_EQ(c.computed(), 2u);  // remembered
  EXPECT_NEAR(c.penetration(fdi(11), fdi(21), Q{std::nextafter(0.3, 1.0), 0, 0, 0, 0, 0}, Q{}), 0.2, 1e-12);
  EXPECT_EQ(c.computed(), 3u);  // one ulp is a new question
  c.penetration(fdi(11), fdi(21), Q{0, 0, 0, -0.0, 0, 0}, Q{});
  EXPECT_EQ(c.computed(), 4u);  // -0.0 is not 0.0
  c.penetration(fdi(21), fdi(11), Q{}, Q{0.3, 0, 0, 0, 0, 0});
  EXPECT_EQ(c.computed(), 5u);  // the reversed pair is its own entry
  // A tooth trimmed to nothing interpenetrates nothing; one without crown
  // points has no entry, and its answer is not remembered.
  EXPECT_EQ(c.penetration(fdi(22), fdi(23), Q{2.5, 0, 0, 0, 0, 0}, Q{}), 0.0);
  EXPECT_EQ(c.computed(), 6u);
  EXPECT_EQ(c.penetration(fdi(22), fdi(24), Q{}, Q{}), 0.0);
  EXPECT_EQ(c.computed(), 6u);
  EXPECT_EQ(c.calls(), 8u);
}

TEST(CollisionChecker, SamplePoints) {
  std::vector<Vec3> pts;
  for (int i = 0; i < 250; ++i) pts.push_back({static_cast<double>(i), 0.0, 1.0});
  pts.push_back({0.0, 0.0, 0.0});  // the lowest point, trimmed with nothing else
  std::map<Fdi, ToothMove> moves;
  moves.emplace(fdi(11), tooth(11, 0.0, pts));
  const std::vector<Fdi> order{fdi(11)};
  const auto held = CollisionChecker::make(moves, order, 100).points().at(fdi(11));
  ASSERT_EQ(held.size(), 100u);
  EXPECT_EQ(held[1][0], 2.0);
  EXPECT_EQ(held[2][0], 5.0);
  EXPECT_EQ(held[3][0], 7.0);
  EXPECT_EQ(held[33][0], 83.0);
  EXPECT_EQ(held[98][0], 246.0);
  EXPECT_EQ(held[99][0], 249.0);
  EXPECT_EQ(CollisionChecker::make(moves, order, 300).points().at(fdi(11)).size(), 250u);
}

}  // namespace
}  // namespace qva_algo::staging
