/*
 * Turns the margin and crown points of a row of teeth into a cloud of border points plus a set of
 * raised points. An arch line is laid through the crown centres, and margin points are
 * re-expressed as station along it, signed offset from it and height. On both sides of the line a
 * height curve over station bins passes through smoothing, guide, floor and lift in a fixed order,
 * then goes back to plan coordinates as rows. The end caps come last because they join the heights
 * and offsets recorded for the sides.
 */
#include "qva_algo/trim/smooth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/knn.hpp"
#include "qva_algo/trim/float_rules.hpp"
#include "qva_algo/trim/survey.hpp"

namespace qva_algo::trim::smooth {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Station bin width. The literal 0.5 and 2.0 factors in the row code, and the sample-based widths
// given to gauss_rows, rely on this value, so they have to change together.
constexpr double kBin = 0.5;

Vec2 unit_or_zero(Vec2 d) {
  const double l = norm(d);
  // Zero, infinite and NaN lengths all end here, so callers that extend a line simply stay on the
  // end point.
  if (!(l > 0.0) || !std::isfinite(l)) return {0.0, 0.0};
  return scale(d, 1.0 / l);
}

// Needs at least one point, since an empty span would divide zero by zero. smooth_border_at
// rejects empty crowns before calling it.
Vec2 plan_centroid(std::span<const Vec3> pts) {
  double sx = 0.0, sy = 0.0;
  for (const Vec3& p : pts) sx += p[0], sy += p[1];
  const auto n = static_cast<double>(pts.size());
  return {sx / n, sy / n};
}

// 75th percentile with linear interpolation between neighbours.
double q75(std::vector<double> v) {
  // The vector is taken by value because it gets sorted here, and it must not be empty. With four
  // values q is 2.25, so the result lies a quarter of the way from the third to the fourth.
  num::sort_total(v);
  const double q = 0.75 * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(q));
  const auto hi = static_cast<size_t>(std::ceil(q));
  return v[lo] + (q - std::floor(q)) * (v[hi] - v[lo]);
}

// Rounds up to a count. NaN and non-positive input give 0, and the cap at ten million keeps the
// conversion to an integer defined, while staying large enough for the callers' own limits to
// reject it.
size_t count_steps(double x) {
  if (!(x > 0.0)) return 0;
  const double c = std::ceil(x);
  return c >= 1e7 ? size_t{10000000} : static_cast<size_t>(c);
}

// Station, lateral offset and height of a point on the border arch.
struct Placed {
  double station, offset, z;
  // Index into the margin list, which is also the index into tooth_station.
  size_t tooth;
};

// Arch line together with one normal per sample. The normals must be filled before place or at is
// used; station_of needs the arch only.
struct Frame {
  BorderArch arch;
  std::vector<Vec2> normals;
  Placed place(const Vec3& p, size_t tooth) const {
    // The point takes the station of its nearest arch sample, so stations move in steps of the
    // sampling distance. The offset is the projection on that sample's normal, and its sign later
    // decides the side.
    const size_t k = nearest(arch.points, p[0], p[1]);
    const Vec2 d = sub(Vec2{p[0], p[1]}, arch.points[k]);
    return {arch.stations[k], dot(normals[k], d), p[2], tooth};
  }
  double station_of(double x, double y) const { return arch.stations[nearest(arch.points, x, y)]; }
  std::pair<Vec2, Vec2> at(double s) const { return along(arch.points, normals, arch.stations, s); }
};

// One end of the arch. The direction is -1 at the low-station end and +1 at the other, so
// multiplying a station difference by it gives a distance that grows outwards at both ends.
struct ArchEnd {
  double station;
  int direction;
  size_t tooth;
  double reach_station;
};

// Height and offset of one side's curve at its first and last station. The end caps run between
// these values, which is what makes them meet the side rows.
struct SideRecord {
  double h_first, o_first, h_last, o_last;
};

}  // namespace

double smin(double a, double b) {
  // The blend h is 1 when both values are equal and 0 once they differ by 0.5 or more. Two values
  // of 2 give 2 - 0.125 = 1.875, so the result never exceeds the smaller one. An infinite partner
  // leaves a finite value unchanged.
  const double h = std::max(0.5 - std::fabs(a - b), 0.0) / 0.5;
  return std::min(a, b) - h * h * 0.5 / 4.0;
}
double smax(double a, double b) {
  // Mirror of smin: two values of 2 give 2.125, and from a difference of 0.5 on it is the plain
  // maximum.
  const double h = std::max(0.5 - std::fabs(a - b), 0.0) / 0.5;
  return std::max(a, b) + h * h * 0.5 / 4.0;
}

double interp(double x, std::span<const double> knots, std::span<const double> values) {
  // Knots must be in ascending order. Outside their range the end values are held rather than
  // extrapolated, and no knots at all give NaN.
  const size_t n = std::min(knots.size(), values.size());
  if (n == 0) return kNaN;
  if (x <= knots[0]) return values[0];
  if (x >= knots[n - 1]) return values[n - 1];
  // With x strictly between the first and last knot, the first knot above x has an index from 1 to
  // n - 1, so both k - 1 and k are valid.
  const auto k = static_cast<size_t>(std::upper_bound(knots.begin(), knots.begin() + static_cast<ptrdiff_t>(n), x) -
                                     knots.begin());
  const double a = knots[k - 1], b = knots[k];
  if (b - a <= 0.0) return values[k - 1];
  return values[k - 1] + (values[k] - values[k - 1]) * (x - a) / (b - a);
}

size_t searchsorted(std::span<const double> row, double x) {
  if (std::isnan(x)) return 0;
  return static_cast<size_t>(std::lower_bound(row.begin(), row.end(), x) - row.begin());
}

size_t nearest(std::span<const Vec2> points, double x, double y) {
  size_t best = 0;
  double bd = kInf;
  for (size_t i = 0; i < points.size(); ++i) {
    const double dx = x - points[i][0], dy = y - points[i][1];
    const double d = dx * dx + dy * dy;
    // The strict comparison keeps the lowest index on a tie. An empty span also yields 0, so
    // callers must make sure there are points before indexing with the result.
    if (d < bd) bd = d, best = i;
  }
  return best;
}

// Rounds the polyline through the centres, lengthens it at both ends and resamples it at a
// constant step. An empty result signals failure: fewer than two centres, a step that is not
// positive, or too many samples.
BorderArch arch_line(std::span<const Vec2> centres, double step, double extension) {
  BorderArch out;
  std::vector<Vec2> p(centres.begin(), centres.end());
  if (p.size() < 2 || !(step > 0.0)) return out;
  if (p.size() > 2) {
    // Corner cutting: each segment is replaced by its points at one quarter and three quarters,
    // while the two end points are kept. Every round doubles the count, so 3 centres become 6, 12
    // and then 24 points. Two centres form a straight line, which has no corner to cut.
    for (int round = 0; round < 3; ++round) {
      std::vector<Vec2> q;
      q.reserve(2 * p.size());
      q.push_back(p.front());
      for (size_t i = 1; i < p.size(); ++i) {
        q.push_back(add(scale(p[i - 1], 0.75), scale(p[i], 0.25)));
        q.push_back(add(scale(p[i - 1], 0.25), scale(p[i], 0.75)));
      }
      q.push_back(p.back());
      p = std::move(q);
    }
  }
  const auto ext = [&](Vec2 a, Vec2 b) {
    const Vec2 d = sub(a, b);
    // Moves a away from its neighbour b by the extension length. The lower bound on the norm
    // avoids a division by zero when the two coincide.
    return add(a, scale(d, extension / std::max(norm(d), 1e-9)));
  };
  // Both new ends are computed before the insertion, because inserting the head shifts the indices
  // the tail relies on.
  const Vec2 head = ext(p[0], p[1]);
  const Vec2 tail = ext(p[p.size() - 1], p[p.size() - 2]);
  p.insert(p.begin(), head);
  p.push_back(tail);
  std::vector<double> c(p.size(), 0.0), xs(p.size()), ys(p.size());
  for (size_t j = 0; j < p.size(); ++j) {
    if (j > 0) c[j] = c[j - 1] + norm(sub(p[j], p[j - 1]));
    xs[j] = p[j][0], ys[j] = p[j][1];
  }
  const double total = c.back();
  // The tiny addition keeps the last sample when the length is a whole multiple of the step: a
  // length of 10 at step 0.25 gives 41 samples, the last one at station 10.
  const size_t n = count_steps((total + 1e-9) / step);
  // A budget on the samples: arches are some hundred millimetres long.
  if (n > 4'000'000) return out;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * step;
    out.points.push_back({interp(t, c, xs), interp(t, c, ys)});
    out.stations.push_back(t);
  }
  out.tangents.assign(n, {0.0, 0.0});
  if (n >= 2) {
    for (size_t i = 0; i < n; ++i) {
      Vec2 d;
      // One-sided differences at the two ends and central ones between. A single sample keeps the
      // zero tangent assigned above.
      if (i == 0) d = sub(out.points[1], out.points[0]);
      else if (i == n - 1) d = sub(out.points[n - 1], out.points[n - 2]);
      else d = scale(sub(out.points[i + 1], out.points[i - 1]), 0.5);
      out.tangents[i] = scale(d, 1.0 / std::max(norm(d), 1e-9));
    }
  }
  return out;
}

std::pair<Vec2, Vec2> along(std::span<const Vec2> points, std::span<const Vec2> values,
                            std::span<const double> stations, double s) {
  const size_t n = std::min({points.size(), values.size(), stations.size()});
  if (n == 0) return {{kNaN, kNaN}, {kNaN, kNaN}};
  if (n >= 2) {
    // Past either end the line goes on straight in the direction of its last segment and the end
    // value is held. This lets rows and raised points be placed beyond the sampled arch.
    if (s > stations[n - 1]) {
      const Vec2 d = unit_or_zero(sub(points[n - 1], points[n - 2]));
      return {add(points[n - 1], scale(d, s - stations[n - 1])), values[n - 1]};
    }
    if (s < stations[0]) {
      const Vec2 d = unit_or_zero(sub(points[0], points[1]));
      return {add(points[0], scale(d, stations[0] - s)), values[0]};
    }
  }
  // Inside the range there is no interpolation: the first sample at or after s is returned. With
  // stations 0, 0.25 and 0.5, a query at 0.3 gives the sample at 0.5.
  size_t k = static_cast<size_t>(std::lower_bound(stations.begin(), stations.begin() + static_cast<ptrdiff_t>(n), s) -
                                 stations.begin());
  k = std::min(k, n - 1);
  return {points[k], values[k]};
}

// Gaussian smoothing with sigma counted in samples. Dividing by the sum of the weights keeps a
// constant row constant up to its ends, where part of the kernel falls outside. Input should be
// finite, since a single infinite entry turns the whole output infinite or NaN.
std::vector<double> gauss_rows(std::span<const double> profile, double sigma) {
  const double s = std::max(sigma, 1e-6);
  const size_t n = profile.size();
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    double num_ = 0.0, den = 0.0;
    for (size_t l = 0; l < n; ++l) {
      const double u = (static_cast<double>(i) - static_cast<double>(l)) / s;
      const double w = std::exp(-0.5 * u * u);
      num_ += w * profile[l];
      den += w;
    }
    out[i] = num_ / den;
  }
  return out;
}

std::vector<double> zenith_line(std::span<const Zenith> zeniths, std::span<const double> stations,
                                std::span<const double> contact_stations, double gap, double spacing) {
  // Infinity stands for no limit. If no pair of zeniths qualifies, the row is returned like this
  // and smin then leaves the caller's curve as it is.
  std::vector<double> out(stations.size(), kInf);
  if (zeniths.size() < 2) return out;
  std::vector<Zenith> ends;
  for (size_t i = 0; i + 1 < zeniths.size(); ++i) {
    const Zenith a = zeniths[i], b = zeniths[i + 1];
    // Only neighbouring zeniths in ascending station order count, and only with a contact strictly
    // between them. This also keeps the division by the station difference below away from zero.
    if (!(a.station < b.station)) continue;
    const bool between = std::any_of(contact_stations.begin(), contact_stations.end(),
                                     [&](double c) { return a.station < c && c < b.station; });
    if (!between) continue;
    ends.push_back({a.station, a.height + gap});
    ends.push_back({b.station, b.height + gap});
    for (size_t k = 0; k < stations.size(); ++k) {
      const double v = stations[k];
      // Straight line between the two raised zeniths. For zeniths at (10, 2) and (18, 4) with a
      // gap of 0.5, station 14 gets 2.5 + 0.5 * 2 = 3.5.
      if (v >= a.station && v <= b.station)
        out[k] = (a.height + gap) + (v - a.station) / (b.station - a.station) * (b.height - a.height);
    }
  }
  if (ends.empty()) return out;
  for (size_t k = 0; k < stations.size(); ++k) {
    if (std::isfinite(out[k])) continue;
    double m = kInf;
    // Stations outside the bridged spans get the lowest of the cones that rise by 1 per unit of
    // distance from the span ends. This must be done before the smoothing, which needs finite
    // values.
    for (const Zenith& e : ends) m = std::min(m, std::fabs(stations[k] - e.station) + e.height);
    out[k] = m;
  }
  return gauss_rows(out, std::max(0.8 / spacing, 1e-6));
}

// One half of a symmetric bump, (1 - u * u) squared, that reaches zero at a distance of 2.5. At
// spacing 0.5 the weights are 1, 0.9216, 0.7056, 0.4096, 0.1296 and 0.
std::vector<double> notch_weights(double spacing) {
  const size_t n = count_steps(2.5 / std::max(spacing, 0.001));
  std::vector<double> w;
  w.reserve(n + 1);
  for (size_t k = 0; k <= n; ++k) {
    const double u = static_cast<double>(k) * spacing / 2.5;
    const double a = 1.0 - u * u;
    w.push_back(a > 0.0 ? a * a : 0.0);
  }
  return w;
}

std::vector<double> papilla_lift(std::span<const double> base, std::span<const double> target,
                                 std::span<const double> cap, std::span<const double> kernel) {
  const size_t n = base.size();
  // Rows of unequal length or an empty kernel leave the base untouched.
  if (target.size() != n || cap.size() != n || kernel.empty()) return {base.begin(), base.end()};
  std::vector<double> c(n), d(n);
  for (size_t i = 0; i < n; ++i) {
    // The wanted height is limited by the cap but never falls below the base, so d is never
    // negative and a target of minus infinity means no lift.
    c[i] = std::max(std::min(target[i], cap[i]), base[i]);
    d[i] = c[i] - base[i];
  }
  const size_t m = kernel.size();
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    double u = 0.0;
    const size_t lo = i >= m - 1 ? i - (m - 1) : 0;
    const size_t hi = std::min(n - 1, i + (m - 1));
    for (size_t j = lo; j <= hi; ++j) {
      const double v = d[j] * kernel[i > j ? i - j : j - i];
      // Takes the largest weighted rise in reach, not the sum, so neighbouring lifts do not pile
      // up. A lone rise of 2 lifts the next station by 0.9216 * 2 = 1.8432 with the 0.5 spacing
      // kernel.
      if (v > u) u = v;
    }
    const double x = std::max(c[i], base[i] + u);
    const double w = std::max(cap[i], base[i]);
    // smin may dip up to 0.125 below both of its inputs, so the base is enforced again as the last
    // step.
    out[i] = std::max(smin(x, w), base[i]);
  }
  return out;
}

// Looks for a contact between each tooth and its successor in the list, so the list has to follow
// the arch. Pairs with an absent or empty crown are skipped.
std::vector<Contact> contacts(const MarginList& teeth, const CrownMap& crowns) {
  std::vector<Contact> out;
  for (size_t i = 0; i + 1 < teeth.size(); ++i) {
    const auto ia = crowns.find(teeth[i].first), ib = crowns.find(teeth[i + 1].first);
    if (ia == crowns.end() || ib == crowns.end() || ia->second.empty() || ib->second.empty()) continue;
    const std::vector<Vec3>& b = ib->second;
    std::vector<qv_geom::knn::Vec3f> bf;
    bf.reserve(b.size());
    for (const Vec3& q : b) bf.push_back({static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])});
    auto index = qv_geom::knn::KnnIndex::build(bf);
    if (!index) continue;
    std::vector<std::pair<double, Vec3>> rec;
    for (const Vec3& p : ia->second) {
      const auto hit = index->nearest({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
      if (!hit) continue;
      // The index was built in the order of b, so a hit refers to the same position there. The
      // search runs on floats, but the distance is computed again from the double coordinates.
      const Vec3& q = b[hit->index];
      rec.emplace_back(norm(sub(p, q)), scale(add(p, q), 0.5));
    }
    double m = kInf;
    for (const auto& r : rec)
      if (r.first < m) m = r.first;
    // Crowns more than 2 apart do not count as touching.
    if (rec.empty() || !(m <= 2.0)) continue;
    std::optional<Vec3> best;
    for (const auto& [dist, mid] : rec) {
      if (!(dist <= m + 0.1)) continue;
      // Among the pairs within 0.1 of the smallest distance, the highest midpoint becomes the
      // contact point; on equal height the later one wins.
      if (!best || !num::total_less(mid[2], (*best)[2])) best = mid;
    }
    out.push_back({m, *best});
  }
  return out;
}

std::vector<Vec3> gum_ends(std::span<const Vec3> margin, const BorderArch& arch, double tooth_station,
                           int direction) {
  double low = kInf;
  for (const Vec3& p : margin)
    if (p[2] < low) low = p[2];
  // Points up to 2.5 above the lowest one are kept wherever they lie. Higher ones stay only if
  // they are not on the outward side of the tooth: with direction +1 and the tooth at station 10,
  // a high point at 12 is dropped and one at 8 stays.
  const double h = low + 2.5;
  std::vector<Vec3> out;
  for (const Vec3& p : margin) {
    if (h >= p[2]) {
      out.push_back(p);
      continue;
    }
    if (arch.points.empty()) continue;
    const double s = arch.stations[nearest(arch.points, p[0], p[1])];
    if ((s - tooth_station) * static_cast<double>(direction) <= 0.0) out.push_back(p);
  }
  return out;
}

std::optional<BorderPoints> smooth_border(const MarginList& teeth, const CrownMap& crowns,
                                          const std::set<Fdi>& covered, const BorderParams& params) {
  // The null equators switch off the floor step, and all else is shared.
  return smooth_border_at(teeth, crowns, covered, params, nullptr);
}

std::optional<BorderPoints> smooth_border_at(const MarginList& teeth_in, const CrownMap& crowns,
                                             const std::set<Fdi>& covered, const BorderParams& prm,
                                             const std::map<Fdi, line::ToothLoop>* equators) {
  // Needs two or more teeth, listed along the arch, and a non-empty crown for each of them.
  // Otherwise there is no arch line and no border.
  if (teeth_in.size() < 2) return std::nullopt;
  // A. Frame of the arch.
  std::vector<Vec2> centres;
  for (const auto& [f, m] : teeth_in) {
    const auto it = crowns.find(f);
    if (it == crowns.end() || it->second.empty()) return std::nullopt;
    centres.push_back(plan_centroid(it->second));
  }
  Frame fr;
  fr.arch = arch_line(centres, 0.25, 8.0);
  if (fr.arch.points.empty()) return std::nullopt;
  {
    // A tangent turned by a quarter gives a normal, but which way it points depends on the order
    // of the teeth. The summed projections from the mean tell whether the normals point outwards
    // on balance, and a negative sum flips them all, so positive offsets mean the outer side.
    Vec2 mean{0.0, 0.0};
    for (const Vec2& p : fr.arch.points) mean = add(mean, p);
    mean = scale(mean, 1.0 / static_cast<double>(fr.arch.points.size()));
    double sum = 0.0;
    for (size_t k = 0; k < fr.arch.points.size(); ++k) {
      fr.normals.push_back({fr.arch.tangents[k][1], -fr.arch.tangents[k][0]});
      sum += dot(sub(fr.arch.points[k], mean), fr.normals.back());
    }
    if (sum < 0.0)
      for (Vec2& n : fr.normals) n = scale(n, -1.0);
  }
  std::vector<double> tooth_station(teeth_in.size());
  for (size_t t = 0; t < teeth_in.size(); ++t) tooth_station[t] = fr.station_of(centres[t][0], centres[t][1]);

  std::vector<std::pair<double, double>> cts;  // (station, height)
  std::vector<double> tight;
  std::vector<double> kernel;
  // Without papilla relief no contacts are gathered. The contact list and the tight list stay
  // empty, which also turns off the zenith guide below.
  if (prm.papilla_relief_mm > 0.0) {
    for (const Contact& c : contacts(teeth_in, crowns)) {
      const double s = fr.station_of(c.point[0], c.point[1]);
      cts.emplace_back(s, c.point[2]);
      if (prm.tight_contacts && c.gap <= 0.8) tight.push_back(s);
    }
    // The kernel spacing must match the bin width, as papilla_lift applies it per station.
    kernel = notch_weights(0.5);
  }
  MarginList teeth = teeth_in;
  // Trims high margin points on the free outer side of the two end teeth only.
  teeth.front().second = gum_ends(teeth.front().second, fr.arch, tooth_station.front(), -1);
  teeth.back().second = gum_ends(teeth.back().second, fr.arch, tooth_station.back(), +1);
  // Must be complete before the side loop starts, because the lists there hold pointers into this
  // vector.
  std::vector<Placed> pts;
  for (size_t t = 0; t < teeth.size(); ++t)
    for (const Vec3& p : teeth[t].second) pts.push_back(fr.place(p, t));
  if (pts.empty()) return std::nullopt;

  // B. Ends of the arch.
  double s_min = kInf, s_max = -kInf, z_top = -kInf;
  // The span of the arch and its top come from the crowns, not from the margins.
  for (const auto& [f, m] : teeth_in)
    for (const Vec3& p : crowns.at(f)) {
      const double s = fr.station_of(p[0], p[1]);
      if (s < s_min) s_min = s;
      if (s > s_max) s_max = s;
      if (p[2] > z_top) z_top = p[2];
    }
  // Length by which the border runs past one end. It is shortened to half the distance to an
  // uncovered crown, if more than half of that crown's points lie beyond the end, with a tolerance
  // of 1. A nearest point 3 away limits it to 1.5.
  const auto reach = [&](int dir) {
    double e = prm.end_reach_mm;
    const double ref = dir < 0 ? s_min : s_max;
    for (const auto& [f, cp] : crowns) {
      if (covered.contains(f) || cp.empty()) continue;
      size_t close = 0;
      double least = kInf;
      for (const Vec3& p : cp) {
        const double s = fr.station_of(p[0], p[1]);
        const double h = dir < 0 ? ref - s : s - ref;
        if (h > -1.0) ++close;
        least = std::min(least, std::max(h, 0.0));
      }
      if (2 * close > cp.size()) e = std::min(e, std::max(0.5 * least, 0.0));
    }
    return e;
  };
  const ArchEnd ends[2] = {{s_min, -1, 0, s_min - reach(-1)}, {s_max, +1, teeth.size() - 1, s_max + reach(+1)}};

  // C. Station bins.
  double lo = kInf, hi = -kInf;
  for (const Placed& p : pts) lo = std::min(lo, p.station), hi = std::max(hi, p.station);
  // The grid starts on a multiple of 0.5 at or below the lowest station. For stations from 3.75 to
  // 10 it starts at 3.5 and has 14 bins, the last one centred on 10.
  const double gw = std::floor(2.0 * lo) / 2.0;
  const double gv = hi + 0.5;
  const size_t nb = std::max<size_t>(count_steps(2.0 * (gv - gw)), 1);
  const auto bin_of = [&](double s) {
    const double b = num::round_even((s - gw) / kBin);
    // NaN and anything before the grid go to bin 0, and anything past it to the last bin, so the
    // result is always a valid index.
    if (!(b > 0.0)) return size_t{0};
    return std::min(static_cast<size_t>(std::min(b, 1e15)), nb - 1);
  };

  BorderPoints out;
  std::optional<SideRecord> rec[2];
  std::vector<Vec3> outer;
  for (int si = 0; si < 2; ++si) {
    const double side = si == 0 ? 1.0 : -1.0;
    std::vector<const Placed*> sp;
    for (const Placed& p : pts)
      if (p.offset * side > 0.0) sp.push_back(&p);
    // A side with five points or fewer gets no rows and no record; the end caps then borrow the
    // record of the other side.
    if (sp.size() <= 5) continue;
    // D.2-4: bins, medians, percentiles, filled range.
    std::map<size_t, std::vector<const Placed*>> bins;
    for (const Placed* p : sp) bins[bin_of(p->station)].push_back(p);
    std::vector<double> fk, fh, fo;
    for (const auto& [b, list] : bins) {
      std::vector<double> h, o;
      for (const Placed* p : list) h.push_back(p->z), o.push_back(std::fabs(p->offset));
      const double med = num::median(h);
      if (!std::isfinite(med)) continue;
      fk.push_back(gw + kBin * static_cast<double>(b));
      fh.push_back(med);
      fo.push_back(q75(o));
    }
    if (fk.empty()) continue;
    const size_t jf = bin_of(fk.front()), jl = bin_of(fk.back());
    std::vector<double> st, H, O;
    // Bins without points between the first and last filled one are interpolated, so the row has
    // no gaps and the smoothing can count in samples.
    for (size_t j = jf; j <= jl; ++j) {
      const double s = gw + kBin * static_cast<double>(j);
      st.push_back(s);
      H.push_back(interp(s, fk, fh));
      O.push_back(interp(s, fk, fo));
    }
    const size_t nr = st.size();
    // D.5 scallop.
    const std::vector<double> Hs = gauss_rows(H, 5.0);
    std::vector<double> d(nr);
    // Splits off the local detail, limits it to half the scallop depth either way, and adds it
    // back smoothed. With a scallop of 1, a detail of 0.8 is cut to 0.5.
    for (size_t j = 0; j < nr; ++j) d[j] = std::clamp(H[j] - Hs[j], -prm.scallop_mm / 2, prm.scallop_mm / 2);
    const std::vector<double> ds = gauss_rows(d, 1.6);
    std::vector<double> B(nr);
    for (size_t j = 0; j < nr; ++j) B[j] = Hs[j] + ds[j] + prm.margin_gap_mm;
    const auto lowest_near = [&](size_t tooth, double s0, double within) {
      const Placed* best = nullptr;
      for (const Placed* p : sp)
        if (p->tooth == tooth && std::fabs(p->station - s0) <= within && (!best || p->z < best->z)) best = p;
      return best;
    };
    // D.6 zenith guide.
    if (!tight.empty()) {
      std::vector<Zenith> zen;
      for (size_t t = 0; t < teeth.size(); ++t)
        if (const Placed* p = lowest_near(t, tooth_station[t], 2.0)) zen.push_back({p->station, p->z});
      const std::vector<double> zl = zenith_line(zen, st, tight, prm.margin_gap_mm, 0.5);
      // The guide only pulls the curve down. The floor and the lift come later and may raise it
      // again.
      for (size_t j = 0; j < nr; ++j) B[j] = smin(B[j], zl[j]);
    }
    // D.7 equator floor.
    if (equators) {
      std::vector<std::pair<double, double>> fl;
      for (size_t t = 0; t < teeth.size(); ++t) {
        const Placed* p = lowest_near(t, tooth_station[t], 2.0);
        const auto it = equators->find(teeth[t].first);
        if (!p || !std::isfinite(p->z) || it == equators->end()) continue;
        const double g = p->z;
        const line::ToothLoop& loop = it->second;
        const Vec2 n = fr.at(tooth_station[t]).second;
        const Vec2 dd = scale(n, side);
        std::vector<Vec2> q;
        // Three directions around the tooth, centred on this side's normal. loop_z uses nothing
        // but the angle of a query, so the length 5.0 has no effect on the height.
        for (double th : {-0.35, 0.0, 0.35}) {
          const Vec2 r{std::cos(th) * dd[0] - std::sin(th) * dd[1], std::sin(th) * dd[0] + std::cos(th) * dd[1]};
          q.push_back(add(loop.center, scale(r, 5.0)));
        }
        std::vector<double> lz = survey::loop_z(loop.points, loop.center, q);
        const double e = num::median(lz) - prm.equator_offset_mm;
        const double cap = std::min(loop.top - 1.0, (loop.top + g) / 2.0);
        // The floor follows the equator less its offset, but not above the cap and not below the
        // margin clearance, which wins in a conflict. With g = 1, top = 9, a gap of at most 2 and
        // e = 6, the cap is 5 and the floor becomes max(3, 5) = 5.
        fl.emplace_back(tooth_station[t], std::max(g + std::max(prm.margin_gap_mm, 2.0), std::min(e, cap)));
      }
      if (fl.size() > 1) {
        const auto by_station = [](const auto& a, const auto& b) { return a.first < b.first; };
        std::stable_sort(fl.begin(), fl.end(), by_station);
        std::vector<std::pair<double, double>> extra;
        std::vector<double> fs, fz;
        for (const auto& [s, z] : fl) fs.push_back(s), fz.push_back(z);
        // Adds a knot at each contact that has margin points within 1.5, high enough to clear the
        // tallest of them. The extras are collected apart, so each is measured against the tooth
        // knots alone, and then merged and sorted again for interp.
        for (const auto& [c, cz] : cts) {
          double tip = -kInf;
          for (const Placed* p : sp)
            if (std::fabs(p->station - c) <= 1.5 && p->z > tip) tip = p->z;
          if (std::isfinite(tip)) extra.emplace_back(c, std::max(interp(c, fs, fz), tip + prm.papilla_relief_mm));
        }
        fl.insert(fl.end(), extra.begin(), extra.end());
        std::stable_sort(fl.begin(), fl.end(), by_station);
        fs.clear(), fz.clear();
        for (const auto& [s, z] : fl) fs.push_back(s), fz.push_back(z);
        std::vector<double> F(nr);
        for (size_t j = 0; j < nr; ++j) F[j] = interp(st[j], fs, fz);
        F = gauss_rows(F, 1.6);
        for (size_t j = 0; j < nr; ++j) B[j] = smax(B[j], F[j]);
      }
    }
    // D.8 papilla lift.
    if (prm.papilla_relief_mm > 0.0) {
      // Highest margin point per station, minus infinity where there is none. R spreads each
      // contact's tip over 1.5 to both sides, reading from A so that one contact's spread does not
      // feed the next.
      std::vector<double> A(nr, -kInf);
      for (const Placed* p : sp) {
        const size_t b = bin_of(p->station);
        if (b >= jf && b <= jl) A[b - jf] = std::max(A[b - jf], p->z);
      }
      std::vector<double> R = A;
      for (const auto& [c, cz] : cts) {
        std::optional<size_t> tip;
        for (size_t j = 0; j < nr; ++j)
          if (std::fabs(st[j] - c) <= 1.5 && std::isfinite(A[j]) && (!tip || A[j] >= A[*tip])) tip = j;
        if (!tip) continue;
        for (size_t j = 0; j < nr; ++j)
          if (std::fabs(st[j] - st[*tip]) <= 1.5) R[j] = std::max(R[j], A[*tip]);
      }
      std::vector<double> req(nr), cap(nr, kInf);
      for (size_t j = 0; j < nr; ++j) {
        const bool near_tight =
            std::any_of(tight.begin(), tight.end(), [&](double c) { return std::fabs(st[j] - c) <= 2.5; });
        // Minus infinity asks for no lift, which exempts stations within 2.5 of a tight contact.
        req[j] = near_tight ? -kInf : R[j] + prm.papilla_relief_mm;
        for (const auto& [c, cz] : cts) {
          // Upper limit that starts 0.5 below the contact and opens with distance. For a contact
          // at height 6 it is 5.5 at the contact and about 6.74 at a distance of 2.
          const double v = std::sqrt((st[j] - c) * (st[j] - c) + 1.0) - 1.0 + (cz - 0.5);
          if (v < cap[j]) cap[j] = v;
        }
      }
      B = papilla_lift(B, req, cap, kernel);
    }
    // D.9-11 offsets, row stations and rows.
    const std::vector<double> Os = gauss_rows(O, 3.0);
    // Taken after the last change to the heights, so the caps start from the values that the rows
    // use.
    rec[si] = SideRecord{B.front(), Os.front(), B.back(), Os.back()};
    std::vector<double> rs, rh, ro;
    const size_t npre = count_steps(2.0 * (st.front() - ends[0].reach_station));
    const size_t nsuf = count_steps(2.0 * (ends[1].reach_station - st.back()));
    if (npre > 100000 || nsuf > 100000) return std::nullopt;  // reach beyond any arch
    // Rows are continued at constant height and offset until they cover the reach. The count runs
    // down so that stations ascend: a distance of 1.2 gives rows at 1.5, 1.0 and 0.5 before the
    // start.
    for (size_t k = npre; k >= 1; --k) rs.push_back(st.front() - 0.5 * static_cast<double>(k)), rh.push_back(B.front()), ro.push_back(Os.front());
    for (size_t j = 0; j < nr; ++j) rs.push_back(st[j]), rh.push_back(B[j]), ro.push_back(Os[j]);
    for (size_t k = 1; k <= nsuf; ++k) rs.push_back(st.back() + 0.5 * static_cast<double>(k)), rh.push_back(B.back()), ro.push_back(Os.back());
    for (int row = 0; row < 2; ++row)
      for (size_t j = 0; j < rs.size(); ++j) {
        const auto [P, N] = fr.at(rs[j]);
        // The second row repeats the heights 1.5 further away from the arch line.
        const Vec2 q = add(P, scale(N, side * (ro[j] + (row == 0 ? 0.0 : 1.5))));
        out.border.push_back({q[0], q[1], rh[j]});
      }
  }

  // E. End caps.
  if (!out.border.empty()) {
    for (int e = 0; e < 2; ++e) {
      const ArchEnd& end = ends[e];
      const std::optional<SideRecord>& rp = rec[0] ? rec[0] : rec[1];
      const std::optional<SideRecord>& rm = rec[1] ? rec[1] : rec[0];
      if (!rp || !rm) break;
      const double Hp = e == 0 ? rp->h_first : rp->h_last, Op = e == 0 ? rp->o_first : rp->o_last;
      const double Hm = e == 0 ? rm->h_first : rm->h_last, Om = e == 0 ? rm->o_first : rm->o_last;
      std::vector<Placed> tp;
      for (const Placed& p : pts)
        if (p.tooth == end.tooth) tp.push_back(p);
      double umax = -kInf;
      // Outermost position of the end tooth's margin. Only points within 1.5 of it shape the cap,
      // grouped below by offset in steps of 0.5.
      for (const Placed& p : tp) umax = std::max(umax, (p.station - end.station) * end.direction);
      std::map<int64_t, std::vector<double>> lat;
      for (const Placed& p : tp)
        if ((p.station - end.station) * end.direction >= umax - 1.5)
          lat[num::floor_i64(num::round_even(p.offset / 0.5))].push_back(p.z);
      // Lateral grid from -Om to Op. The tiny addition keeps the far edge: Om = 2 and Op = 3 give
      // 11 positions from -2 to 3.
      const size_t nt = count_steps(2.0 * (Op + 1e-9 + Om));
      if (nt > 100000) break;
      std::vector<double> t(nt), D(nt), C(nt);
      const std::vector<double> kx{-Om, Op}, ky{Hm, Hp};
      for (size_t i = 0; i < nt; ++i) {
        t[i] = 0.5 * static_cast<double>(i) - Om;
        D[i] = (Om + Op <= 1e-9) ? Hm : interp(t[i], kx, ky);
      }
      // The knots start and end at the side records, and the signed map keys keep those between in
      // ascending order. With no knot in between, the cap is the plain line from Hm to Hp.
      std::vector<double> tx{-Om}, ty{Hm};
      for (auto& [b, hs] : lat) {
        const double x = 0.5 * static_cast<double>(b);
        if (-Om < x && x < Op) tx.push_back(x), ty.push_back(num::median(hs) + prm.margin_gap_mm);
      }
      tx.push_back(Op), ty.push_back(Hp);
      std::vector<double> dev(nt);
      for (size_t i = 0; i < nt; ++i) {
        C[i] = tx.size() < 3 ? D[i] : interp(t[i], tx, ty);
        dev[i] = std::clamp(C[i] - D[i], -prm.scallop_mm / 2, prm.scallop_mm / 2);
      }
      const std::vector<double> gs = gauss_rows(dev, 1.6);
      const double r = (end.reach_station - end.station) * end.direction;
      std::vector<double> us;
      const size_t nu = count_steps(2.0 * (r + 3.0));
      if (nu > 100000) break;
      // Cap rows begin 3 inside the end, overlapping the side rows, and the exact reach is
      // appended as the last one.
      for (size_t k = 0; k < nu; ++k) us.push_back(-3.0 + 0.5 * static_cast<double>(k));
      us.push_back(r);
      for (double u : us) {
        const auto [P, N] = fr.at(end.station + u * end.direction);
        for (size_t i = 0; i < nt; ++i) {
          const Vec2 q = add(P, scale(N, t[i]));
          out.border.push_back({q[0], q[1], D[i] + gs[i]});
        }
      }
    }
  }
  if (out.border.empty()) return std::nullopt;

  // F. Raised points.
  const double zr = 10.0 + z_top;
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 8; ++k) {
      // Eight rows, 1 apart, starting 0.6 past the reach so that they stay clear of the border
      // itself.
      const double s = e == 0 ? ends[0].reach_station - 0.6 - k : ends[1].reach_station + 0.6 + k;
      const auto [P, N] = fr.at(s);
      for (int l = -12; l <= 12; ++l) {
        const Vec2 q = add(P, scale(N, static_cast<double>(l)));
        out.raised.push_back({q[0], q[1], zr});
      }
    }
  for (const auto& [f, cp] : crowns) {
    // Crowns that are not covered contribute their plan positions, all set to the raised height.
    if (covered.contains(f)) continue;
    for (const Vec3& p : cp) out.raised.push_back({p[0], p[1], zr});
  }
  return out;
}

}  // namespace qva_algo::trim::smooth
