#include "qva_algo/shell/bridge/cache.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qv_jobs/parallel.hpp"
#include "shell_test_util.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::shell;
using namespace qva_algo::shell::bridge;
using shell_test::box;
using shell_test::OwnedTooth;

const BridgeParams kContact{std::nullopt, 0.8, 1.5, 0.8, 0.0};
const BridgeParams kModel{0.8, 0.8, 1.5, 0.8, 0.0};

// Boxes 5 wide in a row along x with the given gaps after each.
std::vector<OwnedTooth> spaced_row(const std::vector<unsigned>& numbers, const std::vector<double>& gaps) {
  std::vector<OwnedTooth> t;
  double x = 0.0;
  for (size_t k = 0; k < numbers.size(); ++k) {
    t.push_back(box(numbers[k], {x, -2.5, 0}, {x + 5.0, 2.5, 8}));
    x += 5.0 + (k < gaps.size() ? gaps[k] : 0.3);
  }
  return t;
}

std::vector<embrasure::Tooth> views_of(const std::vector<OwnedTooth>& t) {
  std::vector<embrasure::Tooth> out;
  for (const auto& x : t) out.push_back(x.view());
  return out;
}

void expect_same(const Bridges& got, const Bridges& want) {
  ASSERT_EQ(got.records.size(), want.records.size());
  for (size_t i = 0; i < got.records.size(); ++i) {
    EXPECT_EQ(got.records[i].first, want.records[i].first);
    EXPECT_EQ(got.records[i].second, want.records[i].second);
    EXPECT_EQ(got.records[i].solid, want.records[i].solid);
  }
  EXPECT_EQ(got.over_budget, want.over_budget);
}

// Each step's bridges are those built without the cache, and only the pairs
// whose inputs changed (a tooth moved, by as little as one bit, or other
// parameters) are built and kept anew.
TEST(ShellBridgeCache, PairsFoundAreTheBridgesBuiltAnew) {
  PairCache cache;
  const std::vector<unsigned> teeth{13, 12, 11, 21};
  auto moved_one_bit = spaced_row(teeth, {0.3, 0.5, 0.2});
  for (auto& v : moved_one_bit[3].vertices) v[0] = std::nextafter(v[0], 1e9);
  struct Step {
    std::vector<OwnedTooth> teeth;
    const BridgeParams* params;
    size_t kept;  // pairs in the cache after the step
  };
  const std::vector<Step> steps = {
      {spaced_row(teeth, {0.3, 0.5, 0.2}), &kContact, 3},
      {spaced_row(teeth, {0.3, 0.5, 0.2}), &kContact, 3},
      {spaced_row(teeth, {0.3, 0.5, 0.7}), &kContact, 4},  // 21 moved: one new pair
      // 12, 11 and 21 moved alike: a pair moved whole is a new pair too.
      {spaced_row(teeth, {0.9, 0.5, 0.2}), &kContact, 7},
      {std::move(moved_one_bit), &kContact, 8},
      {spaced_row(teeth, {0.3, 0.5, 0.2}), &kModel, 11},
  };
  for (size_t s = 0; s < steps.size(); ++s) {
    const auto v = views_of(steps[s].teeth);
    expect_same(bridges_by_pair(v, *steps[s].params, &cache), bridges_by_pair(v, *steps[s].params));
    EXPECT_EQ(cache.size(), steps[s].kept) << s;
  }
  // A lattice beyond its budget is kept and noted again.
  const auto wide = std::vector<OwnedTooth>{box(11, {-1, -1e5, 0}, {0, 1e5, 8}), box(21, {0.3, -1e5, 0}, {1.3, 1e5, 8})};
  for (int k = 0; k < 2; ++k) {
    const auto b = bridges_by_pair(views_of(wide), kContact, &cache);
    EXPECT_TRUE(b.records.empty());
    EXPECT_EQ(b.over_budget.size(), 1u);
  }
}

TEST(ShellBridgeCache, HoldsNoMoreThanItsBudget) {
  const auto a = spaced_row({13, 12, 11, 21}, {0.3, 0.5, 0.2}), b = spaced_row({13, 12, 11, 21}, {0.6, 0.4, 0.3});
  const auto want_a = bridges_by_pair(views_of(a), kContact), want_b = bridges_by_pair(views_of(b), kContact);
  PairCache probe;
  bridges_by_pair(views_of(a), kContact, &probe);
  const size_t one_row = probe.bytes();
  ASSERT_GT(one_row, 0u);
  for (size_t budget : {size_t{0}, one_row / 2, one_row, 3 * one_row}) {
    PairCache cache(budget);
    for (int k = 0; k < 3; ++k) {
      expect_same(bridges_by_pair(views_of(a), kContact, &cache), want_a);
      expect_same(bridges_by_pair(views_of(b), kContact, &cache), want_b);
      EXPECT_LE(cache.bytes(), budget);
    }
    if (budget == 0) EXPECT_EQ(cache.size(), 0u);
    if (budget == 3 * one_row) EXPECT_EQ(cache.size(), 6u);
  }
}

TEST(ShellBridgeCache, SharedByParallelCallers) {
  std::vector<std::vector<OwnedTooth>> rows;
  for (int k = 0; k < 4; ++k) rows.push_back(spaced_row({13, 12, 11, 21}, {0.3, 0.2 + 0.1 * k, 0.4}));
  std::vector<Bridges> want;
  for (const auto& r : rows) want.push_back(bridges_by_pair(views_of(r), kContact));
  PairCache cache;
  const auto got = qv_jobs::par_map(size_t{32}, 1, [&](size_t i) { return bridges_by_pair(views_of(rows[i % 4]), kContact, &cache); });
  for (size_t i = 0; i < got.size(); ++i) expect_same(got[i], want[i % 4]);
  EXPECT_EQ(cache.size(), 9u);  // 13-12 shared by all four rows
}

}  // namespace
