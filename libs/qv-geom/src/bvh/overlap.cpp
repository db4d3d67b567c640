// Overlap queries: triangles meeting a box or a sphere.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common.hpp"
#include "order.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::bvh {

using detail::cross;
using detail::dot;
using detail::sub;

// Separating-axis test of triangle a, b, c against the box of centre m and half sizes h: three box
// axes, nine edge cross products, then the triangle's normal. One axis with a gap proves them
// apart. The comparisons are strict, so mere touching counts as overlap.
bool tri_box_overlap(const Vec3d& m, const Vec3d& h, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  const Vec3d v0 = sub(a, m), v1 = sub(b, m), v2 = sub(c, m);
  // Separated on axis `ax` when the projections [lo, hi] miss [-r, r].
  auto apart = [](double p0, double p1, double p2, double r) {
    const double lo = std::min(std::min(p0, p1), p2);
    const double hi = std::max(std::max(p0, p1), p2);
    return lo > r || hi < -r;
  };
  for (int k = 0; k < 3; ++k)
    if (apart(v0[k], v1[k], v2[k], h[k])) return false;

  const Vec3d e[3] = {sub(v1, v0), sub(v2, v1), sub(v0, v2)};
  for (const Vec3d& ed : e) {
    // Cross products of the x, y and z axes with the edge. A zero-length edge gives zero axes,
    // where every projection and r are 0, so it separates nothing.
    const Vec3d axes[3] = {{0.0, -ed[2], ed[1]}, {ed[2], 0.0, -ed[0]}, {-ed[1], ed[0], 0.0}};
    for (const Vec3d& ax : axes) {
      const double r = (h[0] * std::abs(ax[0]) + h[1] * std::abs(ax[1])) + h[2] * std::abs(ax[2]);
      if (apart(dot(v0, ax), dot(v1, ax), dot(v2, ax), r)) return false;
    }
  }
  const Vec3d n = cross(e[0], e[1]);
  const double r = (h[0] * std::abs(n[0]) + h[1] * std::abs(n[1])) + h[2] * std::abs(n[2]);
  // All three corners project to the same value on the normal, so v0 alone decides. A triangle
  // without area has a zero normal and passes here, leaving the verdict to the earlier axes.
  return !(std::abs(dot(n, v0)) > r);
}

std::vector<uint32_t> Bvh::overlap_aabb(const Vec3f& lo, const Vec3f& hi) const {
  std::vector<uint32_t> out;
  if (nodes_.empty() || !detail::finite3(lo) || !detail::finite3(hi)) return out;
  for (int k = 0; k < 3; ++k)
    if (lo[k] > hi[k]) return out;
  Vec3d m, h;
  for (int k = 0; k < 3; ++k) {
    // Widened before adding, so large f32 bounds cannot overflow. For lo 1 and hi 4 this gives
    // centre 2.5 and half size 1.5.
    m[k] = (double(lo[k]) + double(hi[k])) * 0.5;
    h[k] = (double(hi[k]) - double(lo[k])) * 0.5;
  }
  detail::NodeStack<uint32_t> stack;
  stack.push(0);
  while (!stack.empty()) {
    const uint32_t i = stack.pop();
    const Node& nd = nodes_[i];
    if (nd.min[0] > hi[0] || nd.min[1] > hi[1] || nd.min[2] > hi[2] || lo[0] > nd.max[0] || lo[1] > nd.max[1] ||
        lo[2] > nd.max[2])
      continue;
    if (nd.count > 0) {
      for (uint32_t k = nd.offset; k < nd.offset + nd.count; ++k) {
        const auto& cs = tris_[k].corners;
        if (tri_box_overlap(m, h, detail::widen(cs[0]), detail::widen(cs[1]), detail::widen(cs[2])))
          out.push_back(tris_[k].id);
      }
      continue;
    }
    // An inner node's first child directly follows it and the second lies offset nodes further on;
    // in a leaf, offset is instead the first index into tris_.
    stack.push(i + 1);
    stack.push(i + nd.offset);
  }
  // Hits arrive in tree order; sorting makes the result independent of the walk.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint32_t> Bvh::overlap_sphere(const Vec3f& centre, float radius) const {
  std::vector<uint32_t> out;
  // The negated test also turns away a NaN radius, while zero and infinity pass.
  if (nodes_.empty() || !(radius >= 0.0f) || !detail::finite3(centre)) return out;
  const Vec3d q = detail::widen(centre);
  const double r2 = std::isinf(radius) ? std::numeric_limits<double>::infinity() : double(radius) * double(radius);
  detail::NodeStack<uint32_t> stack;
  stack.push(0);
  while (!stack.empty()) {
    const uint32_t i = stack.pop();
    const Node& nd = nodes_[i];
    if (detail::box_dist2(nd, q) > r2) continue;
    if (nd.count > 0) {
      for (uint32_t k = nd.offset; k < nd.offset + nd.count; ++k) {
        const auto& cs = tris_[k].corners;
        const auto pt = closest_on_triangle(q, detail::widen(cs[0]), detail::widen(cs[1]), detail::widen(cs[2])).first;
        if (detail::dist2(q, pt) <= r2) out.push_back(tris_[k].id);
      }
      continue;
    }
    stack.push(i + 1);
    stack.push(i + nd.offset);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::vector<uint32_t>> Bvh::overlap_spheres(std::span<const Vec3f> centres, float radius) const {
  std::vector<std::vector<uint32_t>> out(centres.size());
  // Each call writes only its own, already allocated element, so the threads need no lock.
  qv_geom::detail::par_for_coherent(centres, 256, [&](size_t i) { out[i] = overlap_sphere(centres[i], radius); });
  return out;
}

}  // namespace qv_geom::bvh
