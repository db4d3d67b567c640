/*
 * Measures how high an aligner's edge stands around each tooth and how much of the front teeth's
 * outer side it covers. `checks` drives it: it takes cover from the tooth loops alone, then
 * gathers edge heights from the aligner's vertices and, if there are any, repeats the cover with
 * them and adds raised spots and offsets. Heights travel as one list per tooth, where slot i
 * belongs to loop point i and NaN means no vertex landed there. Readers therefore compare list
 * sizes and test for finite values before using a slot.
 */
#include "qva_algo/trim/checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/trim/float_rules.hpp"

namespace qva_algo::trim::checks {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The last digit is the position counted from the midline, so 13 passes (3) and 14 does not (4).
bool front_tooth(Fdi f) {
  const unsigned p = f.get() % 10;
  return p >= 1 && p <= 3;
}

const line::ToothLoop* first_loop(std::span<const LoopEntry> loops, Fdi f) {
  for (const auto& [g, l] : loops)
    if (g == f) return l;
  return nullptr;
}

// Takes its argument by value because it sorts it. An even count averages the two middle values:
// 1, 2, 4, 10 gives 3. An empty list gives NaN.
double median_stable(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  num::stable_sort_total(v);
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

}  // namespace

// Assumes sample i of a loop lies at angle i * 2π / n around the tooth, and that `dir` has unit
// length; 0.6 then keeps samples within about 53 degrees of it. With n = 8 and dir (1, 0), samples
// 0, 1 and 7 are marked, and `both` adds 3, 4 and 5.
std::vector<bool> facing(size_t n, Vec2 dir, bool both) {
  std::vector<bool> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double th = (static_cast<double>(i) * num::kTwoPi) / static_cast<double>(n);
    const double d = std::cos(th) * dir[0] + std::sin(th) * dir[1];
    out[i] = both ? std::fabs(d) > 0.6 : d > 0.6;
  }
  return out;
}

// Each normal is the line from the previous to the next centre, turned a quarter left: (1, 0)
// becomes (0, 1). Its sign thus follows the order of the teeth, and callers must not read it as
// outward. Teeth absent from `arch` go last, in the order of `centres`.
std::map<Fdi, Vec2> arch_normals(std::span<const std::pair<Fdi, Vec2>> centres, std::span<const Fdi> arch) {
  const auto centre_of = [&](Fdi f) -> std::optional<Vec2> {
    for (const auto& [g, c] : centres)
      if (g == f) return c;
    return std::nullopt;
  };
  std::vector<Fdi> order;
  const auto has = [&](Fdi f) { return std::find(order.begin(), order.end(), f) != order.end(); };
  for (const Fdi f : arch)
    if (centre_of(f) && !has(f)) order.push_back(f);
  for (const auto& [f, c] : centres)
    if (!has(f)) order.push_back(f);
  std::map<Fdi, Vec2> out;
  const size_t m = order.size();
  for (size_t j = 0; j < m; ++j) {
    // An end tooth stands in for its own missing neighbour. A lone tooth gets zero length below
    // and so no normal.
    const auto a = centre_of(order[j == 0 ? 0 : j - 1]);
    const auto b = centre_of(order[std::min(j + 1, m - 1)]);
    if (!a || !b) continue;
    const Vec2 e = sub(*b, *a);
    const double len = norm(e);
    // Written as a negation so that a NaN length is skipped too.
    if (!(len >= 1e-9)) continue;
    out[order[j]] = {-e[1] / len, e[0] / len};
  }
  return out;
}

// Turns the arch normals outward, away from the mean of the centres. One loop alone is its own
// mean and has no outward side, hence the early return.
std::map<Fdi, Vec2> labial_dirs(std::span<const LoopEntry> loops, std::span<const Fdi> arch) {
  std::map<Fdi, Vec2> out;
  if (loops.size() < 2) return out;
  std::vector<std::pair<Fdi, Vec2>> centres;
  Vec2 mean{0.0, 0.0};
  for (const auto& [f, l] : loops) {
    centres.emplace_back(f, l->center);
    mean = add(mean, l->center);
  }
  mean = scale(mean, 1.0 / static_cast<double>(loops.size()));
  const auto normals = arch_normals(centres, arch);
  for (const auto& [f, c] : centres) {
    const Vec2 m = sub(c, mean);
    Vec2 d;
    if (const auto it = normals.find(f); it != normals.end()) {
      d = it->second;
    } else {
      // Without a normal, the direction from the mean to the tooth serves, unless the tooth sits
      // on the mean.
      const double len = norm(m);
      if (len < 1e-6 || !std::isfinite(len)) continue;
      d = scale(m, 1.0 / len);
    }
    if (!(dot(m, d) >= 0.0)) d = scale(d, -1.0);
    out.insert({f, d});
  }
  return out;
}

// Returns the signed plan distance to the loop, positive inside, and the place along it as edge
// index plus fraction. For the square (0,0), (2,0), (2,2), (0,2), the point (1, 0.5) gives 0.5 and
// 0.5: half a unit inside, halfway along edge 0.
std::pair<double, double> loop_place(std::span<const Vec3> loop, double x, double y) {
  const size_t n = loop.size();
  if (n == 0) return {-kInf, 0.0};
  double best = kInf, param = 0.0;
  bool inside = false;
  for (size_t i = 0; i < n; ++i) {
    const Vec3& a = loop[i];
    const Vec3& b = loop[(i + 1) % n];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    // The floor on the squared length lets a repeated point act as an edge of zero length, with t
    // = 0.
    const double t = std::clamp(((x - a[0]) * ex + (y - a[1]) * ey) / std::max(ex * ex + ey * ey, 1e-12), 0.0, 1.0);
    const double d = std::hypot(x - (a[0] + t * ex), y - (a[1] + t * ey));
    if (d < best || i == 0) best = d, param = static_cast<double>(i) + t;
    // The first test holds only if the edge's ends differ in y, so the division after it cannot be
    // by zero.
    if ((y < a[1]) != (y < b[1]) && x < a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) inside = !inside;
  }
  if (n == 1) param = 0.0;
  return {inside ? best : -best, param};
}

// Assigns each aligner vertex to at most one loop, then keeps the lowest vertex at each loop
// point. The map is empty if no loop has more than two points or the mesh has no vertices.
Heights border_heights(std::span<const LoopEntry> loops, const qv_mesh::TriMesh& aligner, const warp::PathWarp* warp,
                       double outer) {
  Heights out;
  std::vector<const LoopEntry*> sel;
  for (const LoopEntry& e : loops)
    if (e.second->points.size() > 2) sel.push_back(&e);
  if (sel.empty() || aligner.vertices.empty()) return out;
  // Caps the search at 3 above the loop's highest point, or at its top if lower: highest 5 and top
  // 12 give 8.
  const auto limit = [](const line::ToothLoop& l) {
    double hi = -kInf;
    for (const Vec3& p : l.points) hi = std::max(hi, p[2]);
    return std::min(l.top, hi + 3.0);
  };
  double ceiling = -kInf;
  for (const LoopEntry* e : sel) ceiling = std::max(ceiling, limit(*e->second));
  std::vector<Vec3> pts;
  for (const auto& v : aligner.vertices) {
    Vec3 p{v[0], v[1], v[2]};
    if (!(p[2] <= ceiling)) continue;
    pts.push_back(warp ? warp->to_warp(p) : p);
  }
  const double band = outer + 0.3;
  std::vector<int64_t> owner(pts.size(), -1);
  std::vector<double> own_sd(pts.size(), -kInf), own_t(pts.size(), 0.0);
  for (size_t li = 0; li < sel.size(); ++li) {
    const line::ToothLoop& l = *sel[li]->second;
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    for (const Vec3& p : l.points) x0 = std::min(x0, p[0]), y0 = std::min(y0, p[1]), x1 = std::max(x1, p[0]), y1 = std::max(y1, p[1]);
    // The grown box only saves work: a point beyond it is farther than `band` outside the loop and
    // would fail the distance test anyway.
    x0 -= band, y0 -= band, x1 += band, y1 += band;
    const double lim = limit(l);
    for (size_t k = 0; k < pts.size(); ++k) {
      const Vec3& p = pts[k];
      if (!(p[0] >= x0 && p[0] <= x1 && p[1] >= y0 && p[1] <= y1 && p[2] <= lim)) continue;
      const auto [sd, t] = loop_place(l.points, p[0], p[1]);
      if (!(-sd <= band && sd <= 1.0)) continue;
      // The largest signed distance wins, so a vertex 0.4 inside one loop and 0.2 outside another
      // goes to the first. Ties stay with the earlier loop.
      if (owner[k] < 0 || -sd < -own_sd[k]) owner[k] = static_cast<int64_t>(li), own_sd[k] = sd, own_t[k] = t;
    }
  }
  std::vector<std::vector<double>> vals(sel.size());
  for (size_t li = 0; li < sel.size(); ++li) vals[li].assign(sel[li]->second->points.size(), kInf);
  for (size_t k = 0; k < pts.size(); ++k) {
    if (owner[k] < 0) continue;
    auto& v = vals[static_cast<size_t>(owner[k])];
    const double r = num::round_even(own_t[k]);
    // The closing edge runs back to point 0, so a place of 99.7 on 100 points rounds to 100 and
    // wraps to slot 0.
    const size_t slot = (r > 0.0 ? static_cast<size_t>(r) : 0) % v.size();
    if (!std::isnan(pts[k][2]) && pts[k][2] < v[slot]) v[slot] = pts[k][2];
  }
  for (size_t li = 0; li < sel.size(); ++li) {
    for (double& x : vals[li])
      if (!std::isfinite(x)) x = std::numeric_limits<double>::quiet_NaN();
    out.insert({sel[li]->first, std::move(vals[li])});
  }
  return out;
}

// Gives depth, the top less the median edge height on the outer side, and its share of the height
// from base to top. Top 10, edge 6 and base 5 give 4 and 0.8.
std::map<Fdi, std::tuple<double, double>> labial_cover(std::span<const LoopEntry> loops, std::span<const Fdi> arch,
                                                       const Heights* heights) {
  std::map<Fdi, std::tuple<double, double>> out;
  const auto dirs = labial_dirs(loops, arch);
  for (const auto& [f, lp] : loops) {
    const line::ToothLoop& l = *lp;
    const auto d = dirs.find(f);
    if (!front_tooth(f) || d == dirs.end() || l.points.empty()) continue;
    const size_t n = l.points.size();
    const std::vector<bool> flags = facing(n, d->second, false);
    std::vector<size_t> idx;
    for (size_t i = 0; i < n; ++i)
      if (flags[i]) idx.push_back(i);
    if (idx.empty()) continue;
    const std::vector<double>* bh = nullptr;
    if (heights)
      if (const auto it = heights->find(f); it != heights->end() && it->second.size() == n) bh = &it->second;
    std::vector<double> vals;
    // A point without a measured height falls back to the loop's own, so gaps do not drop the
    // tooth.
    for (size_t i : idx) vals.push_back(bh && std::isfinite((*bh)[i]) ? (*bh)[i] : l.points[i][2]);
    const double g = median_stable(vals);
    double base;
    if (l.margin_heights && l.margin_heights->size() == n) {
      std::vector<double> m;
      for (size_t i : idx) m.push_back((*l.margin_heights)[i]);
      base = median_stable(m);
    } else {
      base = kInf;
      for (const Vec3& p : l.points) base = std::min(base, p[2]);
    }
    const double depth = l.top - g;
    out.insert({f, {num::round2(depth), num::round2(depth / std::max(l.top - base, 1e-6))}});
  }
  return out;
}

// Takes the median of loop height less edge height, positive where the edge is lower: 7 against
// 5.5 gives 1.5. Both sides of the tooth count, so the normal's sign does not matter.
std::map<Fdi, double> border_offsets(std::span<const LoopEntry> loops, const Heights& heights,
                                     std::span<const Fdi> arch) {
  std::vector<std::pair<Fdi, Vec2>> centres;
  for (const auto& [f, l] : loops)
    if (!l->heights.empty()) centres.emplace_back(f, l->center);
  const auto normals = arch_normals(centres, arch);
  std::map<Fdi, double> out;
  for (const auto& [f, n] : normals) {
    const line::ToothLoop* l = first_loop(loops, f);
    const auto it = heights.find(f);
    if (!l || it == heights.end() || it->second.size() != l->heights.size()) continue;
    const std::vector<bool> flags = facing(l->heights.size(), n, true);
    std::vector<double> vals;
    for (size_t i = 0; i < flags.size(); ++i)
      if (flags[i] && std::isfinite(it->second[i])) vals.push_back(l->heights[i] - it->second[i]);
    if (!vals.empty()) out[f] = num::round2(median_stable(vals));
  }
  return out;
}

Checks checks(std::span<const LoopEntry> loops, const qv_mesh::TriMesh& aligner, const warp::PathWarp* warp,
              std::span<const Fdi> arch, double equator_offset_mm, double outer, bool common_axis) {
  Checks c;
  c.labial = labial_cover(loops, arch, nullptr);
  const Heights h = border_heights(loops, aligner, warp, outer);
  if (!h.empty()) {
    auto l = labial_cover(loops, arch, &h);
    // The cover from the loops alone stays if the measured one is empty.
    if (!l.empty()) c.labial = std::move(l);
    const auto dirs = labial_dirs(loops, arch);
    for (const auto& [f, v] : c.labial) {
      const auto bh = h.find(f);
      const auto d = dirs.find(f);
      const line::ToothLoop* lp = first_loop(loops, f);
      if (bh == h.end() || d == dirs.end() || !lp) continue;
      const size_t n = lp->points.size();
      if (bh->second.size() != n) continue;
      const std::vector<bool> flags = facing(n, d->second, false);
      std::vector<double> vals;
      for (size_t i = 0; i < n; ++i)
        if (flags[i] && std::isfinite(bh->second[i])) vals.push_back(bh->second[i] - lp->points[i][2]);
      if (vals.empty()) continue;
      const double m = median_stable(vals);
      // The limit applies to the median before rounding.
      if (m > 0.3) c.labial_raised.emplace_back(f, num::round2(m));
    }
    c.offsets = border_offsets(loops, h, arch);
    if (equator_offset_mm >= 0.1) {
      std::vector<std::tuple<Fdi, double>> lim;
      // Lists teeth that got less than half the requested offset: for 0.8, those under 0.4.
      for (const auto& [f, v] : c.offsets)
        if (v < 0.5 * equator_offset_mm) lim.emplace_back(f, v);
      const auto pos = [&](Fdi f) {
        const auto it = std::find(arch.begin(), arch.end(), f);
        // Teeth outside `arch` sort last, and the stable sort keeps them in map order.
        return it == arch.end() ? size_t{99} : static_cast<size_t>(it - arch.begin());
      };
      std::stable_sort(lim.begin(), lim.end(),
                       [&](const auto& a, const auto& b) { return pos(std::get<0>(a)) < pos(std::get<0>(b)); });
      c.offset_limited = std::move(lim);
    }
  }
  if (common_axis) {
    double tilt = 0.0;
    if (warp && !warp->shears.empty()) tilt = std::atan(norm(warp->shears[0])) * num::kDegPerRad;
    c.common_tilt = num::round2(tilt);
  }
  // Must follow the replacement of `c.labial` above, so that measured cover is judged where it
  // exists. Either limit is enough: depth 4 with share 0.35 is listed.
  for (const auto& [f, v] : c.labial) {
    const auto [depth, share] = v;
    if (depth < 3.0 || share < 0.4) c.labial_low.emplace_back(f, depth, share);
  }
  return c;
}

}  // namespace qva_algo::trim::checks
