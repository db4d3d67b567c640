/*
 * Builds closed solids that fill the spaces between neighbouring teeth of one arch. The teeth are
 * put in arch order, and each adjacent pair is searched for its closest region, which sets the
 * centre and top of a column; the gum around it and the lowest tooth points set how deep it goes.
 * The column is then built downwards in thin layers: both teeth are cut at a level, the hull of
 * the cuts is trimmed and extruded, and the slabs are gathered into one mesh. A pair that yields
 * nothing is skipped without an error.
 */
#include "qva_algo/shell/embrasure/fills.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/knn.hpp"

namespace qva_algo::shell::embrasure {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Positive when o, a, b turn left, zero when they are collinear.
double cross2(const Vec2& o, const Vec2& a, const Vec2& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

double hdist(const Vec3& p, const Vec2& c) { return std::hypot(p[0] - c[0], p[1] - c[1]); }

// Signed: positive for a counter-clockwise polygon, which is the order hull returns.
double area(const Polygon& p) {
  double a = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Vec2 &e = p[i], &f = p[(i + 1) % p.size()];
    a += e[0] * f[1] - e[1] * f[0];
  }
  return 0.5 * a;
}

bool faces_in_range(const Tooth& t) {
  for (const Tri& f : t.faces)
    for (uint32_t v : f)
      if (v >= t.vertices.size()) return false;
  return true;
}

}  // namespace

// The first tooth decides between upper and lower arch, and teeth absent from that arch's list are
// dropped. Of two teeth with the same number the first wins. The pointers refer into the caller's
// span, which must outlive them.
std::vector<const Tooth*> arch_teeth(std::span<const Tooth> teeth) {
  std::vector<const Tooth*> out;
  if (teeth.empty()) return out;
  for (Fdi n : Fdi::permanent_arch(teeth.front().fdi.is_upper()))
    for (const Tooth& t : teeth)
      if (t.fdi == n) {
        out.push_back(&t);
        break;
      }
  return out;
}

// Returns loose crossing points in face order, not a connected outline, so callers take a hull or
// extremes of them.
Polygon section(std::span<const Vec3> v, std::span<const Tri> faces, double z) {
  Polygon out;
  for (const Tri& f : faces)
    for (int e = 0; e < 3; ++e) {
      const uint32_t i = f[e], j = f[(e + 1) % 3];
      // Two faces that share an edge in a consistently wound mesh run it in opposite directions,
      // so this yields its point once.
      if (i > j) continue;
      const Vec3 &p = v[i], &q = v[j];
      // The half-open range skips level edges, which keeps the division below from being by zero,
      // and counts a vertex lying exactly at z only as the upper end of an edge. Heights 1 and 2
      // cut at 1.25 give t = 0.25.
      if (std::min(p[2], q[2]) < z && z <= std::max(p[2], q[2])) {
        const double t = (z - p[2]) / (q[2] - p[2]);
        out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
      }
    }
  return out;
}

// Monotone chain: the sorted points are walked forwards for the lower side and backwards for the
// upper, giving a counter-clockwise convex outline. Collinear points are dropped, so a straight
// row comes back as its two ends.
Polygon hull(std::span<const Vec2> points) {
  Polygon p(points.begin(), points.end());
  if (p.size() <= 1) return p;
  std::sort(p.begin(), p.end(), [](const Vec2& a, const Vec2& b) {
    if (a[0] != b[0]) return std::strong_order(a[0], b[0]) < 0;
    return std::strong_order(a[1], b[1]) < 0;
  });
  Polygon u;
  for (const Vec2& q : p) {
    if (!u.empty()) {
      const double dx = q[0] - u.back()[0], dy = q[1] - u.back()[1];
      // Points within 1e-6 of the last one kept are treated as repeats.
      if (dx * dx + dy * dy < 1e-12) continue;
    }
    u.push_back(q);
  }
  if (u.size() < 3) return u;
  Polygon h;
  for (const Vec2& q : u) {
    while (h.size() >= 2 && cross2(h[h.size() - 2], h.back(), q) <= 0.0) h.pop_back();
    h.push_back(q);
  }
  h.pop_back();
  // The upper chain starts by pushing the last lower point again; this bound keeps it from popping
  // that point or anything before it.
  const size_t lower = h.size() + 1;
  for (size_t k = u.size(); k-- > 0;) {
    const Vec2& q = u[k];
    while (h.size() >= lower + 1 && cross2(h[h.size() - 2], h.back(), q) <= 0.0) h.pop_back();
    h.push_back(q);
  }
  h.pop_back();
  return h;
}

// Keeps the part where n . p <= o. A convex polygon stays convex and keeps its winding.
Polygon clip(const Polygon& poly, const Vec2& n, double o) {
  Polygon out;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Vec2 &e = poly[i], &f = poly[(i + 1) % poly.size()];
    const double ge = dot(n, e) - o, gf = dot(n, f) - o;
    if (ge <= 0.0) out.push_back(e);
    // Only strictly opposite signs add a point, since a corner on the line is already kept above.
    // With ge = 1 and gf = -3 the cut lies a quarter of the way from e to f.
    if (ge * gf < 0.0) out.push_back(add(e, scale(sub(f, e), ge / (ge - gf))));
  }
  return out;
}

// The polygon must be convex, for the fans, and counter-clockwise, for the faces to point
// outwards. Bottom corners are 0 to k-1 and top corners k to 2k-1; a square gives 8 vertices and
// 12 faces.
Solid prism(const Polygon& poly, double zb, double zt) {
  Solid s;
  const uint32_t k = uint32_t(poly.size());
  for (double z : {zb, zt})
    for (const Vec2& p : poly) s.vertices.push_back({p[0], p[1], z});
  for (uint32_t i = 0; i + 2 < k; ++i) {
    s.faces.push_back({0, i + 2, i + 1});
    s.faces.push_back({k, k + i + 1, k + i + 2});
  }
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t j = (i + 1) % k;
    s.faces.push_back({i, j, k + j});
    s.faces.push_back({i, k + j, k + i});
  }
  return s;
}

std::optional<Solid> pair_fill(const Tooth& A, const Tooth& B, std::span<const Vec3> gum, double inset_mm,
                               bool whole) {
  if (A.vertices.empty() || B.vertices.empty() || !faces_in_range(A) || !faces_in_range(B)) return std::nullopt;
  // A vertex of B outside A's box grown by this much is at least that far from every vertex of A,
  // so it needs no nearest query.
  const double grow = whole ? 3.0 : 0.8;
  Vec3 lo = A.vertices[0], hi = A.vertices[0];
  for (const Vec3& p : A.vertices)
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  std::vector<uint32_t> nearby;
  for (uint32_t i = 0; i < B.vertices.size(); ++i) {
    bool in = true;
    for (int a = 0; a < 3; ++a) in = in && B.vertices[i][a] > lo[a] - grow && B.vertices[i][a] < hi[a] + grow;
    if (in) nearby.push_back(i);
  }
  if (nearby.empty()) return std::nullopt;
  std::vector<qv_mesh::Vec3f> af;
  af.reserve(A.vertices.size());
  for (const Vec3& p : A.vertices) af.push_back({float(p[0]), float(p[1]), float(p[2])});
  auto knn = qv_geom::knn::KnnIndex::build(af);
  if (!knn) return std::nullopt;
  struct Triple {
    double d;
    Vec3 b, a;
  };
  std::vector<Triple> kept;
  for (uint32_t i : nearby) {
    const Vec3& p = B.vertices[i];
    if (auto n = knn->nearest({float(p[0]), float(p[1]), float(p[2])}))
      kept.push_back({double(n->dist), p, A.vertices[n->index]});
  }
  double w = kInf;
  for (const Triple& t : kept)
    if (!std::isnan(t.d)) w = std::min(w, t.d);
  if (kept.empty() || !std::isfinite(w)) return std::nullopt;
  // Contacts up to 0.8 take every pair within 0.8. Wider gaps are filled only with `whole`: a gap
  // of 2.0 takes pairs up to 2.3.
  double limit;
  if (w <= 0.8) limit = 0.8;
  else if (whole && w <= 3.0) limit = w + 0.3;
  else return std::nullopt;
  bool have = false;
  // The highest point of either tooth in the close region becomes the column's centre and its
  // provisional top.
  Vec3 top{};
  for (const Triple& t : kept)
    if (t.d <= limit)
      for (const Vec3* p : {&t.b, &t.a})
        if (!have || (*p)[2] > top[2]) top = *p, have = true;
  if (!have) return std::nullopt;
  const Vec2 c{top[0], top[1]};
  double zc = top[2];
  auto low_of = [&](const Tooth& t) {
    double m = kInf;
    for (const Vec3& p : t.vertices)
      if (hdist(p, c) < 4.0) m = std::min(m, p[2]);
    return m;
  };
  const double tooth_floor = std::min(low_of(A), low_of(B)) - 2.0;
  Vec2 mean_a{}, mean_b{};
  for (const Vec3& p : A.vertices) mean_a = add(mean_a, Vec2{p[0], p[1]});
  for (const Vec3& p : B.vertices) mean_b = add(mean_b, Vec2{p[0], p[1]});
  Vec2 d = sub(scale(mean_b, 1.0 / double(B.vertices.size())), scale(mean_a, 1.0 / double(A.vertices.size())));
  const double dl = norm(d);
  // Teeth whose mean positions coincide give no direction from A to B; the negated test rejects
  // NaN too.
  if (!(dl > 0.0) || !std::isfinite(dl)) return std::nullopt;
  d = scale(d, 1.0 / dl);
  // Positive to the left of the line through c when looking from A to B.
  auto side = [&](const Vec2& p) { return d[0] * (p[1] - c[1]) - d[1] * (p[0] - c[0]); };
  double papilla = -kInf, left = -kInf, right = -kInf;
  for (const Vec3& g : gum) {
    // Gum above the column's top, or with a NaN height, has no say in the floors.
    if (!(g[2] <= zc)) continue;
    const Vec2 p{g[0], g[1]};
    const double hd = hdist(g, c);
    if (hd < 1.0) papilla = std::max(papilla, g[2]);
    if (std::abs(dot(d, sub(p, c))) < 1.0 && hd < 4.0) {
      if (side(p) > 0.0) left = std::max(left, g[2]);
      if (side(p) < 0.0) right = std::max(right, g[2]);
    }
  }
  // Takes the lower of the two gum heights known and goes 2.0 below it, but not under the tooth
  // floor. Heights 5 and 4 over a tooth floor of 0 give 2; without gum the tooth floor stands.
  auto side_floor = [&](double h) {
    const bool ht = papilla > -kInf, hs = h > -kInf;
    if (!ht && !hs) return tooth_floor;
    const double comb = ht && hs ? std::min(papilla, h) : (ht ? papilla : h);
    return std::max(tooth_floor, comb - 2.0);
  };
  const double left_floor = side_floor(left), right_floor = side_floor(right);
  const double bottom = std::min(left_floor, right_floor);
  if (!std::isfinite(bottom)) return std::nullopt;
  if (whole) {
    // Highest point on the side of a tooth that faces the other one: near c and within 1.5 of its
    // furthest reach along sgn * d.
    auto ip_height = [&](const Tooth& t, double sgn) {
      double ext = -kInf;
      for (const Vec3& p : t.vertices)
        if (hdist(p, c) < 4.0) ext = std::max(ext, sgn * dot(d, Vec2{p[0], p[1]}));
      double h = -kInf;
      for (const Vec3& p : t.vertices)
        if (hdist(p, c) < 4.0 && sgn * dot(d, Vec2{p[0], p[1]}) >= ext - 1.5) h = std::max(h, p[2]);
      return h;
    };
    // Raises the top to 0.3 under the lower of the two facing sides and never lowers it: heights
    // 9.0 and 8.4 over a top of 7.0 give 8.1.
    zc = std::max(zc, std::min(ip_height(A, 1.0), ip_height(B, -1.0)) - 0.3);
  }
  if ((zc - bottom) / 0.15 > double(kMaxLevels)) return std::nullopt;
  auto proj = [&](const Vec2& p) { return dot(d, p); };
  Solid out;
  Polygon prev;
  // z is the underside of a slab. Going down from the top matters because each outline is merged
  // with the one above it. With a top of 1.0 and a bottom of 0.5 the levels are 0.85, 0.70, 0.55
  // and 0.40.
  for (double z = zc - 0.15; z > bottom - 0.15; z -= 0.15) {
    const Polygon ca = section(A.vertices, A.faces, z), cb = section(B.vertices, B.faces, z);
    Polygon outline;
    if (ca.size() < 3 || cb.size() < 3) {
      // Where a tooth has no usable cut the last outline carries on downwards; before the first
      // outline there is nothing to carry.
      if (prev.empty()) continue;
      outline = prev;
    } else {
      double ua = -kInf, vb = kInf;
      for (const Vec2& p : ca) ua = std::max(ua, proj(p));
      for (const Vec2& p : cb) vb = std::min(vb, proj(p));
      Polygon fa, fb;
      if (whole) {
        for (const Vec2& p : ca)
          if (ua - proj(p) <= 3.0) fa.push_back(p);
        // Too few cut points near the facing side would make a ragged patch, so the hull is cut at
        // the same 3.0 depth, which adds corners on that line.
        if (fa.size() < 6) fa = clip(hull(ca), {-d[0], -d[1]}, -(ua - 3.0));
        for (const Vec2& p : cb)
          if (proj(p) - vb <= 3.0) fb.push_back(p);
        if (fb.size() < 6) fb = clip(hull(cb), d, vb + 3.0);
      } else {
        fa = ca;
        fb = cb;
      }
      Polygon both = fa;
      both.insert(both.end(), fb.begin(), fb.end());
      // Keeps a band reaching 1.0 past both facing fronts, so the fill runs into the teeth: fronts
      // at 10.0 and 10.6 keep 9.0 to 11.6.
      Polygon poly = clip(hull(both), d, std::max(ua, vb) + 1.0);
      poly = clip(poly, {-d[0], -d[1]}, -(std::min(ua, vb) - 1.0));
      if (poly.size() < 3) continue;
      if (prev.empty()) {
        outline = poly;
      } else {
        Polygon pts = poly;
        pts.insert(pts.end(), prev.begin(), prev.end());
        outline = hull(pts);
      }
      // Stored before the inset and the floor cuts, so neither builds up from layer to layer.
      prev = outline;
    }
    Polygon cp = outline;
    if (inset_mm > 0.0)
      for (size_t i = 0; i < outline.size() && cp.size() > 2; ++i) {
        const Vec2 &a = outline[i], &b = outline[(i + 1) % outline.size()];
        const Vec2 e = sub(b, a);
        const double el = norm(e);
        if (el < 1e-9) continue;
        // Points outwards because the outline runs counter-clockwise, so the clip below moves the
        // edge inwards by the inset.
        const Vec2 n{e[1] / el, -e[0] / el};
        // Edges facing either tooth stay put; insetting them would draw the fill away from the
        // teeth.
        if (std::abs(dot(n, d)) > 0.9) continue;
        cp = clip(cp, n, dot(n, a) - inset_mm);
      }
    const Vec2 perp{-d[1], d[0]};  // side(p) = perp . (p - c)
    // Below its own floor a side is cut off at the line through c, so the two sides can end at
    // different depths.
    if (left_floor > z && cp.size() >= 3) cp = clip(cp, perp, dot(perp, c));
    if (right_floor > z && cp.size() >= 3) cp = clip(cp, {-perp[0], -perp[1]}, -dot(perp, c));
    // A clip along an outline edge can leave a flat sliver of collinear
    // points: no slab for it rather than a solid without volume.
    if (cp.size() > 2 && area(cp) > 1e-9) {
      // Each slab reaches 0.0075 into the one above, so the stack has no seams of zero thickness;
      // the first is capped at the top.
      const Solid slab = prism(cp, z, std::min(z + 0.1575, zc));
      const uint32_t base = uint32_t(out.vertices.size());
      out.vertices.insert(out.vertices.end(), slab.vertices.begin(), slab.vertices.end());
      for (const Tri& f : slab.faces) out.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
  }
  if (out.faces.empty()) return std::nullopt;
  return out;
}

// A missing tooth makes the teeth on either side of it a pair, and the gap limits in pair_fill
// then decide. The result may hold fewer solids than pairs and doesn't say which pair each belongs
// to.
std::vector<Solid> fills_of(std::span<const Tooth> teeth, std::span<const Vec3> gum, double inset_mm, bool whole) {
  std::vector<Solid> out;
  const auto sel = arch_teeth(teeth);
  for (size_t i = 0; i + 1 < sel.size(); ++i)
    if (auto f = pair_fill(*sel[i], *sel[i + 1], gum, inset_mm, whole)) out.push_back(std::move(*f));
  return out;
}

std::vector<Solid> fills(std::span<const Tooth> teeth, std::span<const Vec3> gum, double inset_mm) {
  return fills_of(teeth, gum, inset_mm, false);
}

// Also bridges gaps of up to 3.0, with a raised top and only the facing part of each tooth in the
// outline.
std::vector<Solid> fills_whole(std::span<const Tooth> teeth, std::span<const Vec3> gum, double inset_mm) {
  return fills_of(teeth, gum, inset_mm, true);
}

}  // namespace qva_algo::shell::embrasure
