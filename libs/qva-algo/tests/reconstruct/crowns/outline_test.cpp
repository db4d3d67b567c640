// Contact surfaces, wall thickness and the convex and contact targets.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qva_algo/reconstruct/crowns/outline.hpp"

namespace {

using namespace qva_algo::reconstruct;
using namespace qva_algo::reconstruct::outline;

TEST(CrownOutline, ContactSurfacesAcrossTheLabelBorder) {
  // A lattice of points, tooth 11 for x < 0 and tooth 12 beyond, joined by
  // edges along x.
  std::vector<geom::Vec3> p;
  std::vector<uint16_t> l;
  const int nx = 8, ny = 8, nz = 6;  // a box grid: x lateral split, y across, z up
  for (int z = 0; z <= nz; ++z)
    for (int y = 0; y <= ny; ++y)
      for (int x = 0; x <= nx; ++x) {
        p.push_back({x * 0.5 - 2.0, y * 0.15, z * 0.3});
        l.push_back(x < nx / 2 ? 11 : 12);
      }
  std::vector<geom::Edge> edges;
  auto id = [&](int x, int y, int z) { return static_cast<uint32_t>((z * (ny + 1) + y) * (nx + 1) + x); };
  for (int z = 0; z <= nz; ++z)
    for (int y = 0; y <= ny; ++y)
      for (int x = 0; x < nx; ++x) edges.push_back({id(x, y, z), id(x + 1, y, z)});
  std::sort(edges.begin(), edges.end());
  const auto cs = contact_surfaces(p, l, edges, 11, 0.5, 0.15);
  ASSERT_EQ(cs.size(), 1u);
  ASSERT_EQ(cs[0].points.size(), cs[0].normals.size());
  // slices: ceil((1.8 + 0.5 - 0) / 0.5) = 5; lateral extent 1.2 -> 8 samples each
  EXPECT_EQ(cs[0].points.size(), 5u * 8u);
  for (const auto& n : cs[0].normals) {
    EXPECT_EQ(n[2], 0.0);
    EXPECT_GT(n[0], 0.9);  // towards tooth 12
    EXPECT_NEAR(std::hypot(n[0], n[1]), 1.0, 1e-12);
  }
  // gum never gets a surface; fewer than 10 border vertices none either
  std::vector<uint16_t> gum = l;
  for (auto& x : gum) x = x == 12 ? 0 : x;
  EXPECT_TRUE(contact_surfaces(p, gum, edges, 11, 0.5, 0.15).empty());
  std::vector<geom::Edge> few(edges.begin(), edges.begin() + 4);
  EXPECT_TRUE(contact_surfaces(p, l, few, 11, 0.5, 0.15).empty());
}

TEST(CrownOutline, ThicknessOfParallelSheets) {
  // two parallel squares 0.2 mm apart, and a lone one
  std::vector<geom::Vec3> p{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0.2}, {1, 0, 0.2}, {1, 1, 0.2}, {0, 1, 0.2}};
  std::vector<geom::Face> f{{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}};
  std::vector<size_t> q{0, 2, 4};
  const auto t = thickness(p, f, q);
  for (double x : t) EXPECT_NEAR(x, 0.199, 1e-6);
  std::vector<geom::Face> lone{{0, 1, 2}, {0, 2, 3}};
  EXPECT_TRUE(std::isinf(thickness(p, lone, std::vector<size_t>{0})[0]));
}

TEST(CrownOutline, ConvexTargetsPushOutToTheOutline) {
  // a ring of 24 points of radius 2 in layer 0
  std::vector<geom::Vec3> ring;
  for (int i = 0; i < 24; ++i) {
    const double a = 2 * std::numbers::pi * i / 24;
    ring.push_back({2 * std::cos(a), 2 * std::sin(a), 0.0});
  }
  const std::vector<bool> all(ring.size(), true);
    const std::vector<geom::Vec3> q{{1.0, 0.0, 0.1}, {1.98, 0.0, 0.0}, {1.0, 0.0, 5.0}, {3, 0, 0}};
  const auto t = convex_targets(ring, all, {0, 0, 1}, q, 0.05, nullptr);
  ASSERT_TRUE(t[0].has_value());
  const double r = std::hypot((*t[0])[0], (*t[0])[1]);
  EXPECT_GT(r, 2.0 * std::cos(std::numbers::pi / 24));  // on the 24-gon
  EXPECT_LE(r, 2.0 + 1e-9);
  EXPECT_NEAR((*t[0])[1], 0.0, 0.1);
  EXPECT_NEAR((*t[0])[2], 0.1, 1e-12);  // at its own height
  EXPECT_FALSE(t[1].has_value());       // within the margin
  EXPECT_FALSE(t[2].has_value());       // a layer without reference points
  EXPECT_FALSE(t[3].has_value());       // outside
  const std::vector<bool> none(ring.size(), false);
  EXPECT_FALSE(convex_targets(ring, none, {0, 0, 1}, q, 0.05, nullptr)[0].has_value());
  std::vector<geom::Vec3> eleven(ring.begin(), ring.begin() + 11);
  EXPECT_FALSE(convex_targets(eleven, std::vector<bool>(11, true), {0, 0, 1}, q, 0.05, nullptr)[0].has_value());
}

TEST(CrownOutline, ContactTargetsBehindASurface) {
  ContactSurface s;
  for (int i = 0; i < 5; ++i) {
    s.points.push_back({0, i * 0.1, 0});
    s.normals.push_back({1, 0, 0});
  }
  const std::vector<geom::Vec3> p{{-0.5, 0.2, 0}, {-0.04, 0.2, 0}, {-2.0, 0.2, 0}, {-0.5, 0.2, 0}, {-0.5, 1.0, 0}};
  const std::vector<geom::Vec3> n{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  const auto t = contact_targets(p, n, std::vector<ContactSurface>{s});
  ASSERT_TRUE(t[0].has_value());
  EXPECT_NEAR((*t[0])[0], -0.04, 1e-12);  // moved by 0.46 towards the neighbour
  EXPECT_FALSE(t[1].has_value());          // exactly 0.04 behind
  EXPECT_FALSE(t[2].has_value());          // 2 behind
  EXPECT_FALSE(t[3].has_value());          // facing away
  EXPECT_FALSE(t[4].has_value());          // 0.6 aside
  EXPECT_TRUE(contact_targets(p, n, {}).front() == std::nullopt);
}

}  // namespace
