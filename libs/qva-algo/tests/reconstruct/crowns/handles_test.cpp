// Edge table, counts, pinches, handle repair and the handle loop search.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <queue>
#include <set>

#include "qv_mesh/solid.hpp"
#include "qva_algo/reconstruct/crowns/handles.hpp"

namespace {

using namespace qva_algo::reconstruct;
using namespace qva_algo::reconstruct::handles;

// Vertex positions and the triangles that index into them.
struct Mesh {
  std::vector<Vec3> p;
  std::vector<Face> f;
};

// Grid torus: nu sections around the main circle of radius R, nv around
// the tube of radius r; quads split along one diagonal, outward winding.
Mesh torus(size_t nu, size_t nv, double R, double r) {
  Mesh m;
  for (size_t i = 0; i < nu; ++i)
    for (size_t j = 0; j < nv; ++j) {
      const double u = 2 * std::numbers::pi * i / nu, v = 2 * std::numbers::pi * j / nv;
      m.p.push_back({(R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u), r * std::sin(v)});
    }
  // Both indices wrap, so the last section joins the first and the surface closes without doubled
  // vertices. With 12 x 8 this gives 96 vertices, 192 faces and 288 edges, hence 96 - 288 + 192 =
  // 0.
  auto id = [&](size_t i, size_t j) { return static_cast<uint32_t>((i % nu) * nv + (j % nv)); };
  for (size_t i = 0; i < nu; ++i)
    for (size_t j = 0; j < nv; ++j) {
      m.f.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      m.f.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  return m;
}

// The closed surface of a 1-cell-thick plate of w x h unit cubes with the
// listed cells left out: genus = number of holes.
Mesh plate(int w, int h, std::set<std::pair<int, int>> holes) {
  // Cells outside the plate, in a hole or in another layer count as empty, so the boundary test
  // below needs no special cases at the rim.
  auto full = [&](int x, int y, int z) {
    return x >= 0 && y >= 0 && x < w && y < h && z == 0 && !holes.count({x, y});
  };
  Mesh m;
  std::map<std::array<int, 3>, uint32_t> ids;
  auto vid = [&](int x, int y, int z) {
    // Each lattice corner gets one vertex, shared by all faces that touch it. The id is the count
    // before insertion and is used only if the corner is new; unshared corners would leave open
    // edges.
    auto [it, added] = ids.try_emplace({x, y, z}, static_cast<uint32_t>(m.p.size()));
    if (added) m.p.push_back({double(x), double(y), double(z)});
    return it->second;
  };
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      if (!full(x, y, 0)) continue;
      for (int d = 0; d < 3; ++d)
        for (int s : {-1, 1}) {
          int n[3] = {x, y, 0};
          n[d] += s;
          // A face between two full cells is inside the plate and must not become part of the
          // surface.
          if (full(n[0], n[1], n[2])) continue;
          // the face of the cube on side s of axis d, wound outwards
          const int a = (d + 1) % 3, b = (d + 2) % 3;
          std::array<int, 3> base{x, y, 0};
          if (s > 0) base[d] += 1;
          std::array<std::array<int, 3>, 4> q;
          // Visits the corners (0,0), (1,0), (1,1), (0,1) in the a-b plane, which is
          // counter-clockwise seen from +d.
          for (int k = 0; k < 4; ++k) {
            q[k] = base;
            q[k][a] += (k == 1 || k == 2);
            q[k][b] += (k >= 2);
          }
          std::array<uint32_t, 4> v;
          for (int k = 0; k < 4; ++k) v[k] = vid(q[k][0], q[k][1], q[k][2]);
          // On the positive side that order already faces outwards; on the negative side the
          // triangles are reversed.
          if (s > 0) {
            m.f.push_back({v[0], v[1], v[2]});
            m.f.push_back({v[0], v[2], v[3]});
          } else {
            m.f.push_back({v[0], v[2], v[1]});
            m.f.push_back({v[0], v[3], v[2]});
          }
        }
    }
  return m;
}

// Vertices minus edges plus faces. Each position must be used by a face, since an unused one would
// raise the sum. The tetrahedron gives 4 - 6 + 4 = 2.
int64_t euler(const Mesh& m) {
  const Edges e = Edges::of(m.f);
  return static_cast<int64_t>(m.p.size()) - static_cast<int64_t>(e.edges.size()) + static_cast<int64_t>(m.f.size());
}

// A second opinion on the genus from qv_mesh, which does not go through the edge table under test.
std::optional<int64_t> solid_genus(const Mesh& m) {
  std::vector<qv_mesh::Vec3f> v;
  for (const auto& q : m.p) v.push_back({float(q[0]), float(q[1]), float(q[2])});
  return qv_mesh::solid_topology(qv_mesh::TriMesh(v, m.f)).genus;
}

TEST(CrownHandles, EulerCharacteristicAndGenus) {
  const Mesh tetra{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
  struct Case {
    const char* name;
    Mesh m;
    int64_t chi, genus;
  };
  // For a closed surface chi is 2 - 2 * genus, so two holes give -2. The 3 x 5 plate with two
  // holes has 48 vertices, 150 edges and 100 faces.
  const Case cases[] = {{"tetrahedron", tetra, 2, 0},
                        {"torus", torus(12, 8, 3, 1), 0, 1},
                        {"plate torus", plate(3, 3, {{1, 1}}), 0, 1},
                        {"double torus", plate(3, 5, {{1, 1}, {1, 3}}), -2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(euler(c.m), c.chi);
    const Edges e = Edges::of(c.m.f);
    const Topology t = topology(c.m.f, e, c.m.p.size());
    EXPECT_EQ(t.loops, 0u);
    EXPECT_EQ(t.twice_genus, 2 * c.genus);
    EXPECT_EQ(solid_genus(c.m), c.genus);
    const auto p = pinched(c.m.f, e);
    EXPECT_EQ(std::count(p.begin(), p.end(), true), 0);
  }
  // A lone triangle is the smallest open surface: its three edges form one border loop, and it has
  // no handle.
  const std::vector<Face> one{{0, 1, 2}};
  const Edges e = Edges::of(one);
  const Topology t = topology(one, e, 3);
  EXPECT_EQ(e.edges.size(), 3u);
  EXPECT_EQ(t.loops, 1u);
  EXPECT_EQ(t.twice_genus, 0);
  // A border edge has one face, and its second slot holds kNone.
  EXPECT_EQ(e.faces[0][1], kNone);
}

double loop_length(const Mesh& m, const std::vector<uint32_t>& l) {
  double s = 0;
  // The modulo adds the edge from the last vertex back to the first, which the list does not
  // repeat.
  for (size_t i = 0; i < l.size(); ++i) {
    const Vec3 &a = m.p[l[i]], &b = m.p[l[(i + 1) % l.size()]];
    s += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  }
  return s;
}

// Independent: the shortest cycle winding once around either direction of
// the grid, by Dijkstra on the torus cut open along that direction (the
// grid index along it unrolled), from every start of the cut.
double shortest_winding(const Mesh& m, size_t nu, size_t nv) {
  const Edges e = Edges::of(m.f);
  // Shared by both directions and all starts, so a short loop found early also prunes the later
  // searches.
  double best = std::numeric_limits<double>::infinity();
  for (int dir = 0; dir < 2; ++dir) {
    const size_t n_along = dir == 0 ? nu : nv;
    // lifted vertex: (vertex, sheet) where sheet counts crossings of the cut
    auto coord = [&](uint32_t v) { return dir == 0 ? v / nv : v % nv; };
    for (uint32_t s = 0; s < m.p.size(); ++s) {
      // An edge changes the index by at most one step, so each loop that winds round passes index
      // 0. Starting there is enough.
      if (coord(s) != 0) continue;
      std::map<std::pair<uint32_t, int>, double> d;
      using Q = std::pair<double, std::pair<uint32_t, int>>;
      std::priority_queue<Q, std::vector<Q>, std::greater<Q>> q;
      d[{s, 0}] = 0;
      q.push({0, {s, 0}});
      while (!q.empty()) {
        auto [dd, at] = q.top();
        q.pop();
        // Skips queue entries replaced by a shorter path, and paths that can no longer beat the
        // best loop.
        if (dd > d[at] || dd >= best) continue;
        // Back at the start vertex but one sheet up: the path has gone round once. Returning on
        // sheet 0 would be a loop that can shrink to a point.
        if (at == std::pair{s, 1}) {
          best = std::min(best, dd);
          break;
        }
        for (size_t k = 0; k < e.edges.size(); ++k) {
          const auto [a, b] = e.edges[k];
          if (a != at.first && b != at.first) continue;
          const uint32_t w = a == at.first ? b : a;
          const size_t ca = coord(at.first), cw = coord(w);
          int sheet = at.second;
          // Stepping from the last index to 0 crosses the cut forwards and the reverse step
          // crosses it back. With 16 sections, going from 15 to 0 raises the sheet by one.
          if (ca == n_along - 1 && cw == 0) ++sheet;
          if (ca == 0 && cw == n_along - 1) --sheet;
          // One sheet either side allows detours across the cut and keeps the search finite.
          if (sheet < -1 || sheet > 1) continue;
          const Vec3 &pa = m.p[at.first], &pw = m.p[w];
          const double nd = dd + std::hypot(pa[0] - pw[0], pa[1] - pw[1], pa[2] - pw[2]);
          auto it = d.find({w, sheet});
          if (it == d.end() || nd < it->second) {
            d[{w, sheet}] = nd;
            q.push({nd, {w, sheet}});
          }
        }
      }
    }
  }
  return best;
}

TEST(CrownHandles, ShortestLoopsOnToriMatchAnIndependentSearch) {
  struct Case {
    size_t nu, nv;
    double R, r;
  };
  // The shortest loop changes direction between the cases. For 16 x 8 the ring around the tube is
  // 8 * 2 * sin(pi / 8), about 6.12, against about 12.5 along the inner circle. For 10 x 10 the
  // inner circle of radius 0.6 wins with about 3.71 against 8.65.
  for (const Case c : {Case{16, 8, 3.0, 1.0}, Case{10, 10, 2.0, 1.4}, Case{24, 6, 5.0, 0.5}}) {
    SCOPED_TRACE(std::to_string(c.nu) + "x" + std::to_string(c.nv));
    const Mesh m = torus(c.nu, c.nv, c.R, c.r);
    const Edges e = Edges::of(m.f);
    const Topology t = topology(m.f, e, m.p.size());
    const auto loops = shortest_loops(m.p, m.f, e, t);
    ASSERT_FALSE(loops.empty());
    EXPECT_LE(loops.size(), 8u);
    const double expect = shortest_winding(m, c.nu, c.nv);
    // The first loop has to be the shortest. Lengths are compared, not vertices, because a torus
    // has many equally short loops.
    EXPECT_NEAR(loop_length(m, loops[0]), expect, 1e-9);
    std::printf("torus %zux%zu R %.1f r %.1f: shortest loop %.6f (independent %.6f), %zu loops\n", c.nu, c.nv, c.R, c.r,
                loop_length(m, loops[0]), expect, loops.size());
    // every loop is a closed edge path; no two share their vertex set
    std::set<std::vector<uint32_t>> seen;
    for (const auto& l : loops) {
      for (size_t i = 0; i < l.size(); ++i) {
        const uint32_t a = l[i], b = l[(i + 1) % l.size()];
        // The edge table stores the smaller vertex first and is sorted, which the binary search
        // needs.
        EXPECT_TRUE(std::binary_search(e.edges.begin(), e.edges.end(), std::array{std::min(a, b), std::max(a, b)}));
      }
      // Sorting a copy makes loops with another start or direction compare equal, so a repeated
      // loop is caught.
      auto s = l;
      std::sort(s.begin(), s.end());
      EXPECT_TRUE(seen.insert(s).second);
    }
  }
}

TEST(CrownHandles, GreedyLoopsAndRoots) {
  const Mesh m = torus(12, 8, 3, 1);
  const Edges e = Edges::of(m.f);
  const Topology t = topology(m.f, e, m.p.size());
  const Graph g = Graph::create(m.p, e);
  // One handle gives two independent loops, one for each way round, equal to twice the genus.
  EXPECT_EQ(g.greedy(0, m.f.size(), t).size(), 2u);
  std::vector<uint32_t> few{0, 1, 2, 3, 4};
  // Asking for 16 out of 5 returns all five, beginning with the first one given.
  EXPECT_EQ(spread(m.p, few, 16).size(), 5u);
  EXPECT_EQ(spread(m.p, few, 16)[0], 0u);
  // a disc has no handle: no loop at all
  const Mesh disc = plate(2, 2, {});
  // The plate without holes is a closed box. Its first two triangles form one square, so dropping
  // them opens the box into a disc.
  std::vector<Face> open(disc.f.begin() + 2, disc.f.end());
  tidy(open);
  const Edges de = Edges::of(open);
  EXPECT_TRUE(shortest_loops(disc.p, open, de, topology(open, de, disc.p.size())).empty());
}

// A disc of an n x n grid, optionally with a handle: a tube between two
// square holes of the grid.
Mesh grid(size_t n) {
  Mesh m;
  for (size_t y = 0; y <= n; ++y)
    for (size_t x = 0; x <= n; ++x) m.p.push_back({double(x), double(y), 0});
  for (size_t y = 0; y < n; ++y)
    for (size_t x = 0; x < n; ++x) {
      const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      m.f.push_back({a, b, d});
      m.f.push_back({a, d, c});
    }
  return m;
}

TEST(CrownHandles, CutRepairsHandlesAndPinchesOrGivesNothing) {
  // no repair needed, or refused input
  const Mesh disc = grid(4);
  // An empty result means that cut changed nothing, either because the patch is already a plain
  // disc or because it refuses the input.
  EXPECT_FALSE(cut(disc.p, disc.f).has_value());
  EXPECT_FALSE(cut(disc.p, {}).has_value());
  std::vector<Face> degenerate = disc.f;
  // Vertex 4 appears twice, so the triangle is degenerate and the input is refused.
  degenerate.push_back({4, 4, 7});
  EXPECT_FALSE(cut(disc.p, degenerate).has_value());
  std::vector<Face> three = disc.f;
  // Two triangles already share that diagonal, so a third makes the edge non-manifold.
  three.push_back({0, 6, 20});  // the diagonal (0, 6) of the first quad
  EXPECT_FALSE(cut(disc.p, three).has_value());

  // a pinch: two discs touching at one vertex
  Mesh pinch = grid(3);
  const uint32_t corner = 15;  // (3, 3)
  const uint32_t base = static_cast<uint32_t>(pinch.p.size());
  pinch.p.push_back({4, 3, 0});
  pinch.p.push_back({4, 4, 0});
  pinch.p.push_back({3, 4, 0});
  // The two new triangles share an edge with each other but meet the grid only at vertex 15, so
  // the surface is pinched there.
  pinch.f.push_back({corner, base, base + 1});
  pinch.f.push_back({corner, base + 1, base + 2});
  const Edges pe = Edges::of(pinch.f);
  const auto flagged = pinched(pinch.f, pe);
  EXPECT_EQ(std::count(flagged.begin(), flagged.end(), true), 2);
  // Only the small appended piece is flagged; the grid's own two triangles at that corner are not.
  EXPECT_TRUE(flagged[pinch.f.size() - 1] && flagged[pinch.f.size() - 2]);
  const auto fixed = cut(pinch.p, pinch.f);
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->handles, 0u);
  // The 3 x 3 grid has 9 squares and so 18 triangles: the flagged pair is gone and the grid is
  // whole. Nothing was cut open, hence no handles and no holes.
  EXPECT_EQ(fixed->faces.size(), 18u);
  EXPECT_TRUE(fixed->holes.empty());

  // a torus with a small border: one handle cut, the holes capped
  Mesh t = torus(24, 12, 4, 1);
  // With one triangle removed the torus has a single border loop, as an open patch does, while its
  // handle remains.
  t.f.erase(t.f.begin());  // the patch's own border
  const auto r = cut(t.p, t.f);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->handles, 1u);
  EXPECT_GE(r->holes.size(), 1u);
  const Edges re = Edges::of(r->faces);
  const Topology rt = topology(r->faces, re, r->positions.size());
  EXPECT_EQ(rt.twice_genus, 0);
  // The caps close what the cut opened, and the patch's own border must stay open as the one
  // remaining loop.
  EXPECT_EQ(rt.loops, 1u);
  // At most about 11 percent of the area may be lost, as 0.9 * 0.99 = 0.891.
  EXPECT_GE(area(r->positions, r->faces), 0.9 * area(t.p, t.f) * 0.99);
  size_t fan = 0;
  // A hole with n border vertices is capped by n triangles, so the sizes add up to the number of
  // cap faces.
  for (const auto& h : r->holes) fan += h.size();
  // Each cap adds one vertex, placed after the kept ones.
  EXPECT_EQ(r->positions.size(), r->kept.size() + r->holes.size());
  EXPECT_EQ(r->faces.size() - fan, [&] {
    size_t n = 0;
    // Cap faces hold the added vertex as their third index, which is at least kept.size().
    // Counting the faces below that limit must give exactly those that are not part of a cap.
    for (const Face& f : r->faces) n += f[2] < r->kept.size();
    return n;
  }());
}

}  // namespace
