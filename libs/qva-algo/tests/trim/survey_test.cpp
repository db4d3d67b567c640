#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qva_algo/trim/float_rules.hpp"
#include "qva_algo/trim/survey.hpp"

namespace qva_algo::trim::survey {
namespace {

constexpr double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TrimFloatRules, RoundingOrderAndSums) {
  EXPECT_EQ(num::round_even(2.5), 2.0);
  EXPECT_EQ(num::round_even(3.5), 4.0);
  EXPECT_EQ(num::round_even(-2.5), -2.0);
  EXPECT_EQ(num::round_half_away(2.5), 3.0);
  EXPECT_EQ(num::round_half_away(-2.5), -3.0);
  EXPECT_EQ(num::round2(0.125), 0.12);
  EXPECT_EQ(num::round2(0.135), 0.14);
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v{1.0, -kNaN, +0.0, kNaN, -inf, -0.0, inf};
  num::sort_total(v);
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -inf);
  EXPECT_TRUE(v[2] == 0.0 && std::signbit(v[2]));
  EXPECT_TRUE(v[3] == 0.0 && !std::signbit(v[3]));
  EXPECT_EQ(v[5], inf);
  EXPECT_TRUE(std::isnan(v[6]) && !std::signbit(v[6]));
  // Halves first: 1 + (1e-16 + 1e-16) keeps what a running sum loses.
  const std::vector<double> s{1.0, 1e-16, 1e-16};
  EXPECT_EQ(num::pairwise_sum(s), 1.0 + 2e-16);
  EXPECT_GT(num::pairwise_sum(s), (1.0 + 1e-16) + 1e-16);
  EXPECT_EQ(num::pairwise_sum({}), 0.0);
  EXPECT_EQ(num::floor_i64(kNaN), 0);
  EXPECT_EQ(num::floor_i64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(num::floor_i64(-0.5), -1);
}

TEST(TrimSurvey, SurveyLoopOfFourPoints) {
  const std::vector<Vec3> pts{{1, 0, 3}, {0, 1, 4}, {-1, 0, 5}, {0, -1, 6}};
  const Survey s = survey_loop(pts, 4, 0.15, 1.0);
  ASSERT_EQ(s.points.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(s.points[i][0], pts[i][0], 0.0);
    EXPECT_NEAR(s.points[i][1], pts[i][1], 0.0);
    EXPECT_EQ(s.points[i][2], pts[i][2]);
    EXPECT_DOUBLE_EQ(s.reach[i], 1.0);
  }
  // Equal projections keep the first point; the band averages both heights.
  const std::vector<Vec3> twin{{1, 0.5, 2}, {1, -0.5, 4}, {-2, 0, 0}};
  const Survey t = survey_loop(twin, 1, 0.15, 1.0, Vec2{0, 0});
  EXPECT_EQ(t.points[0][1], 0.5);
  EXPECT_EQ(t.points[0][2], 3.0);
  // No points: no entries, never an index into nothing.
  EXPECT_TRUE(survey_loop({}, 24, 0.15, 1.0).points.empty());
}

TEST(TrimSurvey, InterpPeriodic) {
  const std::vector<double> xs{0.0, kPi}, ys{1.0, 3.0};
  const std::vector<double> q{kPi / 2, 3 * kPi / 2, -2 * kPi, 3 * kPi};
  const auto r = interp_periodic(q, xs, ys, 2 * kPi);
  EXPECT_DOUBLE_EQ(r[0], 2.0);
  EXPECT_DOUBLE_EQ(r[1], 2.0);
  EXPECT_DOUBLE_EQ(r[2], 1.0);
  EXPECT_NEAR(r[3], 3.0, 1e-12);
  // Across the wrap between the last and the first knot.
  const std::vector<double> kx{0.1, 6.0}, ky{10.0, 20.0};
  const double wrap_q = 2 * kPi - 1e-3;
  const double span = (0.1 + 2 * kPi) - 6.0;
  EXPECT_NEAR(interp_periodic(std::vector<double>{wrap_q}, kx, ky, 2 * kPi)[0],
              20.0 + (10.0 - 20.0) * (wrap_q - 6.0) / span, 1e-12);
  // At a knot its value; a knot listed twice gives the later value, no 0/0.
  EXPECT_EQ(interp_periodic(std::vector<double>{6.0}, kx, ky, 2 * kPi)[0], 20.0);
  const std::vector<double> dx{1.0, 1.0, 2.0}, dy{5.0, 7.0, 9.0};
  EXPECT_EQ(interp_periodic(std::vector<double>{1.0}, dx, dy, 2 * kPi)[0], 7.0);
  EXPECT_TRUE(std::isnan(interp_periodic(std::vector<double>{1.0}, {}, {}, 2 * kPi)[0]));
  EXPECT_TRUE(interp_periodic({}, xs, ys, 2 * kPi).empty());
}

TEST(TrimSurvey, SmoothingAndMedian) {
  std::vector<double> flat(48, 2.0);
  flat[17] = 9.0;
  for (double v : circular_smooth(flat, 5)) EXPECT_EQ(v, 2.0);
  const std::vector<double> shorter{1.0, 5.0, 2.0};
  EXPECT_EQ(circular_smooth(shorter, 5), shorter);
  std::vector<double> m{3, 1, 2, 10};
  EXPECT_EQ(median(m), 2.5);
  std::vector<double> none;
  EXPECT_TRUE(std::isnan(median(none)));
}

TEST(TrimSurvey, SlopeFloorTable) {
  struct Case {
    std::vector<double> in;
    double slope;
    std::vector<double> out;
  };
  const Case cases[] = {
      {{0, 0, 5, 0, 0, 0}, 0.5, {4, 4.5, 5, 4.5, 4, 3.5}},
      {{0, 0, 10, 0, 0, 0}, 0.5, {9, 9.5, 10, 9.5, 9, 8.5}},
      {{0, 0, 10, 0, 0, 0}, 0.0, {0, 0, 10, 0, 0, 0}},
      {{0, 10}, 0.5, {0, 10}},
      {{1, kNaN, 1, 1}, 0.5, {1, 0.5, 1, 1}},  // NaN terms skipped
  };
  for (const Case& c : cases) EXPECT_EQ(slope_floor(c.in, c.slope), c.out);
}

std::vector<Vec3> flat_line_loop(size_t n, double step, double z) {
  // A long thin closed loop: out along y = 0, back along y = 0.001.
  std::vector<Vec3> p;
  for (size_t i = 0; i < n; ++i) p.push_back({static_cast<double>(i) * step, 0.0, z});
  for (size_t i = n; i-- > 0;) p.push_back({static_cast<double>(i) * step, 0.001, z});
  return p;
}

TEST(TrimSurvey, RoundTabs) {
  const std::vector<Vec3> two{{0, 0, 1}, {1, 0, 0}};
  EXPECT_EQ(round_tabs(two, 1.0, 4), (std::vector<double>{1, 0}));
  std::vector<Vec3> loop = flat_line_loop(100, 0.2, 5.0);
  EXPECT_EQ(round_tabs(loop, 0.0, 1)[10], 5.0);
  for (double z : round_tabs(loop, 1.0, 4)) EXPECT_EQ(z, 5.0);
  // One sample 0.3 low rises to the disc's sag over one step.
  loop[40][2] = 4.7;
  const auto one = round_tabs(loop, 1.0, 1);
  const double sag = 1.0 - std::sqrt(1.0 - 0.2 * 0.2);
  EXPECT_NEAR(one[40], 5.0 - sag, 1e-9);
  EXPECT_EQ(one[39], 5.0);
  // A wide dip keeps its floor in the middle; nothing ever goes down.
  std::vector<Vec3> wide = flat_line_loop(200, 0.2, 5.0);
  for (size_t i = 50; i < 100; ++i) wide[i][2] = 4.7;
  const auto w = round_tabs(wide, 1.0, 4);
  EXPECT_EQ(w[75], 4.7);
  EXPECT_GT(w[51], 4.7);
  for (size_t i = 0; i < wide.size(); ++i) EXPECT_GE(w[i], wide[i][2]);
}

TEST(TrimSurvey, LoopSmoothPlanShrinksCircle) {
  const Vec2 c{3.0, -2.0};
  std::vector<Vec2> circle;
  for (size_t i = 0; i < 48; ++i) {
    const double a = static_cast<double>(i) * 2 * kPi / 48;
    circle.push_back({c[0] + 5 * std::cos(a), c[1] + 5 * std::sin(a)});
  }
  const auto s = loop_smooth_plan(circle, c, 1);
  for (const Vec2& p : s) EXPECT_NEAR(norm(sub(p, c)), 5 * (1 + std::cos(2 * kPi / 48)) / 2, 1e-12);
  EXPECT_EQ(loop_smooth_plan(circle, c, 0), circle);
  EXPECT_TRUE(loop_smooth_plan({}, c, 3).empty());
}

TEST(TrimSurvey, LoopZAndNearest) {
  const std::vector<Vec3> sq{{0, 0, 1}, {1, 0, 2}, {1, 1, 3}, {0, 1, 4}};
  const auto z = loop_z(sq, {0.5, 0.5}, std::vector<Vec2>{{1, 1}, {0, 1}});
  EXPECT_EQ(z[0], 3.0);
  EXPECT_EQ(z[1], 4.0);
  const auto in = loop_nearest(sq, 0.5, 0.5);
  EXPECT_DOUBLE_EQ(in.first, 0.5);
  EXPECT_DOUBLE_EQ(in.second, 1.5);  // first of the equally near edges
  const auto out = loop_nearest(sq, 0.5, -1.0);
  EXPECT_DOUBLE_EQ(out.first, -1.0);
  const auto e = loop_nearest({}, 0, 0);
  EXPECT_EQ(e.first, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(e.second));
  const std::vector<Vec3> one{{3, 4, 7}};
  EXPECT_EQ(loop_nearest(one, 0, 0), std::make_pair(-5.0, 7.0));
}

std::vector<Vec3> ring(double cx, size_t n, double r, double z0) {
  std::vector<Vec3> p;
  for (size_t i = 0; i < n; ++i) {
    const double a = static_cast<double>(i) * 2 * kPi / static_cast<double>(n);
    p.push_back({cx + r * std::cos(a), r * std::sin(a), z0 + std::cos(a)});
  }
  return p;
}

TEST(TrimSurvey, BridgeContacts) {
  // Rings of radius 2: centres 5.2 apart leave 1.2 mm, 4.8 apart 0.8 mm.
  const std::vector<std::vector<Vec3>> apart{ring(0, 48, 2, 5), ring(5.2, 48, 2, 5)};
  EXPECT_EQ(bridge_contacts(apart, 1.0), apart);
  const std::vector<std::vector<Vec3>> near{ring(0, 48, 2, 5), ring(4.8, 48, 2, 5)};
  const auto b = bridge_contacts(near, 1.0);
  ASSERT_EQ(b.size(), 2u);
  // Loop 0 touches at angle 0 (index 0, run across the seam); the run blends
  // straight between its free ends, which are symmetric: same height.
  const auto& l0 = b[0];
  EXPECT_NE(l0[0][2], near[0][0][2]);
  size_t changed = 0;
  for (size_t i = 0; i < 48; ++i) {
    EXPECT_EQ(l0[i][0], near[0][i][0]);
    if (l0[i][2] != near[0][i][2]) ++changed;
  }
  EXPECT_GT(changed, 0u);
  EXPECT_LT(changed, 10u);
  // Contact run symmetric about index 0: its ends have equal heights, so the
  // blend is flat at their height.
  size_t k = 1;
  while (l0[k][2] != near[0][k][2]) ++k;
  EXPECT_NEAR(l0[0][2], near[0][k][2], 1e-12);
  // Wholly inside the contact distance of another: unchanged.
  const std::vector<std::vector<Vec3>> inner{ring(0, 24, 0.3, 1), ring(0, 24, 0.5, 2)};
  EXPECT_EQ(bridge_contacts(inner, 1.0), inner);
}

}  // namespace
}  // namespace qva_algo::trim::survey
