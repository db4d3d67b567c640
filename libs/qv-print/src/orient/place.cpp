/*
 * Turns a copy of a mesh, centres its box in X and Y and sets its lowest point at the lift height.
 * The island count takes a mesh that is already placed and looks at the flags of each island's
 * bottom vertex. The hull part stands apart: from a flat footprint it derives a turn about Z.
 */
#include "qv_print/orient/place.hpp"

#include <algorithm>
#include <cmath>

#include "qv_print/layout/hull.hpp"
#include "qv_print/support/islands.hpp"

namespace qv_print::orient {

namespace isl = support::islands;

qv_mesh::TriMesh oriented_mesh(const qv_mesh::TriMesh& mesh, const part::Orientation& o) {
  qv_mesh::TriMesh out = mesh;
  part::rotate_mesh(out, o.rotation);
  if (const auto box = out.aabb()) {
    const float cx = (box->min[0] + box->max[0]) * 0.5f, cy = (box->min[1] + box->max[1]) * 0.5f;
    // A lowest point at z = -3 with a lift of 5 gives dz = 8, which puts it at 5.
    const float dz = o.lift_mm - box->min[2];
    for (auto& v : out.vertices) {
      v[0] -= cx;
      v[1] -= cy;
      v[2] += dz;
    }
  }
  return out;
}

Starts island_starts(const qv_mesh::TriMesh& placed, const std::vector<bool>& touches, const std::vector<bool>* near,
                     uint32_t layer_um) {
  // Without `near` both names mean the same flags, so near_fitting stays 0.
  const std::vector<bool>& flags = near ? *near : touches;
  // An index past the end reads as false, so a short flag vector is allowed.
  auto flag = [](const std::vector<bool>& f, uint32_t v) { return v < f.size() && f[v]; };
  const auto minima = isl::material_minima(placed);
  std::vector<uint32_t> flagged;
  for (uint32_t v : minima)
    if (flag(flags, v)) flagged.push_back(v);
  if (flagged.empty()) return {};
  const auto layers = isl::layers_of(placed, flagged, layer_um);
  if (layers.empty()) return {};
  const auto found = isl::islands_in({std::cref(placed)}, layer_um, &layers);
  Starts s;
  for (const auto& is : found) {
    const auto bottom = isl::island_bottom(placed, minima, is, layer_um);
    if (!bottom) continue;
    if (flag(touches, *bottom)) ++s.on_fitting;
    else if (flag(flags, *bottom)) ++s.near_fitting;
  }
  return s;
}

}  // namespace qv_print::orient

namespace qv_print::orient::hull {

part::Quat long_side_turn(const std::vector<std::array<float, 2>>& footprint) {
  std::vector<layout::Pt2> pts;
  pts.reserve(footprint.size());
  for (const auto& p : footprint) pts.push_back({p[0], p[1]});
  const auto h = layout::convex_hull(std::move(pts));
  if (h.empty()) return part::kIdentity;
  bool have = false;
  double best_area = 0.0, best_along = 0.0, best_across = 0.0, bdx = 0.0, bdy = 0.0;
  for (size_t i = 0; i < h.size(); ++i) {
    const auto& p = h[i];
    const auto& q = h[(i + 1) % h.size()];
    const double ex = q[0] - p[0], ey = q[1] - p[1];
    const double rl = 1.0 / std::sqrt(ex * ex + ey * ey);
    // A repeated point makes the edge length zero and rl infinite; such an edge has no direction
    // and is skipped.
    if (!(std::isfinite(rl) && rl > 0.0)) continue;
    const double dx = ex * rl, dy = ey * rl;
    double amin = INFINITY, amax = -INFINITY, cmin = INFINITY, cmax = -INFINITY;
    for (const auto& c : h) {
      const double a = dx * c[0] + dy * c[1], b = dx * c[1] - dy * c[0];
      if (!std::isnan(a)) {
        amin = std::min(amin, a);
        amax = std::max(amax, a);
      }
      if (!std::isnan(b)) {
        cmin = std::min(cmin, b);
        cmax = std::max(cmax, b);
      }
    }
    const double along = amax - amin, across = cmax - cmin, area = along * across;
    // A later edge must win by more than one part in 1e9, so rounding among equal rectangles keeps
    // the earliest edge.
    if (!have || best_area * 0.999999999 > area) {
      have = true;
      best_area = area;
      best_along = along;
      best_across = across;
      bdx = dx;
      bdy = dy;
    }
  }
  if (!have) return part::kIdentity;
  double x = bdx, y = bdy;
  if (!(best_along >= best_across)) {
    x = -bdy;
    y = bdx;
  }
  // Both directions along a side are equal; taking x >= 0 keeps w = 1 + fx at 1 or more, away from
  // the zero quaternion at fx = -1. For (0, 1) the result is a turn by -90 degrees, which brings Y
  // onto X.
  if (x < 0.0 || (x == 0.0 && y < 0.0)) {
    x = -x;
    y = -y;
  }
  float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float inv = 1.0f / std::sqrt(fx * fx + fy * fy);
  fx *= inv;
  fy *= inv;
  // Shortest arc from (fx, fy, 0) to (1, 0, 0): axis v x X = (0, 0, -fy), w = 1 + fx.
  part::Quat q{0.0f, 0.0f, -fy, 1.0f + fx};
  return part::normalized(q);
}

}  // namespace qv_print::orient::hull
