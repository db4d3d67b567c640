/*
 * Checks the arch curve as a polyline measured by arc length, the fits that give its coefficients,
 * and the sampling of whole curves from fitted models. Expected numbers come from shapes simple
 * enough to solve by hand. The degenerate inputs matter as much as the regular ones: repeated
 * points, singular systems and NaN must still give finite, defined results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/archform.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::archform;

TEST(ArchCurve, ParameterAndLookups) {
  ArchCurve c({{-2, 0}, {-1, 0}, {1, 0}, {2, 0}});
  // The parameter is signed arc length from where the curve crosses x = 0, here halfway along the
  // middle segment.
  EXPECT_EQ(c.s(), (std::vector<double>{-2, -1, 1, 2}));
  // Parameters beyond either end clamp to the end point.
  EXPECT_EQ(c.point(-5), (Vec2{-2, 0}));
  EXPECT_EQ(c.point(9), (Vec2{2, 0}));
  EXPECT_EQ(c.point(0.5), (Vec2{0.5, 0}));
  EXPECT_EQ(c.normal_out(0.3), (Vec2{0, 1}));
  EXPECT_EQ(c.tangent(0, 0.5), (Vec2{1, 0}));
  EXPECT_NEAR(c.project({0.7, 3}), 0.7, 0.05);
  // Starting at -1.5 and going forward, a straight distance of 2 ends at 0.5.
  EXPECT_NEAR(c.s_at_chord(-1.5, 2.0, 1.0), 0.5, 1e-12);

  // No crossing of x = 0: the parameter 0 sits at the point nearest to it.
  ArchCurve right({{3, 0}, {1, 0}, {2, 0}});
  // The point (1, 0) is nearest to x = 0; it lies 2 along from the start and 1 before the end.
  EXPECT_EQ(right.s(), (std::vector<double>{-2, 0, 1}));
  // A segment of zero length gives its first point.
  ArchCurve flat({{-1, 0}, {0, 5}, {0, 5}, {1, 0}});
  EXPECT_EQ(flat.point(flat.s()[1]), (Vec2{0, 5}));
}

TEST(ArchForm, Fits) {
  const Vec2 two[] = {{1, 2}, {3, 4}};
  // Two points leave the fourth-order term at 0: a + b = 2 and a + 9b = 4 give b = 0.25 and a =
  // 1.75.
  auto [a2, b2, c2] = fit_quartic(two);
  EXPECT_EQ(c2, 0.0);
  EXPECT_NEAR(a2 + b2 * 1, 2, 1e-9);
  EXPECT_NEAR(a2 + b2 * 9, 4, 1e-9);
  const Vec2 three[] = {{1, 2}, {2, -1}, {3, 0.5}};
  auto [a, b, c] = fit_quartic(three);
  for (const Vec2& p : three) EXPECT_NEAR(a + b * p[0] * p[0] + c * std::pow(p[0], 4), p[1], 1e-9);
  // Weighted: a zero weight drops a point.
  const Vec2 four[] = {{1, 2}, {2, -1}, {3, 0.5}, {4, 100}};
  const double w[] = {1, 1, 1, 0};
  // The point at y = 100 would pull the fit far off if its zero weight were ignored.
  auto [aw, bw, cw] = fit_quartic(four, std::span<const double>(w));
  EXPECT_NEAR(aw, a, 1e-7);
  EXPECT_NEAR(cw, c, 1e-7);
  // Too many points for an exact fit: least squares on a true quartic.
  std::vector<Vec2> many;
  for (int i = -10; i <= 10; ++i) {
    const double x = i * 2.5;
    many.push_back({x, 40 - 0.05 * x * x + 1e-5 * x * x * x * x});
  }
  auto [am, bm, cm] = fit_quartic(many);
  EXPECT_NEAR(am, 40, 1e-9);
  EXPECT_NEAR(bm, -0.05, 1e-12);
  // The tolerance is this tight because x reaches 25, where x to the fourth is 390625 and
  // magnifies any error in c.
  EXPECT_NEAR(cm, 1e-5, 1e-14);

  auto [qa, qb, qc] = quartic_through(1, 2, 5, 3, 10);
  EXPECT_EQ(qa, 1);
  EXPECT_NEAR(1 + qb * 4 + qc * 16, 5, 1e-12);
  EXPECT_NEAR(1 + qb * 9 + qc * 81, 10, 1e-12);
  // Both points share x = 2, so a parabola through the last one is used: (9 - 1) / 2² = 2.
  auto [sa, sb, sc] = quartic_through(1, 2, 5, 2, 9);
  EXPECT_EQ(sc, 0.0);
  EXPECT_EQ(sb, 8.0 / 4.0);
  // With x = 0 the divisor is held at 1e-9 instead of dividing by zero.
  auto [za, zb, zc] = quartic_through(1, 0, 5, 0, 9);
  EXPECT_EQ(zc, 0.0);
  EXPECT_EQ(zb, 8.0 / 1e-9);

  // The solution is 1 + x² + x⁴, which gives 3 at x = 1 and 21 at x = 2.
  const Vec2 pts[] = {{0, 1}, {1, 3}, {2, 21}};
  auto co = poly_even_through(pts);
  for (const Vec2& p : pts) EXPECT_NEAR(poly_even_y(p[0], co), p[1], 1e-9);
  EXPECT_EQ(poly_even_y(3, {}), 0.0);
  // Same |x|, different y: singular, least squares gives the mean.
  const Vec2 sym[] = {{-1, 1}, {1, 3}};
  auto ls = poly_even_through(sym);
  EXPECT_NEAR(poly_even_y(1, ls), 2, 1e-9);
  // A NaN in the matrix yields zeros, one per column, so it cannot spread into a curve.
  EXPECT_EQ(lstsq(std::vector<double>{NAN, 1}, 1, 2, std::vector<double>{1}), (std::vector<double>{0, 0}));
}

TEST(ArchForm, CurvesFromModels) {
  const ArchCurve beta = curve_from_model(Beta{40, 20, 3}, 99, true);
  // 6001 samples of the model with 199 extra points at each end; the offset 199 in the indices
  // below skips the first extension.
  ASSERT_EQ(beta.points().size(), 6399u);
  const Vec2 first = beta.points()[199], last = beta.points()[199 + 6000], mid = beta.points()[199 + 3000];
  EXPECT_NEAR(first[0], -20, 1e-12);
  EXPECT_EQ(first[1], 3);
  EXPECT_NEAR(last[0], 20, 1e-12);
  EXPECT_NEAR(mid[1], 3 + 19.9998, 1e-4);
  EXPECT_NEAR(beta.point(0)[0], 0, 1e-9);
  // Sloped ends along the last six samples, 25 mm long, whatever the flag.
  const Vec2 end = beta.points().back();
  Vec2 dir = sub(last, beta.points()[199 + 5995]);
  dir = scale(dir, 1 / norm(dir));
  EXPECT_NEAR(norm(sub(end, last)), 25, 1e-9);
  EXPECT_NEAR(dot(scale(sub(end, last), 1.0 / 25), dir), 1, 1e-12);

  const ArchCurve quartic = curve_from_model(Quartic{30, -0.05, 0}, 25, true);
  const Vec2 qe = quartic.points().back(), ql = quartic.points()[199 + 6000];
  EXPECT_NEAR(qe[0], ql[0], 1e-12);
  // A quartic's end runs straight down, with x unchanged.
  EXPECT_NEAR(qe[1], ql[1] - 30, 1e-12);
  const ArchCurve poly = curve_from_model(EvenPolynomial{{30, -0.05}}, 25, false);
  EXPECT_NEAR(poly.point(0)[1], 30, 1e-9);
}

}  // namespace
