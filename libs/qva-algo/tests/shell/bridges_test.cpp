/*
 * Checks the solids that join neighbouring teeth, using plain boxes whose expected extents can be
 * worked out by hand. A row of boxes is laid out along x; the early tests join two of them
 * directly and measure the result, or the gap, margin or size at which no solid comes back. The
 * later ones pass whole lists to bridges_by_pair and compare the tooth numbers it joined, whatever
 * the order of the list.
 */
#include "qva_algo/shell/bridge/bridges.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_jobs/thread_counts.hpp"
#include "shell_test_util.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::shell;
using namespace qva_algo::shell::bridge;
using shell_test::box;
using shell_test::fdi;
using shell_test::OwnedTooth;

// The two sets differ in the first value alone. GapTests shows the effect: an overlap of 0.2 and a
// gap of 0.5 are left open with kModel, while kContact bridges the same overlap and gaps up to
// 0.8.
const BridgeParams kContact{std::nullopt, 0.8, 1.5, 0.8, 0.0};
const BridgeParams kModel{0.8, 0.8, 1.5, 0.8, 0.0};

// Boxes 5 wide in a row along x, `gap` apart, in the order given.
std::vector<OwnedTooth> row(const std::vector<unsigned>& numbers, double gap = 0.3) {
  std::vector<OwnedTooth> t;
  for (size_t k = 0; k < numbers.size(); ++k) {
    // With the default gap the second box runs from x = 5.3 to 10.3. A negative gap makes
    // neighbours overlap.
    const double x = double(k) * (5.0 + gap);
    t.push_back(box(numbers[k], {x, -2.5, 0}, {x + 5.0, 2.5, 8}));
  }
  return t;
}

std::vector<std::pair<unsigned, unsigned>> pairs(const Bridges& b) {
  std::vector<std::pair<unsigned, unsigned>> out;
  for (const auto& r : b.records) out.push_back({r.first.get(), r.second.get()});
  return out;
}

PairResult bridge_of(const OwnedTooth& a, const OwnedTooth& b, const BridgeParams& p) {
  return pair_bridge_noted(*Prepared::make(a.view()), *Prepared::make(b.view()), p);
}

TEST(ShellBridges, BoxPairIsClosedAndSpansTheGap) {
  const auto t = row({11, 21});
  const auto r = bridge_of(t[0], t[1], kContact);
  ASSERT_TRUE(r.solid);
  EXPECT_FALSE(r.over_budget);
  EXPECT_EQ(shell_test::closed_fault(*r.solid), "");
  const double vol = signed_volume(r.solid->vertices, r.solid->faces);
  // 0.5 mm through the gap and 0.1 into each tooth, about 5 wide and 8 high.
  EXPECT_GT(vol, 0.5 * 4.0 * 7.0);
  EXPECT_LT(vol, 0.5 * 5.2 * 8.3);
  double xlo = 1e9, xhi = -1e9;
  for (const Vec3& p : r.solid->vertices) xlo = std::min(xlo, p[0]), xhi = std::max(xhi, p[0]);
  // The first box ends at 5.0 and the second starts at 5.3; 0.1 into each gives 4.9 and 5.4.
  EXPECT_NEAR(xlo, 4.9, 1e-6);
  EXPECT_NEAR(xhi, 5.4, 1e-6);
}

TEST(ShellBridges, GapTests) {
  struct Case {
    double gap;
    const BridgeParams* params;
    bool bridged;
  };
  const std::vector<Case> cases = {
      {0.3, &kContact, true},   {0.8, &kContact, true},   {1.0, &kContact, false}, {1.4, &kContact, false},
      {5.0, &kContact, false},  {-0.2, &kContact, true},  {-0.2, &kModel, false},  {0.5, &kModel, false},
      {0.79, &kModel, false},
  };
  for (const auto& c : cases) {
    const auto t = row({11, 21}, c.gap);
    EXPECT_EQ(bool(bridge_of(t[0], t[1], *c.params).solid), c.bridged) << c.gap;
  }
  // Overlapping teeth: a 0.2 slab about the middle of the overlap.
  const auto t = row({11, 21}, -0.2);
  const auto r = bridge_of(t[0], t[1], kContact);
  ASSERT_TRUE(r.solid);
  for (const Vec3& p : r.solid->vertices) {
    // At a gap of -0.2 the boxes share x from 4.8 to 5.0, so the middle is 4.9.
    EXPECT_GE(p[0], 4.9 - 0.1 - 1e-9);
    EXPECT_LE(p[0], 4.9 + 0.1 + 1e-9);
  }
}

TEST(ShellBridges, SideMarginNarrowsTheBridge) {
  const auto t = row({11, 21});
  BridgeParams p = kContact;
  p.side_margin_mm = 1.0;
  const auto r = bridge_of(t[0], t[1], p);
  ASSERT_TRUE(r.solid);
  double ylo = 1e9, yhi = -1e9;
  for (const Vec3& q : r.solid->vertices) ylo = std::min(ylo, q[1]), yhi = std::max(yhi, q[1]);
  EXPECT_GT(ylo, -2.5 + 0.9);
  EXPECT_LT(yhi, 2.5 - 0.9);
  // Two margins of 3 exceed the width of 5, so nothing is left to bridge.
  p.side_margin_mm = 3.0;
  EXPECT_FALSE(bridge_of(t[0], t[1], p).solid);
}

TEST(ShellBridges, LatticeBeyondTheBudgetIsNoted) {
  // The gap of 0.3 is one that gets bridged elsewhere; here the facing sides are 2e5 long, which
  // takes the lattice over its budget.
  const auto a = box(11, {-1, -1e5, 0}, {0, 1e5, 8}), b = box(21, {0.3, -1e5, 0}, {1.3, 1e5, 8});
  const auto r = bridge_of(a, b, kContact);
  EXPECT_FALSE(r.solid);
  EXPECT_TRUE(r.over_budget);
  const std::vector<embrasure::Tooth> teeth{a.view(), b.view()};
  const auto all = bridges_by_pair(teeth, kContact);
  EXPECT_TRUE(all.records.empty());
  EXPECT_EQ(all.over_budget, (std::vector<std::pair<Fdi, Fdi>>{{fdi(11), fdi(21)}}));
}

TEST(ShellBridges, PairsFollowTheArch) {
  const auto upper_order = Fdi::permanent_arch(true);
  std::vector<unsigned> upper;
  for (Fdi f : upper_order) upper.push_back(f.get());
  struct Case {
    std::vector<unsigned> placed;  // teeth in place along the row
    std::vector<unsigned> given;   // order of the input list
    std::vector<std::pair<unsigned, unsigned>> want;
  };
  std::vector<std::pair<unsigned, unsigned>> full;
  for (size_t k = 0; k + 1 < upper.size(); ++k) full.push_back({upper[k], upper[k + 1]});
  std::vector<unsigned> reversed(upper.rbegin(), upper.rend());
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{11}, {11}, {}},
      {upper, reversed, full},
      {{12, 11, 21}, {21, 11, 12}, {{12, 11}, {11, 21}}},
      {{16, 15, 13, 12}, {13, 16, 12, 15}, {{16, 15}, {15, 13}, {13, 12}}},
      {{55, 12, 11}, {55, 11, 12}, {{12, 11}}},
      {{42, 41, 31, 32}, {31, 42, 32, 41}, {{42, 41}, {41, 31}, {31, 32}}},
  };
  // The row fixes where the teeth stand, the given list only the order they are passed in. So 15
  // and 13 pair with 14 missing, as they stand 0.3 apart, while 55 gets no partner although it
  // stands as close to 12.
  for (const auto& c : cases) {
    const auto placed = row(c.placed);
    std::vector<embrasure::Tooth> teeth;
    for (unsigned n : c.given)
      for (const auto& t : placed)
        if (t.fdi.get() == n) teeth.push_back(t.view());
    EXPECT_EQ(pairs(bridges_by_pair(teeth, kContact)), c.want) << c.given.size();
    EXPECT_EQ(contact_bridges(teeth, kContact).size(), c.want.size());
  }
  // A tooth without faces pairs with neither neighbour, which do not pair
  // with each other either.
  auto placed = row({14, 13, 12, 11});
  placed[1].faces.clear();
  std::vector<embrasure::Tooth> teeth;
  for (const auto& t : placed) teeth.push_back(t.view());
  EXPECT_EQ(pairs(bridges_by_pair(teeth, kContact)), (std::vector<std::pair<unsigned, unsigned>>{{12, 11}}));
  // The first of two teeth with one number counts.
  auto twice = row({12, 11, 11});
  // The 11 listed first is the far one, starting at x = 10.6 and so 5.6 from the end of the 12: no
  // bridge forms. Using the near one at 5.3 would give a pair.
  std::vector<embrasure::Tooth> t2{twice[0].view(), twice[2].view(), twice[1].view()};
  EXPECT_TRUE(bridges_by_pair(t2, kContact).records.empty());
}

}  // namespace
