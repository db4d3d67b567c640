/*
 * Answers distance and height questions about crown surfaces and finds how far one arch must shift
 * to touch the other. CrownSurface keeps the labelled triangles, turns them to face outward and
 * indexes them for ray and nearest-point queries; the sign of a distance depends on that
 * orientation. TopSurface is a coarse height grid over points. contact_offset uses the grid to
 * rank candidates cheaply, then measures the best ones with rays on the real surface.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "qva_algo/occlusion/occlusion.hpp"
#include "../limits.hpp"

namespace qva_algo::occlusion {

namespace {

using qva_algo::detail::kInf;

qv_mesh::Vec3f to_f(const Vec3& p) {
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}
// Infinity or NaN as a limit means an unlimited search.
float max_f(double m) { return std::isfinite(m) ? static_cast<float>(m) : std::numeric_limits<float>::infinity(); }

// Truncation toward zero with saturation; NaN gives 0.
int64_t cell_index(double v) {
  if (std::isnan(v)) return 0;
  // Converting a double outside the int64_t range is undefined behaviour, so values are clamped a
  // little before 2^63.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

std::optional<CrownSurface> CrownSurface::create(std::span<const Vec3> vertices, std::span<const Tri> triangles,
                                                 std::span<const uint16_t> labels) {
  const size_t n = vertices.size();
  if (labels.size() != n) return std::nullopt;
  CrownSurface s;
  std::vector<double> heights, areas;
  for (const Tri& t : triangles) {
    if (t[0] >= n || t[1] >= n || t[2] >= n) return std::nullopt;
    // Only triangles with three labelled corners belong to the crown, which drops the strip that
    // touches the gum.
    if (labels[t[0]] == 0 || labels[t[1]] == 0 || labels[t[2]] == 0) continue;
    const Vec3 &a = vertices[t[0]], &b = vertices[t[1]], &c = vertices[t[2]];
    const Vec3 cr = cross(sub(b, a), sub(c, a));
    const double l2 = dot(cr, cr);
    const double l = std::sqrt(l2);
    s.tris_.push_back(t);
    // A triangle without area keeps its zero normal instead of being dropped, so normals, labels
    // and triangles share one index.
    s.normals_.push_back(l2 > 0.0 ? scale(cr, 1.0 / l) : cr);
    areas.push_back(l / 2.0);
    heights.push_back((a[2] + b[2] + c[2]) / 3.0);
    s.triangle_labels_.push_back(labels[t[0]]);
  }
  if (s.tris_.empty()) return std::nullopt;
  std::vector<double> sorted = heights;
  std::sort(sorted.begin(), sorted.end(), [](double x, double y) { return std::strong_order(x, y) < 0; });
  const size_t k = sorted.size();
  // The 85th percentile of the triangle heights: with 11 triangles g is 8.5, halfway between
  // sorted[8] and sorted[9].
  const double g = static_cast<double>(k - 1) * 0.85;
  const size_t i = static_cast<size_t>(std::floor(g));
  const double p = sorted[i] + (sorted[std::min(i + 1, k - 1)] - sorted[i]) * (g - static_cast<double>(i));
  double sum = 0.0;
  // The highest triangles are the tops of the crowns and should face +z. Their area-weighted
  // normals vote on the winding of the whole scan, so a few odd triangles cannot decide it.
  for (size_t f = 0; f < k; ++f)
    if (heights[f] >= p) sum += s.normals_[f][2] * areas[f];
  if (sum < 0.0) {
    for (size_t f = 0; f < k; ++f) {
      // Winding and normal change together. Corner 0 stays in place, so the label taken from it
      // still holds.
      std::swap(s.tris_[f][1], s.tris_[f][2]);
      s.normals_[f] = neg(s.normals_[f]);
    }
  }
  qv_mesh::TriMesh mesh;
  // All vertices are copied, gum included, because the triangles keep their original indices.
  // Faces follow the order of tris_, so a hit's tri also indexes normals_ and triangle_labels_.
  mesh.vertices.reserve(n);
  for (const auto& v : vertices) mesh.vertices.push_back(to_f(v));
  mesh.faces.reserve(k);
  for (const Tri& t : s.tris_) mesh.faces.push_back({t[0], t[1], t[2]});
  auto bvh = qv_geom::bvh::Bvh::build(mesh);
  if (!bvh) return std::nullopt;
  s.bvh_ = std::move(*bvh);
  return s;
}

// Negative inside the crown, positive outside, kInf when no surface lies within max_distance.
double CrownSurface::signed_distance(const Vec3& p, double max_distance) const {
  const auto hit = bvh_.closest_point(to_f(p), max_f(max_distance));
  if (!hit) return kInf;
  const Vec3 c{hit->point[0], hit->point[1], hit->point[2]};
  const double d = norm(sub(p, c));
  // Looks straight up for the sign: if the first surface met faces upward, the point lies beneath
  // it. A point 0.2 mm under a cusp top gives -0.2; one above it meets nothing and stays positive.
  const auto ray = bvh_.ray_cast(to_f(p), {0.0f, 0.0f, 1.0f}, 12.0f);
  if (ray && normals_[ray->tri][2] > 0.0) return -d;
  return d;
}

std::optional<double> CrownSurface::nearest_distance(const Vec3& p, double max_distance) const {
  const auto hit = bvh_.closest_point(to_f(p), max_f(max_distance));
  if (!hit) return std::nullopt;
  return norm(sub(p, Vec3{hit->point[0], hit->point[1], hit->point[2]}));
}

// Casts down from 30 mm above p, so it returns the topmost surface in the range from 30 above to
// 30 below, which may be higher than p. For p[2] = 5 and a hit after 32 the height is 3.
std::optional<std::pair<double, uint16_t>> CrownSurface::height_below(const Vec3& p) const {
  const auto ray = bvh_.ray_cast(to_f({p[0], p[1], p[2] + 30.0}), {0.0f, 0.0f, -1.0f}, 60.0f);
  if (!ray) return std::nullopt;
  return std::pair{p[2] + 30.0 - static_cast<double>(ray->t), triangle_labels_[ray->tri]};
}

std::optional<std::pair<uint32_t, float>> CrownSurface::first_hit(const Vec3& origin, const Vec3& dir,
                                                                  double max_distance) const {
  const auto ray = bvh_.ray_cast(to_f(origin), to_f(dir), max_f(max_distance));
  if (!ray) return std::nullopt;
  return std::pair{ray->tri, ray->t};
}

std::optional<TopSurface> TopSurface::create(std::span<const Vec3> points, double cell) {
  TopSurface t;
  t.cell = cell;
  if (points.empty()) {
    // With the corner at infinity every finite lookup falls outside, so an empty grid answers
    // nothing.
    t.x0 = t.y0 = kInf;
    t.nx = t.ny = 2;
    t.heights.assign(4, -kInf);
    return t;
  }
  double mx = kInf, my = kInf;
  for (const auto& p : points) {
    if (!std::isnan(p[0])) mx = std::min(mx, p[0]);
    if (!std::isnan(p[1])) my = std::min(my, p[1]);
  }
  // Leaves a margin of 1.0 on the low side: with a cell of 0.5 the smallest x lands in column 2.
  t.x0 = mx - 1.0;
  t.y0 = my - 1.0;
  int64_t ix_max = 0, iy_max = 0;
  std::vector<std::pair<int64_t, int64_t>> cells;
  cells.reserve(points.size());
  for (const auto& p : points) {
    const int64_t ix = cell_index((p[0] - t.x0) / cell), iy = cell_index((p[1] - t.y0) / cell);
    cells.emplace_back(ix, iy);
    ix_max = std::max(ix_max, ix);
    iy_max = std::max(iy_max, iy);
  }
  // A point left of the corner (NaN corner, negative cell) cannot raise the
  // grid; the budget bounds the product before anything is allocated.
  if (!(cell > 0.0) || ix_max > static_cast<int64_t>(kMaxRasterCells) ||
      iy_max > static_cast<int64_t>(kMaxRasterCells))
    return std::nullopt;
  // One more than the highest index for the count, and one spare cell.
  t.nx = static_cast<uint64_t>(ix_max) + 2;
  t.ny = static_cast<uint64_t>(iy_max) + 2;
  if (t.nx * t.ny > kMaxRasterCells) return std::nullopt;
  t.heights.assign(t.nx * t.ny, -kInf);
  for (size_t k = 0; k < points.size(); ++k) {
    const auto [ix, iy] = cells[k];
    const double z = points[k][2];
    if (ix < 0 || iy < 0 || std::isnan(z)) continue;
    // Cells are stored by x, then y: with ny = 10, cell (3, 4) is entry 34. lookup uses the same
    // layout.
    double& h = t.heights[static_cast<uint64_t>(ix) * t.ny + static_cast<uint64_t>(iy)];
    if (z > h) h = z;
  }
  return t;
}

std::optional<double> TopSurface::lookup(double x, double y) const {
  const int64_t i = cell_index((x - x0) / cell), j = cell_index((y - y0) / cell);
  if (i < 0 || j < 0 || static_cast<uint64_t>(i) >= nx || static_cast<uint64_t>(j) >= ny) return std::nullopt;
  const double h = heights[static_cast<uint64_t>(i) * ny + static_cast<uint64_t>(j)];
  // A cell that no point fell into still holds -kInf and counts as no height.
  if (!std::isfinite(h)) return std::nullopt;
  return h;
}

// Counts points that are inside or within 0.3 of the surface, but takes the depth from inside
// points only. One point 0.4 inside and one 0.2 outside give 2 and 0.4.
std::pair<uint64_t, double> penetration(const CrownSurface& surface, std::span<const Vec3> points) {
  uint64_t count = 0;
  double deepest = 0.0;
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& p : points) {
    const auto ray = surface.bvh().ray_cast(to_f(p), {0.0f, 0.0f, 1.0f}, inf);
    const bool inside = ray && surface.normals()[ray->tri][2] > 0.0;
    const double d = surface.nearest_distance(p, kInf).value_or(kInf);
    if (inside || d <= 0.3) ++count;
    if (inside && d > deepest) deepest = d;
  }
  return {count, deepest};
}

// Finds the shift along z that leaves the upper points 0.02 above the lower crown, with the tooth
// pair that meets first. Both point sets must be in the lower frame. A negative result lowers the
// upper arch.
std::pair<double, ToothPair> contact_offset(std::span<const Vec3> lower_points, const CrownSurface& lower,
                                            std::span<const Vec3> upper_points,
                                            std::span<const uint16_t> upper_labels) {
  std::pair<double, ToothPair> out{0.0, {0, 0}};
  const auto raster = TopSurface::create(lower_points, 0.5);
  if (!raster) return out;
  struct Gap {
    size_t k;
    double g;
  };
  std::vector<Gap> gaps;
  for (size_t k = 0; k < upper_points.size(); ++k) {
    const auto h = raster->lookup(upper_points[k][0], upper_points[k][1]);
    if (h) gaps.push_back({k, upper_points[k][2] - *h});
  }
  // With fewer than 50 points over the lower arch the result stays at 0 and the pair {0, 0}.
  if (gaps.size() < 50) return out;
  // Stable, so equal gaps keep their input order and the chosen tooth does not vary between runs.
  std::stable_sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return std::strong_order(a.g, b.g) < 0; });
  auto label_of = [&](size_t k) -> uint16_t { return k < upper_labels.size() ? upper_labels[k] : 0; };
  const double g0 = gaps[0].g;
  // The estimate from the grid, kept if no ray below hits: a gap of 0.5 gives -0.48.
  out = {0.02 - g0, {label_of(gaps[0].k), 0}};
  std::optional<double> best;
  size_t best_k = 0;
  uint16_t best_lower = 0;
  const size_t walk = std::min<size_t>(400, gaps.size());
  for (size_t e = 0; e < walk; ++e) {
    if (gaps[e].g > g0 + 0.8) continue;
    const Vec3& p = upper_points[gaps[e].k];
    // A cell holds its highest point, which may lie beside this one, so the gap is measured again
    // on the triangles, straight below or above the point.
    const auto hit = lower.first_hit({p[0], p[1], p[2] + 30.0}, {0.0, 0.0, -1.0}, 60.0);
    if (!hit) continue;
    const double exact = p[2] - ((p[2] + 30.0) - static_cast<double>(hit->second));
    if (!best || exact < *best) {
      best = exact;
      best_k = gaps[e].k;
      best_lower = lower.triangle_labels()[hit->first];
    }
  }
  if (best) {
    // The measured gap may lower the arch at most 0.8 beyond the grid estimate. With g0 = 1.0, a
    // best gap of 1.5 gives -1.48, while 2.0 would give -1.98 and is held at -1.78.
    const double a = 0.02 - *best, b = 0.02 - g0 - 0.8;
    out.first = std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b));
    out.second = {label_of(best_k), best_lower};
  }
  return out;
}

std::optional<std::pair<double, ToothPair>> first_contact(const ArchModel& lower, const ArchModel& upper) {
  const auto surface = lower.crown_surface();
  if (!surface) return std::nullopt;
  const auto lp = lower.crown_points(std::nullopt);
  auto up = upper.crown_points(std::nullopt);
  // Brings the upper points into the lower frame, as contact_offset requires.
  const Mat4 m = mul4(rigid_inverse(lower.frame), upper.frame);
  for (auto& p : up.first) p = apply_point(m, p);
  return contact_offset(lp.first, *surface, up.first, up.second);
}

}  // namespace qva_algo::occlusion
