/*
 * Checks gap_solid, which turns a lattice of sampled nodes and a mask of cells into a closed solid
 * with a start layer, an end layer and walls between them. The mask has one row and one column
 * fewer than the nodes, since a cell lies between four of them. The tests switch cells on, build
 * the solid and compare its face count, closedness and signed volume with values counted
 * separately from the mask.
 */
#include "qva_algo/shell/bridge/gap_solid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qva_algo/shell/bridge/prepared.hpp"
#include "shell_test_util.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::shell;
using namespace qva_algo::shell::bridge;

// Nodes on the plane x (first axis), z (second); the bridge runs along dir.
std::vector<GapSample> lattice(size_t nx, size_t ny, double start, double end) {
  std::vector<GapSample> n;
  // The second index runs fastest, so node (i, j) is entry i * ny + j.
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j) n.push_back({0.1 * double(i), 0.0, 0.1 * double(j), start, end});
  return n;
}

Mask cells_of(size_t cr, size_t cc, std::vector<std::pair<size_t, size_t>> on) {
  Mask m(cr * cc, 0);
  for (auto [i, j] : on) m[i * cc + j] = 1;
  return m;
}

// Counts the cell sides that face a clear cell or the outside. One cell alone gives 4, two side by
// side give 6. The indices are signed so that i - 1 at row 0 is seen as outside instead of
// wrapping.
uint64_t border_edges(const Mask& m, size_t cr, size_t cc) {
  uint64_t e = 0;
  auto at = [&](long i, long j) { return i >= 0 && j >= 0 && i < long(cr) && j < long(cc) && m[i * cc + j]; };
  for (long i = 0; i < long(cr); ++i)
    for (long j = 0; j < long(cc); ++j)
      if (at(i, j)) e += !at(i, j - 1) + !at(i + 1, j) + !at(i, j + 1) + !at(i - 1, j);
  return e;
}

TEST(ShellGapSolid, OneCellBox) {
  const Vec3 dir{0.0, -1.0, 0.0};  // x cross z = -y: the end layer lies toward dir
  const auto nodes = lattice(2, 2, 0.0, 1.0);
  const auto s = gap_solid(nodes, 2, 2, dir, Mask{1});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->vertices.size(), 8u);
  EXPECT_EQ(s->faces.size(), 12u);
  EXPECT_EQ(shell_test::closed_fault(*s), "");
  // Ten halvings of the distance to the mean point: side 0.1 / 1024.
  EXPECT_NEAR(s->vertices[1][0] - s->vertices[0][0], 0.0, 1e-12);
  EXPECT_NEAR(s->vertices[3][0] - s->vertices[0][0], 0.1 / 1024, 1e-12);
  EXPECT_GT(signed_volume(s->vertices, s->faces), 0.0);
  // The other way round the volume is negative.
  const auto r = gap_solid(nodes, 2, 2, Vec3{0.0, 1.0, 0.0}, Mask{1});
  EXPECT_LT(signed_volume(r->vertices, r->faces), 0.0);
  // A mask with no cell on and a mask with too few entries both give no solid.
  EXPECT_FALSE(gap_solid(nodes, 2, 2, dir, Mask{0}));
  EXPECT_FALSE(gap_solid(nodes, 2, 2, dir, Mask{}));
}

// Two cells that meet only at a corner would put four walls on one upright edge, so the one in the
// lower column is dropped. In the chain of three, (0, 0) and (1, 1) both go in the same pass and
// (2, 2) is left.
TEST(ShellGapSolid, DiagonalPinches) {
  struct Case {
    std::vector<std::pair<size_t, size_t>> on;
    std::pair<size_t, size_t> left;
  };
  const std::vector<Case> cases = {
      {{{0, 0}, {1, 1}}, {1, 1}}, {{{1, 0}, {0, 1}}, {0, 1}}, {{{0, 0}, {1, 1}, {2, 2}}, {2, 2}}};
  for (const auto& c : cases) {
    const auto nodes = lattice(4, 4, 0.0, 1.0);
    const Mask m = cells_of(3, 3, c.on), before = m;
    const auto s = gap_solid(nodes, 4, 4, Vec3{0, -1, 0}, m);
    ASSERT_TRUE(s);
    EXPECT_EQ(m, before);
    EXPECT_EQ(s->faces.size(), 12u);
    const auto one = gap_solid(nodes, 4, 4, Vec3{0, -1, 0}, cells_of(3, 3, {c.left}));
    EXPECT_EQ(*s, *one);
  }
}

TEST(ShellGapSolid, RandomRegionsAreClosedWithFourQPlusTwoE) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const size_t nx = 2 + rng() % 9, ny = 2 + rng() % 9, cr = nx - 1, cc = ny - 1;
    Mask m(cr * cc);
    for (auto& c : m) c = rng() % 3 != 0;
    // Clear pinches the same way to count what the solid is built from.
    auto n = lattice(nx, ny, -0.3, 0.4);
    // The end stays between 0.4 and 0.49, beyond the start at -0.3, so the volume must come out
    // positive.
    for (auto& s : n) s[3] += 0.01 * double(rng() % 10);
    const auto s = gap_solid(n, nx, ny, Vec3{0, -1, 0}, m);
    Mask kept = m;
    if (cr >= 2 && cc >= 2)
      for (bool again = true; again;) {
        again = false;
        // Cells are collected over a full pass and cleared together, so the scan order has no
        // effect. Clearing can create new pinches, hence the repeat until a pass finds none.
        std::vector<size_t> clear;
        for (size_t i = 0; i + 1 < cr; ++i)
          for (size_t j = 0; j + 1 < cc; ++j) {
            const bool a = kept[i * cc + j], b = kept[(i + 1) * cc + j], c = kept[i * cc + j + 1],
                       d = kept[(i + 1) * cc + j + 1];
            if (a && d && !b && !c) clear.push_back(i * cc + j);
            if (b && c && !a && !d) clear.push_back((i + 1) * cc + j);
          }
        for (size_t k : clear) kept[k] = 0, again = true;
      }
    uint64_t q = 0;
    for (auto c : kept) q += c;
    if (q == 0) {
      EXPECT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s);
    // Each cell has two triangles in both layers, and each border edge has a wall of two. A single
    // cell gives 4 + 2 * 4 = 12.
    EXPECT_EQ(s->faces.size(), 4 * q + 2 * border_edges(kept, cr, cc));
    EXPECT_EQ(shell_test::closed_fault(*s), "") << round;
    EXPECT_GT(signed_volume(s->vertices, s->faces), 0.0) << round;
  }
}

TEST(ShellGapSolid, HoleGetsItsOwnWalls) {
  const auto n = lattice(5, 5, 0.0, 1.0);
  Mask m(16, 1);
  m[1 * 4 + 1] = 0;
  const auto s = gap_solid(n, 5, 5, Vec3{0, -1, 0}, m);
  ASSERT_TRUE(s);
  // 15 cells are on, with 16 outer border edges and 4 around the hole: 60 + 40 = 100 faces.
  EXPECT_EQ(s->faces.size(), 4u * 15 + 2 * (16 + 4));
  EXPECT_EQ(shell_test::closed_fault(*s), "");
  // Inner nodes (not on either loop) keep their places.
  EXPECT_EQ(s->vertices[18][0], 0.1 * 3.0);
  EXPECT_EQ(s->vertices[18][2], 0.1 * 3.0);
}

}  // namespace
