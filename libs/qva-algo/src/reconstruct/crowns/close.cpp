/*
 * Closes an open crown patch below its margin and reshapes the new surface in six phases.
 * close_crown takes the longest boundary loop as the margin, adds wall rings, a neck ring, cap
 * rings and an apex with ring_band, and fills the other holes with fans. After that the topology
 * stays fixed and only positions change, through the Work object, which fairs and untangles after
 * each set of targets. The patch's own vertices keep their indices, and the added ones follow
 * them. The masks built in the first phase steer the later ones, so the phase order matters.
 */
#include "qva_algo/reconstruct/crowns/close.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "order.hpp"
#include "qva_algo/reconstruct/fair.hpp"
#include "../../limits.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::reconstruct {

namespace {

using geom::Edge;
using geom::Face;
using geom::Vec3;

using qva_algo::detail::kInf;
constexpr double kPi = std::numbers::pi;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 mul(const Vec3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
using qva_algo::dot;
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double len(const Vec3& a) { return std::hypot(a[0], a[1], a[2]); }
// A zero vector is returned unchanged, which avoids a division by zero.
Vec3 unit_or_same(const Vec3& v) {
  const double l = len(v);
  return l == 0.0 ? v : mul(v, 1.0 / l);
}
Vec3 mean_of(std::span<const Vec3> p) {
  Vec3 c{0, 0, 0};
  for (const Vec3& q : p) c = add(c, q);
  return p.empty() ? c : mul(c, 1.0 / static_cast<double>(p.size()));
}

// Aims at a ring spacing of 0.35 within limits: a distance of 3.5 gives 10 rings, 0.3 gives the
// minimum of 2 and 20 the maximum of 30.
size_t ring_count(double d) {
  const int64_t n = detail::sat_i64(detail::round_even(d / 0.35));
  return static_cast<size_t>(std::clamp<int64_t>(n, 2, 30));
}

// The working state of one closing and its refinement.
struct Work {
  // The order of the members matters, since umbrella is initialised from edges and v. The span f
  // only refers to the caller's faces, which must stay alive and must not be resized while this
  // object is in use.
  std::vector<Vec3> v;
  std::span<const Face> f;
  std::vector<Edge> edges;
  fair::Umbrella umbrella = fair::Umbrella::create(edges, v.size()).value_or(fair::Umbrella{});
  fair::CrossingState crossings = {};

  // If the fairing fails, the positions stay as they were, and the untangling still runs on them.
  void fair(const std::vector<bool>& free, const std::vector<bool>& region, const std::vector<bool>& held,
            const fair::AnchorWeight& w, const std::vector<bool>& movable) {
    if (auto r = fair::fair(v, umbrella, free, region, &held, w)) v = std::move(*r);
    untangle(movable);
  }
  // The relaxation may reach beyond the movable set when it is stuck; the
  // closing keeps every other vertex where it was.
  void untangle(const std::vector<bool>& movable) {
    auto r = fair::untangle(v, f, movable, edges, umbrella, 10, 10, crossings);
    if (!r) return;
    for (size_t i = 0; i < v.size(); ++i)
      if (movable[i]) v[i] = (*r)[i];
  }
};

// Joins two masks; the result keeps the length of a, and entries missing from b count as false.
std::vector<bool> with(std::vector<bool> a, const std::vector<bool>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] = a[i] || b[i];
  return a;
}

}  // namespace

// Tests the original mask, not the growing copy, so the selection spreads by exactly one edge
// whatever the edge order.
std::vector<bool> neighbours_of(const std::vector<bool>& mask, std::span<const Edge> edges) {
  std::vector<bool> out = mask;
  for (const Edge& e : edges) {
    if (mask[e[0]]) out[e[1]] = true;
    if (mask[e[1]]) out[e[0]] = true;
  }
  return out;
}

// Fills the strip between two closed rings that may differ in vertex count. Each edge of prev gets
// one triangle, then a fan over the vertices of q up to the next start. Four previous vertices at
// 0, 0.25, 0.5 and 0.75 against eight new ones start at 0, 2, 4 and 6 and give 12 faces. The first
// parameter must be 0, or the start of q would be left open.
void ring_band(const RingLoop& prev, std::span<const uint32_t> q, std::vector<Face>& faces) {
  const size_t l = prev.ids.size(), n = q.size();
  if (l == 0 || n == 0) return;
  std::vector<size_t> k(l);
  for (size_t j = 0; j < l; ++j) {
    // The small addend keeps a product just below a whole number from falling to the previous
    // vertex.
    k[j] = std::min<uint64_t>(detail::sat_u64(std::floor(prev.params[j] * static_cast<double>(n) + 1e-9)), n - 1);
    // Starts may not run backwards, or the fans would no longer cover q in order.
    if (j > 0) k[j] = std::max(k[j], k[j - 1]);
  }
  for (size_t j = 0; j < l; ++j) {
    const uint32_t b1 = prev.ids[(j + 1) % l];
    const size_t e = j + 1 < l ? k[j + 1] : n;
    faces.push_back({b1, prev.ids[j], q[k[j] % n]});
    for (size_t x = k[j]; x < e; ++x) faces.push_back({b1, q[x % n], q[(x + 1) % n]});
  }
}

ClosedCrown close_crown(const Patch& patch, const Vec3& axis, const Params& params,
                        std::span<const Vec3> neighbours) {
  ClosedCrown out;
  auto loops = geom::boundary_loops(patch.faces);
  // A patch without a boundary is already closed and goes back unchanged, with no vertex marked as
  // rebuilt.
  if (loops.empty()) {
    out.vertices = patch.points;
    out.faces = patch.faces;
    out.rebuilt.assign(out.vertices.size(), false);
    return out;
  }
  // The loop with the most vertices becomes the margin; on a tie the stable sort keeps the first.
  std::stable_sort(loops.begin(), loops.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const std::vector<uint32_t>& margin = loops[0];
  const size_t m = margin.size(), np = patch.points.size();
  std::vector<Vec3> p(m);
  for (size_t i = 0; i < m; ++i) p[i] = patch.points[margin[i]];
  const Vec3 c = mean_of(p);

  Vec3 a = unit_or_same(axis);
  Vec3 nrm = geom::plane_normal(p, c);
  // Turns the plane normal towards the body of the crown. It then replaces the given axis if the
  // two are within about 30 degrees.
  if (dot(sub(mean_of(patch.points), c), nrm) < 0) nrm = mul(nrm, -1.0);
  if (dot(nrm, a) > 0.87) a = nrm;

  std::vector<double> h(m);
  double hmin = kInf;
  for (size_t i = 0; i < m; ++i) {
    h[i] = dot(sub(p[i], c), a);
    if (!std::isnan(h[i])) hmin = std::min(hmin, h[i]);
  }
  // If no height was a number, NaN is carried on instead of an infinite depth.
  if (hmin == kInf) hmin = std::numeric_limits<double>::quiet_NaN();
  double L = 0;
  for (size_t i = 0; i < m; ++i) L += len(sub(p[(i + 1) % m], p[i]));
  // One column per 0.35 of margin length, at least 12 but no more than the margin has vertices: a
  // length of 28 gives 80 columns if m allows it.
  const size_t K = std::min<uint64_t>(std::max<uint64_t>(detail::sat_u64(detail::round_even(L / 0.35)), 12), m);

  // The reference must not be nearly parallel to the axis, as the cross product would then lose
  // its direction.
  const Vec3 ref = std::fabs(a[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 e1 = unit_or_same(cross(a, ref));
  const Vec3 e2 = cross(a, e1);

  std::vector<double> raw(m), r(m), t(m);
  for (size_t i = 0; i < m; ++i) {
    const Vec3 d = sub(p[i], c);
    const double u = dot(d, e1), v = dot(d, e2);
    raw[i] = std::atan2(v, u);
    r[i] = std::hypot(u, v);
  }
  const std::vector<double> theta = geom::unwrap(raw);
  // The sign follows the loop's direction, so t grows along the margin whichever way it runs.
  const double s = theta[m - 1] < theta[0] ? -1.0 : 1.0;
  for (size_t i = 0; i < m; ++i) {
    double ti = s * (theta[i] - theta[0]) / (2 * kPi);
    if (!(ti >= 0)) ti = 0;
    // A margin that doubles back would make t fall; holding the last value keeps the parameters in
    // order for ring_band.
    if (i > 0 && ti < t[i - 1]) ti = t[i - 1];
    t[i] = ti;
  }
  for (double& ti : t) ti = std::min(ti, 0.999999999);
  t[0] = 0;

  std::vector<double> g(K);
  for (size_t k = 0; k < K; ++k) g[k] = static_cast<double>(k) / static_cast<double>(K);
  std::vector<double> bin(K, -1.0);
  for (size_t i = 0; i < m; ++i) {
    // Assigns a margin vertex to its nearest column, wrapping at the end: with K = 80, t = 0.995
    // lands in column 0. The largest radius per column wins, and empty columns are interpolated
    // afterwards.
    const size_t k = detail::sat_u64(std::floor(t[i] * static_cast<double>(K) + 0.5)) % K;
    if (r[i] > bin[k]) bin[k] = r[i];
  }
  std::vector<double> sx, sy;
  for (size_t k = 0; k < K; ++k)
    if (bin[k] > 0) sx.push_back(g[k]), sy.push_back(bin[k]);
  std::vector<double> R = geom::interp_periodic(g, sx, sy, 1.0);
  // Smooths the radius around the ring with weights 1/4, 1/2, 1/4, at least twice; 80 columns get
  // four passes. Reading from a copy keeps a pass independent of the starting column.
  for (size_t pass = 0, passes = std::max<size_t>(K / 20, 2); pass < passes; ++pass) {
    std::vector<double> o = R;
    for (size_t k = 0; k < K; ++k) R[k] = 0.5 * o[k] + 0.25 * (o[(k + K - 1) % K] + o[(k + 1) % K]);
  }
  const std::vector<double> H = geom::interp_periodic(g, t, h, 1.0);
  std::vector<Vec3> P(K), Q(K);
  const Vec3 N = add(c, mul(a, hmin - params.neck_depth_mm));
  for (size_t k = 0; k < K; ++k) {
    // Reverses the mapping from angle to t, so column k lies beside the margin vertices whose
    // parameter is near g[k].
    const double phi = theta[0] + s * 2 * kPi * g[k];
    const Vec3 d = add(mul(e1, std::cos(phi)), mul(e2, std::sin(phi)));
    P[k] = add(add(c, mul(d, R[k])), mul(a, H[k]));
    Q[k] = add(N, mul(d, params.neck_scale * R[k]));
  }
  const Vec3 A = add(c, mul(a, hmin - params.apex_mm));

  std::vector<Vec3> V = patch.points;
  std::vector<Face> F = patch.faces;
  // The strip starts on the real margin vertices, so the new surface shares them and leaves no
  // seam. Later rings replace prev with evenly spaced parameters.
  RingLoop prev{margin, t};
  auto add_ring = [&](const std::vector<Vec3>& ring) {
    std::vector<uint32_t> ids(ring.size());
    for (size_t j = 0; j < ring.size(); ++j) {
      ids[j] = static_cast<uint32_t>(V.size());
      V.push_back(ring[j]);
    }
    ring_band(prev, ids, F);
    prev.ids = ids;
    prev.params.resize(ids.size());
    for (size_t j = 0; j < ids.size(); ++j) prev.params[j] = static_cast<double>(j) / static_cast<double>(ids.size());
    return ids;
  };
  double D1 = 0, D2 = 0;
  for (size_t k = 0; k < K; ++k) D1 += len(sub(P[k], Q[k])), D2 += len(sub(Q[k], A));
  D1 /= static_cast<double>(K);
  D2 /= static_cast<double>(K);
  const size_t nw = ring_count(D1), nc = ring_count(D2);
  for (size_t j = 1; j <= nw; ++j) {
    // Dividing by nw + 1 leaves out both ends: with four rings f runs from 0.2 to 0.8. The margin
    // already stands at the upper end, and the neck ring is added on its own.
    const double f = static_cast<double>(j) / static_cast<double>(nw + 1);
    std::vector<Vec3> ring(K);
    for (size_t k = 0; k < K; ++k) ring[k] = add(mul(P[k], 1 - f), mul(Q[k], f));
    add_ring(ring);
  }
  const std::vector<uint32_t> neck = add_ring(Q);
  std::array<std::vector<double>, 3> qc;
  for (int d = 0; d < 3; ++d)
    for (size_t k = 0; k < K; ++k) qc[d].push_back(Q[k][d]);
  for (size_t j = 1; j <= nc; ++j) {
    const double f = static_cast<double>(j) / static_cast<double>(nc + 1);
    // Cap rings lose vertices towards the apex so that triangles do not turn into slivers: with K
    // = 80, f = 0.75 leaves 40. Six is the minimum.
    const size_t nj = std::max<uint64_t>(detail::sat_u64(detail::round_even(std::sqrt(1 - f) * static_cast<double>(K))), 6);
    std::vector<double> at(nj);
    for (size_t i = 0; i < nj; ++i) at[i] = static_cast<double>(i) / static_cast<double>(nj);
    std::array<std::vector<double>, 3> qi;
    for (int d = 0; d < 3; ++d) qi[d] = geom::interp_periodic(at, g, qc[d], 1.0);
    std::vector<Vec3> ring(nj);
    for (size_t i = 0; i < nj; ++i) ring[i] = add(mul(Vec3{qi[0][i], qi[1][i], qi[2][i]}, 1 - f), mul(A, f));
    add_ring(ring);
  }
  const uint32_t apex = static_cast<uint32_t>(V.size());
  V.push_back(A);
  for (size_t j = 0, l = prev.ids.size(); j < l; ++j) F.push_back({prev.ids[(j + 1) % l], prev.ids[j], apex});
  for (size_t hole = 1; hole < loops.size(); ++hole) {
    const auto& lp = loops[hole];
    std::vector<Vec3> hp;
    for (uint32_t v : lp) hp.push_back(patch.points[v]);
    const uint32_t ci = static_cast<uint32_t>(V.size());
    // Each remaining hole is closed by a fan around the mean of its rim, wound like the ring
    // bands.
    V.push_back(mean_of(hp));
    for (size_t j = 0, l = lp.size(); j < l; ++j) F.push_back({lp[(j + 1) % l], lp[j], ci});
  }
  const size_t nv = V.size();
  std::vector<bool> fixed(nv, false);
  // The neck ring and the apex stay in place through the fairing and give the new surface its
  // depth.
  for (uint32_t id : neck) fixed[id] = true;
  fixed[apex] = true;
  out.fill_vertices = nv - np;

  // Phase 1: the free set and the first fairing.
  Work w{std::move(V), F, geom::unique_edges(F)};
  std::vector<bool> free(nv, false), near_top(np, false), is_margin(np, false);
  for (size_t i = np; i < nv; ++i) free[i] = !fixed[i];
  for (uint32_t v : margin) is_margin[v] = true;
  std::vector<double> ch(np);
  double hmax = -kInf;
  for (size_t i = 0; i < np; ++i) {
    ch[i] = dot(sub(w.v[i], c), a);
    if (!std::isnan(ch[i])) hmax = std::max(hmax, ch[i]);
  }
  for (size_t i = 0; i < np; ++i) {
    // Bridge vertices within 1 mm of the highest point of the crown are not released, which
    // protects the top.
    near_top[i] = ch[i] >= hmax - 1.0;
    if (patch.bridge[i] && !near_top[i]) free[i] = true;
  }
  std::vector<bool> crest(nv, false);
  {
    std::vector<std::vector<size_t>> runs;
    for (size_t j = 0; j < m; ++j) {
      const uint32_t v = margin[j];
      if (!(patch.bridge[v] && !near_top[v])) continue;
      if (runs.empty() || runs.back().back() + 1 != j) runs.emplace_back();
      runs.back().push_back(j);
    }
    // A run that crosses the start of the loop appears as two pieces. With 100 margin vertices, 95
    // to 99 and 0 to 4 are joined into one, so that they share one highest point.
    if (runs.size() >= 2 && runs.front().front() == 0 && runs.back().back() == m - 1) {
      runs.back().insert(runs.back().end(), runs.front().begin(), runs.front().end());
      runs.erase(runs.begin());
    }
    for (const auto& run : runs) {
      double hr = -kInf;
      for (size_t j : run)
        if (!std::isnan(ch[margin[j]])) hr = std::max(hr, ch[margin[j]]);
      for (size_t j : run)
        if (ch[margin[j]] >= hr - 0.5) crest[margin[j]] = true;
    }
  }
  for (size_t i = 0; i < np; ++i)
    if (patch.thin[i] && !is_margin[i]) free[i] = true;
  {
    // Also releases crown vertices within 0.5 mm of the margin, so the join can blend; the margin
    // itself and the top are left out.
    const auto d = geom::min_distances(std::span(w.v).first(np), p);
    for (size_t i = 0; i < np; ++i)
      if (d[i] < 0.5 && !is_margin[i] && !near_top[i]) free[i] = true;
  }
  // The region is the free set with one ring of neighbours around it, plus the fixed vertices.
  const std::vector<bool> region = with(neighbours_of(free, w.edges), fixed);
  w.fair(free, region, crest, fair::AnchorWeight::uniform(0.3), free);
  std::vector<bool> kept_crown(np);
  for (size_t i = 0; i < np; ++i) kept_crown[i] = !free[i];
  std::vector<uint32_t> free_ids;
  for (size_t i = 0; i < nv; ++i)
    if (free[i]) free_ids.push_back(static_cast<uint32_t>(i));
  // The order follows free_ids, so entry k of a target list belongs to vertex free_ids[k].
  auto free_positions = [&] {
    std::vector<Vec3> q(free_ids.size());
    for (size_t k = 0; k < free_ids.size(); ++k) q[k] = w.v[free_ids[k]];
    return q;
  };

  // Phase 2: convex outline targets.
  for (int round = 1; round <= 3; ++round) {
    const std::vector<Vec3> q = free_positions();
    const auto targets = outline::convex_targets(patch.points, kept_crown, a, q, 0.05, round == 1 ? nullptr : &w.v);
    std::vector<bool> hit(q.size(), false);
    for (size_t k = 0; k < q.size(); ++k) hit[k] = targets[k].has_value();
    if (!neighbours.empty() && std::any_of(hit.begin(), hit.end(), [](bool b) { return b; })) {
      std::vector<Vec3> tq, vq;
      std::vector<size_t> at;
      for (size_t k = 0; k < q.size(); ++k)
        if (hit[k]) tq.push_back(*targets[k]), vq.push_back(q[k]), at.push_back(k);
      const auto dt = geom::min_distances(tq, neighbours), dv = geom::min_distances(vq, neighbours);
      // Drops a target that would end within 0.1 of a neighbour, or within 1.0 and closer than the
      // vertex is now. A target at 0.8 is dropped if the vertex is at 0.9, but kept if it is at
      // 0.7.
      for (size_t j = 0; j < at.size(); ++j)
        if (dt[j] < 0.1 || (dt[j] < 1.0 && dt[j] < dv[j] - 1e-6)) hit[at[j]] = false;
    }
    const size_t count = static_cast<size_t>(std::count(hit.begin(), hit.end(), true));
    if (count == 0) break;
    // Rounds can move the same vertices again, so the largest round is reported rather than the
    // sum.
    out.convex_held = std::max(out.convex_held, count);
    std::vector<bool> held = crest;
    for (size_t k = 0; k < q.size(); ++k)
      if (hit[k]) w.v[free_ids[k]] = *targets[k], held[free_ids[k]] = true;
    w.fair(free, region, held, fair::AnchorWeight::uniform(0.6), free);
  }
  if (out.convex_held > 0) w.fair(free, region, with(crest, free), fair::AnchorWeight::uniform(0.08), free);

  // Phase 3: taper under the margin.
  {
    constexpr size_t kSectors = 72;
    // Records the lowest margin height and the largest radius in 5 degree sectors. Sectors without
    // margin vertices are filled by interpolation, and with fewer than three usable ones the taper
    // is skipped.
    std::vector<double> lo(kSectors, kInf), hi(kSectors, 0.0);
    for (size_t i = 0; i < m; ++i) {
      // fmod keeps the sign of its argument, so negative remainders are shifted into the range
      // from 0 to a full turn.
      double wv = std::fmod(theta[i] + kPi, 2 * kPi);
      if (wv < 0) wv += 2 * kPi;
      const size_t b = std::isnan(wv) ? 0 : detail::sat_u64(std::floor(wv * kSectors / (2 * kPi))) % kSectors;
      if (!std::isnan(h[i])) lo[b] = std::min(lo[b], h[i]);
      if (!std::isnan(r[i])) hi[b] = std::max(hi[b], r[i]);
    }
    std::vector<double> cx, ch2, cr, centres(kSectors);
    for (size_t b = 0; b < kSectors; ++b) {
      centres[b] = -kPi + (static_cast<double>(b) + 0.5) * 2 * kPi / kSectors;
      if (std::isfinite(lo[b])) cx.push_back(centres[b]), ch2.push_back(lo[b]), cr.push_back(hi[b]);
    }
    if (cx.size() >= 3) {
      const auto hprof = geom::interp_periodic(centres, cx, ch2, 2 * kPi);
      const auto rprof = geom::interp_periodic(centres, cx, cr, 2 * kPi);
      const double hn = hmin - params.neck_depth_mm;
      for (int round = 1; round <= 3; ++round) {
        std::vector<double> y(nv), xi(nv), eta(nv), ang(nv), rho(nv);
        for (size_t i = 0; i < nv; ++i) {
          const Vec3 d = sub(w.v[i], c);
          y[i] = dot(d, a);
          xi[i] = dot(d, e1);
          eta[i] = dot(d, e2);
          ang[i] = std::atan2(eta[i], xi[i]);
          rho[i] = std::hypot(xi[i], eta[i]);
        }
        const auto hp = geom::interp_periodic(ang, centres, hprof, 2 * kPi);
        const auto rp = geom::interp_periodic(ang, centres, rprof, 2 * kPi);
        double top = -kInf;
        for (double x : hp)
          if (!std::isnan(x)) top = std::max(top, x);
        const double span = std::max(top - hn, 1e-6);
        std::vector<bool> held = crest;
        size_t count = 0;
        std::vector<std::pair<size_t, Vec3>> moves;
        for (size_t i = 0; i < nv; ++i) {
          const double sv = std::clamp((hp[i] - y[i]) / span, 0.0, 1.0);
          // The allowed radius shrinks linearly with depth below the local margin: with neck_scale
          // 0.8, a vertex halfway down may reach 0.9 of the margin radius.
          const double rt = (1 - sv * (1 - params.neck_scale)) * rp[i];
          // Touches only free vertices between the neck height and the local margin that stick out
          // too far, and only where the margin is at most 2.5 above its lowest point.
          if (hp[i] <= hmin + 2.5 && free[i] && y[i] < hp[i] && rt < rho[i] && hn < y[i]) {
            const double k = rt / std::max(rho[i], 1e-9);
            // Pulls the vertex straight towards the axis and keeps its height.
            moves.push_back({i, add(add(add(c, mul(a, y[i])), mul(e1, k * xi[i])), mul(e2, k * eta[i]))});
            ++count;
          }
        }
        if (count == 0) break;
        out.tapered = std::max(out.tapered, count);
        for (const auto& [i, x] : moves) w.v[i] = x, held[i] = true;
        w.fair(free, region, held, fair::AnchorWeight::uniform(0.6), free);
      }
    }
  }

  // Phase 4: contact targets.
  std::vector<bool> contact_moved(nv, false);
  if (!patch.contacts.empty()) {
    for (int round = 1; round <= 4; ++round) {
      auto normals = geom::vertex_normals(w.v, F);
      if (!normals) break;
      const double vol = geom::signed_volume(w.v, F).value_or(0.0);
      const std::vector<Vec3> q = free_positions();
      std::vector<Vec3> qn(free_ids.size());
      // A negative volume means the faces are wound inwards, so the normals are turned round
      // before the contact search.
      for (size_t k = 0; k < free_ids.size(); ++k) qn[k] = mul((*normals)[free_ids[k]], vol < 0 ? -1.0 : 1.0);
      const auto targets = outline::contact_targets(q, qn, patch.contacts);
      size_t count = 0;
      for (size_t k = 0; k < q.size(); ++k)
        if (targets[k]) {
          ++count;
          w.v[free_ids[k]] = *targets[k];
          // The mark stays set over the rounds and gives these vertices the higher weight of 2.0
          // in the two phases that follow.
          contact_moved[free_ids[k]] = true;
        }
      if (count == 0) break;
      out.contact_filled = std::max(out.contact_filled, count);
      std::vector<double> weights(nv);
      for (size_t i = 0; i < nv; ++i) weights[i] = contact_moved[i] ? 2.0 : 0.6;
      w.fair(free, region, with(crest, contact_moved), fair::AnchorWeight::per_vertex(weights), free);
    }
  }

  // Phase 5: margin band smoothing.
  std::vector<bool> band(nv, false);
  {
    std::vector<Vec3> cur(m);
    for (size_t i = 0; i < m; ++i) cur[i] = w.v[margin[i]];
    const auto dm = geom::min_distances(w.v, cur);
    // Measured from the margin's current position, since bridge parts of it may have moved. The
    // margin vertices lie at distance 0 and belong to the band.
    for (size_t i = 0; i < nv; ++i) band[i] = dm[i] < 1.0 && !fixed[i];
    if (std::any_of(band.begin(), band.end(), [](bool b) { return b; })) {
      std::vector<double> weights(nv);
      for (size_t i = 0; i < nv; ++i) weights[i] = contact_moved[i] ? 2.0 : 0.05;
      w.fair(band, neighbours_of(band, w.edges), band, fair::AnchorWeight::per_vertex(weights), band);
    }
  }

  // Phase 6: despiking. The scanned crown outside the rebuilt parts and the
  // margin band is locked too: its creases are the tooth's anatomy, not
  // spikes of the closing.
  std::vector<bool> locked = fixed;
  for (size_t i = 0; i < np; ++i) locked[i] = locked[i] || !free[i];
  {
    std::vector<double> weights(nv);
    for (size_t i = 0; i < nv; ++i) weights[i] = contact_moved[i] ? 2.0 : 0.25;
    if (auto d = fair::despike(w.v, F, locked, 60.0, 3, fair::AnchorWeight::per_vertex(weights), 10)) {
      w.v = std::move(d->points);
      out.despiked = d->despiked;
      out.sharp_left = d->sharp_left;
    }
  }

  // Swapping two corners reverses the winding, so the result has a non-negative volume.
  if (geom::signed_volume(w.v, F).value_or(0.0) < 0)
    for (Face& f : F) std::swap(f[1], f[2]);
  out.vertices = std::move(w.v);
  out.faces = std::move(F);
  // Vertices of the smoothed margin band count as rebuilt too, even when they come from the patch.
  out.rebuilt = with(free, band);
  return out;
}

}  // namespace qva_algo::reconstruct
