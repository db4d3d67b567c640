#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "qv_geom/box_pairs.hpp"
#include "qv_jobs/thread_counts.hpp"

namespace {

using qv_geom::box_pairs::Box;
using qv_geom::box_pairs::Grid;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

Pairs brute(const std::vector<Box>& b) {
  Pairs out;
  for (uint32_t i = 0; i < b.size(); ++i)
    for (uint32_t j = i + 1; j < b.size(); ++j) {
      bool hit = true;
      for (int k = 0; k < 3; ++k) hit = hit && b[i].lo[k] <= b[j].hi[k] && b[j].lo[k] <= b[i].hi[k];
      if (hit) out.emplace_back(i, j);
    }
  return out;
}

Pairs grid_pairs(const std::vector<Box>& b) {
  const Grid g = Grid::build(b);
  auto p = g.flat_map_pairs<std::pair<uint32_t, uint32_t>>(
      [](uint32_t i, uint32_t j, Pairs& out) { out.emplace_back(i, j); });
  std::sort(p.begin(), p.end());  // no duplicates may hide behind the sort
  return p;
}

TEST(BoxPairs, EveryOverlapOnceOnAnyThreadCount) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> at(0.0, 20.0), size(0.0, 1.5);
  std::vector<Box> b(1500);
  for (Box& x : b)
    for (int k = 0; k < 3; ++k) {
      x.lo[k] = at(rng);
      x.hi[k] = x.lo[k] + size(rng);
    }
  b[10] = {{-5, -5, -5}, {30, 30, 30}};  // spans every cell
  b[11] = b[12] = {{3, 3, 3}, {3, 3, 3}};  // equal points touch
  b[13] = {{4, 4, 4}, {5, 5, 5}};
  b[14] = {{5, 5, 5}, {6, 6, 6}};  // touches 13 at a corner
  const Pairs want = brute(b);
  for (const Pairs& got : qv_jobs::under_thread_counts([&] { return grid_pairs(b); })) EXPECT_EQ(got, want);
}

// More members than a cell keeps on the stack, with larger boxes reaching
// into the crowded cell from its neighbours.
TEST(BoxPairs, CrowdedCellAmongSpreadBoxes) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> near(0.0, 0.01), at(0.0, 20.0), size(0.0, 1.5);
  std::vector<Box> b;
  for (int i = 0; i < 600; ++i) {
    Box x;
    for (int k = 0; k < 3; ++k) x.lo[k] = near(rng), x.hi[k] = x.lo[k] + 0.005;
    b.push_back(x);
  }
  for (int i = 0; i < 100; ++i) {
    Box x;
    for (int k = 0; k < 3; ++k) x.lo[k] = at(rng) - 2.0, x.hi[k] = x.lo[k] + size(rng);
    b.push_back(x);
  }
  EXPECT_EQ(grid_pairs(b), brute(b));
}

// Callers build their output from the calls in order: within a cell the
// pairs come by ascending first, then second box, also across the blocks
// the members are tested in (a count that fills no whole block).
TEST(BoxPairs, PairsOfOneCellInMemberOrder) {
  const std::vector<Box> same(43, Box{{1, 2, 3}, {1.5, 2.5, 3.5}});
  const Grid g = Grid::build(same);
  const Pairs got = g.flat_map_pairs<std::pair<uint32_t, uint32_t>>(
      [](uint32_t i, uint32_t j, Pairs& out) { out.emplace_back(i, j); });
  Pairs want;
  for (uint32_t i = 0; i < same.size(); ++i)
    for (uint32_t j = i + 1; j < same.size(); ++j) want.emplace_back(i, j);
  EXPECT_EQ(got, want);
}

TEST(BoxPairs, FlatCoincidentAndUnusableBoxes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Box> flat;
  for (int i = 0; i < 50; ++i) flat.push_back({{i * 0.5, 0, 0}, {i * 0.5 + 0.7, 1, 0}});
  EXPECT_EQ(grid_pairs(flat), brute(flat));
  const std::vector<Box> same(40, Box{{1, 2, 3}, {1, 2, 3}});
  EXPECT_EQ(grid_pairs(same).size(), 40u * 39u / 2u);
  std::vector<Box> odd = {{{0, 0, 0}, {1, 1, 1}}, {{nan, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {inf, 1, 1}},
                          {{0.5, 0.5, 0.5}, {2, 2, 2}}, {{1, 1, 1}, {0, 0, 0}}};
  const Grid g = Grid::build(odd);
  EXPECT_EQ(std::vector<uint32_t>(g.left_out().begin(), g.left_out().end()), (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ(grid_pairs(odd), (Pairs{{0, 3}}));
  EXPECT_TRUE(grid_pairs({}).empty());
}

}  // namespace
