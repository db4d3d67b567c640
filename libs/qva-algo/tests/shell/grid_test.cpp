#include "qva_algo/shell/bridge/grid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qva_algo::shell::bridge;

// Rows of '#' (set) and '.' (clear); '~' marks a cell that is not free.
Mask parse(const std::vector<std::string>& rows, char on = '#') {
  Mask m;
  for (const auto& r : rows)
    for (char ch : r) m.push_back(ch == on);
  return m;
}

std::vector<std::string> show(const Grid& g, const Mask& m) {
  std::vector<std::string> out(g.rows, std::string(g.cols, '.'));
  for (uint64_t k = 0; k < m.size(); ++k)
    if (m[k]) out[k / g.cols][k % g.cols] = '#';
  return out;
}

TEST(ShellGrid, NeighboursAndSteps) {
  const Grid g{3, 4};
  EXPECT_EQ(g.neighbours(0), (std::vector<uint64_t>{4, 1}));
  EXPECT_EQ(g.neighbours(5), (std::vector<uint64_t>{1, 9, 4, 6}));
  EXPECT_EQ(g.neighbours(11), (std::vector<uint64_t>{7, 10}));
  // A seed that is not open still starts; closed cells are never entered.
  const Mask open = parse({"..##", ".###", "...."}), seeds = parse({"#...", "....", "...."});
  const auto [st, from] = g.steps(open, seeds);
  EXPECT_EQ(st[0], 0u);
  EXPECT_EQ(from[0], kNone);
  EXPECT_EQ(st[1], kNone);
  const Mask open2 = parse({"####", "####", "...."});
  const auto [st2, from2] = g.steps(open2, seeds);
  EXPECT_EQ(st2[7], 4u);
  EXPECT_EQ(from2[5], 4u);  // the seed's row + 1 neighbour is queued before its col + 1 one
  EXPECT_EQ(st2[8], kNone);
}

TEST(ShellGrid, OpeningCases) {
  struct Case {
    std::vector<std::string> in, out;
  };
  const std::vector<Case> cases = {
      {{"......", "######", "......", "......"}, {"......", "......", "......", "......"}},
      {{"......", "######", "######", "......"}, {"......", "......", "......", "......"}},
      {{"###...", "###...", "###...", "......"}, {"###...", "###...", "###...", "......"}},
      {{"######", "######", "######", "######"}, {"######", "######", "######", "######"}},
      {{"####..", "####..", "#####.", "..#..."}, {"####..", "####..", "####..", "......"}},
  };
  for (const auto& c : cases) {
    const Grid g{c.in.size(), c.in[0].size()};
    EXPECT_EQ(show(g, g.opening(parse(c.in))), c.out) << c.in[0];
  }
  const Grid thin{2, 5};
  EXPECT_EQ(thin.opening(Mask(10, 1)), Mask(10, 0));
}

TEST(ShellGrid, ConnectCells) {
  struct Case {
    std::vector<std::string> cells, free, added;
  };
  const std::vector<Case> cases = {
      // Empty and single region: nothing.
      {{".....", "....."}, {"#####", "#####"}, {".....", "....."}},
      {{".##..", ".##.."}, {"#####", "#####"}, {".....", "....."}},
      // Two one-cell islands in a row, every cell free: the run widened by two.
      {{".......", ".......", "..#.#..", ".......", "......."},
       {"#######", "#######", "#######", "#######", "#######"},
       {"..###..", ".#####.", "##.#.##", ".#####.", "..###.."}},
      // A corner touch is two components; the corridor keeps to free cells.
      {{"#....", ".#...", "....."}, {"#....", "##...", "....."}, {".....", "#....", "....."}},
      // Walled off: nothing added.
      {{"##.##", "##.##"}, {".....", "....."}, {".....", "....."}},
  };
  for (const auto& c : cases) {
    const Grid g{c.cells.size(), c.cells[0].size()};
    EXPECT_EQ(show(g, connect_cells(g, parse(c.cells), parse(c.free))), c.added) << c.cells[0];
  }
}

TEST(ShellGrid, ConnectJoinsThroughEarlierCorridor) {
  // Equal small islands: the higher number joins first; corridors widen by
  // two cells beyond the path.
  const Grid g{1, 11};
  EXPECT_EQ(show(g, connect_cells(g, parse({"#..###..#.."}), parse({"###########"}))),
            (std::vector<std::string>{".##...##.##"}));
  // The corridor to the far island runs through the near one, which is then
  // not joined again.
  const Grid g1{1, 7};
  EXPECT_EQ(show(g1, connect_cells(g1, parse({"###.#.#"}), parse({"#######"}))),
            (std::vector<std::string>{"...#.#."}));
  // Equal largest islands: the first numbered is the main one, the other joins.
  const Grid g2{1, 7};
  EXPECT_EQ(show(g2, connect_cells(g2, parse({"##...##"}), parse({"#######"}))),
            (std::vector<std::string>{"..###.."}));
}

}  // namespace
