/*
 * Builds a solid that fills the narrow gap between two neighbouring meshes, and does so for each
 * consecutive pair of teeth in an arch. A pair is first tested by distance, then an upright grid
 * of nodes is laid through the contact and rays along u give, per node, the offsets to both
 * meshes. Masks over nodes and then cells decide where material goes, stray parts are dropped or
 * joined, and gap_solid meshes the rest. bridges_by_pair runs this in parallel around an optional
 * PairCache, so results must depend on nothing but the two meshes and the parameters.
 */
#include "qva_algo/shell/bridge/bridges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/shell/bridge/cache.hpp"
#include "qva_algo/shell/bridge/gap_solid.hpp"

namespace qva_algo::shell::bridge {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kH = 0.1;

struct Near {
  Vec3 p;
  double d;
};

// Vertices of `from` inside `to`'s box grown by r, with their distance to `to`.
std::vector<Near> near_points(const Prepared& from, const Prepared& to, double r) {
  std::vector<Vec3> pts;
  for (const Vec3& p : from.vertices) {
    bool in = true;
    for (int a = 0; a < 3; ++a) in = in && p[a] >= to.box_min[a] - r && p[a] <= to.box_max[a] + r;
    if (in) pts.push_back(p);
  }
  return qv_jobs::par_map(pts.size(), 256, [&](size_t i) {
    const auto n = to.knn.nearest({float(pts[i][0]), float(pts[i][1]), float(pts[i][2])});
    // A query that finds nothing becomes infinity, so it fails each distance limit applied later.
    return Near{pts[i], n ? double(n->dist) : kInf};
  });
}

// Refines the nearest-neighbour distances with surface queries, run just for points already within
// lim because they cost more. A NaN from the query is ignored, since std::min(m, d) keeps m when
// the comparison is false.
double exact_min(const std::vector<Near>& pts, const Prepared& other, double lim) {
  const auto ds = qv_jobs::par_map(pts.size(), 64, [&](size_t i) {
    return pts[i].d <= lim ? other.surface(pts[i].p, lim) : kInf;
  });
  double m = kInf;
  for (double d : ds) m = std::min(m, d);
  return m;
}

}  // namespace

PairResult pair_bridge_noted(const Prepared& A, const Prepared& B, const BridgeParams& prm) {
  PairResult none;
  const double W = std::max({prm.min_width_mm, prm.max_width_mm, prm.max_gap_mm});
  // The box filter must not lose a vertex that a later test wants. The widest of those tests is W
  // + 0.5, or d0 + 0.1 with d0 up to max_gap_mm + 0.5, and both stay below W + 1.
  const double r = W + 1.0;
  const auto na = near_points(A, B, r), nb = near_points(B, A, r);
  if (na.empty() || nb.empty()) return none;
  double d0 = kInf;
  for (const auto* l : {&na, &nb})
    for (const Near& n : *l)
      if (!std::isnan(n.d)) d0 = std::min(d0, n.d);
  // d0 can overstate the real gap, so the first test is looser by 0.5. With max_gap_mm = 0.3, a
  // pair at d0 = 0.7 still gets the surface queries and is dropped only if g stays above 0.3.
  const double reach = prm.max_gap_mm + 0.5;
  if (d0 > reach) return none;
  const double g = std::min({d0, exact_min(na, B, reach), exact_min(nb, A, reach)});
  if (g > prm.max_gap_mm) return none;
  if (prm.min_gap_mm && g <= *prm.min_gap_mm) return none;

  // Frame from the contact points.
  std::vector<Vec3> contact;
  double top_a = -kInf, top_b = -kInf;
  for (const Near& n : na)
    if (n.d <= d0 + 0.1) contact.push_back(n.p), top_a = std::max(top_a, n.p[2]);
  // Marks where A's contact points end and B's begin, so the test below can demand at least one
  // from both.
  const size_t ca = contact.size();
  for (const Near& n : nb)
    if (n.d <= d0 + 0.1) contact.push_back(n.p), top_b = std::max(top_b, n.p[2]);
  if (ca == 0 || contact.size() == ca) return none;
  // The lower of the two contact tops is the reference height: the width limit tapers above it and
  // the downward fill starts at or below it.
  const double tc = std::min(top_a, top_b);
  Vec3 c{};
  for (const Vec3& p : contact)
    for (int a = 0; a < 3; ++a) c[a] += p[a];
  c = scale(c, 1.0 / double(contact.size()));
  // u is horizontal and points from A to B. The 1e-9 floor avoids dividing by zero when the means
  // share the same x and y. v is u turned by 90 degrees, and o has zero height because the z
  // samples are absolute.
  Vec3 u{B.mean[0] - A.mean[0], B.mean[1] - A.mean[1], 0.0};
  u = scale(u, 1.0 / std::max(norm(u), 1e-9));
  const Vec3 v{-u[1], u[0], 0.0};
  const Vec3 o{c[0], c[1], 0.0};

  // Lateral samples and heights.
  double s_lo = kInf, s_hi = -kInf, z_hi = -1e9, z_low = kInf;
  for (const auto* l : {&na, &nb})
    for (const Near& n : *l) {
      if (n.d <= W + 0.5) {
        const double s = dot(sub(n.p, c), v);
        s_lo = std::min(s_lo, s);
        s_hi = std::max(s_hi, s);
        z_low = std::min(z_low, n.p[2]);
      }
      if (n.d <= prm.min_width_mm + 0.2) z_hi = std::max(z_hi, n.p[2]);
    }
  s_lo -= 0.1;
  s_hi += 0.2;
  for (const auto* t : {&A, &B})
    for (const Vec3& p : t->vertices) z_low = std::min(z_low, p[2]);
  const double ns_d = std::ceil((s_hi - s_lo) / kH);
  // lim falls by 0.5 per unit of height above tc, so it reaches min_width_mm at tc + 2 * (W -
  // min_width_mm). With W = 1.0 and a minimum of 0.4 that is tc + 1.2, and rows are needed at
  // least that high.
  const double z_top = std::max(z_hi, tc + 2.0 * (W - prm.min_width_mm)) + 0.1;
  const double z_bottom = std::max(z_low - 0.1, tc - 12.0);
  const double n_d = std::max(0.0, std::ceil((z_top - z_bottom) / kH));
  // Written as negated comparisons so that NaN is rejected too. A cell needs two samples in both
  // directions, and the node budget is checked before the doubles are cast to size_t. Exceeding it
  // is the one exit that sets the over-budget flag.
  if (!(ns_d >= 2.0) || !(n_d + 1.0 >= 2.0)) return none;
  if (!(ns_d * (n_d + 1.0) <= kMaxNodes)) return PairResult{std::nullopt, true};
  const size_t ns = size_t(ns_d), nz = size_t(n_d) + 1, N = ns * nz;
  std::vector<double> s(ns), z(nz), lim(nz);
  for (size_t i = 0; i < ns; ++i) s[i] = s_lo + double(i) * kH;
  for (size_t j = 0; j < nz; ++j) {
    // Heights are counted down from z_top, so the last row lands exactly on it and any rounding
    // surplus goes below z_bottom.
    z[j] = z_top - double(nz - 1 - j) * kH;
    // With W = 1.0, a minimum of 0.4 and a node 0.8 above tc, the limit is 0.6. W is a maximum
    // that includes min_width_mm, which keeps the clamp bounds in order.
    lim[j] = std::clamp(W - 0.5 * (z[j] - tc), prm.min_width_mm, W);
  }
  // Nodes are numbered k = i * nz + j, with i the sideways sample and j the height. Cells use nz -
  // 1 per column instead, so the two indices must not be mixed.
  auto point = [&](size_t k) { return add(add(o, scale(v, s[k / nz])), Vec3{0.0, 0.0, z[k % nz]}); };

  const Vec3 mu = neg(u);
  // Offsets are signed distances from the node along u: A at 0.2 behind and B at 0.3 ahead give
  // {-0.2, 0.3}. If the first hit has the wrong sign, the ray is cast the other way, so b can be
  // less than a where the meshes overlap. Either both values are finite or both are NaN, which
  // lets valid test just the first.
  const auto offs = qv_jobs::par_map(N, 64, [&](size_t k) -> std::pair<double, double> {
    const Vec3 P = point(k);
    double a = kNan, b = kNan;
    if (auto h = A.hit(P, mu, u)) {
      if (h->second > 0.0) a = -h->first;
      else if (auto f = A.hit(P, u, u)) a = f->first;
    }
    if (!std::isfinite(a)) return {kNan, kNan};
    if (auto h = B.hit(P, u, u)) {
      if (h->second < 0.0) b = h->first;
      else if (auto f = B.hit(P, mu, u)) b = -f->first;
    }
    if (!std::isfinite(b)) return {kNan, kNan};
    return {a, b};
  });
  const auto width = qv_jobs::par_map(N, 64, [&](size_t k) {
    const auto [a, b] = offs[k];
    const double d = b - a, l = lim[k % nz];
    // A ray crossing a slanted gap reads too wide, so widths above the limit but no more than 3.0
    // are measured again from both hit points to the opposite surface. A NaN width passes through
    // and later fails the inside test.
    if (!std::isfinite(d) || !(d <= 3.0 && d > l)) return d;
    const Vec3 P = point(k);
    double w = d;
    const double e1 = B.surface(add(P, scale(u, a)), W), e2 = A.surface(add(P, scale(u, b)), W);
    if (!std::isnan(e1)) w = std::min(w, e1);
    if (!std::isnan(e2)) w = std::min(w, e2);
    return w;
  });
  std::vector<uint8_t> valid(N), inside(N), filled(N, 0);
  for (size_t k = 0; k < N; ++k) {
    valid[k] = std::isfinite(offs[k].first);
    inside[k] = width[k] <= lim[k % nz];
  }
  // In each column, find the highest inside node at or below tc and fill the too-wide nodes under
  // it. The walk down stops at the first node without offsets, so the fill does not jump over a
  // hole.
  for (size_t i = 0; i < ns; ++i) {
    size_t js = nz;
    for (size_t j = nz; j-- > 0;)
      if (inside[i * nz + j] && z[j] <= tc) {
        js = j;
        break;
      }
    if (js == nz) continue;
    for (size_t j = js; j-- > 0;) {
      const size_t k = i * nz + j;
      if (!valid[k]) break;
      if (!inside[k]) filled[k] = 1;
    }
  }
  for (size_t k = 0; k < N; ++k)
    if (filled[k]) inside[k] = 1;
  if (prm.side_margin_mm > 0.0 && std::find(valid.begin(), valid.end(), 1) != valid.end()) {
    const double m = prm.side_margin_mm;
    // The margin is measured per row from the outermost valid nodes: valid from 0 to 4 with a
    // margin of 0.5 keeps 0.5 to 3.5. A row with no valid node has lo at infinity and is cleared
    // entirely.
    for (size_t j = 0; j < nz; ++j) {
      double lo = kInf, hi = -kInf;
      for (size_t i = 0; i < ns; ++i)
        if (valid[i * nz + j]) lo = std::min(lo, s[i]), hi = std::max(hi, s[i]);
      for (size_t i = 0; i < ns; ++i)
        if (!(lo + m <= s[i] && s[i] <= hi - m)) inside[i * nz + j] = 0;
    }
  }
  if (std::find(inside.begin(), inside.end(), 1) == inside.end()) return none;

  std::vector<double> start(N, 0.0), end(N, 0.0);
  // Gives a node its extent along u; the offsets must be finite. An open gap is extended by 0.1
  // into both meshes, so {-0.2, 0.3} becomes -0.3 to 0.4. Where the meshes touch or overlap it is
  // a slab 0.2 thick around the midpoint.
  auto span_of = [&](size_t k) {
    const auto [a, b] = offs[k];
    if (b > a) {
      start[k] = a - 0.1;
      end[k] = b + 0.1;
    } else {
      const double mid = (a + b) / 2.0;
      start[k] = mid - 0.1;
      end[k] = mid + 0.1;
    }
  };
  for (size_t k = 0; k < N; ++k)
    if (inside[k]) span_of(k);

  const Grid grid{ns - 1, nz - 1};
  const size_t nc = (ns - 1) * (nz - 1);
  auto corners = [&](size_t cell) {
    const size_t i = cell / (nz - 1), j = cell % (nz - 1);
    return std::array<size_t, 4>{i * nz + j, (i + 1) * nz + j, i * nz + j + 1, (i + 1) * nz + j + 1};
  };
  auto spread_ok = [&](const std::array<size_t, 4>& q, auto get, double limit) {
    double lo = kInf, hi = -kInf;
    for (size_t k : q) lo = std::min(lo, get(k)), hi = std::max(hi, get(k));
    return hi - lo <= limit;
  };
  Mask solid(nc, 0), bridgeable(nc, 0), joining(nc, 0);
  for (size_t cell = 0; cell < nc; ++cell) {
    const auto q = corners(cell);
    bool all_in = true, all_valid = true;
    for (size_t k : q) all_in = all_in && inside[k], all_valid = all_valid && valid[k];
    // Corners that differ too much mean the surface jumps inside the cell, which would give a
    // steep sliver. bridgeable is the looser test: it needs valid corners rather than inside ones
    // and allows a spread of 1.0 instead of 0.6.
    solid[cell] = all_in && spread_ok(q, [&](size_t k) { return start[k]; }, 6 * kH) &&
                  spread_ok(q, [&](size_t k) { return end[k]; }, 6 * kH);
    bridgeable[cell] = all_valid && spread_ok(q, [&](size_t k) { return offs[k].first; }, 10 * kH) &&
                       spread_ok(q, [&](size_t k) { return offs[k].second; }, 10 * kH);
  }
  Mask opened = grid.opening(solid);
  const size_t cols = nz - 1;
  // Close vertical breaks left by the opening. With opened cells at 4 and 8, cells 5 to 7 are
  // joined if all three are bridgeable. Results go to joining, so the scan of opened is not
  // affected.
  for (size_t i = 0; i + 1 < ns; ++i) {
    size_t prev = SIZE_MAX;
    for (size_t col = 0; col < cols; ++col) {
      if (!opened[i * cols + col]) continue;
      if (prev != SIZE_MAX && col - prev >= 2) {
        bool all = true;
        for (size_t x = prev + 1; x < col && all; ++x) all = bridgeable[i * cols + x];
        if (all)
          for (size_t x = prev + 1; x < col; ++x) joining[i * cols + x] = 1;
      }
      prev = col;
    }
  }
  Mask seed(nc);
  for (size_t cell = 0; cell < nc; ++cell) seed[cell] = opened[cell] || joining[cell];
  const Mask extra = connect_cells(grid, seed, bridgeable);
  for (size_t cell = 0; cell < nc; ++cell)
    if (extra[cell]) joining[cell] = 1;
  if (std::find(joining.begin(), joining.end(), 1) != joining.end()) {
    // Joining cells are bridgeable, so their corners have finite offsets and span_of can be used.
    // Marking them filled keeps them from being pulled in the border step.
    std::vector<size_t> touched;
    for (size_t cell = 0; cell < nc; ++cell)
      if (joining[cell])
        for (size_t k : corners(cell))
          if (!inside[k]) {
            span_of(k);
            filled[k] = 1;
            touched.push_back(k);
          }
    for (size_t k : touched) inside[k] = 1;
    for (size_t cell = 0; cell < nc; ++cell)
      if (joining[cell]) opened[cell] = 1;
  }

  // Pull the border nodes to where the gap reaches the limit.
  std::vector<double> weight(N);
  std::vector<GapSample> samples(N);
  for (size_t k = 0; k < N; ++k) {
    // Negative or zero means within the limit, positive means too wide. Filled nodes get a fixed
    // negative weight because their real width may exceed the limit.
    weight[k] = filled[k] ? -kH : width[k] - lim[k % nz];
    const Vec3 P = point(k);
    samples[k] = {P[0], P[1], P[2], start[k], end[k]};
  }
  // Shifts are computed from samples and written to moved, so the result does not depend on the
  // order of the nodes.
  std::vector<GapSample> moved = samples;
  for (size_t k = 0; k < N; ++k) {
    if (!inside[k] || filled[k]) continue;
    const size_t i = k / nz, j = k % nz;
    std::array<double, 5> sum{};
    int count = 0;
    auto look = [&](size_t n) {
      // A NaN weight fails this test, so neighbours without offsets are skipped, as are those
      // across a jump of more than 1.0.
      if (!(weight[n] > 0.0 && std::abs(offs[n].first - offs[k].first) <= 1.0 &&
            std::abs(offs[n].second - offs[k].second) <= 1.0))
        return;
      // Linear crossing of zero: weights -0.1 and 0.3 give f = 0.25, a quarter of the way to the
      // neighbour. The neighbour's extent is taken from offs because its start and end may still
      // be zero.
      const double f = weight[k] / (weight[k] - weight[n]);
      for (int a = 0; a < 3; ++a) sum[a] += f * (samples[n][a] - samples[k][a]);
      sum[3] += f * (offs[n].first - 0.1 - start[k]);
      sum[4] += f * (offs[n].second + 0.1 - end[k]);
      ++count;
    };
    if (i + 1 < ns) look(k + nz);
    if (i > 0) look(k - nz);
    if (j + 1 < nz) look(k + 1);
    if (j > 0) look(k - 1);
    if (count > 0)
      for (int a = 0; a < 5; ++a) moved[k][a] = samples[k][a] + sum[a] / double(count);
  }
  auto out = gap_solid(moved, ns, nz, u, opened);
  // The volume is signed, so a solid with inward faces is rejected along with tiny ones, and the
  // negated test catches NaN.
  if (!out || !(signed_volume(out->vertices, out->faces) >= 0.001)) return none;
  return PairResult{std::move(out), false};
}

// Drops the over-budget flag, so an empty result may mean either no bridge or too many nodes.
std::optional<Solid> pair_bridge(const Prepared& a, const Prepared& b, const BridgeParams& params) {
  return pair_bridge_noted(a, b, params).solid;
}

Bridges bridges_by_pair(std::span<const Tooth> teeth, const BridgeParams& params, PairCache* cache) {
  Bridges out;
  const auto sel = embrasure::arch_teeth(teeth);
  if (sel.size() < 2) return out;
  const size_t n = sel.size() - 1;
  std::vector<std::optional<PairResult>> found(n);
  if (cache) found = qv_jobs::par_map(n, 1, [&](size_t i) { return cache->find(*sel[i], *sel[i + 1], params); });
  // Only the teeth of a pair not found are prepared.
  std::vector<char> needed(sel.size(), 0);
  // Neighbouring pairs share a tooth, so a tooth is prepared once even if both its pairs are
  // missing.
  for (size_t i = 0; i < n; ++i)
    if (!found[i]) needed[i] = needed[i + 1] = 1;
  const auto prepared = qv_jobs::par_map(sel.size(), 1, [&](size_t i) -> std::optional<Prepared> {
    if (!needed[i]) return std::nullopt;
    return Prepared::make(*sel[i]);
  });
  const auto results = qv_jobs::par_map(n, 1, [&](size_t i) {
    if (found[i]) return std::move(*found[i]);
    PairResult r = prepared[i] && prepared[i + 1] ? pair_bridge_noted(*prepared[i], *prepared[i + 1], params)
                                                  : PairResult{};
    // Empty and over-budget results are stored as well, so those pairs are not computed again.
    if (cache) cache->put(*sel[i], *sel[i + 1], params, r);
    return r;
  });
  // Collected serially after the parallel work, which keeps the records in the order of the
  // selected teeth.
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].over_budget) out.over_budget.push_back({sel[i]->fdi, sel[i + 1]->fdi});
    if (results[i].solid) out.records.push_back({sel[i]->fdi, sel[i + 1]->fdi, *results[i].solid});
  }
  return out;
}

std::vector<Solid> contact_bridges(std::span<const Tooth> teeth, const BridgeParams& params) {
  std::vector<Solid> out;
  for (auto& r : bridges_by_pair(teeth, params).records) out.push_back(std::move(r.solid));
  return out;
}

}  // namespace qva_algo::shell::bridge
