#include <gtest/gtest.h>

#include <random>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/autoseed/nearest.hpp"

namespace qva_algo::autoseed::nearest {
namespace {

size_t brute(const std::vector<Vec2>& pts, const Vec2& q) {
  size_t best = kNoPoint;
  double bd = 0.0;
  for (size_t j = 0; j < pts.size(); ++j) {
    const double dx = pts[j][0] - q[0], dy = pts[j][1] - q[1];
    const double d = dx * dx + dy * dy;
    if (best == kNoPoint || d < bd) {
      best = j;
      bd = d;
    }
  }
  return best;
}

TEST(AutoseedNearest, EqualsBruteForceWithTies) {
  std::mt19937_64 g(5);
  // Grid coordinates give many exact ties; the shuffle puts the points in
  // an order unrelated to their positions.
  std::uniform_int_distribution<int> di(-20, 20);
  for (size_t n : {1u, 31u, 32u, 33u, 200u, 1000u}) {
    std::vector<Vec2> pts;
    for (size_t i = 0; i < n; ++i) pts.push_back({di(g) * 0.5, di(g) * 0.5});
    if (n > 10) pts[n / 2] = pts[3];  // a duplicate in another box
    const auto idx = Nearest::create(pts);
    EXPECT_EQ(idx.boxes.size(), (n + 31) / 32);
    std::vector<Vec2> qs;
    for (int i = 0; i < 500; ++i) qs.push_back({di(g) * 0.25, di(g) * 0.25});
    const auto all = idx.nearest_all(qs);
    ASSERT_EQ(all.size(), qs.size());
    for (size_t i = 0; i < qs.size(); ++i) {
      ASSERT_EQ(all[i], brute(pts, qs[i])) << n << " " << i;
      EXPECT_EQ(idx.nearest(qs[i]), all[i]);
    }
  }
  // The same answers on 1, 2 and 8 threads.
  std::vector<Vec2> pts, qs;
  for (int i = 0; i < 3000; ++i) pts.push_back({di(g) * 0.1, di(g) * 0.1});
  for (int i = 0; i < 5000; ++i) qs.push_back({di(g) * 0.1, di(g) * 0.1});
  const auto idx = Nearest::create(pts);
  const auto runs = qv_jobs::under_thread_counts([&] { return idx.nearest_all(qs); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(AutoseedNearest, Edges) {
  const auto empty = Nearest::create({});
  EXPECT_TRUE(empty.boxes.empty());
  EXPECT_EQ(empty.nearest({1.0, 2.0}), kNoPoint);
  EXPECT_TRUE(empty.nearest_all({}).empty());

  std::vector<Vec2> pts;
  for (int i = 0; i < 33; ++i) pts.push_back({static_cast<double>(i), 0.0});
  const auto two = Nearest::create(pts);
  ASSERT_EQ(two.boxes.size(), 2u);
  EXPECT_EQ(two.boxes[1].first, (Vec2{32.0, 0.0}));
  // Equal distance to point 31 (first box) and 32 (second): the lower index.
  EXPECT_EQ(two.nearest({31.5, 0.0}), 31u);

  // The tie lies in the second box, which is scanned first: still the lower index.
  std::vector<Vec2> p2(32, Vec2{100.0, 100.0});
  p2[5] = {-1.0, 0.0};
  p2.push_back({1.0, 0.0});
  const auto t2 = Nearest::create(p2);
  EXPECT_EQ(t2.nearest({0.5, 0.0}), 32u);
  EXPECT_EQ(t2.nearest({0.0, 0.0}), 5u);

  // A box only 1e-10 farther than the best point is still scanned.
  std::vector<Vec2> p3(32, Vec2{1.0, 0.0});
  for (int i = 0; i < 32; ++i) p3.push_back({-1.0 - 1e-10, 0.0});
  p3[40] = {-1.0, 0.0};
  const auto t3 = Nearest::create(p3);
  EXPECT_EQ(t3.nearest({0.0, 0.0}), 0u);
}

}  // namespace
}  // namespace qva_algo::autoseed::nearest
