/*
 * Tells real crowns from other surface at the ends of a tooth row and in low stretches along it.
 * It combines the arch profiles, whose bins are 0.25 long, with a height map of the surface. The
 * ends functions look for a falling wall on both sides of an outer tooth, and count the teeth at
 * each end that fail before one passes. Others judge slopes, valleys and contacts on the profile
 * of tops. The ridges functions find stretches lying under their neighbours, sort them into gum
 * and low, and clear the score of the gum ones.
 */
#include "qva_algo/autoseed/ends.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "qva_algo/autoseed/dp.hpp"
#include "qva_algo/autoseed/numpy.hpp"

namespace qva_algo::autoseed {

namespace {
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Largest value of t[b, e) (clamped to t), NaNs skipped; -inf when empty.
double range_max(std::span<const double> t, size_t b, size_t e) {
  e = std::min(e, t.size());
  double m = kNegInf;
  for (size_t i = b; i < e; ++i)
    if (!std::isnan(t[i]) && t[i] > m) m = t[i];
  return m;
}
double range_min(std::span<const double> t, size_t b, size_t e) {
  e = std::min(e, t.size());
  double m = std::numeric_limits<double>::infinity();
  for (size_t i = b; i < e; ++i)
    if (!std::isnan(t[i]) && t[i] < m) m = t[i];
  return m;
}

// d / |d| when 1/|d| is a positive finite number, else (0, 0).
Vec2 unit2(const Vec2& d) {
  const double r = 1.0 / std::sqrt(d[0] * d[0] + d[1] * d[1]);
  if (std::isfinite(r) && r > 0.0) return {d[0] * r, d[1] * r};
  return {0.0, 0.0};
}

// Highest of five samples from p - d to p + d, so a unit d gives a strip 2 long. Unknown samples
// are passed over, and with none known the result is -inf.
double strip_max(const ends::HeightMap& m, const Vec2& p, const Vec2& d) {
  double best = kNegInf;
  for (double t : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
    const auto h = ends::height_at(m, {p[0] + t * d[0], p[1] + t * d[1]});
    if (h && *h > best) best = *h;
  }
  return best;
}

}  // namespace

namespace ends {

std::optional<double> height_at(const HeightMap& m, const Vec2& p) {
  // Cells are half a unit wide, hence the factor 2. An offset of (1.3, 0.4) gives u = 2.6 and v =
  // 0.8, so cell (2, 0) at index 2 * ny. The negated tests below also turn away NaN.
  const double u = 2.0 * (p[0] - m.origin[0]), v = 2.0 * (p[1] - m.origin[1]);
  if (!(u >= 0.0) || !(v >= 0.0)) return std::nullopt;
  const size_t i = numpy::to_index(std::floor(u)), j = numpy::to_index(std::floor(v));
  if (i >= m.nx || j >= m.ny) return std::nullopt;
  const double c = m.cells[i * m.ny + j];
  if (!std::isfinite(c)) return std::nullopt;
  return c;
}

// The centre is the mean position of the points within 2.0 of the highest one. At least one point
// needs a height that is not NaN, or the division by n gives a NaN centre.
CrownTop top_of(std::span<const Vec3> pts) {
  CrownTop ct;
  ct.top = kNegInf;
  for (const Vec3& p : pts)
    if (!std::isnan(p[2]) && p[2] > ct.top) ct.top = p[2];
  double sx = 0.0, sy = 0.0;
  size_t n = 0;
  for (const Vec3& p : pts)
    if (p[2] >= ct.top - 2.0) {
      sx += p[0];
      sy += p[1];
      ++n;
    }
  ct.centre = {sx / static_cast<double>(n), sy / static_cast<double>(n)};
  return ct;
}

// Uses the points of bins a up to but not including b; fewer than five are too few to give a top.
std::optional<CrownTop> crown_top(const Profiles& p, size_t a, size_t b) {
  std::vector<Vec3> pts;
  const size_t n = std::min(p.points.size(), p.bin.size());
  for (size_t k = 0; k < n; ++k)
    if (a <= p.bin[k] && p.bin[k] < b) pts.push_back(p.points[k]);
  if (pts.size() < 5) return std::nullopt;
  return top_of(pts);
}

bool strip(const HeightMap& m, const Vec2& p, const Vec2& d) { return std::isfinite(strip_max(m, p, d)); }

// Steps from c along w by 0.25, up to 7.5, and stops at the first strip lying entirely more than
// WALL_DROP_MM under h. Taking the strip's maximum means that one high sample keeps it from
// counting as a wall, and strips without data are passed over.
Wall wall(const HeightMap& m, const Vec2& c, double h, const Vec2& s, const Vec2& w) {
  for (int k = 1; k <= 30; ++k) {
    const double t = 0.25 * k;
    const double mx = strip_max(m, {c[0] + t * w[0], c[1] + t * w[1]}, s);
    if (std::isfinite(mx) && h - WALL_DROP_MM > mx) return {true, t};
  }
  return {false, 7.5};
}

bool is_crown(const Profiles& p, const HeightMap& m, const Stretch& span, const Stretch& ref) {
  const auto T = crown_top(p, span.first, span.second);
  const auto Q = crown_top(p, ref.first, ref.second);
  // Too few points, or centres that coincide, give no evidence against the tooth, so it counts as
  // a crown.
  if (!T || !Q) return true;
  const Vec2 d = unit2(sub(T->centre, Q->centre));
  if (d[0] == 0.0 && d[1] == 0.0) return true;
  const Wall a = wall(m, T->centre, T->top, d, {-d[1], d[0]});
  const Wall b = wall(m, T->centre, T->top, d, {d[1], -d[0]});
  return a.found && b.found && a.distance + b.distance <= 12.5;
}

// Returns how many teeth fail at the front and at the back before the first crown. Each is
// compared with the tooth k places further in: with 14 teeth k is 3, so the first is held against
// the fourth and the last against the eleventh. If none passes, the count stays at L.
std::pair<size_t, size_t> non_crowns(const Profiles& p, const HeightMap& m, const ToothSpans& S) {
  const size_t N = S.size();
  if (N < 2) return {0, 0};
  const size_t k = std::min<size_t>(N - 1, 3), L = N - k;
  size_t e = L, n = L;
  for (size_t i = 0; i < L; ++i)
    if (is_crown(p, m, S[i].second, S[i + k].second)) {
      e = i;
      break;
    }
  for (size_t j = 0; j < L; ++j)
    if (is_crown(p, m, S[N - 1 - j].second, S[N - 1 - j - k].second)) {
      n = j;
      break;
    }
  return {e, n};
}

std::pair<bool, bool> end_crowns(const Profiles& p, const HeightMap& m, const ToothSpans& S) {
  const auto [e, n] = non_crowns(p, m, S);
  return {e == 0, n == 0};
}

std::vector<Fdi> non_crown_teeth(const ToothSpans& S, size_t e, size_t n) {
  const size_t N = S.size();
  const size_t a = std::min(e, N);
  std::vector<Fdi> out;
  for (size_t i = 0; i < a; ++i) out.push_back(S[i].first);
  // Starting no earlier than a keeps a tooth from being listed twice when the two counts overlap.
  // With 4 teeth and counts of 3 and 3, this loop adds only the last one.
  for (size_t i = std::max(N >= n ? N - n : 0, a); i < N; ++i) out.push_back(S[i].first);
  return out;
}

// True when a span merely lies on the flank of something higher further out. Its outer half must
// be higher than its inner half, its outer edge within 0.5 of that half's top, and some bin beyond
// the edge higher still. The flag first says which end of the row counts as outer. A NaN edge
// gives false.
bool on_slope(const Profiles& p, size_t a, size_t b, bool first) {
  if (b <= a) return false;
  const std::span<const double> t = p.top;
  const size_t m = (a + b) / 2;
  double A, B, C, E;
  if (first) {
    A = range_max(t, a, m);
    B = range_max(t, m, b);
    C = range_max(t, 0, a);
    E = a < t.size() ? t[a] : std::numeric_limits<double>::quiet_NaN();
  } else {
    A = range_max(t, m, b);
    B = range_max(t, a, m);
    C = range_max(t, b, p.bins);
    E = b - 1 < t.size() ? t[b - 1] : std::numeric_limits<double>::quiet_NaN();
  }
  return A > B && E >= A - 0.5 && C > A;
}

// Finds the lowest bin between the peaks of the two halves of the range. Equal peaks take the
// later bin and equal lows the earlier one. strong_order also ranks NaN, so the choice stays
// defined where a bin has no top.
size_t slope_valley(std::span<const double> t, size_t a, size_t b) {
  b = std::min(b, t.size());
  if (a >= b) return a;
  const size_t m = (a + b) / 2;
  const auto argmax_last = [&](size_t lo, size_t hi, size_t dflt) {
    if (lo >= hi) return dflt;
    size_t best = lo;
    for (size_t i = lo + 1; i < hi; ++i)
      if (std::strong_order(t[i], t[best]) >= 0) best = i;
    return best;
  };
  const size_t pp = argmax_last(a, m, a), q = argmax_last(m, b, m);
  const size_t lo = std::min(pp, q), hi = std::min(std::max(pp, q), t.size() - 1);
  size_t best = lo;
  for (size_t i = lo + 1; i <= hi; ++i)
    if (std::strong_order(t[i], t[best]) < 0) best = i;
  return best;
}

// Lists the positions of clear contacts between touching neighbours, leaving out e teeth at the
// front and n at the back.
std::vector<double> contacts(size_t e, size_t n, const ToothSpans& S, const Profiles& p) {
  const size_t N = S.size();
  const std::span<const double> t = p.top;
  const size_t B = std::min(p.bins, t.size());
  std::vector<double> out;
  if (N < 2 || B == 0) return out;
  for (size_t i = 0; i + 1 < N; ++i) {
    if (!(e <= i && i + 1 + n < N && S[i].second.second == S[i + 1].second.first)) continue;
    const size_t c = S[i].second.second;
    const size_t j = std::min(c, B - 1);
    const double left = range_max(t, j >= 8 ? j - 8 : 0, j + 1);
    const double right = range_max(t, j, std::min(B, j + 9));
    // The dip is measured from the lower of the two tops within 8 bins. Tops of 8.0 and 7.5 around
    // 6.0 give 1.5, which costs -6.5 and is kept; a dip of 0.5 costs 1.5 and is dropped.
    const double depth = std::min(left, right) - t[j];
    const double score = dp::boundary_cost(depth);
    if (score <= 0.0) out.push_back(p.from + 0.25 * static_cast<double>(c));
  }
  return out;
}

// Each position in C must have a tooth boundary of S within 1.0. An empty C is met by any spans.
bool no_worse(const ToothSpans& S, const Profiles& p, std::span<const double> C) {
  std::vector<double> b;
  for (const auto& [f, sp] : S) {
    b.push_back(p.from + 0.25 * static_cast<double>(sp.first));
    b.push_back(p.from + 0.25 * static_cast<double>(sp.second));
  }
  for (double c : C) {
    bool ok = false;
    for (double x : b) ok = ok || std::abs(x - c) <= 1.0;
    if (!ok) return false;
  }
  return true;
}

}  // namespace ends

namespace ridges {

// A bin is under when it lies at least level below the highest top within 32 bins on each side.
// Tops of 8 and 7 around a 3 meet any level up to 4. An empty window at either end of the profile
// yields -inf, so a finite top there never counts.
std::vector<Stretch> runs_under(std::span<const double> t, double level) {
  const size_t B = t.size();
  std::vector<Stretch> out;
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  size_t open = kNone;
  for (size_t k = 0; k < B; ++k) {
    const double left = range_max(t, k >= 32 ? k - 32 : 0, k);
    const double right = range_max(t, k + 1, std::min(B, k + 33));
    const bool under = t[k] <= std::min(left, right) - level;
    if (under && open == kNone) open = k;
    if (!under && open != kNone) {
      out.emplace_back(open, k);
      open = kNone;
    }
  }
  if (open != kNone) out.emplace_back(open, B);
  return out;
}

// Samples 21 strips at 0.25 spacing and returns the largest drop between two that are 1.0 apart. A
// pair with an unknown strip is left out, and without a full pair there is no value.
std::optional<double> steepest_fall(const ends::HeightMap& m, const Vec2& c, const Vec2& w, const Vec2& s) {
  std::array<std::optional<double>, 21> v;
  for (size_t k = 0; k <= 20; ++k) {
    const double t = 0.25 * static_cast<double>(k);
    const double mx = strip_max(m, {c[0] + t * w[0], c[1] + t * w[1]}, s);
    if (std::isfinite(mx)) v[k] = mx;
  }
  std::optional<double> best;
  for (size_t i = 0; i <= 16; ++i)
    if (v[i] && v[i + 4]) {
      const double f = *v[i] - *v[i + 4];
      if (!best || f > *best) best = f;
    }
  return best;
}

namespace {

// A coarse scan leaves bins with no vertex on a thin incisal edge, and the
// top there alternates between the edge and the gum below it: smoothed, it
// looks like a low stretch. The surface itself must stay low: real gaps on
// the testkit arches stay 4.25 mm or more under the crowns' level on end,
// sparse lower incisors at 20,000 faces at most 0.25 mm.
constexpr double kLowOnEndMm = 2.0;

// Highest point of each bin; NaN where no point falls.
std::vector<double> bin_highest(const Profiles& p, size_t bins) {
  std::vector<double> out(bins, std::numeric_limits<double>::quiet_NaN());
  const size_t n = std::min(p.points.size(), p.bin.size());
  for (size_t k = 0; k < n; ++k) {
    if (p.bin[k] >= bins) continue;
    const double z = p.points[k][2];
    double& v = out[p.bin[k]];
    if (!std::isnan(z) && (std::isnan(v) || z > v)) v = z;
  }
  return out;
}

// Length (mm) of the longest run of bins in [a, b) whose highest point lies
// `level` under the top on both sides, as `runs_under` measures it; bins
// without a point count as low.
double low_on_end(std::span<const double> t, std::span<const double> highest, size_t a, size_t b, double level) {
  const size_t B = t.size();
  size_t run = 0, best = 0;
  for (size_t k = a; k < b && k < B; ++k) {
    const double left = range_max(t, k >= 32 ? k - 32 : 0, k);
    const double right = range_max(t, k + 1, std::min(B, k + 33));
    const double h = k < highest.size() ? highest[k] : std::numeric_limits<double>::quiet_NaN();
    run = std::isnan(h) || h <= std::min(left, right) - level ? run + 1 : 0;
    best = std::max(best, run);
  }
  return 0.25 * static_cast<double>(best);
}

}  // namespace

// Each run under RIDGE_DOUBT_MM must be at least 4.0 long and low on the surface itself before it
// is classed. Its bumps and the fall beside it then decide between gum, low and neither.
LowStretches low_stretches(const Profiles& p, const ends::HeightMap& m) {
  const std::span<const double> t = p.top;
  const auto A = runs_under(t, RIDGE_DROP_MM);
  const auto R = runs_under(t, RIDGE_DOUBT_MM);
  const std::vector<double> highest = bin_highest(p, t.size());
  LowStretches out;
  for (const auto& [a, b] : R) {
    if (0.25 * static_cast<double>(b - a) < 4.0) continue;
    if (low_on_end(t, highest, a, b, RIDGE_DOUBT_MM) < kLowOnEndMm) continue;
    // U is the largest bump inside the stretch, measured over the higher of the lows on its two
    // sides. A top of 3.2 between lows of 2.0 and 2.5 gives 0.7.
    double U = 0.0;
    for (size_t k = a; k < b; ++k) {
      const double rise = t[k] - std::max(range_min(t, a, k + 1), range_min(t, k, b));
      if (rise > U) U = rise;
    }
    bool inner = false;
    for (const auto& [a2, b2] : A) inner = inner || (a <= a2 && b2 <= b && 0.25 * static_cast<double>(b2 - a2) >= 4.0);
    const auto left = ends::crown_top(p, a >= 8 ? a - 8 : 0, a);
    const auto right = ends::crown_top(p, b, std::min(p.bins, b + 8));
    const auto middle = ends::crown_top(p, a, b);
    // Without neighbours, a direction or a known fall, flatness alone decides, and the stretch can
    // become low but not gum.
    const auto fallback = [&] {
      if (U < 1.0) out.low.emplace_back(a, b);
    };
    if (!left || !right || !middle) {
      fallback();
      continue;
    }
    const Vec2 d = unit2(sub(right->centre, left->centre));
    if (d[0] == 0.0 && d[1] == 0.0) {
      fallback();
      continue;
    }
    const auto f1 = steepest_fall(m, middle->centre, {-d[1], d[0]}, d);
    const auto f2 = steepest_fall(m, middle->centre, {d[1], -d[0]}, d);
    if (!f1 && !f2) {
      fallback();
      continue;
    }
    const double F = f1 && f2 ? std::max(*f1, *f2) : (f1 ? *f1 : *f2);
    // Gum needs all three signs. With U = 0.3 and F = 3.0 the stretch is only low, and a fall
    // above 3.5 or a bump of 1.0 puts it in neither list.
    if (inner && U < 0.5 && F <= 2.25)
      out.gum.emplace_back(a, b);
    else if (U < 1.0 && F <= 3.5)
      out.low.emplace_back(a, b);
  }
  return out;
}

// Works on its own copy and finds all stretches before changing a score. Low stretches keep their
// scores; gum bins drop to 0, under the 0.5 that posterior_cusp_side asks of a crown bin.
Profiles gum_stretches(Profiles p, const ends::HeightMap& m) {
  const auto ls = low_stretches(p, m);
  for (const auto& [a, b] : ls.gum)
    for (size_t k = a; k < b && k < p.score.size(); ++k) p.score[k] = 0.0;
  return p;
}

}  // namespace ridges

}  // namespace qva_algo::autoseed
