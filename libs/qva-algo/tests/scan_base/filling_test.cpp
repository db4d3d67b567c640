/*
 * Checks how openings of a scan mesh are filled: least-area triangulation of one cycle, patching
 * of chosen holes, the source vertices given to added ones, and ear clipping in the plane. A
 * Filling starts with the mesh's vertices and its edges as taken, and collects new faces. The
 * tests join those faces to the mesh and let solid_topology look for open, flipped or overused
 * edges. Added vertices go behind the existing ones, with one entry in sources for each, so old
 * indices stay valid.
 */
#include "qva_algo/scan_base/filling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "meshes.hpp"
#include "qv_mesh/solid.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::scan_base;
using namespace scan_base_test;

// Each edge of the mesh counts as taken, so that no new diagonal repeats one and gives it more
// than two faces.
Filling start(const TriMesh& m) {
  Filling f;
  f.vertices = m.vertices;
  for (const Face& t : m.faces)
    for (int k = 0; k < 3; ++k) f.edges.insert(edge_key(t[k], t[(k + 1) % 3]));
  return f;
}

// The points run counterclockwise seen from +z, which the windings below build on.
std::vector<Vec3f> ring(uint32_t n, float r = 5.0f) {
  std::vector<Vec3f> p;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    p.push_back({float(r * std::cos(a)), float(r * std::sin(a)), 0.0f});
  }
  return p;
}

TEST(ScanBaseFilling, LeastAreaTriangulations) {
  {
    Filling f;
    f.vertices = ring(3);
    f.least_area(std::vector<uint32_t>{0, 1, 2});
    // The face runs against the cycle it was given, and its edges are recorded as taken for later
    // fillings.
    EXPECT_EQ(f.faces, (std::vector<Face>{{2, 1, 0}}));
    EXPECT_EQ(f.vertices.size(), 3u);
    EXPECT_TRUE(f.edges.contains(edge_key(0, 2)));
  }
  {
    // The square's diagonal 0-2 is taken elsewhere in the scan: 1-3 is used.
    Filling f;
    f.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    f.edges.insert(edge_key(0, 2));
    f.least_area(std::vector<uint32_t>{0, 1, 2, 3});
    ASSERT_EQ(f.faces.size(), 2u);
    for (const Face& t : f.faces) {
      EXPECT_TRUE(std::find(t.begin(), t.end(), 1u) != t.end());
      EXPECT_TRUE(std::find(t.begin(), t.end(), 3u) != t.end());
    }
    EXPECT_TRUE(f.sources.empty());
  }
  {
    // Both diagonals taken: a centroid fan, even for four vertices.
    Filling f;
    f.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    f.edges = {edge_key(0, 2), edge_key(1, 3)};
    f.least_area(std::vector<uint32_t>{0, 1, 2, 3});
    // The centroid becomes vertex 4, and each face takes one cycle edge backwards: 0-1 gives {1,
    // 0, 4}. Its source is the first vertex of the cycle.
    EXPECT_EQ(f.faces, (std::vector<Face>{{1, 0, 4}, {2, 1, 4}, {3, 2, 4}, {0, 3, 4}}));
    EXPECT_EQ(f.sources, (std::vector<uint32_t>{0}));
    EXPECT_EQ(f.vertices[4], (Vec3f{0.5f, 0.5f, 0.0f}));
  }
}

TEST(ScanBaseFilling, LeastAreaClosesAHoleAgainstItsCycle) {
  // Holes of 96 and 97 vertices in a disc: exact programme, then the fan.
  for (uint32_t n : {96u, 97u}) {
    TriMesh disc;
    disc.vertices = ring(n, 5.0f);
    const std::vector<Vec3f> outer = ring(n, 9.0f);
    disc.vertices.insert(disc.vertices.end(), outer.begin(), outer.end());
    for (uint32_t i = 0; i < n; ++i) {
      // a and b lie on the hole's rim, c and d on the outer one; two faces close each sector.
      const uint32_t a = i, b = (i + 1) % n, c = n + i, d = n + (i + 1) % n;
      disc.faces.push_back({a, c, d});
      disc.faces.push_back({a, d, b});
    }
    std::vector<uint32_t> hole;
    // The disc's faces pass the inner rim from b to a, so the cycle counts down. The filling runs
    // against it, and each shared edge is then used once in each direction.
    for (uint32_t i = n; i-- > 0;) hole.push_back(i);
    Filling f = start(disc);
    f.least_area(hole);
    // Up to the limit a hole of n vertices takes n - 2 faces and no new vertex, 94 for 96. Beyond
    // it the fan adds one vertex and needs n faces, 97 for 97.
    const size_t added = n <= kLeastAreaMax ? 0 : 1;
    EXPECT_EQ(f.vertices.size(), 2 * n + added) << n;
    EXPECT_EQ(f.faces.size(), n - 2 + 2 * added) << n;
    EXPECT_EQ(f.sources, std::vector<uint32_t>(added, hole[0])) << n;
    TriMesh closed(f.vertices, disc.faces);
    closed.faces.insert(closed.faces.end(), f.faces.begin(), f.faces.end());
    const auto topo = qv_mesh::solid_topology(closed);
    EXPECT_EQ(topo.boundary_edges, n) << n;  // only the outer rim
    EXPECT_EQ(topo.non_manifold_edges, 0u) << n;
    EXPECT_EQ(topo.flipped_edges, 0u) << n;
  }
}

TEST(ScanBaseFilling, PatchFillsSimpleHolesThroughTheHoleFiller) {
  // A 6 x 6 grid with a 2 x 2 hole and its rim capped.
  const TriMesh m = grid(6, {14, 15, 20, 21});
  const Openings o = openings(m.vertices, m.faces, {0, 0, 1});
  const auto flags = borders(o);
  ASSERT_EQ(o.cycles.size(), 2u);
  std::vector<size_t> holes;
  // A set flag marks an outer border, which must stay open; the remaining cycle is the hole.
  for (size_t i = 0; i < flags.size(); ++i)
    if (!flags[i]) holes.push_back(i);
  ASSERT_EQ(holes.size(), 1u);

  Filling none = start(m);
  // With no hole chosen nothing is added and nothing is reported as left open.
  EXPECT_EQ(*none.patch(m.faces, o, flags, {}), std::vector<size_t>{});
  EXPECT_TRUE(none.faces.empty());
  EXPECT_EQ(none.vertices.size(), m.vertices.size());

  Filling f = start(m);
  const auto left = f.patch(m.faces, o, flags, holes);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(f.sources.size(), f.vertices.size() - m.vertices.size());
  // New vertices take the source of a rim vertex of the hole.
  const auto& rim = o.cycles[holes[0]].vertices;
  for (uint32_t s : f.sources) EXPECT_NE(std::find(rim.begin(), rim.end(), s), rim.end()) << s;
  TriMesh closed(f.vertices, m.faces);
  closed.faces.insert(closed.faces.end(), f.faces.begin(), f.faces.end());
  for (const Face& t : f.faces)
    for (uint32_t v : t) ASSERT_LT(v, f.vertices.size());
  const auto topo = qv_mesh::solid_topology(closed);
  // Only the outer border is left, six cells on each of four sides.
  EXPECT_EQ(topo.boundary_edges, 24u);
  EXPECT_EQ(topo.non_manifold_edges, 0u);
  EXPECT_EQ(topo.flipped_edges, 0u);

  // A hole that is already closed leaves the filler nothing to do there:
  // it is handed back as not closed.
  Filling again = start(closed);
  again.vertices = f.vertices;
  EXPECT_EQ(*again.patch(closed.faces, o, flags, holes), holes);
}

TEST(ScanBaseFilling, SourcesSpreadThroughNewFaces) {
  // Scan vertices 0..2, one earlier added vertex 3 (source 1); new
  // vertices 4, 5 and 6, of which 6 is reached by no resolved corner.
  const std::vector<Face> faces{{4, 5, 5}, {3, 4, 0}, {6, 6, 6}};
  // Vertex 4 takes source 1 from vertex 3, the first resolved corner of its face. Vertex 5 gets it
  // from 4 although its face is listed earlier, so one pass in order is not enough. Vertex 6 falls
  // back to 0.
  EXPECT_EQ(sources_through(faces, 4, 3, std::vector<uint32_t>{1}, 3), (std::vector<uint32_t>{1, 1, 0}));
  EXPECT_EQ(sources_through(std::vector<Face>{{0, 4, 2}}, 4, 1, {}, 4), (std::vector<uint32_t>{0}));
  EXPECT_EQ(sources_through(std::vector<Face>{{5, 2, 4}}, 4, 2, {}, 4), (std::vector<uint32_t>{2, 2}));
}

// Signed area of triangle t of polygon p.
double area_of(const std::vector<Vec2>& p, const Face& t) {
  const Vec2 a = p[t[0]], b = p[t[1]], c = p[t[2]];
  return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
}

TEST(ScanBaseFilling, EarClipping) {
  struct Case {
    const char* name;
    std::vector<Vec2> p;
  };
  std::vector<Vec2> convex, clockwise;
  for (int i = 0; i < 9; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 9;
    convex.push_back({std::cos(a), std::sin(a)});
  }
  clockwise.assign(convex.rbegin(), convex.rend());
  const Case cases[] = {
      {"convex", convex},
      {"clockwise", clockwise},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}},
      {"L", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}},
      {"comb", {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}},
      {"triangle", {{0, 0}, {1, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    const auto tris = ear_clip(c.p);
    // Points on a straight side count too, so n points give n - 2 triangles in each case.
    ASSERT_EQ(tris.size(), c.p.size() - 2) << c.name;
    const double total = polygon_area(c.p);
    double sum = 0.0;
    for (const Face& t : tris) {
      for (uint32_t i : t) ASSERT_LT(i, c.p.size()) << c.name;
      const double a = area_of(c.p, t);
      // Each triangle turns like its polygon, so a wrong one cannot cancel out in the sum. Zero is
      // allowed because points in a line can give flat triangles.
      EXPECT_GE(a * (total > 0 ? 1 : -1), 0.0) << c.name;
      sum += a;
    }
    EXPECT_NEAR(sum, total, 1e-12) << c.name;
  }
  EXPECT_TRUE(ear_clip(std::vector<Vec2>{{0, 0}, {1, 1}}).empty());
}

}  // namespace
