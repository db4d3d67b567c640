#include "qva_algo/scan_base/openings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "meshes.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::scan_base;
using namespace scan_base_test;

const Vec3 kUp{0, 0, 1};

Openings of(const TriMesh& m, const Vec3& dir = kUp) { return openings(m.vertices, m.faces, dir); }

// The cycle as a rotation starting from its smallest vertex.
std::vector<uint32_t> canonical(std::vector<uint32_t> c) {
  std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
  return c;
}

TEST(ScanBaseOpenings, ClosedPiecesHaveNoCycles) {
  TriMesh m = tetrahedron();
  const TriMesh t2 = tetrahedron(1.0f, {5, 0, 0});
  for (const Face& f : t2.faces) m.faces.push_back({f[0] + 4, f[1] + 4, f[2] + 4});
  m.vertices.insert(m.vertices.end(), t2.vertices.begin(), t2.vertices.end());
  m.vertices.push_back({9, 9, 9});  // used by no face
  const Openings o = of(m);
  EXPECT_EQ(o.open_edges, 0u);
  EXPECT_TRUE(std::all_of(o.keep.begin(), o.keep.end(), [](bool k) { return k; }));
  EXPECT_TRUE(o.cycles.empty());
  EXPECT_EQ(o.components, (std::vector<uint32_t>{0, 0, 0, 0, 1, 1, 1, 1, kNoComponent}));
  ASSERT_EQ(o.hull_areas.size(), 2u);
  EXPECT_DOUBLE_EQ(o.hull_areas[0], 0.5);
}

TEST(ScanBaseOpenings, SingleTriangleIsItsOwnBorder) {
  TriMesh m({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 1, 2}});
  const Openings o = of(m);
  EXPECT_EQ(o.open_edges, 3u);
  ASSERT_EQ(o.cycles.size(), 1u);
  EXPECT_EQ(o.cycles[0].vertices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_DOUBLE_EQ(o.cycles[0].area, 3.0);
  EXPECT_EQ(o.hull_areas, (std::vector<double>{3.0}));
  EXPECT_EQ(borders(o), (std::vector<bool>{true}));
  // Seen from below it turns the other way.
  EXPECT_DOUBLE_EQ(of(m, {0, 0, -1}).cycles[0].area, -3.0);
  // Edge-on: the piece has no projected hull, so nothing is a border.
  const Openings side = of(m, {1, 0, 0});
  EXPECT_EQ(side.hull_areas, (std::vector<double>{0.0}));
  EXPECT_EQ(borders(side), (std::vector<bool>{false}));
}

TEST(ScanBaseOpenings, RepeatedCornersAreKeptAndTheirEdgesIgnored) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {1, 1, 3}, {2, 2, 2}});
  const Openings o = of(m);
  EXPECT_EQ(o.keep, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(o.open_edges, 3u);  // (1, 3) is used twice by its one face
  ASSERT_EQ(o.cycles.size(), 1u);
  EXPECT_EQ(canonical(o.cycles[0].vertices), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(o.components, (std::vector<uint32_t>{0, 0, 0, 0}));
}

// Faces around the edge 0 -> 1 along x; apex directions given per face.
TEST(ScanBaseOpenings, RepairOfEdgesWithMoreThanTwoFaces) {
  {
    // Two each way: the flat pair (A forward, B backward) survives even
    // though the steep pair is met first.
    TriMesh m({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}, {0.5f, 0.3f, -1}},
              {{0, 1, 4}, {0, 1, 2}, {1, 0, 5}, {1, 0, 3}});
    EXPECT_EQ(of(m).keep, (std::vector<bool>{false, true, false, true}));
  }
  {
    // Three the same way: the largest of those touching one such edge.
    TriMesh m({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, 0, 3}, {0.5f, -2, 0}}, {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}});
    EXPECT_EQ(of(m).keep, (std::vector<bool>{false, true, false}));
  }
  {
    // The largest also sits on a second such edge (1, 3), so it loses at
    // (0, 1); at (1, 3) it is already gone and the largest there stays.
    TriMesh m({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, 0, 3}, {0.5f, -2, 0}, {2, 0, 2}, {1, 1, 5}, {2, 2, 2}},
              {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {1, 3, 5}, {1, 3, 6}, {1, 3, 7}});
    const auto keep = of(m).keep;
    EXPECT_EQ(keep, (std::vector<bool>{false, false, true, false, false, true}));
  }
}

TEST(ScanBaseOpenings, TouchingHolesComeOutAsSeparateCycles) {
  // Cells (1, 1) and (2, 2) of a 4 x 4 grid meet at vertex 12.
  const TriMesh m = grid(4, {5, 10});
  const Openings o = of(m);
  ASSERT_EQ(o.cycles.size(), 3u);
  std::vector<std::vector<uint32_t>> holes;
  for (const Cycle& c : o.cycles)
    if (c.vertices.size() == 4) holes.push_back(canonical(c.vertices));
  std::sort(holes.begin(), holes.end());
  // Holes run clockwise seen from above (against their faces' winding).
  EXPECT_EQ(holes, (std::vector<std::vector<uint32_t>>{{6, 11, 12, 7}, {12, 17, 18, 13}}));
  const auto flags = borders(o);
  for (size_t i = 0; i < o.cycles.size(); ++i) {
    EXPECT_EQ(flags[i], o.cycles[i].vertices.size() == 16) << i;
    EXPECT_EQ(o.cycles[i].area > 0, o.cycles[i].vertices.size() == 16) << i;
  }
}

TEST(ScanBaseOpenings, FacesMeetingAtOneVertexGiveTwoCycles) {
  // Bow-tie of two triangles sharing vertex 0, in and out of the plane.
  for (float lift : {0.0f, 0.7f, -3.0f}) {
    TriMesh m({{0, 0, 0}, {1, -0.2f, 0}, {1, 0.2f, 0}, {-1, 0.2f, lift}, {-1, -0.2f, lift}}, {{0, 1, 2}, {0, 3, 4}});
    const Openings o = of(m);
    ASSERT_EQ(o.cycles.size(), 2u) << lift;
    std::vector<std::vector<uint32_t>> got{canonical(o.cycles[0].vertices), canonical(o.cycles[1].vertices)};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::vector<uint32_t>>{{0, 1, 2}, {0, 3, 4}})) << lift;
  }
}

TEST(ScanBaseOpenings, RimIsABorderAndSmallOrReversedCyclesAreNot) {
  // A 10 x 10 grid with a one-cell hole: the hole is a hundredth of the
  // hull. A second piece far off is its own border.
  TriMesh m = grid(10, {44});
  const TriMesh other = grid(1);
  const uint32_t off = uint32_t(m.vertices.size());
  for (Vec3f p : other.vertices) m.vertices.push_back({p[0] + 20, p[1], p[2]});
  for (const Face& f : other.faces) m.faces.push_back({f[0] + off, f[1] + off, f[2] + off});
  const Openings o = of(m);
  ASSERT_EQ(o.cycles.size(), 3u);
  const auto flags = borders(o);
  size_t rims = 0;
  for (size_t i = 0; i < o.cycles.size(); ++i) {
    const bool big = o.cycles[i].vertices.size() != 4 || o.cycles[i].component == 1;
    EXPECT_EQ(flags[i], big) << i;
    rims += flags[i];
  }
  EXPECT_EQ(rims, 2u);
  EXPECT_EQ(o.hull_areas, (std::vector<double>{100.0, 1.0}));
}

TEST(ScanBaseOpenings, PlaneHelpers) {
  for (const Vec3& n : {Vec3{0, 0, 1}, Vec3{0, 0, -1}, Vec3{1, 0, 0}, Vec3{0.6, 0, 0.8}, Vec3{-0.95, 0.3122498999, 0}}) {
    const auto [u, v] = plane_axes(n);
    EXPECT_NEAR(norm(u), 1.0, 1e-12);
    EXPECT_NEAR(dot(u, n), 0.0, 1e-12);
    const Vec3 w = cross(u, v);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], n[k], 1e-9);
  }
  const std::vector<Vec2> square{{1, 1}, {0, 0}, {0.5, 0.5}, {1, 0}, {0, 1}, {1, 0}};
  EXPECT_EQ(convex_hull(square), (std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(convex_hull(std::vector<Vec2>{}), std::vector<Vec2>{});
  EXPECT_EQ(convex_hull(std::vector<Vec2>{{2, 3}}), (std::vector<Vec2>{{2, 3}}));
  EXPECT_EQ(convex_hull(std::vector<Vec2>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}), (std::vector<Vec2>{{0, 0}, {3, 3}}));
  EXPECT_DOUBLE_EQ(polygon_area(convex_hull(square)), 1.0);
  EXPECT_DOUBLE_EQ(polygon_area(std::vector<Vec2>{{0, 0}, {0, 2}, {2, 0}}), -2.0);
  EXPECT_EQ(polygon_area(std::vector<Vec2>{}), 0.0);
}

}  // namespace
