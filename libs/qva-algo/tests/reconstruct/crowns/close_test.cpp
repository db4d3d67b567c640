// Closing one crown: margin resampling, rings, holes, orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qv_mesh/solid.hpp"
#include "qva_algo/reconstruct/crowns/close.hpp"

namespace {

using namespace qva_algo::reconstruct;

// A spherical cap as an open crown: rings of points around +z.
Patch cap(int rings, int around, double radius, double min_polar, bool hole) {
  Patch p;
  p.points.push_back({0, 0, radius});
  for (int r = 1; r <= rings; ++r) {
    const double polar = min_polar * r / rings;
    for (int k = 0; k < around; ++k) {
      const double a = 2 * std::numbers::pi * k / around;
      p.points.push_back(
          {radius * std::sin(polar) * std::cos(a), radius * std::sin(polar) * std::sin(a), radius * std::cos(polar)});
    }
  }
  auto id = [&](int r, int k) { return static_cast<uint32_t>(1 + (r - 1) * around + (k % around)); };
  for (int k = 0; k < around; ++k)
    if (!hole) p.faces.push_back({0, id(1, k), id(1, k + 1)});
  for (int r = 1; r < rings; ++r)
    for (int k = 0; k < around; ++k) {
      p.faces.push_back({id(r, k), id(r + 1, k), id(r + 1, k + 1)});
      p.faces.push_back({id(r, k), id(r + 1, k + 1), id(r, k + 1)});
    }
  p.bridge.assign(p.points.size(), false);
  p.thin.assign(p.points.size(), false);
  return p;
}

bool solid(const ClosedCrown& c) {
  std::vector<qv_mesh::Vec3f> v;
  for (const auto& q : c.vertices) v.push_back({float(q[0]), float(q[1]), float(q[2])});
  const auto st = qv_mesh::solid_topology(qv_mesh::TriMesh(v, c.faces));
  return st.boundary_edges == 0 && st.non_manifold_edges == 0 && st.components == 1 && st.genus == 0;
}

TEST(CrownClose, ClosesACapDownToNeckAndApex) {
  const Patch p = cap(8, 40, 4.0, 1.2, false);
  const Params params = Params::defaults();
  const ClosedCrown c = close_crown(p, {0, 0, 1}, params, {});
  EXPECT_TRUE(solid(c));
  EXPECT_GT(geom::signed_volume(c.vertices, c.faces).value(), 0.0);
  EXPECT_EQ(c.fill_vertices, c.vertices.size() - p.points.size());
  EXPECT_EQ(geom::self_intersections(c.vertices, c.faces).value(), 0u);
  // the patch's faces first, then the added ones
  for (size_t i = 0; i < p.faces.size(); ++i) EXPECT_EQ(c.faces[i], p.faces[i]);
  // the apex lies apex_mm below the lowest margin point on the margin's axis
  const double hmin = 4.0 * std::cos(1.2);
  double lowest = 1e9;
  for (const auto& v : c.vertices) lowest = std::min(lowest, v[2]);
  EXPECT_NEAR(lowest, hmin - params.apex_mm, 1e-9);
  // the scanned cap away from the margin is kept
  EXPECT_EQ(c.vertices[0], p.points[0]);

  // inward winding comes out flipped as a whole
  Patch inward = p;
  for (auto& f : inward.faces) std::swap(f[1], f[2]);
  const ClosedCrown ci = close_crown(inward, {0, 0, 1}, params, {});
  EXPECT_TRUE(solid(ci));
  EXPECT_GT(geom::signed_volume(ci.vertices, ci.faces).value(), 0.0);
}

TEST(CrownClose, ExtraHoleIsFannedAndClosedPatchIsKept) {
  const Patch p = cap(8, 40, 4.0, 1.2, true);  // the top is open too
  const ClosedCrown c = close_crown(p, {0, 0, 1}, Params::defaults(), {});
  EXPECT_TRUE(solid(c));
  // the last vertex is the hole's centre: the mean of the top ring
  const auto& last = c.vertices.back();
  EXPECT_NEAR(last[0], 0.0, 1e-9);
  EXPECT_NEAR(last[1], 0.0, 1e-9);

  Patch closed;
  closed.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  closed.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  closed.bridge.assign(4, false);
  closed.thin.assign(4, false);
  const ClosedCrown same = close_crown(closed, {0, 0, 1}, Params::defaults(), {});
  EXPECT_EQ(same.vertices, closed.points);
  EXPECT_EQ(same.faces, closed.faces);
  EXPECT_EQ(same.fill_vertices + same.convex_held + same.despiked + same.tapered, 0u);
}

TEST(CrownClose, RingBandAndNeighbours) {
  // a loop of 4 stitched to a ring of 6: every old edge one face, every new edge one face
  RingLoop prev{{0, 1, 2, 3}, {0.0, 0.25, 0.5, 0.75}};
  const std::vector<uint32_t> ring{4, 5, 6, 7, 8, 9};
  std::vector<geom::Face> f;
  ring_band(prev, ring, f);
  EXPECT_EQ(f.size(), 10u);
  const auto loops = geom::boundary_loops(f);
  EXPECT_EQ(loops.size(), 2u);
  const std::vector<bool> one{false, true, false, false};
  const std::vector<geom::Edge> e{{0, 1}, {1, 2}, {2, 3}};
  EXPECT_EQ(neighbours_of(one, e), (std::vector<bool>{true, true, true, false}));
}

}  // namespace
