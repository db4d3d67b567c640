/*
 * Builds small meshes with a known answer, a flat square sheet and a cube, disturbs some vertices
 * and checks what the smoothing routines make of them. Fairing, despiking and untangling must
 * repair the disturbed part, keep fixed vertices exactly, and return the input unchanged when
 * there is nothing to do or no cycles are allowed. Lists whose length does not match the vertex
 * count must be refused. The last test carries crossing state from one untangling to the next and
 * compares each result with a fresh run.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/reconstruct/fair.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace {

using namespace qva_algo::reconstruct;
using fair::AnchorWeight;
using geom::Face;
using geom::Vec3;

// A mesh with n vertices per side, stored row by row; the cube below leaves n at 0, so at() is of
// use for sheets only.
struct Grid {
  std::vector<Vec3> v;
  std::vector<Face> f;
  size_t n = 0;
  // With n = 9, at(4, 4) is 4 * 9 + 4 = 40.
  uint32_t at(size_t i, size_t j) const { return static_cast<uint32_t>(j * n + i); }
};

// Makes a flat sheet at z = 0 with one more vertex than cells per side: grid(8) has 81 vertices
// and 128 faces.
Grid grid(size_t cells) {
  Grid g;
  g.n = cells + 1;
  for (size_t j = 0; j <= cells; ++j)
    for (size_t i = 0; i <= cells; ++i) g.v.push_back({double(i), double(j), 0.0});
  for (size_t j = 0; j < cells; ++j)
    for (size_t i = 0; i < cells; ++i) {
      // Both triangles of a cell share the diagonal from (i, j) to (i+1, j+1) and wind so that
      // their normals point to +z.
      g.f.push_back({g.at(i, j), g.at(i + 1, j), g.at(i + 1, j + 1)});
      g.f.push_back({g.at(i, j), g.at(i + 1, j + 1), g.at(i, j + 1)});
    }
  return g;
}

TEST(ReconFair, UmbrellaOperator) {
  const std::vector<geom::Edge> e{{0, 1}, {0, 2}, {1, 2}};
  auto u = fair::Umbrella::create(e, 4);
  ASSERT_TRUE(u);
  // Higher neighbours first, then lower ones.
  EXPECT_EQ(std::vector<uint32_t>(u->neighbours(1).begin(), u->neighbours(1).end()), (std::vector<uint32_t>{2, 0}));
  EXPECT_TRUE(u->neighbours(4).empty());
  // On a constant field a connected vertex cancels against its neighbours and gives 0; vertex 3
  // has no edge, so its own value 1 remains.
  EXPECT_EQ(*u->apply(std::vector<double>(4, 1.0)), (std::vector<double>{0, 0, 0, 1}));
  // Transpose: <L x, y> = <x, L^T y>.
  const std::vector<double> x{1, 2, 5, 7}, y{3, -1, 2, 4};
  const auto lx = *u->apply(x), lty = *u->apply_t(y);
  double a = 0, b = 0;
  for (size_t i = 0; i < 4; ++i) a += lx[i] * y[i], b += x[i] * lty[i];
  EXPECT_NEAR(a, b, 1e-12);
  EXPECT_FALSE(u->apply(std::vector<double>(3, 1.0)));
  EXPECT_FALSE(fair::Umbrella::create(e, 2));
}

TEST(ReconFair, FairingFlattensAndAnchorsHold) {
  Grid g = grid(8);
  std::vector<bool> free(g.v.size(), false), rows(g.v.size(), true);
  // The free 5 by 5 block leaves two rings of fixed vertices at z = 0 on every side, so the smooth
  // continuation is the flat plane itself.
  for (size_t j = 2; j <= 6; ++j)
    for (size_t i = 2; i <= 6; ++i) {
      free[g.at(i, j)] = true;
      g.v[g.at(i, j)][2] = 0.3 * std::sin(double(i * j));
    }
  // No anchors and weight 0 mean that nothing pulls the bumps back to their starting heights.
  auto flat = fair::fair(g.v, g.f, free, rows, nullptr, AnchorWeight::uniform(0.0));
  ASSERT_TRUE(flat);
  for (size_t v = 0; v < g.v.size(); ++v) {
    EXPECT_NEAR((*flat)[v][2], 0.0, 1e-4) << v;
    if (!free[v]) {
      // Fixed vertices must come back bit for bit, not just within the tolerance.
      EXPECT_EQ((*flat)[v], g.v[v]);
    }
  }
  // Here the free vertices are their own anchors, and a weight of 1e6 outweighs the smoothing, so
  // the bumps stay.
  auto held = fair::fair(g.v, g.f, free, rows, &free, AnchorWeight::uniform(1e6));
  for (size_t v = 0; v < g.v.size(); ++v) EXPECT_NEAR((*held)[v][2], g.v[v][2], 1e-4);
  const std::vector<bool> none(g.v.size(), false);
  EXPECT_EQ(*fair::fair(g.v, g.f, none, rows, nullptr, AnchorWeight::uniform(0.0)), g.v);
  // Short lists are refused.
  EXPECT_FALSE(fair::fair(g.v, g.f, std::vector<bool>(3, true), rows, nullptr, AnchorWeight::uniform(0.0)));
  EXPECT_FALSE(fair::fair(g.v, g.f, free, rows, &free, AnchorWeight::per_vertex({1.0, 2.0})));
}

Grid cube() {
  Grid g;
  g.v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  g.f = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
         {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return g;
}

TEST(ReconFair, SharpVerticesOfACube) {
  const Grid c = cube();
  std::vector<bool> locked(8, false);
  EXPECT_EQ(*fair::sharp_vertices(c.v, c.f, 60, locked), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Neighbouring sides have normals 90 degrees apart, which is over a limit of 60 but not over 90:
  // the comparison is strict.
  EXPECT_TRUE(fair::sharp_vertices(c.v, c.f, 90, locked)->empty());
  locked[3] = locked[6] = true;
  EXPECT_EQ(*fair::sharp_vertices(c.v, c.f, 60, locked), (std::vector<size_t>{0, 1, 2, 4, 5, 7}));
  EXPECT_FALSE(fair::sharp_vertices(c.v, c.f, 60, std::vector<bool>(7, false)));
}

TEST(ReconFair, Despike) {
  Grid g = grid(8);
  const std::vector<bool> locked(g.v.size(), false);
  // A flat grid has nothing to do.
  auto calm = fair::despike(g.v, g.f, locked, 60, 3, AnchorWeight::uniform(0.1), 10);
  EXPECT_EQ(calm->despiked, 0u);
  EXPECT_EQ(calm->sharp_left, 0u);
  EXPECT_EQ(calm->points, g.v);
  // One spike.
  g.v[g.at(4, 4)][2] = 5.0;
  auto zero = fair::despike(g.v, g.f, locked, 60, 3, AnchorWeight::uniform(0.1), 0);
  EXPECT_EQ(zero->points, g.v);
  EXPECT_EQ(zero->despiked, 0u);
  // With 0 as the last argument nothing moves, yet the sharp vertices are still counted.
  EXPECT_GT(zero->sharp_left, 0u);
  auto d = fair::despike(g.v, g.f, locked, 60, 3, AnchorWeight::uniform(0.1), 10);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sharp_left, 0u);
  EXPECT_GT(d->despiked, 0u);
  EXPECT_LT(d->points[g.at(4, 4)][2], 1.0);
}

TEST(ReconFair, UntangleNeverAddsCrossings) {
  Grid g = grid(6);
  const auto edges = geom::unique_edges(g.f);
  const std::vector<bool> movable(g.v.size(), true);
  // Without crossings, and with 0 cycles, the input comes back.
  EXPECT_EQ(*fair::untangle(g.v, g.f, movable, edges, 10, 10), g.v);
  // Two neighbours pulled over cell (4, 4), one above and one below the
  // sheet: their shared edge pierces faces that share no vertex with it.
  std::vector<Vec3> bent = g.v;
  bent[g.at(3, 3)] = {4.5, 4.6, 1.0};
  bent[g.at(4, 3)] = {4.5, 4.4, -1.0};
  const size_t before = geom::self_intersecting_pairs(bent, g.f)->size();
  // The later check needs a count below this one, which could not exist if the bent sheet had no
  // crossings.
  ASSERT_GT(before, 0u);
  EXPECT_EQ(*fair::untangle(bent, g.f, movable, edges, 0, 10), bent);
  auto out = fair::untangle(bent, g.f, movable, edges, 10, 10);
  ASSERT_TRUE(out);
  EXPECT_LT(geom::self_intersecting_pairs(*out, g.f)->size(), before);
  EXPECT_FALSE(fair::untangle(bent, g.f, std::vector<bool>(3, true), edges, 10, 10));
}

// Untangling one mesh again and again with its crossings kept gives what a
// fresh untangling gives each time, whatever moved in between.
TEST(ReconFair, KeptCrossingsUntangleAsAFreshSearch) {
  Grid g = grid(8);
  const auto edges = geom::unique_edges(g.f);
  const fair::Umbrella umbrella = *fair::Umbrella::create(edges, g.v.size());
  // Only the 7 by 7 interior may move; the border stays where each step puts it.
  std::vector<bool> movable(g.v.size(), false);
  for (size_t j = 1; j < 8; ++j)
    for (size_t i = 1; i < 8; ++i) movable[g.at(i, j)] = true;
  // Carried through all the steps: the crossing pairs together with the positions they were found
  // at.
  fair::CrossingState kept;
  std::vector<Vec3> p = g.v;
  struct Move {
    size_t i, j;
    Vec3 to;
  };
  const std::vector<Move> steps[] = {
      {{3, 3, {4.5, 4.6, 1.0}}, {4, 3, {4.5, 4.4, -1.0}}},  // crossings appear
      {{6, 6, {6.0, 6.0, 0.3}}},                            // a move that crosses nothing
      {{2, 5, {4.5, 4.6, 1.0}}, {2, 6, {4.5, 4.4, -1.0}}},
      {{0, 8, {4.6, 4.5, 1.0}}, {1, 8, {4.4, 4.5, -1.0}}},  // partly unmovable
      {{3, 3, {3.0, 3.0, 0.0}}},
  };
  size_t tangled = 0;
  for (const auto& moves : steps) {
    for (const auto& m : moves) p[g.at(m.i, m.j)] = m.to;
    tangled += !geom::self_intersecting_pairs(p, g.f)->empty();
    auto fresh = fair::untangle(p, g.f, movable, edges, 10, 10);
    auto again = fair::untangle(p, g.f, movable, edges, umbrella, 10, 10, kept);
    ASSERT_TRUE(fresh && again);
    EXPECT_EQ(*again, *fresh);
    ASSERT_TRUE(kept.crossings);
    // The kept pairs describe kept.at, so the fresh search has to run on those positions.
    EXPECT_EQ(kept.crossings->pairs, *geom::self_intersecting_pairs(kept.at, g.f));
    // The next step starts from this result, so the kept state has to follow both the untangling
    // and the moves made by hand.
    p = *again;
  }
  // At least three of the five steps must really contain crossings, or equal results would prove
  // little.
  EXPECT_GE(tangled, 3u);
  // Another face list of the same size starts afresh.
  const std::vector<Face> other(g.f.begin(), g.f.end());
  EXPECT_EQ(*fair::untangle(p, other, movable, edges, umbrella, 10, 10, kept),
            *fair::untangle(p, other, movable, edges, 10, 10));
}

}  // namespace
