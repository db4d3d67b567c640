#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qva_algo/trim/line.hpp"
#include "qva_algo/trim/survey.hpp"
#include "trim_fixture.hpp"

namespace qva_algo::trim::line {
namespace {

constexpr double kPi = 3.141592653589793;
Fdi fdi(unsigned n) { return *Fdi::try_from(static_cast<uint8_t>(n)); }

// Rings of a crown, widest at z = 2 (the equator), top at z = 6.
std::vector<Vec3> crown(size_t rings = 7, size_t per = 24) {
  std::vector<Vec3> p;
  for (size_t r = 0; r < rings; ++r) {
    const double z = static_cast<double>(r);
    const double rad = 4.0 - 0.1 * (z - 2.0) * (z - 2.0);
    for (size_t k = 0; k < per; ++k) {
      const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(per);
      p.push_back({rad * std::cos(a), rad * std::sin(a), z});
    }
  }
  return p;
}

std::vector<Vec3> margin_ring(double z, size_t n = 36) {
  std::vector<Vec3> p;
  for (size_t k = 0; k < n; ++k) {
    const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(n);
    p.push_back({4.2 * std::cos(a), 4.2 * std::sin(a), z});
  }
  return p;
}

Tooth tooth(std::vector<Vec3> c, std::vector<Vec3> m = {}) {
  Tooth t;
  t.fdi = fdi(11);
  t.crown = std::move(c);
  t.margin = std::move(m);
  t.outward = {1, 0, 0};
  return t;
}

TEST(TrimLine, EquatorNeedsTwentyCrownPoints) {
  auto c = crown();
  Tooth t = tooth({c.begin(), c.begin() + 20});
  EXPECT_TRUE(tooth_equator(t, 48));
  t.crown.pop_back();
  EXPECT_FALSE(tooth_equator(t, 48));
}

TEST(TrimLine, EquatorWithoutMarginIsOnlyCapped) {
  const auto loop = tooth_equator(tooth(crown()), 48);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->points.size(), 48u);
  EXPECT_FALSE(loop->margin_heights);
  EXPECT_EQ(loop->top, 6.0);
  for (size_t i = 0; i < 48; ++i) {
    EXPECT_LE(loop->points[i][2], 5.0);
    EXPECT_EQ(loop->heights[i], loop->points[i][2]);
    EXPECT_NEAR(loop->points[i][2], 2.0, 0.6);  // the widest ring
  }
  // A short crown: the whole line sits at the cap.
  std::vector<Vec3> flat = crown();
  for (Vec3& p : flat) p[2] *= 0.1;
  const auto low = tooth_equator(tooth(flat), 48);
  for (const Vec3& p : low->points) EXPECT_LE(p[2], low->top - 1.0);
}

TEST(TrimLine, MarginHeightsPerDirection) {
  // n = 4: tolerance 90 degrees. A point exactly on the bound counts.
  const std::vector<Vec3> m{{1, 0, 1.0}, {0, 1, 2.0}, {-1, 0, 3.0}};
  const std::vector<double> ang{0.0, kPi / 2, kPi};
  const auto h = margin_heights(4, ang, m);
  EXPECT_EQ(h, (std::vector<double>{2.0, 3.0, 3.0, 3.0}));
  // n = 48: nothing within 7.5 degrees takes the nearest point, the first on
  // a tie.
  const std::vector<Vec3> m2{{0, 0, 5.0}, {0, 0, 7.0}};
  const std::vector<double> a2{0.5, -0.5};
  const auto h2 = margin_heights(48, a2, m2);
  EXPECT_EQ(h2[0], 5.0);
  EXPECT_EQ(h2[24], 5.0);  // pi: 0.5 away from neither; both at pi - 0.5
}

TEST(TrimLine, MarginRaisesLineAndCompletionRules) {
  // Margin above the equator: the line rises to the floored margin.
  Tooth t = tooth(crown(), margin_ring(3.0));
  const auto loop = tooth_equator(t, 48);
  ASSERT_TRUE(loop->margin_heights);
  for (size_t i = 0; i < 48; ++i) {
    EXPECT_EQ((*loop->margin_heights)[i], 3.0);
    EXPECT_GE(loop->points[i][2], 3.0 - 1e-12);
  }
  // Completion: a tooth point 1.01 mm beyond the crown in direction 0
  // replaces the crown's point; at 1.0 mm it does not.
  for (const auto& [extra, replaced] : {std::pair{1.0, false}, std::pair{1.01, true}}) {
    Tooth c = tooth(crown());
    c.points = c.crown;
    c.points.push_back({4.0 + extra, 0.0, 2.0});
    const auto l = tooth_equator(c, 48);
    EXPECT_EQ(l->points[0][0] == 4.0 + extra, replaced) << extra;
  }
  // A completion point 0.25 mm below the margin is dropped, 0.15 mm kept.
  for (const auto& [below, kept] : {std::pair{0.25, false}, std::pair{0.15, true}}) {
    Tooth c = tooth(crown(), margin_ring(2.5));
    c.points = c.crown;
    c.points.push_back({6.0, 0.0, 2.5 - below});
    const auto l = tooth_equator(c, 48);
    EXPECT_EQ(l->points[0][0] == 6.0, kept) << below;
  }
}

TEST(TrimLine, EquatorTrim) {
  const auto loop = *tooth_equator(tooth(crown(), margin_ring(0.5)), 48);
  // No offset, no rounding: heights unchanged apart from the limits.
  const ToothLoop same = equator_trim(loop, 0.0, 0.0);
  for (size_t i = 0; i < 48; ++i) {
    EXPECT_EQ(same.points[i][2], std::max(std::min(loop.points[i][2], loop.top - 1), 0.6));
    EXPECT_EQ(same.points[i][0], loop.points[i][0]);
    EXPECT_EQ(same.heights[i], loop.points[i][2]);
  }
  // A positive offset lowers the line, never below margin + 0.1.
  const ToothLoop low = equator_trim(loop, 5.0, 0.5);
  for (size_t i = 0; i < 48; ++i) EXPECT_DOUBLE_EQ(low.points[i][2], 0.6);
  // A very short crown: the margin may lift the trim line to top - 0.1.
  ToothLoop tall = loop;
  tall.margin_heights = std::vector<double>(48, 5.95);
  const ToothLoop lifted = equator_trim(tall, 0.0, 0.0);
  for (const Vec3& p : lifted.points) EXPECT_DOUBLE_EQ(p[2], 5.9);
}

TEST(TrimLine, EquatorLoopsSplitByCover) {
  std::vector<Tooth> teeth{tooth(crown()), tooth(crown()), tooth({})};
  teeth[0].fdi = fdi(11);
  teeth[0].selected = true;
  teeth[1].fdi = fdi(21);
  teeth[2].fdi = fdi(22);
  const Loops l = equator_loops(teeth, 0.0, 0.3);
  EXPECT_EQ(l.trimmed.size(), 1u);
  EXPECT_TRUE(l.trimmed.contains(fdi(11)));
  EXPECT_EQ(l.plain.size(), 1u);
  EXPECT_TRUE(l.plain.contains(fdi(21)));
}

TEST(TrimLine, MarginPointsAndFloor) {
  struct Case {
    size_t count, used;
  };
  for (const Case c : {Case{59, 59}, Case{119, 119}, Case{120, 60}, Case{179, 90}}) {
    Tooth t = tooth(crown(), margin_ring(1.0, c.count));
    const auto all = margin_points(std::vector<Tooth>{t}, true, 2.0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second.size(), c.used) << c.count;
    EXPECT_EQ(all[0].second[0][2], -1.0);
  }
  // Lowest outer point, then lowest inner one.
  Tooth t = tooth(crown(), {{1, 0, 3}, {2, 0, 1}, {3, 0, 1}, {-1, 0, 4}, {-2, 0, 5}});
  auto two = margin_points(std::vector<Tooth>{t}, false, 0.5);
  ASSERT_EQ(two[0].second.size(), 2u);
  EXPECT_EQ(two[0].second[0], (Vec3{2, 0, 0.5}));
  EXPECT_EQ(two[0].second[1], (Vec3{-1, 0, 3.5}));
  Tooth outer = tooth(crown(), {{1, 0, 3}, {2, 0, 1}, {3, 0, 2}});
  EXPECT_EQ(margin_points(std::vector<Tooth>{outer}, false, 0.0)[0].second.size(), 1u);
  EXPECT_TRUE(margin_points(std::vector<Tooth>{tooth(crown(), {{1, 0, 1}, {2, 0, 1}})}, true, 0.0).empty());
  // Floor: within 4 mm in plan and below the unlowered height.
  std::vector<Vec3> pts{{0, 0, 1.0}};
  const std::vector<Vec3> floor{{4.0, 0, 0.5}, {3.9, 0, 0.2}, {1, 0, 2.0}, {1, 1, 1.9}};
  border_floor(pts, floor, 1.0);  // unlowered height 2.0: 2.0 itself is out
  EXPECT_DOUBLE_EQ(pts[0][2], 2.9);
  std::vector<Vec3> keep{{0, 0, 5.0}};
  border_floor(keep, {}, 1.0);
  EXPECT_EQ(keep[0][2], 5.0);
}

// Border rows on the fixture arch: every crown gets its 48-sample loop
// between the margin and the crown top.
TEST(TrimLine, FixtureArchLoops) {
  const auto& fx = qva_testkit::test_arch(qva_testkit::Arch::Upper);
  const auto crowns = testing::crown_points(fx);
  std::vector<Tooth> teeth;
  for (const auto& [f, pts] : crowns) {
    Tooth t;
    t.fdi = f;
    t.crown = pts;
    double zmin = 1e9;
    for (const Vec3& p : pts) zmin = std::min(zmin, p[2]);
    for (const Vec3& p : pts)
      if (p[2] < zmin + 0.3) t.margin.push_back(p);
    t.selected = true;
    teeth.push_back(std::move(t));
  }
  const Loops l = equator_loops(teeth, 0.0, 0.3);
  EXPECT_EQ(l.trimmed.size(), crowns.size());
  for (const auto& [f, loop] : l.trimmed) {
    ASSERT_EQ(loop.points.size(), 48u);
    for (size_t i = 0; i < 48; ++i) {
      EXPECT_LE(loop.points[i][2], loop.top - 0.1 + 1e-12);
      EXPECT_GE(loop.points[i][2], (*loop.margin_heights)[i] + 0.1 - 1e-9);
    }
  }
  const auto rows = margin_points(teeth, true, 0.5);
  EXPECT_EQ(rows.size(), crowns.size());
}

}  // namespace
}  // namespace qva_algo::trim::line
