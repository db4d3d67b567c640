/*
 * Puts a short text on a tooth mesh, raised or engraved. run_checked lays out the text, checks the
 * mesh and builds a searchable surface; a placement then becomes a Located, the flat text
 * projected onto that surface, which Run::candidate turns into a mesh, either by moving refined
 * vertices (local::stamp) or by a boolean on a signed distance grid (apply). The first mesh that
 * the caller's check accepts ends the run; until then further teeth are tried and the reasons for
 * failure gathered. locate stops at the placement and makes no mesh.
 */
#include "qva_algo/stamp/stamp.hpp"
#include "qva_algo/vec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "qva_algo/stamp/refine.hpp"

namespace qva_algo::stamp {

namespace {
Vec3 widen(const qv_mesh::Vec3f& v) { return {v[0], v[1], v[2]}; }
qv_mesh::Vec3f narrow(const Vec3& a) { return {float(a[0]), float(a[1]), float(a[2])}; }
}  // namespace

// ---------------------------------------------------------------------------
// Label solid and probes.

qv_mesh::TriMesh text_solid(std::span<const Vec3> P, std::span<const Vec3> N, std::span<const Tri> tris,
                            double depth, Kind kind) {
  // Each text triangle becomes a closed prism of its own: corners 0 to 2 are the first layer, 3 to
  // 5 the second, and the eight faces are two caps and two triangles for each of three sides.
  static constexpr uint32_t kPattern[8][3] = {{0, 1, 2}, {3, 5, 4}, {0, 3, 4}, {0, 4, 1},
                                              {1, 4, 5}, {1, 5, 2}, {2, 5, 3}, {2, 3, 0}};
  // d below points the way the text goes: outward for a model, into the wall for a shell. The
  // first layer lies 0.3 on the other side, so the solid crosses the surface instead of ending on
  // it. A shell with depth 0.1 spans from 0.3 outside to 0.1 inside.
  const double sign = kind == Kind::Model ? 1.0 : -1.0;
  std::vector<qv_mesh::Vec3f> v;
  std::vector<qv_mesh::Face> f;
  for (const auto& t : tris) {
    const auto k = static_cast<uint32_t>(v.size());
    for (int layer = 0; layer < 2; ++layer)
      for (uint32_t i : t) {
        const Vec3 d = scale(N[i], sign);
        v.push_back(narrow(layer == 0 ? sub(P[i], scale(d, 0.3)) : add(P[i], scale(d, depth))));
      }
    // The sum of triple products is six times the signed volume. A prism without volume is dropped
    // together with its six points; a negative one has its faces turned outward below.
    double s = 0.0;
    for (const auto& p : kPattern)
      s += dot(widen(v[k + p[0]]), cross(widen(v[k + p[1]]), widen(v[k + p[2]])));
    if (std::abs(s) < 1e-12) {
      v.resize(k);
      continue;
    }
    for (const auto& p : kPattern)
      f.push_back(s >= 0 ? qv_mesh::Face{k + p[0], k + p[1], k + p[2]} : qv_mesh::Face{k + p[0], k + p[2], k + p[1]});
  }
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

qv_mesh::TriMesh text_block(std::span<const Vec3> P, std::span<const Vec3> N, std::span<const Tri> tris,
                             double depth, Kind kind) {
  // Makes the same two layers as text_solid, but as one body with shared points: i in the first
  // layer, n + i in the second. Walls stand on the outline alone, so no inner faces get into the
  // boolean of apply.
  const double sign = kind == Kind::Model ? 1.0 : -1.0;
  const auto n = static_cast<uint32_t>(P.size());
  std::vector<qv_mesh::Vec3f> v(2 * size_t(n));
  for (uint32_t i = 0; i < n; ++i) {
    const Vec3 d = scale(N[i], sign);
    v[i] = narrow(sub(P[i], scale(d, 0.3)));
    v[n + i] = narrow(add(P[i], scale(d, depth)));
  }
  std::unordered_map<uint64_t, std::pair<uint32_t, int>> edges;  // key -> (a of a->b, uses)
  std::vector<qv_mesh::Face> f;
  for (const auto& t : tris) {
    f.push_back({t[0], t[1], t[2]});
    f.push_back({n + t[0], n + t[2], n + t[1]});
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = t[e], b = t[(e + 1) % 3];
      // An edge met once belongs to the outline. With triangles {0, 1, 2} and {0, 2, 3}, edge 0-2
      // is met twice and gets no wall; the other four get two faces each, which with four cap
      // faces makes a closed box of 12.
      auto& rec = edges[(uint64_t(std::min(a, b)) << 32) | std::max(a, b)];
      rec.first = a;
      ++rec.second;
    }
  }
  std::vector<std::pair<uint64_t, uint32_t>> outline;
  for (const auto& [k, rec] : edges)
    if (rec.second == 1) outline.push_back({k, rec.first});
  std::sort(outline.begin(), outline.end());
  for (const auto& [k, a] : outline) {
    const uint32_t lo = uint32_t(k >> 32), hi = uint32_t(k & 0xFFFFFFFFu), b = a == lo ? hi : lo;
    f.push_back({a, n + a, n + b});
    f.push_back({a, n + b, b});
  }
  double vol = 0.0;
  for (const auto& t : f) vol += dot(widen(v[t[0]]), cross(widen(v[t[1]]), widen(v[t[2]])));
  if (vol < 0)
    for (auto& t : f) std::swap(t[1], t[2]);
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

// Picks up to 32 points deep inside the strokes: the incentres of the triangles with the largest
// inscribed circles, stored as corner weights so that probes can carry them over to the projected
// text.
std::vector<DeepPoint> deep_points(std::span<const Vec2> V, std::span<const Tri> tris) {
  std::vector<std::pair<double, DeepPoint>> all;
  for (const auto& t : tris) {
    const Vec2 &A = V[t[0]], &B = V[t[1]], &C = V[t[2]];
    const double a = std::hypot(B[0] - C[0], B[1] - C[1]), b = std::hypot(C[0] - A[0], C[1] - A[1]),
                 c = std::hypot(A[0] - B[0], A[1] - B[1]), p = a + b + c;
    const double cr = std::abs((B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]));
    // The radius is twice the area over the perimeter, and a corner's weight is its opposite side
    // over the perimeter. Corners (0, 0), (3, 0), (0, 4) have cr = 12 and p = 12: radius 1,
    // weights 5/12, 4/12, 3/12, point (1, 1).
    all.push_back({cr * 0.5 * 2.0 / p, DeepPoint{t, {a / p, b / p, c / p}}});
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
    // Total order of f64, largest first.
    auto ord = [](double d) {
      // A triangle shrunk to one point gives 0 / 0, and NaN under a plain > would break the
      // ordering that the sort needs. The bits read as an integer, with the lower 63 flipped for
      // negatives, give NaN a fixed rank too.
      int64_t i;
      std::memcpy(&i, &d, sizeof i);
      return i ^ (int64_t((uint64_t(i) >> 63) * 0x7FFFFFFFFFFFFFFFull));
    };
    return ord(x.first) > ord(y.first);
  });
  std::vector<DeepPoint> out;
  for (size_t i = 0; i < all.size() && i < 32; ++i) out.push_back(all[i].second);
  return out;
}

// Takes each deep point to the surface and then half the depth along the text, where the stamp
// must turn solid into void or the reverse. For a shell with depth 0.1 that is 0.05 below the
// surface.
std::vector<Vec3> probes(std::span<const DeepPoint> deep, std::span<const Vec3> P, std::span<const Vec3> N,
                         double depth, Kind kind) {
  std::vector<Vec3> out;
  for (const auto& d : deep) {
    Vec3 p{0, 0, 0}, n{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      p = add(p, scale(P[d.idx[k]], d.w[k]));
      n = add(n, scale(N[d.idx[k]], d.w[k]));
    }
    n = normalize(n);
    out.push_back(add(p, scale(n, kind == Kind::Model ? depth / 2 : -depth / 2)));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Site search.

std::vector<const ToothSite*> candidates(const Input& input, ToothChoice first) {
  std::vector<ToothChoice> order{first};
  for (auto c : kToothChoices)
    if (c != first) order.push_back(c);
  std::vector<const ToothSite*> out;
  for (auto c : order) {
    const Fdi f = fdi(c, input.arch);
    if (input.teeth && !input.teeth->contains(f.get())) continue;
    // Sites with fewer than 20 points are passed over, and a tooth listed twice counts by its
    // first usable site. The pointers returned lead into input.sites, so input has to outlive
    // them.
    for (const auto& s : input.sites)
      if (s.tooth == f && s.points.size() >= 20) {
        out.push_back(&s);
        break;
      }
  }
  return out;
}

// Averages the centroids of the teeth, not the points, so that a densely sampled tooth does not
// pull the centre: 1000 points at x = 0 and 20 at x = 10 give 5, not 0.2. Without a usable site
// the result is the origin.
Vec3 arch_center(std::span<const ToothSite> sites) {
  Vec3 sum{0, 0, 0};
  size_t n = 0;
  for (const auto& s : sites) {
    if (s.points.size() < 20) continue;
    Vec3 c{0, 0, 0};
    for (const auto& p : s.points) c = add(c, p);
    sum = add(sum, scale(c, 1.0 / double(s.points.size())));
    ++n;
  }
  return n ? scale(sum, 1.0 / double(n)) : Vec3{0, 0, 0};
}

std::expected<Located, std::string> locate_at(const place::Surface& s, const Layouts& layouts,
                                              const place::TextSite& site, double depth, Kind kind,
                                              std::optional<std::pair<Fdi, Face>> tooth) {
  if (site.layout >= layouts.items.size()) return std::unexpected(std::string("the text does not fit"));
  const Layout& l = layouts.items[site.layout];
  const auto proj = place::project(s, l.shape.vertices, site.anchor, site.frame, site.offset_u, site.offset_v);
  if (!proj) return std::unexpected(std::string("the surface under the text is not continuous"));
  Located out;
  out.solid = text_solid(proj->points, proj->normals, l.shape.triangles, depth, kind);
  out.block = text_block(proj->points, proj->normals, l.shape.triangles, depth, kind);
  const Vec3 origin = add(add(site.anchor, scale(site.frame.right, site.offset_u)), scale(site.frame.up, site.offset_v));
  double tsum = 0.0;
  Vec3 nsum{0, 0, 0};
  for (size_t i = 0; i < proj->points.size(); ++i) {
    const Vec2& v = l.shape.vertices[i];
    const Vec3 start = add(add(site.anchor, scale(site.frame.right, v[0] + site.offset_u)),
                           scale(site.frame.up, v[1] + site.offset_v));
    // Distance along dir from the flat position of a vertex to its projection. The mean sets the
    // level of the reported centre: distances 0.9 and 1.1 move origin by 1.0.
    tsum += dot(sub(proj->points[i], start), site.frame.dir);
    nsum = add(nsum, proj->normals[i]);
  }
  const double tbar = tsum / double(std::max<size_t>(1, proj->points.size()));
  Placed& pl = out.placed;
  pl.text = text_of(l.lines);
  pl.lines = l.lines;
  if (tooth) {
    pl.tooth = tooth->first;
    pl.face = tooth->second;
  }
  pl.tilt_deg = site.tilt_deg;
  pl.center = add(origin, scale(site.frame.dir, tbar));
  pl.normal = normalize(nsum);
  pl.up = normalize(sub(site.frame.up, scale(pl.normal, dot(site.frame.up, pl.normal))));
  pl.width_mm = l.shape.size[0];
  pl.height_mm = l.shape.size[1];
  pl.depth_mm = depth;
  pl.engraved = kind == Kind::Shell;
  out.probes = probes(deep_points(l.shape.vertices, l.shape.triangles), proj->points, proj->normals, depth, kind);
  out.points = l.shape.vertices;
  out.triangles = l.shape.triangles;
  out.width_mm = l.shape.size[0];
  out.height_mm = l.shape.size[1];
  out.frame = site.frame;
  out.origin = origin;
  out.engraved = kind == Kind::Shell;
  return out;
}

std::expected<Located, std::string> locate_tooth(const place::Surface& s, const Layouts& layouts,
                                                 const ToothSite& site, const Vec3& a, const Params& p, Face face,
                                                 Read read) {
  Vec3 c{0, 0, 0};
  for (const auto& q : site.points) c = add(c, q);
  if (!site.points.empty()) c = scale(c, 1.0 / double(site.points.size()));
  Vec3 axis;
  if (site.axis) {
    axis = *site.axis;
  } else {
    // Without a given axis the tooth is taken to lie along the arch, at right angles to the line
    // from the arch centre: centre (0, 0) and tooth (20, 10) give (-10, 20, 0). A tooth right at
    // the centre has no such direction and gets the x axis.
    axis = {-(c[1] - a[1]), c[0] - a[0], 0.0};
    if (std::sqrt(dot(axis, axis)) <= 1e-9) axis = {1, 0, 0};
  }
  const Face other = face == Face::Lingual ? Face::Buccal : Face::Lingual;
  const std::pair<Face, place::Frame> faces[2] = {{face, place::tooth_frame(axis, c, a, face, read)},
                                                  {other, place::tooth_frame(axis, c, a, other, read)}};
  const auto sizes = layouts.sizes();
  auto site_found = place::find_place(s, site.points, faces, p.kind,
                                      {p.height, p.depth, p.min_wall, p.margin, p.clearance}, sizes);
  if (!site_found) return std::unexpected(site_found.error());
  return locate_at(s, layouts, *site_found, p.depth, p.kind, std::pair{site.tooth, *site_found->face});
}

std::expected<Located, std::string> locate_manual(const place::Surface& s, const Layouts& layouts, double depth,
                                                  Kind kind, const Vec3& point, const Vec3& normal, const Vec3& up) {
  const auto frame = place::manual_frame(normal, up);
  if (!frame) return std::unexpected(std::string("the normal and the up direction must be non-zero and not parallel"));
  place::TextSite site;
  // The anchor is lifted one unit along the normal, so the projection does not start on the
  // surface itself. Layout and offsets keep the defaults of TextSite, because a point given by
  // hand is not searched around.
  site.anchor = add(point, normalize(normal));
  site.frame = *frame;
  return locate_at(s, layouts, site, depth, kind, std::nullopt);
}

std::string no_tooth(const std::vector<std::string>& failures) {
  if (failures.empty()) return "no suitable tooth in the stage";
  std::string out;
  for (size_t i = 0; i < failures.size(); ++i) out += (i ? "; " : "") + failures[i];
  return out;
}

namespace {
std::optional<StampError> check_input(const Input& input) {
  if (!input.mesh) return StampError::invalid("mesh: no mesh");
  for (const auto& v : input.mesh->vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      return StampError::invalid("mesh: a vertex is not finite");
  return std::nullopt;
}
}  // namespace

// Stops at the first tooth where the text finds a place. run_checked can end on a later one, as
// there the mesh step or the caller's check can still turn a place down.
std::expected<Located, StampError> locate(const Input& input, const Params& p) {
  if (auto e = check_input(input)) return std::unexpected(*e);
  auto layouts = Layouts::make(p, input.arch);
  if (!layouts) return std::unexpected(layouts.error());
  auto surface = place::Surface::make(*input.mesh);
  if (!surface) return std::unexpected(surface.error());
  if (const auto* m = std::get_if<ManualPlacement>(&p.placement)) {
    auto l = locate_manual(*surface, *layouts, p.depth, p.kind, m->point, m->normal, m->up);
    if (!l) return std::unexpected(StampError::placement(l.error()));
    return std::move(*l);
  }
  const auto& tp = std::get<TeethPlacement>(p.placement);
  const Vec3 a = arch_center(input.sites);
  std::vector<std::string> failures;
  for (const ToothSite* site : candidates(input, tp.tooth)) {
    auto l = locate_tooth(*surface, *layouts, *site, a, p, tp.face, tp.read);
    if (l) return std::move(*l);
    failures.push_back(site->tooth.to_string() + ": " + l.error());
  }
  return std::unexpected(StampError::placement(no_tooth(failures)));
}

// ---------------------------------------------------------------------------
// Text distance field.

namespace field {

// Prepares the lookup: outline edges, used by a single triangle, give the distance and the
// triangles give the sign. Both are listed by grid cell, so that a query reads one cell.
std::expected<TextField, StampError> TextField::make(std::span<const Vec2> points, std::span<const Tri> tris,
                                                     double band) {
  TextField f;
  f.band = band;
  std::unordered_map<uint64_t, uint32_t> count;
  for (const auto& t : tris) {
    f.triangles.push_back({points[t[0]], points[t[1]], points[t[2]]});
    const std::pair<uint32_t, uint32_t> es[3] = {{t[0], t[1]}, {t[1], t[2]}, {t[0], t[2]}};
    for (auto [a, b] : es) ++count[(uint64_t(std::min(a, b)) << 32) | std::max(a, b)];
  }
  std::vector<uint64_t> once;
  for (const auto& [k, n] : count)
    if (n == 1) once.push_back(k);
  std::sort(once.begin(), once.end());
  for (uint64_t k : once) f.segments.push_back({points[k >> 32], points[k & 0xFFFFFFFFu]});
  const double inf = std::numeric_limits<double>::infinity();
  Vec2 lo{inf, inf}, hi{-inf, -inf};
  for (const auto& p : points)
    for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  f.cell = std::max(4.0 * band, 0.05);
  // The margin holds points within band of the text inside the grid, so signed_distance may answer
  // band for points outside it. A band of 0.02 gives cells of 0.08 and a margin of 0.1.
  const double pad = band + f.cell;
  f.origin = {lo[0] - pad, lo[1] - pad};
  auto count_of = [&](int a) {
    const double n = std::ceil((hi[a] + pad - f.origin[a]) / f.cell) + 1.0;
    return std::isnan(n) ? 1.0 : n;
  };
  const double nx = count_of(0), ny = count_of(1);
  // Tested as doubles before the casts, since an infinite or huge value has no size_t. A text
  // without points ends here, because its bounds are still infinite.
  if (!(nx * ny <= double(kMaxCells)) || nx < 1 || ny < 1)
    return std::unexpected(StampError::invalid("the text is too large for its distance field"));
  f.nx = static_cast<size_t>(nx);
  f.ny = static_cast<size_t>(ny);
  f.triangle_cells.resize(f.nx * f.ny);
  f.segment_cells.resize(f.nx * f.ny);
  for (uint32_t i = 0; i < f.triangles.size(); ++i) {
    const auto& t = f.triangles[i];
    Vec2 a{std::min({t[0][0], t[1][0], t[2][0]}), std::min({t[0][1], t[1][1], t[2][1]})};
    Vec2 b{std::max({t[0][0], t[1][0], t[2][0]}), std::max({t[0][1], t[1][1], t[2][1]})};
    f.insert(false, i, a, b);
  }
  for (uint32_t i = 0; i < f.segments.size(); ++i) {
    const auto& s = f.segments[i];
    // Segments are entered with band around them, so the one cell of a query lists each segment
    // closer than band. Triangles need no such border, as they are only asked whether they contain
    // the point.
    f.insert(true, i, {std::min(s[0][0], s[1][0]) - band, std::min(s[0][1], s[1][1]) - band},
             {std::max(s[0][0], s[1][0]) + band, std::max(s[0][1], s[1][1]) + band});
  }
  return f;
}

void TextField::insert(bool segment, uint32_t index, const Vec2& lo, const Vec2& hi) {
  auto clampi = [](double v, size_t n) {
    const double f = std::floor(v);
    if (!(f >= 0)) return int64_t(0);
    return std::min<int64_t>(int64_t(std::min(f, 9e18)), int64_t(n) - 1);
  };
  const int64_t i0 = clampi((lo[0] - origin[0]) / cell, nx), i1 = clampi((hi[0] - origin[0]) / cell, nx);
  const int64_t j0 = clampi((lo[1] - origin[1]) / cell, ny), j1 = clampi((hi[1] - origin[1]) / cell, ny);
  if (i1 < i0 || j1 < j0) return;
  auto& cells = segment ? segment_cells : triangle_cells;
  for (int64_t j = j0; j <= j1; ++j)
    for (int64_t i = i0; i <= i1; ++i) cells[size_t(i) + nx * size_t(j)].push_back(index);
}

double TextField::signed_distance(double x, double y) const {
  const double cx = (x - origin[0]) / cell, cy = (y - origin[1]) / cell;
  if (!(cx >= 0) || !(cy >= 0) || cx >= double(nx) || cy >= double(ny)) return band;
  const size_t c = std::min(nx - 1, size_t(std::floor(cx))) + nx * std::min(ny - 1, size_t(std::floor(cy)));
  double d = band;
  for (uint32_t si : segment_cells[c]) {
    const auto& s = segments[si];
    const double ex = s[1][0] - s[0][0], ey = s[1][1] - s[0][1], l2 = ex * ex + ey * ey;
    double t = l2 > 0 ? ((x - s[0][0]) * ex + (y - s[0][1]) * ey) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double dist = std::hypot(x - (s[0][0] + t * ex), y - (s[0][1] + t * ey));
    if (dist < d) d = dist;
  }
  for (uint32_t ti : triangle_cells[c]) {
    const auto& t = triangles[ti];
    bool inside = true;
    for (int k = 0; k < 3 && inside; ++k) {
      const Vec2 &p = t[k], &q = t[(k + 1) % 3];
      // Works for triangles wound counterclockwise: the point must be left of each side. The small
      // tolerance takes in points right on a side, so no gap opens between two neighbours.
      inside = (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]) >= -1e-12;
    }
    if (inside) return -d;
  }
  return d;
}

}  // namespace field

// ---------------------------------------------------------------------------
// Local method.

namespace local {

// Refines the visible surface under the text towards edges of at most r, then pushes its vertices
// along the frame's direction, with a smooth step across the outline that is r wide.
std::expected<Result, std::string> stamp(const place::Surface& s, const Located& L, const Params& p, double r) {
  auto tf = field::TextField::make(L.points, L.triangles, r / 2);
  if (!tf) return std::unexpected(tf.error().message());
  const Vec3 O = L.origin, D = L.frame.dir, X = L.frame.right, Y = L.frame.up;
  const double hx = L.width_mm / 2 + 1.5 * r, hy = L.height_mm / 2 + 1.5 * r;
  // Compares bounding boxes in the text plane, so it may accept a triangle that just misses the
  // window, but does not lose one that touches it. As keep in refine it stops the cutting outside
  // the window.
  auto window_tri = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
    const double xs[3] = {dot(sub(a, O), X), dot(sub(b, O), X), dot(sub(c, O), X)};
    const double ys[3] = {dot(sub(a, O), Y), dot(sub(b, O), Y), dot(sub(c, O), Y)};
    return std::max({xs[0], xs[1], xs[2]}) >= -hx && std::min({xs[0], xs[1], xs[2]}) <= hx &&
           std::max({ys[0], ys[1], ys[2]}) >= -hy && std::min({ys[0], ys[1], ys[2]}) <= hy;
  };
  // A point is visible when a ray along D from its foot in the text plane first meets the surface
  // within 0.02 of that point. This keeps surfaces behind the first one, such as the far side of a
  // wall, from being stamped as well.
  auto visible = [&](std::span<const Vec3> pts) {
    std::vector<Vec3> feet;
    feet.reserve(pts.size());
    for (const auto& q : pts) feet.push_back(sub(q, scale(D, dot(sub(q, O), D))));
    const auto t = s.first_t(feet, D);
    std::vector<bool> out(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) out[i] = t[i] && std::abs(*t[i] - dot(sub(pts[i], O), D)) <= 0.02;
    return out;
  };
  refine::Refiner ref(s.mesh());
  const auto box = L.solid.aabb();
  std::vector<uint32_t> cand;
  if (box) {
    const float g = float(1.5 * r + 0.1);
    cand = s.faces_in({box->min[0] - g, box->min[1] - g, box->min[2] - g},
                      {box->max[0] + g, box->max[1] + g, box->max[2] + g});
  }
  std::vector<uint32_t> pass;
  std::vector<Vec3> samples;
  for (uint32_t t : cand) {
    const auto& f = s.mesh().faces[t];
    const Vec3 a = widen(s.mesh().vertices[f[0]]), b = widen(s.mesh().vertices[f[1]]), c = widen(s.mesh().vertices[f[2]]);
    if (!window_tri(a, b, c)) continue;
    // Four samples for each triangle, the centroid and the points half way from it to the corners,
    // help to find a partly hidden triangle. The index 4 * k below relies on this number.
    const Vec3 g = scale(add(add(a, b), c), 1.0 / 3.0);
    pass.push_back(t);
    for (const Vec3& q : {g, scale(add(a, g), 0.5), scale(add(b, g), 0.5), scale(add(c, g), 0.5)}) samples.push_back(q);
  }
  const auto vis = visible(samples);
  size_t marked = 0;
  for (size_t k = 0; k < pass.size(); ++k)
    if (vis[4 * k] || vis[4 * k + 1] || vis[4 * k + 2] || vis[4 * k + 3]) {
      ref.activate(pass[k]);
      ++marked;
    }
  if (marked == 0) return std::unexpected(std::string("no surface under the text"));
  const size_t before = ref.triangles.size();
  ref.refine(r, window_tri);
  std::vector<uint32_t> win;
  std::vector<Vec3> pos;
  for (uint32_t i = 0; i < ref.vertices.size(); ++i) {
    const Vec3 d = sub(ref.vertices[i], O);
    if (std::abs(dot(d, X)) <= hx && std::abs(dot(d, Y)) <= hy && dot(d, D) > 0) {
      win.push_back(i);
      pos.push_back(ref.vertices[i]);
    }
  }
  // Asked against the unrefined surface, which works because cuts add only midpoints of existing
  // edges, so the refined vertices still lie on it.
  const auto wvis = visible(pos);
  Vec3 nsum{0, 0, 0};
  for (size_t k = 0; k < win.size(); ++k)
    if (wvis[k]) nsum = add(nsum, ref.normals[win[k]]);
  const Vec3 nbar = normalize(nsum);
  const double dn = dot(D, nbar);
  // A model must move outward and a shell inward, whichever way D points. If D runs against the
  // mean normal, dn is about -1: a model takes -D and a shell D.
  const bool along = p.kind == Kind::Model ? dn >= 0 : dn <= 0;
  const Vec3 e = along ? D : scale(D, -1.0);
  // The move is along D, not the normal, so it is lengthened to reach the depth across the
  // surface: 0.1 at dn = -0.8 becomes 0.125. The floor of 0.5 limits it to twice the depth.
  const double eff = p.depth / std::min(1.0, std::max(0.5, std::abs(dn)));
  for (size_t k = 0; k < win.size(); ++k) {
    if (!wvis[k]) continue;
    const Vec3 d = sub(pos[k], O);
    const double sd = tf->signed_distance(dot(d, X), dot(d, Y));
    // On the outline sd is 0 and w is 0.5; a quarter of r inside, u is 0.75 and w about 0.84; from
    // r / 2 on, w is 0 or 1. The cubic flattens out at both ends, so the wall starts and stops
    // smoothly.
    const double u = std::clamp(0.5 - sd / r, 0.0, 1.0);
    const double w = u * u * (3 - 2 * u);
    if (w > 0) ref.vertices[win[k]] = add(pos[k], scale(e, w * eff));
  }
  const size_t after = ref.triangles.size();
  return Result{std::move(ref).into_mesh(), after - before};
}

}  // namespace local

// ---------------------------------------------------------------------------
// Driver.

std::expected<void, StampError> apply(qv_geom::sdf::SdfGrid& grid, const Located& L) {
  // Changes grid in place, and has already done so when the last test fails, so the caller passes
  // a copy.
  const bool eng = L.engraved;
  // Share of probes on the expected side, where negative is inside. Before an engraving they must
  // lie in the solid and after it in the void; a relief is the reverse. NaN counts as outside.
  auto fraction = [&](bool after) {
    size_t n = 0;
    for (const auto& pr : L.probes) {
      const float d = grid.sample(narrow(pr));
      bool counted;
      if (std::isnan(d)) counted = after ? eng : !eng;
      else if (!after) counted = eng ? d < 0 : d >= 0;
      else counted = eng ? d >= 0 : d < 0;
      n += counted;
    }
    return double(n) / double(std::max<size_t>(1, L.probes.size()));
  };
  // A share of 0.8 asks for 26 of 32 probes. No probes at all give 0 and fail.
  if (fraction(false) < 0.8) return std::unexpected(StampError::placement("the surface under the text is not a closed solid"));
  auto text = qv_geom::sdf::SdfGrid::from_mesh(L.block, grid.voxel_size, grid.band);
  if (!text) return std::unexpected(StampError::geometry(text.error().message()));
  auto op = eng ? grid.subtract(*text) : grid.union_(*text);
  if (!op) return std::unexpected(StampError::geometry(op.error().message()));
  if (fraction(true) < 0.8)
    return std::unexpected(StampError::placement("the text did not change the surface as expected"));
  return {};
}

namespace {

// Failed lets the next tooth have its turn; Fatal ends the run, as its cause is the mesh and not
// the tooth.
enum class Step { Done, Failed, Fatal };

// Shares the cached grid and the list of failures between tries. It holds references to the
// arguments and locals of run_checked, so it must not outlive that call. result is set with Done,
// fatal with Fatal.
struct Run {
  const Input& input;
  const Params& p;
  const Check& check;
  const place::Surface& surface;
  double r;
  std::optional<qv_geom::sdf::SdfGrid> cache;
  std::vector<std::string> failures;
  std::unique_ptr<Stamped> result;
  StampError fatal;

  Step candidate(const std::string& label, std::expected<Located, std::string> located) {
    if (!located) {
      failures.push_back(label + located.error());
      return Step::Failed;
    }
    qv_mesh::TriMesh mesh;
    uint64_t added = 0;
    if (p.method == Method::Local) {
      auto res = local::stamp(surface, *located, p, r);
      if (!res) {
        failures.push_back(label + res.error());
        return Step::Failed;
      }
      mesh = std::move(res->mesh);
      added = res->triangles_added;
    } else {
      if (!cache) {
        const float voxel = float(r), band = float(4 * r);
        // Estimates the size before building: area times the thickness of the layer around the
        // surface, over the volume of a voxel. With r = 0.05 the layer is 0.4 + 0.1 = 0.5 thick,
        // so an area of 1000 needs 1000 * 0.5 / 0.000125 = 4 million voxels.
        const double vox = double(input.mesh->area()) * (2.0 * band + 2.0 * voxel) / (double(voxel) * voxel * voxel);
        if (!(vox <= kMaxFieldVoxels)) {
          fatal = StampError::geometry("the distance field of the mesh needs about " + std::to_string(uint64_t(std::min(vox, 1e18))) +
                                       " voxels, more than the budget of " + std::to_string(uint64_t(kMaxFieldVoxels)));
          return Step::Fatal;
        }
        auto g = qv_geom::sdf::SdfGrid::from_mesh(*input.mesh, voxel, band);
        if (!g) {
          fatal = StampError::geometry(g.error().message());
          return Step::Fatal;
        }
        cache = std::move(*g);
      }
      // apply alters its grid, so each try works on a copy and the field of the untouched mesh is
      // built once.
      qv_geom::sdf::SdfGrid work = *cache;
      if (auto a = apply(work, *located); !a) {
        failures.push_back(label + a.error().message());
        return Step::Failed;
      }
      mesh = work.to_mesh();
      const auto rep = mesh.validate();
      if (rep.faces == 0 || rep.out_of_range_faces || rep.boundary_edges || rep.non_manifold_edges) {
        failures.push_back(label + "the result is not a closed manifold");
        return Step::Failed;
      }
    }
    if (auto reject = check(mesh)) {
      failures.push_back(label + *reject);
      return Step::Failed;
    }
    result = std::make_unique<Stamped>(Stamped{std::move(mesh), located->placed, r, added});
    return Step::Done;
  }
};

}  // namespace

// Bad input and a mesh that cannot be processed come back as StampError, whereas a text that could
// not be put anywhere is an ordinary Outcome holding the reasons.
std::expected<Outcome, StampError> run_checked(const Input& input, const Params& p, const Check& check,
                                               const schedule::Clock& clock) {
  auto layouts = Layouts::make(p, input.arch, clock);
  if (!layouts) return std::unexpected(layouts.error());
  if (auto e = check_input(input)) return std::unexpected(*e);
  auto surface = place::Surface::make(*input.mesh);
  if (!surface) return std::unexpected(surface.error());
  Run run{input, p, check, *surface, p.resolution(), {}, {}, nullptr, {}};
  auto finish = [&](Step s) -> std::optional<std::expected<Outcome, StampError>> {
    if (s == Step::Done) return Outcome(std::move(run.result));
    if (s == Step::Fatal) return std::unexpected(run.fatal);
    return std::nullopt;
  };
  if (const auto* m = std::get_if<ManualPlacement>(&p.placement)) {
    if (auto r = finish(run.candidate("", locate_manual(*surface, *layouts, p.depth, p.kind, m->point, m->normal, m->up))))
      return std::move(*r);
  } else {
    const auto& tp = std::get<TeethPlacement>(p.placement);
    const Vec3 a = arch_center(input.sites);
    for (const ToothSite* site : candidates(input, tp.tooth)) {
      auto located = locate_tooth(*surface, *layouts, *site, a, p, tp.face, tp.read);
      if (auto r = finish(run.candidate(site->tooth.to_string() + ": ", std::move(located)))) return std::move(*r);
    }
  }
  return Outcome(no_tooth(run.failures));
}

std::expected<Outcome, StampError> run(const Input& input, const Params& p, const schedule::Clock& clock) {
  return run_checked(input, p, [](const qv_mesh::TriMesh&) { return std::optional<std::string>(); }, clock);
}

}  // namespace qva_algo::stamp
