/*
 * Reduces a scan to profiles along the arch curve. arch_points places vertices on the curve by arc
 * length and signed side offset, RawProfile::create bins them, scores how crown-like each bin is
 * and finds the span of crowns around the midline, and between computes heights, widths and dips
 * for a chosen range. arch_profiles chains these steps, with profile_limits choosing the range.
 * ArchPoints carries the data through them: whoever wants rim heights has to call add_rim on it
 * first and pass it in as given.
 */
#include "qva_algo/autoseed/profile.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/nearest.hpp"
#include "qva_algo/autoseed/numpy.hpp"
#include "../limits.hpp"

namespace qva_algo::autoseed {

namespace {
using qva_algo::detail::kInf;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

// Multiplies two ramps, so one low factor is enough to rule a crown out. The first rises for a
// from 0.1 to 0.17, the second for b from -5.5 to -4: a = 0.135 and b = -4.75 give 0.5 * 0.5 =
// 0.25.
double crown_score(double a, double b) { return clamp01((a - 0.1) / 0.07) * clamp01((b + 5.5) / 1.5); }

// Gives each query the arc length of the nearest curve sample, so results are steps of h from the
// start of the curve and not exact foot points.
std::vector<double> project_s(const archform::ArchCurve& curve, std::span<const Vec2> q, double h) {
  const double lo = curve.s().front(), hi = curve.s().back();
  const size_t n = numpy::to_index(std::ceil((hi - lo) / h));
  std::vector<double> out(q.size(), lo);
  if (n == 0) return out;
  std::vector<double> g(n);
  std::vector<Vec2> samples(n);
  const double delta = (h + lo) - lo;
  for (size_t i = 0; i < n; ++i) {
    g[i] = static_cast<double>(i) * delta + lo;
    samples[i] = curve.point(g[i]);
  }
  const auto index = nearest::Nearest::create(std::move(samples));
  const auto k = index.nearest_all(q);
  // A query without a nearest sample, such as one with NaN, falls back to the start of the curve.
  for (size_t j = 0; j < q.size(); ++j) out[j] = k[j] < n ? g[k[j]] : lo;
  return out;
}

// Keeps the vertices closer than band to the curve in the xy plane. The five lists of the result
// run in parallel, and index leads back to the vertex in v.
ArchPoints arch_points(std::span<const Vec3> v, std::span<const Vec3> normals, const archform::ArchCurve& curve,
                       double band, size_t max_points) {
  // max_points is a guide, not a hard cap: 400000 vertices with 150000 allowed give a stride of 2
  // and 200000 visited. Below a stride of 2 all are used.
  const size_t stride = max_points == 0 ? 0 : v.size() / max_points;
  std::vector<size_t> visit;
  if (stride < 2) {
    visit.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i) visit[i] = i;
  } else {
    // Thinning in coordinate order makes the choice depend on where the points lie, not on how the
    // mesh numbers them.
    const auto order = lexsort_xyz(v);
    for (size_t k = 0; k < order.size(); k += stride) visit.push_back(order[k]);
  }
  std::vector<Vec2> q(visit.size());
  for (size_t j = 0; j < visit.size(); ++j) q[j] = {v[visit[j]][0], v[visit[j]][1]};
  const auto s = project_s(curve, q, 0.05);
  ArchPoints a;
  for (size_t j = 0; j < visit.size(); ++j) {
    const Vec2 c = curve.point(s[j]);
    const Vec2 t = curve.tangent(s[j], 0.05);
    // Cross product of tangent and offset vector: positive to the left of the curve direction.
    // With tangent (1, 0), a point 2 above the curve gets d = 2.
    const double d = t[0] * (q[j][1] - c[1]) - t[1] * (q[j][0] - c[0]);
    if (std::abs(d) < band) {
      const size_t i = visit[j];
      a.points.push_back(v[i]);
      a.normals.push_back(i < normals.size() ? normals[i] : Vec3{0.0, 0.0, 0.0});
      a.s.push_back(s[j]);
      a.offset.push_back(d);
      a.index.push_back(i);
    }
  }
  return a;
}

// Puts extra height points on long mesh edges, so that bins crossed by a large triangle get a
// height even if no vertex falls into them. The list a is written only at the end, so an error
// leaves it unchanged; a second call would add the points again.
std::optional<AutoseedError> add_rim(ArchPoints& a, std::span<const Vec3> v, std::span<const Tri> faces,
                                     const archform::ArchCurve& curve, double band, double spacing, double min_z) {
  if (!(spacing > 0.0)) return AutoseedError::degenerate();
  std::vector<Vec2> q;
  std::vector<double> z;
  for (const Tri& f : faces)
    for (size_t e = 0; e < 3; ++e) {
      // Each inner edge once (its two faces run it in opposite directions).
      const size_t i = f[e], j = f[(e + 1) % 3];
      // As i is below j here, testing j alone keeps both indices in range.
      if (i >= j || j >= v.size()) continue;
      const Vec3 &p = v[i], &r = v[j];
      // One high end is enough to keep the edge; the negated test also drops it when the
      // comparison fails on NaN.
      if (!(std::max(p[2], r[2]) >= min_z)) continue;
      const double len = std::hypot(r[0] - p[0], r[1] - p[1]);
      if (!(len > spacing)) continue;
      const double c = std::floor(len / spacing);
      // The count is compared as a double first, so a huge or infinite value never reaches the
      // integer sum.
      if (!(c < static_cast<double>(kMaxRimPoints)) || q.size() + numpy::to_index(c) > kMaxRimPoints)
        return AutoseedError::degenerate();
      const size_t n = numpy::to_index(c);
      for (size_t k = 1; k <= n; ++k) {
        // Leaves out both ends, which are vertices already. A length of 1.0 with spacing 0.3 gives
        // n = 3 and points at 0.25, 0.5 and 0.75, closer together than the spacing.
        const double t = static_cast<double>(k) / static_cast<double>(n + 1);
        q.push_back({p[0] + t * (r[0] - p[0]), p[1] + t * (r[1] - p[1])});
        z.push_back(p[2] + t * (r[2] - p[2]));
      }
    }
  const auto s = project_s(curve, q, 0.05);
  for (size_t k = 0; k < q.size(); ++k) {
    const Vec2 c = curve.point(s[k]);
    const Vec2 t = curve.tangent(s[k], 0.05);
    const double d = t[0] * (q[k][1] - c[1]) - t[1] * (q[k][0] - c[0]);
    if (std::abs(d) < band && !std::isnan(z[k])) {
      a.rim_s.push_back(s[k]);
      a.rim_z.push_back(z[k]);
    }
  }
  return std::nullopt;
}

// Bins are ds wide and start at the smallest arc length found. Fails when no point lies near the
// curve or when the arch would need too many bins.
Result<RawProfile> RawProfile::create(std::span<const Vec3> vertices, std::span<const Vec3> normals,
                                      const archform::ArchCurve& curve, double ds, std::optional<ArchPoints> given) {
  RawProfile p;
  p.ds = ds;
  p.points = given ? std::move(*given) : arch_points(vertices, normals, curve, 7.0, 150000);
  const ArchPoints& a = p.points;
  if (a.points.empty()) return std::unexpected(AutoseedError::arch_not_found());
  double smin = kInf, smax = -kInf;
  for (double s : a.s)
    if (!std::isnan(s)) {
      smin = std::min(smin, s);
      smax = std::max(smax, s);
    }
  p.s0 = smin;
  const double range = smax - smin;
  const size_t last = numpy::to_index(std::ceil(range / ds));
  // Checked before the per-bin lists are allocated, so a tiny ds or a huge range cannot ask for
  // unbounded memory.
  if (last >= kMaxBins) return std::unexpected(AutoseedError::degenerate());
  const size_t n = last + 1;
  const size_t m_pts = a.points.size();
  std::vector<size_t> bin(m_pts);
  std::vector<double> top(n, -kInf);
  for (size_t i = 0; i < m_pts; ++i) {
    bin[i] = std::min(numpy::to_index(std::floor((a.s[i] - p.s0) / ds)), last);
    const double z = a.points[i][2];
    if (!std::isnan(z)) top[bin[i]] = std::max(top[bin[i]], z);
  }

  std::vector<double> sx(n, 0.0), sy(n, 0.0), sz(n, 0.0), cnt(n, 0.0);
  for (size_t i = 0; i < m_pts; ++i) {
    const size_t b = bin[i];
    // Only the uppermost 3.0 of a bin counts, so surface further down does not mix into the
    // normals. This needs top complete, hence the second pass.
    if (a.points[i][2] >= top[b] - 3.0) {
      sx[b] += a.normals[i][0];
      sy[b] += a.normals[i][1];
      sz[b] += a.normals[i][2];
      cnt[b] += 1.0;
    }
  }
  // A window of about 1 mm, 4 bins for ds = 0.25; a window of 1 leaves the sums as they are.
  size_t w = numpy::round_index(1.0 / ds);
  if (w < 2) w = 1;
  sx = numpy::moving_sum_same(sx, w);
  sy = numpy::moving_sum_same(sy, w);
  sz = numpy::moving_sum_same(sz, w);
  cnt = numpy::moving_sum_same(cnt, w);
  std::vector<double> positive;
  for (double c : cnt)
    if (c > 0.0) positive.push_back(c);
  // Bins with less than 15 percent of the typical point count keep spread 0 and thus score 0. With
  // no counts at all tau is NaN and the comparison below fails for each bin.
  const double tau = positive.empty() ? kNaN : 0.15 * numpy::median(positive);
  std::vector<double> spread(n, 0.0);
  std::vector<bool> rough(n, false);
  std::vector<Vec2> centres(n);
  for (size_t b = 0; b < n; ++b) {
    // Compares the length of the summed normals with their number: parallel unit normals give 0,
    // scattered ones approach 1. Ten normals whose sum has length 8 give 0.2, which counts as
    // rough.
    if (cnt[b] >= tau) spread[b] = 1.0 - std::sqrt((sx[b] * sx[b] + sy[b] * sy[b]) + sz[b] * sz[b]) / std::max(cnt[b], 1.0);
    rough[b] = spread[b] >= 0.17;
    centres[b] = curve.point(p.s0 + (static_cast<double>(b) + 0.5) * ds);
  }
  const auto r = occlusal_residual(centres, top, rough);
  p.height.resize(n);
  p.tooth.resize(n);
  for (size_t b = 0; b < n; ++b) {
    p.height[b] = clamp01((r[b] + 5.5) / 1.5);
    p.tooth[b] = crown_score(spread[b], r[b]);
  }
  // Crown span around the midline bin.
  const size_t m = std::min(numpy::round_index((0.0 - p.s0) / ds), n - 1);
  // Lengths in bins: for ds = 0.25, R is 12, W is 40 and C below is 48. With ds above 3, R is 0
  // and the span stays the whole range.
  const size_t R = numpy::to_index(std::floor(3.0 / ds)), W = numpy::to_index(std::floor(10.0 / ds));
  const auto low = [&](size_t b) { return p.tooth[b] < 0.5; };
  const auto share = [&](size_t b, size_t e) {  // [b, e)
    size_t k = 0;
    for (size_t i = b; i < e; ++i) k += p.tooth[i] >= 0.5 ? 1 : 0;
    return e > b ? static_cast<double>(k) / static_cast<double>(e - b) : 0.0;
  };
  // A missing tooth inside the arch leaves a stretch of gum as long as the
  // one behind the last molar: the span goes on where crowns come back
  // within the space of a first molar (10.8-11.1 mm wide, the gap between
  // its neighbours' edges up to 11.5 mm on the testkit arches) and fill
  // most of the next 10 mm.
  const size_t C = numpy::to_index(std::floor(12.0 / ds));
  p.span_start = 0;
  {
    size_t count = 0;
    // Walks outwards from the midline until R low bins follow each other. If bins 99 down to 88
    // are low, end is 100 and the window is 60 to 99; with less than 30 percent crown in it and no
    // crowns coming back, the span starts at 100.
    for (size_t i = m; i-- > 0;) {
      count = low(i) ? count + 1 : 0;
      if (R > 0 && count == R) {
        const size_t end = i + R;
        const size_t start = end >= W ? end - W : 0;
        if (share(start, end) < 0.3) {
          std::optional<size_t> back;
          for (size_t k = i; k-- > 0 && end - k <= C;)
            if (!low(k)) {
              back = k;
              break;
            }
          if (back && share(*back + 1 >= W ? *back + 1 - W : 0, *back + 1) >= 0.6) {
            // The loop lowers i before its next pass, so the walk resumes on the crown bin itself.
            i = *back + 1;
          } else {
            p.span_start = i + R;
            break;
          }
        }
        count = 0;
      }
    }
  }
  p.span_end = n - 1;
  {
    size_t count = 0;
    // The same search towards the other end; span_end is inclusive, the last bin before the low
    // run.
    for (size_t j = m + 1; j < n; ++j) {
      count = low(j) ? count + 1 : 0;
      if (R > 0 && count == R) {
        const size_t start = j + 1 - R;
        if (share(start, std::min(start + W, n)) < 0.3) {
          std::optional<size_t> back;
          for (size_t k = j + 1; k < n && k - start <= C; ++k)
            if (!low(k)) {
              back = k;
              break;
            }
          if (back && share(*back, std::min(*back + W, n)) >= 0.6) {
            // The loop's increment then lands on the crown bin that was found.
            j = *back - 1;
          } else {
            p.span_end = j - R;
            break;
          }
        }
        count = 0;
      }
    }
  }
  return p;
}

// Builds new bins from f to t, independent of the raw ones. Entries of bin, points and index
// belong together, and position k in them stands for point sel[k] of the raw list.
Result<Profiles> RawProfile::between(double f, double t, bool height_score) const {
  const ArchPoints& a = points;
  std::vector<size_t> sel;
  for (size_t i = 0; i < a.s.size(); ++i)
    if (f <= a.s[i] && a.s[i] <= t) sel.push_back(i);
  if (sel.empty()) return std::unexpected(AutoseedError::arch_not_found());
  Profiles P;
  P.from = f;
  P.to = t;
  const double c = std::ceil((t - f) / ds);
  if (c >= static_cast<double>(kMaxBins)) return std::unexpected(AutoseedError::degenerate());
  P.bins = c >= 0.0 ? numpy::to_index(c) + 1 : 1;
  const size_t nb = P.bins;
  P.bin.reserve(sel.size());
  for (size_t i : sel) {
    P.bin.push_back(std::min(numpy::to_index(std::floor((a.s[i] - f) / ds)), nb - 1));
    P.points.push_back(a.points[i]);
    P.index.push_back(a.index[i]);
  }
  std::vector<double> raw(nb, kNaN);
  for (size_t k = 0; k < sel.size(); ++k) {
    const double z = P.points[k][2];
    double& v = raw[P.bin[k]];
    // Keeps the greatest height per bin; a NaN never replaces a number.
    if (!(!std::isnan(v) && (std::isnan(z) || v > z))) v = z;
  }
  // Rim points may raise a bin's height but are not added to points or index, as they are not
  // vertices.
  for (size_t k = 0; k < a.rim_s.size() && k < a.rim_z.size(); ++k) {
    if (!(f <= a.rim_s[k] && a.rim_s[k] <= t)) continue;
    double& v = raw[std::min(numpy::to_index(std::floor((a.rim_s[k] - f) / ds)), nb - 1)];
    if (std::isnan(v) || a.rim_z[k] > v) v = a.rim_z[k];
  }
  auto filled = numpy::fill_nan(raw);
  if (!filled) return std::unexpected(AutoseedError::arch_not_found());
  P.top = numpy::moving_average(*filled, 2);
  const size_t w = numpy::round_index(2.0 / ds);
  P.dip.resize(nb);
  for (size_t b = 0; b < nb; ++b) {
    double hi = -kInf;
    // Looks about 2 mm to both sides, b included, so dip tells how far a bin lies below its
    // highest surroundings: 8.0 against 6.5 gives 1.5.
    for (size_t k = 0; k <= 2 * w; ++k) {
      size_t j = 0;
      if (b + k >= w) j = std::min(b + k - w, nb - 1);
      if (!std::isnan(P.top[j]) && P.top[j] > hi) hi = P.top[j];
    }
    P.dip[b] = hi - P.top[b];
  }
  std::vector<std::vector<size_t>> members(nb);
  for (size_t k = 0; k < sel.size(); ++k)
    if (P.points[k][2] >= P.top[P.bin[k]] - 4.5) members[P.bin[k]].push_back(k);
  std::vector<double> width(nb, kNaN);
  P.side_step.assign(nb, kNaN);
  bool any_width = false;
  for (size_t b = 0; b < nb; ++b) {
    const auto& mem = members[b];
    // Too few points say nothing about width; these bins stay NaN and are filled from their
    // neighbours below.
    if (mem.size() <= 5) continue;
    std::vector<double> o;
    o.reserve(mem.size());
    for (size_t k : mem) o.push_back(a.offset[sel[k]]);
    std::vector<double> s = o;
    std::stable_sort(s.begin(), s.end(), [](double x, double y) { return std::strong_order(x, y) < 0; });
    // Cutting 3 percent off both ends keeps single stray points from widening the tooth.
    width[b] = numpy::percentile_sorted(s, 97.0) - numpy::percentile_sorted(s, 3.0);
    any_width = true;
    const double med = numpy::median(o);
    double zhi = -kInf, zlo = -kInf;
    bool has_hi = false, has_lo = false;
    for (size_t i = 0; i < mem.size(); ++i) {
      const double z = P.points[mem[i]][2];
      if (o[i] > med) {
        has_hi = true;
        if (z > zhi) zhi = z;
      } else {
        has_lo = true;
        if (z > zlo) zlo = z;
      }
    }
    // Positive when the side with the larger offsets is higher. It stays NaN when one side has no
    // points, for instance when all offsets are equal.
    if (has_hi && has_lo) P.side_step[b] = zhi - zlo;
  }
  // fill_nan returns nothing for a list of only NaN, so it may be dereferenced only when a width
  // was measured.
  if (any_width)
    P.width = numpy::moving_average(*numpy::fill_nan(width), 2);
  else
    P.width = numpy::moving_average(std::vector<double>(nb, 0.0), 2);
  std::vector<double> best(nb, -kInf);
  P.top_offset.assign(nb, kNaN);
  for (size_t k = 0; k < sel.size(); ++k) {
    const double z = P.points[k][2];
    // Of equally high points the last one sets the offset.
    if (z >= best[P.bin[k]]) {
      best[P.bin[k]] = z;
      P.top_offset[P.bin[k]] = a.offset[sel[k]];
    }
  }
  P.score.resize(nb);
  const size_t last = bins() - 1;
  for (size_t b = 0; b < nb; ++b) {
    // Shifts from the bins of this range to the raw ones: with s0 = -60, f = -50 and ds = 0.25,
    // bin 4 lies at -49 and reads raw bin 44.
    const size_t j = std::min(numpy::round_index((static_cast<double>(b) * ds + f - s0) / ds), last);
    P.score[b] = height_score ? height[j] : tooth[j];
  }
  return P;
}

// Widens the crown span by 2 mm on both sides without leaving the binned range. The + 1 takes in
// the whole of the inclusive last bin. With s0 = -60, ds = 0.25 and span_start 40, f is -60 + 10 -
// 2 = -52.
std::pair<double, double> profile_limits(const RawProfile& r) {
  const size_t n = r.bins();
  const double f = std::max(r.s0, r.s0 + static_cast<double>(r.span_start) * r.ds - 2.0);
  const double t = std::min(r.s0 + static_cast<double>(n - 1) * r.ds,
                            r.s0 + static_cast<double>(r.span_end + 1) * r.ds + 2.0);
  return {f, t};
}

Result<Profiles> arch_profiles(std::span<const Vec3> vertices, std::span<const Vec3> normals,
                               const archform::ArchCurve& curve, double ds, std::optional<ArchPoints> given) {
  auto r = RawProfile::create(vertices, normals, curve, ds, std::move(given));
  if (!r) return std::unexpected(r.error());
  const auto [f, t] = profile_limits(*r);
  return r->between(f, t, false);
}

}  // namespace qva_algo::autoseed
