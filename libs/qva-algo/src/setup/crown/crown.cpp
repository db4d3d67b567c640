/*
 * Turns the scan points of a tooth into the landmarks the arch setup works with: cusp or edge
 * points, the part of the crown above its base, the direction and end points of a front tooth's
 * edge, and clearances and extents. Points are mostly measured along a tooth's own axes and then
 * picked by maximum or percentile, so a few stray vertices have little say. edge_direction feeds
 * front_axes, which writes the fitted edge into a copy of the tooth record; an empty result from
 * either means the old record should stand.
 */
#include "qva_algo/setup/crown.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "qva_algo/clearance.hpp"
#include "qva_algo/teeth.hpp"

namespace qva_algo::setup::crown {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDegPerRad = 57.29577951308232;

double pct(std::span<const double> v, double q) { return teeth::percentile(v, q); }

bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

// The percentile rule of teeth::percentile (interpolated from the nearer
// end) by selection: only the two order statistics it needs are placed.
double pct_select(std::vector<double>& v, double q) {
  // v must hold at least one value, since n - 1 is unsigned. With n = 5 and q = 99, pos is 3.96,
  // so i = 3, j = 4, f = 0.96 and the result is vj - 0.04 * (vj - vi).
  const size_t n = v.size();
  const double pos = (q / 100.0) * static_cast<double>(n - 1);
  const double fl = std::floor(pos);
  const size_t i = std::min(static_cast<size_t>(std::max(fl, 0.0)), n - 1);
  const size_t j = std::min(i + 1, n - 1);
  const double f = pos - fl;
  // After nth_element nothing behind position i is smaller than v[i], so the next order statistic
  // is simply the minimum of the tail. The caller's vector is left reordered.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end(), total_less);
  const double vi = v[i];
  const double vj = j == i ? vi : *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(j), v.end(), total_less);
  if (f >= 0.5) return vj - (1.0 - f) * (vj - vi);
  return vi + f * (vj - vi);
}

// Returns none when v is empty or holds nothing but NaN; the flag lets the first real number
// replace none whatever its size.
double max_skip_nan(std::span<const double> v, double none) {
  double best = none;
  bool any = false;
  for (double x : v) {
    if (std::isnan(x)) continue;
    if (!any || x > best) best = x;
    any = true;
  }
  return best;
}

Vec3 mean_of(std::span<const Vec3> pts) {
  Vec3 s{0.0, 0.0, 0.0};
  for (const Vec3& p : pts) s = add(s, p);
  return scale(s, 1.0 / static_cast<double>(pts.size()));
}

// The mean of the points of a group whose value reaches its median.
Vec3 upper_half_mean(std::span<const Vec3> group, std::span<const double> values) {
  // Ties with the median are kept, so the largest value is in and keep is not empty for a
  // non-empty group of plain numbers. Values 1, 2, 3, 10 have the median 2.5, and the points of 3
  // and 10 are averaged.
  const double h50 = pct(values, 50.0);
  std::vector<Vec3> keep;
  for (size_t k = 0; k < group.size(); ++k)
    if (values[k] >= h50) keep.push_back(group[k]);
  return mean_of(keep);
}

Vec3 highest(std::span<const Vec3> pts, std::span<const double> h) { return pts[argmax(h)]; }

}  // namespace

// The first of several equal maxima wins, because a later value must be strictly larger. An empty
// span gives 0, which is no valid index, so callers check for points first.
size_t argmax(std::span<const double> values) {
  size_t best = 0;
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] > values[best]) best = i;
  return best;
}

// Chooses by the last digit of the tooth number: below 3 two edge points, 3 to 5 one highest
// point, above that two buccal peaks. In a pair the point with the larger m comes first.
std::vector<Vec3> cusp_points(const ToothInput& tooth, std::span<const Vec3> points) {
  // Too few points for percentiles to mean much, so the record's own reference position stands in.
  // This also serves a tooth without labelled vertices, for which the driver passes an empty list.
  if (points.size() < 20) return {{tooth.reference[0], tooth.reference[1], tooth.occ_z}};
  const size_t n = points.size();
  std::vector<double> h(n), b(n), m(n);
  for (size_t i = 0; i < n; ++i) {
    const Vec3 d = sub(points[i], tooth.centroid);
    h[i] = dot(d, tooth.e_ax);
    b[i] = dot(d, tooth.e_bl);
    // md_sign orients m like v in front_axes, so larger values lie toward the end stored there as
    // contact_m.
    m[i] = dot(d, tooth.e_md) * tooth.md_sign;
  }
  const unsigned pos = tooth.fdi.get() % 10u;
  if (pos < 3) {
    const double top = max_skip_nan(h, -kInf);
    std::vector<Vec3> band;
    std::vector<double> bh, bm;
    for (size_t i = 0; i < n; ++i)
      if (h[i] >= top - 1.0) {
        band.push_back(points[i]);
        bh.push_back(h[i]);
        bm.push_back(m[i]);
      }
    if (band.size() < 6) return {highest(points, h)};
    // The two ends of the edge are the outer fifths of the band. If m runs evenly from 0 to 10,
    // side 0 takes the points from 8 up and side 1 those up to 2; the middle of the edge adds
    // nothing.
    const double m80 = pct(bm, 80.0), m20 = pct(bm, 20.0);
    std::vector<Vec3> out;
    for (int side = 0; side < 2; ++side) {
      std::vector<Vec3> g;
      std::vector<double> gh;
      for (size_t k = 0; k < band.size(); ++k)
        if (side == 0 ? bm[k] >= m80 : bm[k] <= m20) {
          g.push_back(band[k]);
          gh.push_back(bh[k]);
        }
      out.push_back(upper_half_mean(g, gh));
    }
    return out;
  }
  if (pos == 3) return {highest(points, h)};
  std::vector<Vec3> buccal;
  std::vector<double> uh, um;
  for (size_t i = 0; i < n; ++i)
    if (b[i] > 0.0) {
      buccal.push_back(points[i]);
      uh.push_back(h[i]);
      um.push_back(m[i]);
    }
  // With nine buccal points or fewer the split is dropped and the whole crown is searched; heights
  // and m values must be replaced together with the points to stay parallel.
  if (buccal.size() <= 9) {
    buccal.assign(points.begin(), points.end());
    uh = h;
    um = m;
  }
  if (pos <= 5) return {highest(buccal, uh)};
  // A molar's buccal cusps are the highest peaks of its buccal thirds. The
  // highest point of a third is not enough: where the lingual cusps stand
  // taller (an upper molar, or a crown tilted lingually) it lies on their
  // slope at the border of the buccal half, at the crown's centre.
  std::vector<size_t> bi;
  // Repeats the filter and the fallback limit used for buccal, so that bi[k], uh[k] and um[k]
  // describe the same point. Change one and the other must follow.
  for (size_t i = 0; i < n; ++i)
    if (b[i] > 0.0) bi.push_back(i);
  if (bi.size() <= 9) {
    bi.resize(n);
    for (size_t i = 0; i < n; ++i) bi[i] = i;
  }
  // No lingual point within kPeakMm across the occlusal plane is higher. Only
  // lingual ones count: a tip that the third's border cuts off stays as the
  // third's highest point.
  constexpr double kPeakMm = 1.5, kPeakDepthMm = 2.0;
  // When every point is a candidate there is no separate lingual group to compare with, and peak
  // accepts any point.
  const bool halved = bi.size() < n;
  auto peak = [&](size_t i) {
    if (!halved) return true;
    for (size_t j = 0; j < n; ++j)
      if (!(b[j] > 0.0) && h[j] > h[i] && std::hypot(b[j] - b[i], m[j] - m[i]) < kPeakMm) return false;
    return true;
  };
  const double m67 = pct(um, 67.0), m33 = pct(um, 33.0);
  std::vector<Vec3> out;
  for (int side = 0; side < 2; ++side) {
    std::vector<size_t> g;
    // A NaN height would break the ordering the sort below relies on, so such points are left out;
    // that can leave a third empty, which the next branch covers.
    for (size_t k = 0; k < bi.size(); ++k)
      if ((side == 0 ? um[k] >= m67 : um[k] <= m33) && !std::isnan(uh[k])) g.push_back(bi[k]);
    if (g.empty()) {
      out.push_back(highest(buccal, uh));
      continue;
    }
    std::stable_sort(g.begin(), g.end(), [&](size_t x, size_t y) { return h[x] > h[y]; });
    size_t best = g.front();
    // Walks down from the third's highest point and stops at the first peak. With the top at 7.0 a
    // peak at 5.2 is still found, but one at 4.9 lies too deep. If no peak turns up, best remains
    // the highest point.
    for (size_t i : g) {
      if (!(h[i] >= h[g.front()] - kPeakDepthMm)) break;
      if (peak(i)) {
        best = i;
        break;
      }
    }
    out.push_back(points[best]);
  }
  return out;
}

// Keeps the points more than 0.5 above a base level along the tooth axis. The level is the mean
// height of the record's points or, without any, the lowest height among the given points.
std::vector<Vec3> rest_crown(const ToothInput& tooth, std::span<const Vec3> points) {
  auto height = [&](const Vec3& p) { return dot(sub(p, tooth.centroid), tooth.e_ax); };
  double level;
  if (!tooth.points.empty()) {
    double s = 0.0;
    for (const Vec3& p : tooth.points) s += height(p);
    level = s / static_cast<double>(tooth.points.size());
  } else {
    // If no height is a number the level stays infinite and the result is empty.
    level = kInf;
    for (const Vec3& p : points) {
      const double x = height(p);
      if (!std::isnan(x) && x < level) level = x;
    }
  }
  std::vector<Vec3> out;
  for (const Vec3& p : points)
    if (height(p) > level + 0.5) out.push_back(p);
  return out;
}

namespace {

}  // namespace

double sampling(std::span<const Vec3> pts) { return teeth::sampling(pts); }

bool touching(const ToothInput& ta, std::span<const Vec3> a, const ToothInput& tb, std::span<const Vec3> b,
              std::span<const Vec3> unlabelled, double reach_mm) {
  return teeth::touching_contact({ta.centroid, ta.e_ax, ta.points, a}, {tb.centroid, tb.e_ax, tb.points, b}, unlabelled,
                                 reach_mm)
      .has_value();
}

// Takes the points within band_mm of the top and finds the long axis of their x/y scatter, made
// perpendicular to the tooth axis. The sign of the direction is arbitrary; front_axes settles it.
std::optional<std::pair<Vec3, std::vector<Vec3>>> edge_direction(std::span<const Vec3> points, const Vec3& axis,
                                                                  double band_mm) {
  const Vec3 a = scale(axis, 1.0 / std::max(norm(axis), 1e-12));
  std::vector<double> hs(points.size());
  for (size_t i = 0; i < points.size(); ++i) hs[i] = dot(points[i], a);
  const double top = max_skip_nan(hs, -kInf);
  std::vector<Vec3> band;
  for (size_t i = 0; i < points.size(); ++i)
    if (hs[i] >= top - band_mm) band.push_back(points[i]);
  if (band.size() < 12) return std::nullopt;
  double mx = 0.0, my = 0.0;
  for (const Vec3& p : band) {
    mx += p[0];
    my += p[1];
  }
  mx /= static_cast<double>(band.size());
  my /= static_cast<double>(band.size());
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (const Vec3& p : band) {
    const double dx = p[0] - mx, dy = p[1] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Closed form for the eigenvalues of the symmetric 2x2 scatter matrix: half the trace, plus and
  // minus root. l2 is kept above zero because it is a divisor next.
  const double half = (sxx - syy) / 2.0;
  const double root = std::sqrt(half * half + sxy * sxy);
  const double l1 = (sxx + syy) / 2.0 + root;
  const double l2 = std::max((sxx + syy) / 2.0 - root, 1e-12);
  // A band about as wide as it is long has no usable direction. Scatter 200 by 100 gives a ratio
  // of 1.41 and passes, 190 by 100 gives 1.38 and fails. The negated test also refuses NaN.
  if (!(std::sqrt(l1 / l2) >= 1.4)) return std::nullopt;
  Vec2 e;
  if (sxy == 0.0) {
    e = sxx >= syy ? Vec2{1.0, 0.0} : Vec2{0.0, 1.0};
  } else {
    // Both vectors are eigenvectors for l1, but one can shrink toward zero by cancellation, so the
    // longer one is normalised.
    const Vec2 c1{sxy, l1 - sxx}, c2{l1 - syy, sxy};
    const Vec2 c = dot(c1, c1) > dot(c2, c2) ? c1 : c2;
    e = scale(c, 1.0 / norm(c));
  }
  const Vec3 e3{e[0], e[1], 0.0};
  Vec3 d = sub(e3, scale(a, dot(e3, a)));
  d = scale(d, 1.0 / std::max(norm(d), 1e-12));
  return std::pair{d, std::move(band)};
}

std::optional<FrontFit> front_axes(const Tooth& tooth, qv_case::Fdi fdi, std::span<const Vec3> rest) {
  const unsigned pos = fdi.get() % 10u;
  const double band_mm = pos <= 2 ? 1.0 : 2.0;
  const Vec3 a = scale(tooth.e_ax, 1.0 / std::max(norm(tooth.e_ax), 1e-12));
  auto edge = edge_direction(rest, a, band_mm);
  if (!edge) return std::nullopt;
  Vec3 d = edge->first;
  const Vec2 v{tooth.e_md[0] * tooth.md_sign, tooth.e_md[1] * tooth.md_sign};
  // Turns the edge the way the record's own axis points; the angle left is then at most 90
  // degrees, and beyond 60 the fit is taken to have found something other than the edge.
  if (d[0] * v[0] + d[1] * v[1] < 0.0) d = neg(d);
  const double c = std::clamp((d[0] * v[0] + d[1] * v[1]) / std::max(norm(v), 1e-12), -1.0, 1.0);
  if (std::acos(c) * kDegPerRad > 60.0) return std::nullopt;
  double lo = kInf, hi = -kInf;
  for (const Vec3& p : rest) {
    const double x = dot(p, a);
    if (std::isnan(x)) continue;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  std::vector<Vec3> u_pts;
  std::vector<double> u;
  // Leaves out the lowest 30 percent of the crown's height: with heights from 0 to 10, points
  // below 3 do not count toward the width.
  for (const Vec3& p : rest)
    if (dot(p, a) >= lo + 0.3 * (hi - lo)) {
      u_pts.push_back(p);
      u.push_back(dot(p, d));
    }
  if (u_pts.empty()) return std::nullopt;
  const double u99 = pct(u, 99.0), u1 = pct(u, 1.0);
  // The end point of level q; none when its band is empty, so that a gap
  // at the end of the crown leaves the tooth as it was.
  auto end_point = [&](double q) -> std::optional<Vec3> {
    Vec3 s{0.0, 0.0, 0.0};
    size_t k = 0;
    for (size_t i = 0; i < u_pts.size(); ++i)
      if (u[i] >= q - 0.15 && u[i] <= q + 0.15) {
        s = add(s, u_pts[i]);
        ++k;
      }
    if (k == 0) return std::nullopt;
    const Vec3 mean = scale(s, 1.0 / static_cast<double>(k));
    // Moves the mean along d until it sits exactly at level q, so the width does not depend on how
    // points are spread inside the window. A mean at 3.9 for q = 4.0 moves by 0.1.
    return add(mean, scale(d, q - dot(mean, d)));
  };
  const auto A = end_point(u99), B = end_point(u1);
  if (!A || !B) return std::nullopt;
  FrontFit fit;
  fit.tooth = tooth;
  fit.tooth.width_md = std::hypot((*A)[0] - (*B)[0], (*A)[1] - (*B)[1]);
  fit.tooth.contact_m = *A;
  fit.tooth.contact_d = *B;
  // d follows e_md * md_sign, so a second factor of md_sign, being 1 or -1, restores the sense of
  // e_md.
  fit.tooth.e_md = scale(d, tooth.md_sign);
  fit.tooth.edge_fitted = true;
  if (pos <= 2) {
    const std::vector<Vec3>& band = edge->second;
    std::vector<double> w(band.size());
    for (size_t i = 0; i < band.size(); ++i) w[i] = dot(band[i], d);
    const double w80 = pct(w, 80.0), w20 = pct(w, 20.0);
    std::vector<Vec3> out;
    for (int side = 0; side < 2; ++side) {
      std::vector<Vec3> g;
      std::vector<double> gh;
      for (size_t i = 0; i < band.size(); ++i)
        if (side == 0 ? w[i] >= w80 : w[i] <= w20) {
          g.push_back(band[i]);
          // Heights are taken from the origin here, not the centroid; the constant shift does not
          // change which points reach the median.
          gh.push_back(dot(band[i], a));
        }
      out.push_back(upper_half_mean(g, gh));
    }
    fit.incisal = std::move(out);
  }
  return fit;
}

double facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b) {
  thread_local clearance::Scratch scratch;
  // Infinity stands for no clearance found, so a caller looking for the smallest gap can compare
  // it like any other number.
  return clearance::facing_clearance(a, b, scratch, clearance::CellIdentity::packed).value_or(kInf);
}

// The outline's width along (dx, dy), from the 1st to the 99th percentile. The direction should
// have unit length, as the result scales with it, and the outline must not be empty. The first
// selection reorders s, which does not disturb the second because only the set of values matters.
double extent(std::span<const Vec2> outline, double dx, double dy) {
  thread_local std::vector<double> s;
  s.resize(outline.size());
  for (size_t i = 0; i < outline.size(); ++i) s[i] = outline[i][0] * dx + outline[i][1] * dy;
  const double hi = pct_select(s, 99.0);
  const double lo = pct_select(s, 1.0);
  return hi - lo;
}

}  // namespace qva_algo::setup::crown
