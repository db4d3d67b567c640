/*
 * Turns labelled points into guides for reshaping a tooth: sampled walls between it and its
 * neighbours, distances to nearby sheets, and target positions for single vertices.
 * contact_surfaces samples the walls with normals facing the neighbour, and contact_targets uses
 * surfaces of that form to bring points up to them. convex_targets cuts points into layers along
 * an axis and calls hull2d on each to find queries lying inside the outline. thickness stands
 * apart and casts rays against a mesh. The functions share no state; per-vertex results keep the
 * input order, with the initial entry left where no rule applied.
 */
#include "qva_algo/reconstruct/crowns/outline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "order.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_mesh/mesh.hpp"

namespace qva_algo::reconstruct::outline {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using V2 = std::array<double, 2>;

// Positive when n lies counterclockwise of m and zero when they are parallel; the turn test in
// hull2d depends on this sign.
double cross2(const V2& m, const V2& n) { return m[0] * n[1] - m[1] * n[0]; }
V2 sub2(const V2& a, const V2& b) { return {a[0] - b[0], a[1] - b[1]}; }
double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross3(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector comes back unchanged, since dividing by its length would give NaN.
Vec3 unit_or_same(const Vec3& v) {
  const double s = dot3(v, v);
  if (s == 0.0) return v;
  const double l = std::sqrt(s);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// The mean uses x and y only, so directions between teeth are horizontal. The loop runs over
// labels, so points must be at least as long; a label that does not occur gives the origin.
V2 centre_of(std::span<const Vec3> points, std::span<const uint16_t> labels, uint16_t l) {
  double x = 0, y = 0;
  size_t n = 0;
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == l) {
      x += points[i][0];
      y += points[i][1];
      ++n;
    }
  if (n == 0) return {0, 0};
  return {x / static_cast<double>(n), y / static_cast<double>(n)};
}

}  // namespace

std::vector<ContactSurface> contact_surfaces(std::span<const Vec3> points, std::span<const uint16_t> labels,
                                             std::span<const Edge> edges, uint16_t fdi, double slice_mm,
                                             double spacing_mm) {
  std::vector<uint16_t> nb;
  std::map<uint16_t, std::vector<uint32_t>> border;
  for (const Edge& e : edges) {
    const uint16_t la = labels[e[0]], lb = labels[e[1]];
    if (la == fdi) nb.push_back(lb);
    if (lb == fdi) nb.push_back(la);
    // Both ends of a mixed edge are stored, so the border strip holds vertices from either side. A
    // vertex reached by several edges is repeated here and reduced to one entry below.
    if (la == fdi && lb != fdi) border[lb].insert(border[lb].end(), {e[0], e[1]});
    if (lb == fdi && la != fdi) border[la].insert(border[la].end(), {e[0], e[1]});
  }
  std::sort(nb.begin(), nb.end());
  nb.erase(std::unique(nb.begin(), nb.end()), nb.end());
  const V2 centre = centre_of(points, labels, fdi);
  std::vector<ContactSurface> out;
  for (uint16_t k : nb) {
    if (k == 0 || k == fdi) continue;
    std::vector<uint32_t> bv = border[k];
    std::sort(bv.begin(), bv.end());
    bv.erase(std::unique(bv.begin(), bv.end()), bv.end());
    if (bv.size() < 10) continue;
    const V2 kc = centre_of(points, labels, k);
    V2 dir{kc[0] - centre[0], kc[1] - centre[1]};
    const double dl = std::hypot(dir[0], dir[1]);
    // The negated comparison also rejects a NaN distance, and it keeps the division below away
    // from zero.
    if (!(dl >= 1e-6)) continue;
    const V2 u{dir[0] / dl, dir[1] / dl};
    double zmin = kInf, zmax = -kInf;
    for (uint32_t v : bv) {
      const double z = points[v][2];
      if (std::isnan(z)) continue;
      zmin = std::min(zmin, z);
      zmax = std::max(zmax, z);
    }
    // The added slice puts a layer at both ends: heights 0 to 1.0 with slice_mm 0.5 give ceil(1.5
    // / 0.5) = 3 layers, at 0, 0.5 and 1.0. If all heights are NaN, the limits stay infinite, the
    // quotient is minus infinity and sat_u64 makes it 0 layers.
    const double slices = std::ceil((zmax + slice_mm - zmin) / slice_mm);
    const uint64_t ns = detail::sat_u64(slices);
    ContactSurface s;
    for (uint64_t j = 0; j < ns; ++j) {
      const double zc = zmin + static_cast<double>(j) * slice_mm;
      std::vector<uint32_t> in;
      for (uint32_t v : bv)
        if (std::fabs(points[v][2] - zc) <= slice_mm / 2) in.push_back(v);
      if (in.size() < 2) continue;
      size_t lo = 0, hi = 0;
      std::vector<double> w(in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        const Vec3& p = points[in[i]];
        // Coordinate across the line joining the two centres, so lo and hi end up at the two side
        // edges of the layer.
        w[i] = p[1] * u[0] - p[0] * u[1];
        if (w[i] < w[lo]) lo = i;
        if (w[i] > w[hi]) hi = i;
      }
      const double extent = w[hi] - w[lo];
      if (!(extent >= 0.3)) continue;
      // At least two samples, so both ends are present. An extent of 1.0 with spacing 0.3 gives
      // ceil(3.33) = 4 points at f = 0, 1/3, 2/3 and 1.
      const size_t n = std::max<uint64_t>(detail::sat_u64(std::ceil(extent / spacing_mm)), 2);
      const Vec3 a = points[in[lo]], b = points[in[hi]];
      for (size_t i = 0; i < n; ++i) {
        const double f = i + 1 == n ? 1.0 : static_cast<double>(i) / static_cast<double>(n - 1);
        s.points.push_back({a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])});
      }
      const V2 e{b[0] - a[0], b[1] - a[1]};
      const double l = std::max(std::hypot(e[0], e[1]), 1e-9);
      // The segment direction turned by a quarter in the horizontal plane. Its component along u
      // equals extent / l, which is positive, so the normal faces the neighbour.
      Vec3 nrm{e[1] / l, -e[0] / l, 0.0};
      if (nrm[0] * u[0] + nrm[1] * u[1] < 0) nrm = {-nrm[0], -nrm[1], 0.0};
      // One normal for each point just added keeps the two arrays index-aligned, which
      // contact_targets relies on.
      s.normals.insert(s.normals.end(), n, nrm);
    }
    if (!s.points.empty()) out.push_back(std::move(s));
  }
  return out;
}

// Infinity stands for no hit within range, for a zero normal, and for all vertices when the ray
// structure or the normals cannot be built.
std::vector<double> thickness(std::span<const Vec3> points, std::span<const Face> faces,
                              std::span<const size_t> vertices) {
  std::vector<double> out(vertices.size(), kInf);
  std::vector<qv_mesh::Vec3f> vf(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    vf[i] = {static_cast<float>(points[i][0]), static_cast<float>(points[i][1]), static_cast<float>(points[i][2])};
  const qv_mesh::TriMesh mesh(std::move(vf), std::vector<qv_mesh::Face>(faces.begin(), faces.end()));
  const auto bvh = qv_geom::bvh::Bvh::build(mesh);
  if (!bvh) return out;
  const auto normals = geom::vertex_normals(points, faces);
  if (!normals) return out;
  auto f3 = [](const Vec3& v) {
    return qv_mesh::Vec3f{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
  };
  for (size_t i = 0; i < vertices.size(); ++i) {
    const Vec3& p = points[vertices[i]];
    const Vec3& m = (*normals)[vertices[i]];
    if (m[0] == 0.0 && m[1] == 0.0 && m[2] == 0.0) continue;
    double best = kInf;
    // Rays go against and along the normal, so a sheet close by on either side counts; the nearer
    // hit wins.
    for (double sgn : {-1.0, 1.0}) {
      // Starting 0.001 off the surface helps the ray clear the faces around its own vertex; h->t
      // is counted from this shifted start.
      const Vec3 o{p[0] + sgn * 0.001 * m[0], p[1] + sgn * 0.001 * m[1], p[2] + sgn * 0.001 * m[2]};
      const Vec3 d{sgn * m[0], sgn * m[1], sgn * m[2]};
      if (auto h = bvh->ray_cast_range(f3(o), f3(d), 1e-5f, 2.0f)) {
        const double t = static_cast<double>(h->t);
        if (t < best) best = t;
      }
    }
    out[i] = best;
  }
  return out;
}

std::vector<V2> hull2d(std::vector<V2> pts) {
  // Rounding to six decimals makes nearly equal points identical, so that unique can merge them.
  for (V2& p : pts)
    for (double& v : p) v = detail::round_even(v * 1e6) / 1e6;
  // The integer keys order NaN and signed zeros too, where a plain < on doubles would not give the
  // sort a valid ordering for NaN.
  std::stable_sort(pts.begin(), pts.end(), [](const V2& a, const V2& b) {
    const int64_t ax = detail::total_key(a[0]), bx = detail::total_key(b[0]);
    if (ax != bx) return ax < bx;
    return detail::total_key(a[1]) < detail::total_key(b[1]);
  });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return {};
  // Keeps left turns only; a cross product of 0 also pops, so the middle of three collinear points
  // is dropped. The same pass over the reversed order yields the upper side.
  auto chain = [](auto first, auto last) {
    std::vector<V2> c;
    for (auto it = first; it != last; ++it) {
      while (c.size() >= 2 && cross2(sub2(c.back(), c[c.size() - 2]), sub2(*it, c[c.size() - 2])) <= 0) c.pop_back();
      c.push_back(*it);
    }
    return c;
  };
  std::vector<V2> lower = chain(pts.begin(), pts.end());
  const std::vector<V2> upper = chain(pts.rbegin(), pts.rend());
  // The last lower point is also the first upper one. The first point stays at both ends, so the
  // ring is closed: a unit square gives 5 entries, counterclockwise from (0, 0), and callers can
  // walk edges as j, j + 1.
  lower.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  if (lower.size() <= 2) return {};
  return lower;
}

Targets convex_targets(std::span<const Vec3> points, const std::vector<bool>& mask, const Vec3& axis,
                       std::span<const Vec3> queries, double margin, const std::vector<Vec3>* reference) {
  Targets out(queries.size());
  const Vec3 a = unit_or_same(axis);
  // Picks a world axis well away from a, so the cross product cannot vanish for a unit a. For a =
  // (0, 0, 1) this gives e1 = (0, 1, 0) and e2 = (-1, 0, 0).
  const Vec3 b = std::fabs(a[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 e1 = unit_or_same(cross3(a, b));
  const Vec3 e2 = cross3(a, e1);
  Vec3 c{0, 0, 0};
  for (const Vec3& p : points)
    for (int d = 0; d < 3; ++d) c[d] += p[d];
  if (!points.empty())
    for (int d = 0; d < 3; ++d) c[d] /= static_cast<double>(points.size());
  std::vector<Vec3> ref;
  // A given reference replaces the masked points entirely, while the origin c remains the mean of
  // all points.
  if (reference) {
    ref = *reference;
  } else {
    const size_t n = std::min(points.size(), mask.size());
    for (size_t i = 0; i < n; ++i)
      if (mask[i]) ref.push_back(points[i]);
  }
  auto frame = [&](const Vec3& p) {
    const Vec3 d = sub3(p, c);
    return Vec3{dot3(d, a), dot3(d, e1), dot3(d, e2)};
  };
  std::vector<Vec3> rf(ref.size());
  for (size_t i = 0; i < ref.size(); ++i) rf[i] = frame(ref[i]);
  std::vector<Vec3> qf(queries.size());
  std::vector<int64_t> layer(queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    qf[i] = frame(queries[i]);
    // Layers are 0.4 apart: a height of 0.9 gives 2.25, rounds to layer 2 and is compared with the
    // slab around 0.8.
    layer[i] = detail::sat_i64(detail::round_even(qf[i][0] / 0.4));
  }
  std::vector<int64_t> layers = layer;
  std::sort(layers.begin(), layers.end());
  layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
  // Wider than half the layer step, so neighbouring slabs overlap: the one at 0.8 spans 0.5 to
  // 1.1, the next 0.9 to 1.5.
  const double half = 0.2 + 0.1;
  for (int64_t k : layers) {
    const double hk = 0.4 * static_cast<double>(k);
    std::vector<V2> slab;
    for (const Vec3& r : rf)
      if (half >= std::fabs(r[0] - hk)) slab.push_back({r[1], r[2]});
    if (slab.size() < 12) continue;
    const std::vector<V2> hull = hull2d(std::move(slab));
    if (hull.size() <= 2) continue;
    // The closing entry counts the first corner twice; any such weighted mean still lies within
    // the convex hull, which is what the rays from s need.
    V2 s{0, 0};
    for (const V2& p : hull) s = {s[0] + p[0], s[1] + p[1]};
    s = {s[0] / static_cast<double>(hull.size()), s[1] / static_cast<double>(hull.size())};
    for (size_t i = 0; i < queries.size(); ++i) {
      if (layer[i] != k) continue;
      const V2 d{qf[i][1] - s[0], qf[i][2] - s[1]};
      const double w = std::hypot(d[0], d[1]);
      const double wl = std::max(w, 1e-9);
      const V2 r{d[0] / wl, d[1] / wl};
      double T = -kInf;
      bool counted = false;
      for (size_t j = 0; j + 1 < hull.size(); ++j) {
        const V2 P = hull[j], Q = hull[j + 1];
        const V2 qp = sub2(Q, P), ps = sub2(P, s);
        const double den = cross2(r, qp);
        // Solves s + t * r = P + u * (Q - P). A parallel edge divides by zero and fails the
        // isfinite test, as does a query exactly on s, whose r is zero. The slack on u keeps a ray
        // through a corner from slipping between two edges.
        const double t = cross2(ps, qp) / den, u = cross2(ps, r) / den;
        if (std::isfinite(t) && t > 0 && u >= -1e-9 && u <= 1.000000001) {
          counted = true;
          T = std::max(T, t);
        }
      }
      // Only queries deeper than margin move, and they move onto the hull itself at their own
      // height. With T = 4.0 and margin 0.1, w = 3.8 gets a target and w = 3.95 does not.
      if (counted && std::isfinite(T) && T - margin > w) {
        const double x = s[0] + T * r[0], y = s[1] + T * r[1], h = qf[i][0];
        out[i] = Vec3{c[0] + x * e1[0] + y * e2[0] + h * a[0], c[1] + x * e1[1] + y * e2[1] + h * a[1],
                      c[2] + x * e1[2] + y * e2[2] + h * a[2]};
      }
    }
  }
  return out;
}

Targets contact_targets(std::span<const Vec3> points, std::span<const Vec3> normals,
                        std::span<const ContactSurface> contacts) {
  Targets out(points.size());
  std::vector<double> depth(points.size(), kInf);
  for (const ContactSurface& cs : contacts) {
    if (cs.points.empty()) continue;
    const auto tree = geom::KdTree::create(cs.points);
    for (size_t i = 0; i < points.size(); ++i) {
      geom::KdTree::Best b;
      tree.search(0, tree.order.size(), points[i], b);
      if (b.index >= cs.points.size()) continue;
      const Vec3& q = cs.points[b.index];
      const Vec3& n = cs.normals[b.index];
      const Vec3 pq = sub3(points[i], q);
      // Signed distance along the contact normal, negative behind the surface; side is what
      // remains, the sideways offset from the nearest sample.
      const double v = dot3(pq, n);
      const Vec3 side{pq[0] - v * n[0], pq[1] - v * n[1], pq[2] - v * n[2]};
      const bool ok = v < -0.04 && dot3(normals[i], n) > 0.3 && v > -2.0 && std::sqrt(dot3(side, side)) < 0.6;
      // Across several contacts the surface with the smallest gap wins, and a tie keeps the
      // earlier one.
      if (ok && -v < depth[i]) {
        // Leaves the point 0.04 short of the surface: v = -0.5 gives k = 0.46, and -0.5 + 0.46 =
        // -0.04.
        const double k = -0.04 - v;
        out[i] = Vec3{points[i][0] + k * n[0], points[i][1] + k * n[1], points[i][2] + k * n[2]};
        depth[i] = -v;
      }
    }
  }
  return out;
}

}  // namespace qva_algo::reconstruct::outline
