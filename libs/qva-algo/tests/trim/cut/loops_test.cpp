/*
 * Checks the loop search that finds handles in a surface and the capping that cuts along a loop
 * and closes the openings. The search side builds breadth-first trees over edges, turns tree paths
 * into vertex loops, and ranks loops by length; the capping side traces borders, fills them with
 * triangles and recounts the genus. Loops are lists of vertex indices with the closing edge from
 * last to first implied. Several expectations rely on the vertex numbering of the fixture
 * surfaces, where a torus stores one ring around its tube after another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cut_fixture.hpp"
#include "qva_algo/trim/cut/cap.hpp"
#include "qva_algo/trim/cut/loops.hpp"

namespace qva_algo::trim::holes {
namespace {

using namespace cut_test;

TEST(TrimHolesLoops, BfsParentComesFromTheEarliestFrontierNode) {
  // 0-1, 0-2, 2-3, 1-3: node 3 is found from 1 (earlier in the frontier) first.
  const std::vector<uint32_t> us{0, 0, 2, 1}, vs{1, 2, 3, 3};
  const auto t = bfs_tree(4, us, vs, 0);
  EXPECT_EQ(t.order, (std::vector<uint32_t>{0, 1, 2, 3}));
  // Edge 2 also reaches node 3 and has the lower number, but it starts at node 2, which comes
  // after node 1 in the frontier, so edge 3 wins.
  EXPECT_EQ(t.parent_edge[3], 3u);
  EXPECT_FALSE(t.parent_edge[0]);
  const auto p = ups(t.parent_edge, us, vs);
  EXPECT_EQ(p[3], 1u);
  // The loop climbs from 3 through 1 to the common ancestor 0 and then descends to 2; the edge
  // between 2 and 3 closes it. Equal ends give a loop of one vertex.
  EXPECT_EQ(*tree_loop(p, 3, 2), (Loop{3, 1, 0, 2}));
  EXPECT_EQ(*tree_loop(p, 2, 2), (Loop{2}));
  // A start outside the 4 nodes gives an empty tree.
  EXPECT_TRUE(bfs_tree(4, us, vs, 4).order.empty());
  // Two trees: no loop across them.
  const std::vector<uint32_t> u2{0, 2}, v2{1, 3};
  const auto t2 = bfs_tree(4, u2, v2, 0);
  std::vector<std::optional<uint32_t>> par(4);
  par[1] = 0;
  par[3] = 2;
  EXPECT_FALSE(tree_loop(par, 1, 3));
  EXPECT_FALSE(t2.parent_edge[2]);
}

TEST(TrimHolesLoops, PairwiseSumAndLoopSet) {
  // The empty sum is -0.0, which compares equal to 0.0, hence the sign test.
  EXPECT_TRUE(std::signbit(np_sum({})));
  std::vector<double> eight{1e16, 1, -1e16, 1, 1, 1, 1, 1};
  // The grouping shows in the value: 1e16 + 1 rounds back to 1e16, so the first half cancels to 0
  // and the total is 4. Adding from left to right would give 5.
  EXPECT_EQ(np_sum(eight), ((1e16 + 1.0) + (-1e16 + 1.0)) + ((1.0 + 1.0) + (1.0 + 1.0)));
  std::vector<double> v(129);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 1.0 / double(i + 1);
  // Above the block size the sum splits recursively, here into 64 and 65 terms; a split elsewhere
  // could change the last bits.
  EXPECT_EQ(np_sum(v), np_sum(std::span(v).first(64)) + np_sum(std::span(v).subspan(64)));
  LoopSet keep;
  // Loops over the same vertices count as one entry even when reversed. With false the first entry
  // stays although the second is shorter; with true, below, the later one replaces it.
  keep.put(2.0, {1, 2, 3}, false);
  keep.put(1.0, {3, 2, 1}, false);
  keep.put(0.5, {4, 5, 6}, false);
  const auto a = std::move(keep).sorted();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1], (std::pair<double, Loop>{2.0, {1, 2, 3}}));
  LoopSet last;
  last.put(2.0, {1, 2, 3}, true);
  last.put(1.0, {3, 2, 1}, true);
  last.put(1.0, {7, 8, 9}, true);
  const auto b = std::move(last).sorted();
  EXPECT_EQ(b[0], (std::pair<double, Loop>{1.0, {3, 2, 1}}));
  EXPECT_EQ(b[1].second, (Loop{7, 8, 9}));
}

// Tests that each consecutive vertex pair, including last to first, is an edge of the surface.
// Pairs are put in min, max order because the binary search needs the form and sorting of the edge
// list.
bool is_cycle_of_edges(const Surface& s, const Loop& loop) {
  const auto e = edges_two_faces(s.f, s.v.size());
  for (size_t i = 0; i < loop.size(); ++i) {
    const uint32_t a = loop[i], b = loop[(i + 1) % loop.size()];
    const Edge want{std::min(a, b), std::max(a, b)};
    if (!std::binary_search(e.edges.begin(), e.edges.end(), want)) return false;
  }
  return true;
}

TEST(TrimHolesLoops, HandleLoopCounts) {
  Surface two = torus(3, 1, 12, 8);
  Surface b = torus(3, 1, 12, 8);
  b.shift(10);
  two.append(b);
  const struct {
    const char* name;
    Surface s;
    size_t loops;
  } cases[] = {
      {"sphere", sphere(1, 6, 8), 0},
      {"torus", torus(3, 1, 12, 8), 2},
      {"genus two", frame(5, 3, {{1, 1}, {3, 1}}, 2), 4},
      {"two tori", two, 2},
  };
  for (const auto& c : cases) {
    const auto loops = handle_loops(c.s.v, c.s.f);
    ASSERT_EQ(loops.size(), c.loops) << c.name;
    double prev = 0.0;
    for (const auto& l : loops) {
      EXPECT_TRUE(is_cycle_of_edges(c.s, l)) << c.name;
      std::vector<double> steps;
      // The closing edge is left out of the length, so the ascending order is checked on the open
      // path.
      for (size_t i = 0; i + 1 < l.size(); ++i) {
        const auto &p = c.s.v[l[i]], &q = c.s.v[l[i + 1]];
        steps.push_back(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
      }
      EXPECT_GE(np_sum(steps), prev) << c.name;
      prev = np_sum(steps);
    }
  }
  // The first torus owns vertices 0 to 95 (12 x 8), so the search covers one component and ignores
  // the shifted copy.
  for (const auto& l : handle_loops(two.v, two.f))
    for (uint32_t x : l) EXPECT_LT(x, 96u);
  // Open or non-manifold: nothing.
  Surface open = torus(3, 1, 12, 8);
  open.f.pop_back();
  EXPECT_TRUE(handle_loops(open.v, open.f).empty());
  Surface fin = tetrahedron();
  fin.v.push_back({1, 1, 1});
  // A third face on edge 0-1 makes the edge non-manifold.
  fin.f.push_back({0, 1, 4});
  EXPECT_TRUE(handle_loops(fin.v, fin.f).empty());
}

TEST(TrimHolesLoops, ShortLoopsGoAroundHandlesOnly) {
  // The window (the seeds' box grown by 4 mm) holds the whole small torus.
  const Surface t = torus(1.5, 0.5, 24, 12);
  // Seeds: one meridian ring (i = 0); the shortest loop goes around the tube.
  Loop seeds;
  for (uint32_t j = 0; j < 12; ++j) seeds.push_back(j);
  const auto loops = short_loops(t.v, t.f, seeds, 4.0, 6, 4);
  ASSERT_FALSE(loops.empty());
  // The 12-gon measures 24 * 0.5 * sin(15 degrees), about 3.11, while the inner way around the
  // ring is about 6.2, so the tolerance of 0.2 tells them apart.
  EXPECT_TRUE(is_cycle_of_edges(t, loops[0].second));
  // Around the tube: the 12-gon of radius 0.5, never the way around the ring.
  EXPECT_NEAR(loops[0].first, 24 * 0.5 * std::sin(M_PI / 12), 0.2);
  for (size_t i = 1; i < loops.size(); ++i) EXPECT_GE(loops[i].first, loops[i - 1].first);
  // A flat disc has no handle; a box that holds no whole face gives nothing.
  const Surface plate = frame(4, 4, {}, 3);
  Loop top;
  for (uint32_t i = 0; i < plate.v.size(); ++i)
    if (plate.v[i][2] == 1.0 && plate.v[i][0] > 1 && plate.v[i][0] < 3 && plate.v[i][1] > 1 && plate.v[i][1] < 3)
      top.push_back(i);
  EXPECT_TRUE(short_loops(plate.v, plate.f, top, 0.2, 6, 4).empty());
  EXPECT_TRUE(short_loops(t.v, t.f, {}, 2.0, 6, 4).empty());
  // A negative margin turns the window inside out, so no face fits in it.
  EXPECT_TRUE(short_loops(t.v, t.f, seeds, -5.0, 6, 4).empty());
}

TEST(TrimHolesCap, CompactAndBoundaryLoops) {
  const std::vector<Vec3> v(8, Vec3{0, 0, 0});
  const std::vector<Face> f{{5, 2, 7}};
  const auto [cv, cf] = compact(v, f);
  EXPECT_EQ(cv.size(), 3u);
  // Used vertices keep their ascending order: 2, 5, 7 become 0, 1, 2, which maps the face 5, 2, 7
  // to 1, 0, 2.
  EXPECT_EQ(cf[0], (Face{1, 0, 2}));
  EXPECT_TRUE(boundary_loops(tetrahedron().f, 4).empty());
  EXPECT_EQ(boundary_loops(std::vector<Face>{{0, 1, 2}}, 3), (std::vector<Loop>{{0, 1, 2}}));
  EXPECT_EQ(boundary_loops(std::vector<Face>{{0, 1, 2}, {0, 2, 3}}, 4), (std::vector<Loop>{{0, 1, 2, 3}}));
  // A border path that dead-ends is dropped.
  EXPECT_TRUE(boundary_loops(std::vector<Face>{{0, 1, 2}, {0, 1, 3}}, 4).size() < 2);
}

TEST(TrimHolesCap, MinimumAreaCaps) {
  const std::vector<Vec3> sq{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const auto two = min_area_cap(Loop{0, 1, 2, 3}, sq, 4, {});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // The cap winds against the loop, so it fits a hole whose border is given in the direction of
  // the surrounding faces.
  EXPECT_EQ(*min_area_cap(Loop{0, 1, 2}, sq, 4, {}), (std::vector<Face>{{2, 1, 0}}));
  std::vector<Vec3> ring;
  Loop big;
  // 401 points are refused and 400 accepted, which fixes the size limit from both sides.
  for (uint32_t i = 0; i < 401; ++i) {
    ring.push_back({std::cos(i * 0.0157), std::sin(i * 0.0157), 0});
    big.push_back(i);
  }
  EXPECT_FALSE(min_area_cap(big, ring, ring.size(), {}));
  big.pop_back();
  EXPECT_TRUE(min_area_cap(big, ring, ring.size(), {}));
  // A vertex met twice is never joined to itself, and a taken edge is avoided.
  const std::vector<Vec3> bow{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, -1, 0}};
  const auto cap = min_area_cap(Loop{0, 1, 2, 3, 0, 5, 4}, bow, 6, {});
  if (cap) {
    for (const auto& t : *cap) {
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
    }
  }
  // An edge is keyed as smaller * vertex count + larger, so this bans the diagonal 0-2 and leaves
  // 1-3 as the way to split the square.
  const std::unordered_set<uint64_t> taken{0 * 4 + 2};
  const auto avoid = min_area_cap(Loop{0, 1, 2, 3}, sq, 4, taken);
  ASSERT_TRUE(avoid);
  for (const auto& t : *avoid) EXPECT_FALSE((t[0] == 0 || t[1] == 0 || t[2] == 0) && (t[0] == 2 || t[1] == 2 || t[2] == 2));
}

TEST(TrimHolesCap, CapLoopOnAMeridianLowersTheGenus) {
  const Surface t = torus(3, 1, 24, 12);
  Loop meridian;
  for (uint32_t j = 0; j < 12; ++j) meridian.push_back(j);
  for (bool min_area : {false, true}) {
    const auto c = cap_loop(t.v, t.f, meridian, min_area, false, 0);
    ASSERT_TRUE(c) << min_area;
    EXPECT_EQ(c->genus, 0);
    EXPECT_EQ(genus(c->vertices.size(), c->faces), 0);
    EXPECT_EQ(piece_count(c->faces, c->vertices.size()), 1u);
    EXPECT_EQ(c->new_faces.size(), c->faces.size());
    const size_t added = size_t(std::count(c->new_faces.begin(), c->new_faces.end(), 1));
    // Two openings of 12 edges each: triangulating without new vertices needs 12 - 2 faces per
    // opening, a fan around a new centre needs 12.
    EXPECT_EQ(added, min_area ? 2u * (12 - 2) : 2u * 12);
    if (!min_area) {
      // The fan centres close the mesh, in loop order: rings i = 23 and i = 1.
      const auto& c1 = c->vertices[c->vertices.size() - 2];
      const auto& c2 = c->vertices[c->vertices.size() - 1];
      EXPECT_NEAR(std::hypot(c1[0], c1[1]), 3.0 * std::cos(M_PI / 12) * (1 + 0.0), 0.2);
      EXPECT_NE(c1[1] > 0, c2[1] > 0);
    }
  }
  // An equator separates a sphere; a hole elsewhere makes three openings.
  const Surface s = sphere(1, 8, 12);
  Loop equator;
  // Vertex 0 is a pole and rings of 12 follow, so this picks the fourth of seven rings, the middle
  // one.
  for (uint32_t j = 0; j < 12; ++j) equator.push_back(1 + 3 * 12 + j);
  EXPECT_FALSE(cap_loop(s.v, s.f, equator, false, false, 0));
  Surface holed = t;
  holed.f.erase(holed.f.begin() + 2 * 12 * 12);
  EXPECT_FALSE(cap_loop(holed.v, holed.f, meridian, false, false, 0));
}

}  // namespace
}  // namespace qva_algo::trim::holes
