/*
 * Derives trim lines around teeth as loops sampled at equal angles about a centre. tooth_equator
 * surveys the crown, adds wider parts of the whole tooth and keeps heights between the margin and
 * the crown top; equator_trim lowers and rounds that loop, and equator_loops runs both over a set
 * of teeth. Sample i means the same direction in points, heights and margin heights, which is why
 * one centre is carried through. The last two functions gather margin points and lift border
 * points above nearby floor points.
 */
#include "qva_algo/trim/line.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/trim/float_rules.hpp"
#include "qva_algo/trim/survey.hpp"

namespace qva_algo::trim::line {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double sample_angle(size_t i, size_t n) { return (static_cast<double>(i) * num::kTwoPi) / static_cast<double>(n); }

double plan_angle(const Vec3& p, Vec2 c) { return std::atan2(p[1] - c[1], p[0] - c[0]); }

// Floor first (NaN on either side gives the other), then the cap below the top.
void bound(std::vector<double>& h, const std::optional<std::vector<double>>& floor, double top) {
  for (size_t i = 0; i < h.size(); ++i) {
    // The cap is applied second and wins: with a floor of 9.5 and a top of 10 the height ends at
    // 9.
    if (floor && i < floor->size()) h[i] = std::fmax(h[i], (*floor)[i]);
    h[i] = std::fmin(h[i], top - 1.0);
  }
}

}  // namespace

std::vector<double> margin_heights(size_t n, std::span<const double> angles, std::span<const Vec3> margin) {
  std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
  const size_t m = std::min(angles.size(), margin.size());
  if (m == 0) return out;
  // One sample step to either side, so neighbouring windows overlap and no margin point falls
  // between samples.
  const double tol = num::kTwoPi / static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) {
    const double th = sample_angle(i, n);
    double h = -kInf, nearest = kInf;
    size_t k_near = 0;
    for (size_t k = 0; k < m; ++k) {
      // Shifting by half a turn before wrapping gives the shorter way round. Angle -3 against 3
      // gives -2.858, wrapped to 3.425, so d is 0.283 and not 6.
      double w = std::fmod(angles[k] - th + 3.141592653589793, num::kTwoPi);
      if (w < 0.0) w += num::kTwoPi;
      const double d = std::fabs(w - 3.141592653589793);
      if (d <= tol && margin[k][2] > h) h = margin[k][2];
      if (d < nearest) nearest = d, k_near = k;
    }
    // h is still minus infinity when no point lies in the window; the nearest point by angle is
    // used instead.
    out[i] = std::isfinite(h) ? h : margin[k_near][2];
  }
  return out;
}

std::optional<ToothLoop> tooth_equator(const Tooth& tooth, size_t n) {
  if (tooth.crown.size() < 20 || n == 0) return std::nullopt;
  survey::Survey s1 = survey::survey_loop(tooth.crown, n, 0.15, 1.0);
  const Vec2 c = s1.centre;
  double top = -kInf, bottom = kInf;
  for (const Vec3& p : tooth.crown) top = std::max(top, p[2]), bottom = std::min(bottom, p[2]);

  std::optional<std::vector<double>> mh;
  if (tooth.margin.size() >= 3) {
    std::vector<double> ang;
    ang.reserve(tooth.margin.size());
    for (const Vec3& p : tooth.margin) ang.push_back(plan_angle(p, c));
    mh = margin_heights(n, ang, tooth.margin);
  }

  std::vector<Vec3> comp;
  std::vector<double> knots(n);
  for (size_t i = 0; i < n; ++i) knots[i] = sample_angle(i, n);
  for (const Vec3& p : tooth.points) {
    if (!(p[2] >= bottom - 0.5)) continue;
    if (mh) {
      const double a = plan_angle(p, c);
      const double g = survey::interp_periodic(std::span(&a, 1), knots, *mh, num::kTwoPi)[0];
      // Points more than 0.2 below the margin at their own angle are left out, so the root does
      // not widen the loop. The negated tests here also drop NaN heights.
      if (!(p[2] >= g - 0.2)) continue;
    }
    comp.push_back(p);
  }
  if (comp.size() >= 20) {
    // Passing the first centre keeps both surveys on the same directions, which the comparison by
    // index needs.
    const survey::Survey s2 = survey::survey_loop(comp, n, 0.15, 1.0, c);
    // The crown result stands unless the whole tooth reaches more than 1.0 further out.
    for (size_t i = 0; i < n; ++i)
      if (s2.reach[i] > s1.reach[i] + 1.0) s1.points[i] = s2.points[i];
  }

  std::optional<std::vector<double>> floor;
  if (mh) floor = mh->size() > 2 ? survey::slope_floor(*mh, 0.5) : *mh;
  std::vector<double> h(n);
  for (size_t i = 0; i < n; ++i) h[i] = s1.points[i][2];
  bound(h, floor, top);
  h = survey::circular_smooth(h, 5);
  // Smoothing can push heights past the floor or cap again, so the limits are applied a second
  // time.
  bound(h, floor, top);

  ToothLoop loop;
  loop.points = std::move(s1.points);
  for (size_t i = 0; i < n; ++i) loop.points[i][2] = h[i];
  loop.heights = h;
  loop.margin_heights = std::move(mh);
  loop.top = top;
  loop.center = c;
  return loop;
}

ToothLoop equator_trim(const ToothLoop& loop, double offset_mm, double radius_mm) {
  std::vector<Vec2> plan;
  plan.reserve(loop.points.size());
  for (const Vec3& p : loop.points) plan.push_back({p[0], p[1]});
  const std::vector<Vec2> smooth = survey::loop_smooth_plan(plan, loop.center, 1);
  const size_t m = std::min(loop.points.size(), smooth.size());
  std::vector<Vec3> lowered(m);
  // The smoothed plan only feeds the rounding; the output keeps the original x and y.
  for (size_t i = 0; i < m; ++i) lowered[i] = {smooth[i][0], smooth[i][1], loop.points[i][2] - offset_mm};
  const std::vector<double> s = survey::round_tabs(lowered, radius_mm, 4);

  ToothLoop out;
  out.points.resize(m);
  out.heights.resize(m);
  for (size_t i = 0; i < m; ++i) {
    double z = std::min(s[i], loop.top - 1.0);
    if (loop.margin_heights && i < loop.margin_heights->size())
      z = std::max(z, std::min((*loop.margin_heights)[i] + 0.1, loop.top - 0.1));
    out.points[i] = {loop.points[i][0], loop.points[i][1], z};
    // Keeps the height before lowering, so heights and points differ on purpose in a trimmed loop.
    out.heights[i] = loop.points[i][2];
  }
  out.margin_heights = loop.margin_heights;
  out.top = loop.top;
  out.center = loop.center;
  return out;
}

Loops equator_loops(std::span<const Tooth> teeth, double offset_mm, double radius_mm) {
  Loops out;
  for (const Tooth& t : teeth) {
    std::optional<ToothLoop> loop = tooth_equator(t, kLoopSamples);
    if (!loop) continue;
    if (t.selected) {
      // A tooth number stays in one map only. If it occurs twice, the later entry that yields a
      // loop replaces the earlier one.
      out.plain.erase(t.fdi);
      out.trimmed.insert_or_assign(t.fdi, equator_trim(*loop, offset_mm, radius_mm));
    } else {
      out.trimmed.erase(t.fdi);
      out.plain.insert_or_assign(t.fdi, std::move(*loop));
    }
  }
  return out;
}

MarginPoints margin_points(std::span<const Tooth> teeth, bool all, double drop_mm) {
  MarginPoints out;
  for (const Tooth& t : teeth) {
    const size_t m = t.margin.size();
    if (m < 3) continue;
    // Thins long margins: 150 points give a step of 2 and 75 samples, while fewer than 120 are all
    // visited.
    const size_t step = std::max<size_t>(m / 60, 1);
    std::vector<Vec3> pts;
    if (all) {
      for (size_t i = 0; i < m; i += step) pts.push_back({t.margin[i][0], t.margin[i][1], t.margin[i][2] - drop_mm});
    } else {
      std::optional<size_t> outer, inner;
      for (size_t i = 0; i < m; i += step) {
        const bool out_side = dot(sub(t.margin[i], t.center), t.outward) > 0.0;
        std::optional<size_t>& slot = out_side ? outer : inner;
        // Keeps the lowest sample on each side of the tooth centre; a tie keeps the earlier one. A
        // side without samples adds no point.
        if (!slot || t.margin[i][2] < t.margin[*slot][2]) slot = i;
      }
      for (const auto& k : {outer, inner})
        if (k) pts.push_back({t.margin[*k][0], t.margin[*k][1], t.margin[*k][2] - drop_mm});
    }
    out.emplace_back(t.fdi, std::move(pts));
  }
  return out;
}

void border_floor(std::span<Vec3> points, std::span<const Vec3> floor, double drop_mm) {
  for (Vec3& p : points) {
    double f = -kInf;
    bool found = false;
    for (const Vec3& q : floor) {
      if (!(std::hypot(q[0] - p[0], q[1] - p[1]) < 4.0)) continue;
      // Floor points at or above p + drop_mm are ignored. With p at 5 and drop 2, floor points at
      // 4.5 and 8 leave 4.5, and p rises to 5.5. Points are never lowered.
      if (!(q[2] < p[2] + drop_mm)) continue;
      if (!found || q[2] > f) f = q[2], found = true;
    }
    if (found) p[2] = std::max(p[2], f + 1.0);
  }
}

}  // namespace qva_algo::trim::line
