// Crown measures and the cusp line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/setup/crown.hpp"
#include "qva_algo/setup/line.hpp"
#include "qva_algo/teeth.hpp"

namespace qva_algo::setup {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using qv_case::Fdi;
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

ToothInput upright(uint8_t n) {
  ToothInput t;
  t.fdi = fdi(n);
  t.e_md = {1, 0, 0};
  t.e_bl = {0, 1, 0};
  t.e_ax = {0, 0, 1};
  t.reference = {1, 2, 3};
  t.occ_z = 7;
  return t;
}

TEST(SetupCrown, CuspPointsByPosition) {
  // 19 points: the reference point; 20: the position rules.
  std::vector<Vec3> pts;
  for (int i = 0; i < 19; ++i) pts.push_back({static_cast<double>(i), 0, static_cast<double>(i % 3)});
  EXPECT_EQ(crown::cusp_points(upright(13), pts), (std::vector<Vec3>{{1, 2, 7}}));
  pts.push_back({50, 0, 9});
  EXPECT_EQ(crown::cusp_points(upright(13), pts), (std::vector<Vec3>{{50, 0, 9}}));
  // Two equal highest points: the earlier one.
  pts.push_back({60, 0, 9});
  EXPECT_EQ(crown::cusp_points(upright(13), pts), (std::vector<Vec3>{{50, 0, 9}}));

  // An incisor: 5 points in the top millimetre give the highest, 6 give two
  // ends, the larger-m end first.
  std::vector<Vec3> inc;
  for (int i = 0; i < 20; ++i) inc.push_back({static_cast<double>(i) * 0.1, 0, -5});
  for (int i = 0; i < 5; ++i) inc.push_back({static_cast<double>(i), 0, i == 2 ? 0.5 : 0.0});
  EXPECT_EQ(crown::cusp_points(upright(11), inc), (std::vector<Vec3>{{2, 0, 0.5}}));
  inc.push_back({5, 0, 0});
  const auto two = crown::cusp_points(upright(11), inc);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_GT(two[0][0], two[1][0]);

  // A premolar uses all points when 9 or fewer are buccal.
  std::vector<Vec3> pm;
  for (int i = 0; i < 20; ++i) pm.push_back({0, -1, static_cast<double>(i) * 0.01});
  pm.push_back({0, -1, 5});  // lingual, highest
  for (int i = 0; i < 9; ++i) pm.push_back({0, 1, 1});
  EXPECT_EQ(crown::cusp_points(upright(14), pm), (std::vector<Vec3>{{0, -1, 5}}));
  pm.push_back({0, 1, 1});
  EXPECT_EQ(crown::cusp_points(upright(14), pm), (std::vector<Vec3>{{0, 1, 1}}));
  // A molar whose buccal points share one m: both sides are the whole set.
  std::vector<Vec3> mol;
  for (int i = 0; i < 24; ++i) mol.push_back({0, 1, static_cast<double>(i % 5)});
  const auto m2 = crown::cusp_points(upright(16), mol);
  ASSERT_EQ(m2.size(), 2u);
  EXPECT_EQ(m2[0], m2[1]);
}

TEST(SetupCrown, RestCrown) {
  ToothInput t = upright(16);
  const std::vector<Vec3> pts{{0, 0, 0}, {0, 0, 0.5}, {0, 0, 0.6}, {0, 0, 2}};
  EXPECT_EQ(crown::rest_crown(t, pts), (std::vector<Vec3>{{0, 0, 0.6}, {0, 0, 2}}));
  EXPECT_TRUE(crown::rest_crown(t, {}).empty());
  t.points = {{0, 0, 1}, {0, 0, 1}};
  EXPECT_EQ(crown::rest_crown(t, pts), (std::vector<Vec3>{{0, 0, 2}}));
}

// A front tooth's incisal edge: a band of points along direction d.
std::vector<Vec3> edge_crown(double angle_deg, double len, bool gap_at_end) {
  const double a = angle_deg * 0.017453292519943295;
  const Vec3 d{std::cos(a), std::sin(a), 0};
  std::vector<Vec3> pts;
  for (int i = 0; i <= 40; ++i) {
    const double u = -len / 2 + len * i / 40.0;
    for (int k = 0; k < 3; ++k) {
      // One point of the top row beyond the end: no point near the 99th
      // percentile of the projections.
      const double v = gap_at_end && i == 40 && k == 0 ? u + 1.0 : u;
      pts.push_back(add(scale(d, v), Vec3{0, 0, 5.0 - 0.3 * k}));
    }
  }
  return pts;
}

TEST(SetupCrown, FrontAxesRefitOrLeaveTheTooth) {
  Tooth t{7, {}, {}, {1, 0, 0}, 1.0, {0, 0, 1}, false};
  auto fit = crown::front_axes(t, fdi(11), edge_crown(30, 8, false));
  ASSERT_TRUE(fit);
  EXPECT_TRUE(fit->tooth.edge_fitted);
  EXPECT_NEAR(fit->tooth.width_md, 8.0, 1e-9);
  ASSERT_TRUE(fit->incisal);
  EXPECT_EQ(fit->incisal->size(), 2u);
  EXPECT_FALSE(crown::front_axes(t, fdi(13), edge_crown(30, 8, false))->incisal);
  EXPECT_TRUE(crown::front_axes(t, fdi(11), edge_crown(59.9, 8, false)));
  EXPECT_FALSE(crown::front_axes(t, fdi(11), edge_crown(60.1, 8, false)));
  // Too few band points, a band not elongated, a gap at the crown's end.
  const std::vector<Vec3> full = edge_crown(0, 8, false);
  EXPECT_FALSE(crown::front_axes(t, fdi(11), std::vector<Vec3>(full.begin(), full.begin() + 11)));
  EXPECT_FALSE(crown::edge_direction(edge_crown(0, 0.0, false), {0, 0, 1}, 1.0));
  EXPECT_FALSE(crown::front_axes(t, fdi(11), edge_crown(0, 8, true)));
}

TEST(SetupCrown, ClearanceAndExtent) {
  std::vector<Vec3> a, b;
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 10; ++k) {
      a.push_back({i * 0.1, 0, k * 0.1});
      b.push_back({1.5 + i * 0.1, 0, k * 0.1});
    }
  EXPECT_NEAR(crown::facing_clearance(a, b), 0.6, 1e-9);
  std::vector<Vec3> c = b;
  for (Vec3& p : c) p[0] -= 1.0;
  EXPECT_NEAR(crown::facing_clearance(a, c), -0.4, 1e-9);
  EXPECT_EQ(crown::facing_clearance(a, a), kInf);
  EXPECT_EQ(crown::facing_clearance(a, {}), kInf);
  std::vector<Vec3> high = b;
  for (Vec3& p : high) p[2] += 10.0;
  EXPECT_EQ(crown::facing_clearance(a, high), kInf);

  EXPECT_EQ(crown::extent(std::vector<Vec2>{{3, 4}}, 1, 0), 0.0);
  std::vector<Vec2> o;
  std::vector<double> s;
  for (int i = 0; i < 137; ++i) {
    o.push_back({std::sin(i * 1.7) * 4, std::cos(i * 0.3)});
    s.push_back(o.back()[0] * 0.6 + o.back()[1] * 0.8);
  }
  EXPECT_EQ(crown::extent(o, 0.6, 0.8), teeth::percentile(s, 99) - teeth::percentile(s, 1));
  EXPECT_EQ(crown::argmax(std::vector<double>{}), 0u);
  EXPECT_EQ(crown::argmax(std::vector<double>{1, 3, 3}), 1u);
}

// Two flat crowns 6 mm tall side by side along x, sampled every `step` mm,
// with a gap between them; the scan's unlabelled surface in the gap given
// by its heights.
TEST(SetupCrown, TouchingOnlyWhereTheScanBridgesTheGap) {
  struct Row {
    const char* what;
    double gap, step;
    std::vector<double> between;  // heights of unlabelled points in the gap
    bool touching;
  };
  const Row rows[] = {
      {"bridged at the contact", 1.0, 0.25, {4.0, 4.5, 5.0}, true},
      {"gum between: a true space", 1.0, 0.25, {0.2, 0.6, 1.0}, false},
      {"gum and bridge", 1.0, 0.25, {0.5, 3.8}, true},
      {"nothing between, finely sampled", 1.0, 0.25, {}, false},
      {"nothing between, one coarse edge", 1.0, 1.0, {}, true},
      {"bridged but beyond reach", 5.0, 0.25, {4.0, 4.5, 5.0}, false},
  };
  for (const Row& r : rows) {
    ToothInput ta = upright(11), tb = upright(12);
    std::vector<Vec3> a, b, u;
    for (double x = 0; x <= 5.0 + 1e-9; x += r.step)
      for (double z = 0; z <= 6.0 + 1e-9; z += r.step) {
        a.push_back({x, 0, z});
        b.push_back({5.0 + r.gap + x, 0, z});
      }
    ta.centroid = {2.5, 0, 3};
    tb.centroid = {7.5 + r.gap, 0, 3};
    ta.points = {{0, 0, 0}, {5, 0, 0}};
    tb.points = {{5 + r.gap, 0, 0}, {10 + r.gap, 0, 0}};
    for (double z : r.between) u.push_back({5.0 + r.gap / 2, 0, z});
    u.push_back({30, 0, 5});  // far away: no part of this contact
    EXPECT_EQ(crown::touching(ta, a, tb, b, u, 4.0), r.touching) << r.what;
  }
  EXPECT_NEAR(crown::sampling(std::vector<Vec3>{{0, 0, 0}, {0.5, 0, 0}, {1.5, 0, 0}}), 0.5, 1e-6);
  EXPECT_EQ(crown::sampling(std::vector<Vec3>{{0, 0, 0}}), kInf);
}

line::Cusps straight_cusps(double length) {
  // Three teeth along x, one cusp each, ordered polyline `length` long.
  return {{fdi(13), {{0, 0, 0}}}, {fdi(12), {{length / 2, 0, 0}}}, {fdi(11), {{length, 0, 0}}}};
}

TEST(SetupLine, CuspLineSamplesAndEnds) {
  const std::vector<Fdi> order{fdi(13), fdi(12), fdi(11)};
  const line::Cusps two{{fdi(13), {{0, 0, 0}}}, {fdi(12), {{1, 2, 3}}}};
  EXPECT_EQ(line::cusp_line(two, order, 5.0, {}), (std::vector<Vec3>{{0, 0, 0}, {1, 2, 3}}));
  const auto ln = line::cusp_line(straight_cusps(10.0), order, 5.0, {});
  ASSERT_EQ(ln.size(), 73u);
  EXPECT_NEAR(ln.front()[0], -4.0, 1e-6);
  EXPECT_NEAR(ln.back()[0], 14.0, 1e-6);
  for (const Vec3& p : ln) EXPECT_NEAR(p[1], 0.0, 1e-9);
  // A tooth without cusp points is left out.
  line::Cusps gap = straight_cusps(10.0);
  gap[fdi(12)] = {};
  EXPECT_EQ(line::order_points(gap, order).first.size(), 2u);
  EXPECT_EQ(line::median(std::vector<double>{4, 1, 3, 2}), 2.5);
}

// A quintic is fitted exactly in the chord's frame, whatever way the arch
// lies; what cannot be fitted gives no line.
TEST(SetupLine, PolyLineFitsAndRefuses) {
  // Level at x = +-12, the ends, so that the chord lies along x.
  auto y = [](double x) { return 0.02 * x * x - 3e-5 * (std::pow(x, 5) - 144.0 * std::pow(x, 3)) + 0.5; };
  const double c = std::cos(0.7), s = std::sin(0.7);
  auto place = [&](double x, double yy) { return Vec3{c * x - s * yy + 3.0, s * x + c * yy - 1.0, 2.0}; };
  std::vector<Vec3> pts;
  for (int i = 0; i <= 12; ++i) {
    const double x = -12.0 + 2.0 * i;
    pts.push_back(place(x, y(x)));
  }
  const auto ln = line::poly_line(pts, 5, 0.5, 3.0);
  // The chord runs from the first point to the last.
  const Vec3 o = pts.front();
  const Vec2 u = scale(sub(Vec2{pts.back()[0], pts.back()[1]}, Vec2{o[0], o[1]}), 1.0 / norm(sub(Vec2{pts.back()[0], pts.back()[1]}, Vec2{o[0], o[1]})));
  const double chord = norm(sub(Vec2{pts.back()[0], pts.back()[1]}, Vec2{o[0], o[1]}));
  ASSERT_EQ(ln.size(), static_cast<size_t>(std::floor((chord + 6.0) / 0.5)) + 1);
  EXPECT_NEAR(dot(sub(Vec2{ln.front()[0], ln.front()[1]}, Vec2{o[0], o[1]}), u), -3.0, 1e-9);
  for (const Vec3& p : ln) {
    // Back to the curve's own coordinates: every sample on the quintic.
    const double px = p[0] - 3.0, py = p[1] + 1.0;
    const double x = c * px + s * py, yy = -s * px + c * py;
    EXPECT_NEAR(yy, y(x), 1e-7);
    EXPECT_EQ(p[2], 2.0);
  }
  const double nan = std::nan("");
  std::vector<Vec3> folded = pts;
  std::swap(folded[3], folded[6]);  // 4 mm back along the chord
  std::vector<Vec3> side = pts;
  side[4] = place(-7.5, y(-7.5));  // a crowded neighbour 1.5 mm behind: kept
  std::vector<Vec3> bad = pts;
  bad[2][1] = nan;
  const std::vector<Vec3> five(pts.begin(), pts.begin() + 5), same(6, pts.front());
  struct Case {
    const char* name;
    const std::vector<Vec3>& points;
    bool fitted;
  } cases[] = {{"folded", folded, false}, {"side by side", side, true}, {"not finite", bad, false},
               {"too few", five, false},  {"no chord", same, false}};
  for (const Case& k : cases) EXPECT_EQ(!line::poly_line(k.points, 5, 0.5, 3.0).empty(), k.fitted) << k.name;
  EXPECT_TRUE(line::poly_line(pts, 5, 0.0, 3.0).empty());
}

TEST(SetupLine, GeometryTable) {
  const std::vector<double> xs{0, 1, 3}, ys{10, 20, 40};
  EXPECT_EQ(line::interp(1, xs, ys), 20);
  EXPECT_EQ(line::interp(-1, xs, ys), 10);
  EXPECT_EQ(line::interp(5, xs, ys), 40);
  EXPECT_EQ(line::interp(2, xs, ys), 30);
  const std::vector<Vec3> ln{{0, 0, 0}, {3, 4, 1}, {6, 8, 2}};
  const auto st = line::arc(ln);
  EXPECT_EQ(st, (std::vector<double>{0, 5, 10}));
  const Vec3 before = line::point_at(ln, st, -2);
  EXPECT_NEAR(before[0], -1.2, 1e-12);
  EXPECT_NEAR(before[1], -1.6, 1e-12);
  EXPECT_NEAR(before[2], -0.4, 1e-12);
  const std::vector<Vec3> one{{1, 1, 1}};
  const auto pr = line::project(one, line::arc(one), {5, 5});
  EXPECT_EQ(pr.first, 0.0);
  EXPECT_EQ(pr.second, (Vec2{0, 0}));
  const auto p2 = line::project(ln, st, {3, 4});
  EXPECT_NEAR(p2.first, 5.0, 1e-12);
  EXPECT_EQ(line::oriented(ln, {6, 8}).front(), (Vec3{6, 8, 2}));
  const auto nrm = line::line_normals(ln, {6, 0});
  EXPECT_NEAR(nrm[1][0], -0.8, 1e-12);  // away from the centre
  EXPECT_NEAR(nrm[1][1], 0.6, 1e-12);
}

TEST(SetupLine, IsotonicAndChain) {
  const double inf = kInf;
  EXPECT_EQ(line::isotonic(std::vector<double>{3, 1}, std::vector<double>{1, 1}, -inf, inf),
            (std::vector<double>{2, 2}));
  EXPECT_EQ(line::isotonic(std::vector<double>{1, 1}, std::vector<double>{1, 1}, -inf, inf),
            (std::vector<double>{1, 1}));
  EXPECT_EQ(line::isotonic(std::vector<double>{1, 1}, std::vector<double>{1, 1}, 1.5, inf),
            (std::vector<double>{1.5, 1.5}));
  const std::vector<double> w3{1, 1, 1};
  const std::vector<bool> none3(3, false);
  EXPECT_EQ(line::solve_chain(std::vector<double>{0, 1, 2}, w3, none3, false, 0).positions,
            (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(line::solve_chain(std::vector<double>{0, 1, 2}, w3, none3, true, 0).positions,
            (std::vector<double>{1, 1, 1}));
  const auto c = line::solve_chain(std::vector<double>{2, 1}, std::vector<double>{1, 1}, std::vector<bool>(2, false),
                                   false, 0);
  ASSERT_EQ(c.crowded.size(), 1u);
  EXPECT_EQ(c.crowded[0], (line::Crowded{-1, 2, 1.0}));
  EXPECT_EQ(c.residual_mm, 1.0);
  EXPECT_EQ(c.positions, (std::vector<double>{1.5, 1.5}));
  // Between two held teeth spaces close to one side and count as open.
  const auto h = line::solve_chain(std::vector<double>{0, 1, 3}, w3, std::vector<bool>{true, false, true}, true, 0);
  EXPECT_EQ(h.positions[1], 1.0);
  EXPECT_EQ(h.open_space_mm, 3.0);
}

}  // namespace
}  // namespace qva_algo::setup
