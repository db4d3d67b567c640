/*
 * Builds, transforms, selects and joins point clouds whose optional normals and colours run
 * parallel to the points. Transforming and selecting return new clouds, while extend changes its
 * own. Both index-based selections end in retain_indices, which drops out-of-range indices before
 * pick copies points and attributes through the same list, so the arrays stay aligned.
 */
#include "qv_mesh/cloud.hpp"

#include <cassert>
#include <cmath>

namespace qv_mesh {

namespace {

// `at` holds positions below the point count; attributes must have one
// entry per point.
template <class T>
std::vector<T> pick(const std::vector<T>& from, std::span<const uint32_t> at, size_t points) {
  assert(from.size() == points);
  (void)points;
  std::vector<T> out;
  out.reserve(at.size());
  for (uint32_t i : at) out.push_back(from[i]);
  return out;
}

}  // namespace

PointCloud PointCloud::from_points(std::vector<Vec3f> points) {
  PointCloud c;
  c.points = std::move(points);
  return c;
}

PointCloud PointCloud::transformed(const Mat4f& m) const {
  PointCloud out;
  out.points.reserve(points.size());
  for (const Vec3f& p : points) {
    Vec3f q;
    // m is indexed column first, with the translation in m[3]. The fourth row is not read, so
    // there is no perspective divide.
    for (int r = 0; r < 3; ++r) q[r] = m[0][r] * p[0] + m[1][r] * p[1] + m[2][r] * p[2] + m[3][r];
    out.points.push_back(q);
  }
  if (normals) {
    const Vec3f a{m[0][0], m[0][1], m[0][2]}, b{m[1][0], m[1][1], m[1][2]}, c{m[2][0], m[2][1], m[2][2]};
    const float d = dot(a, cross(b, c));
    std::array<Vec3f, 3> n{a, b, c};
    // Inverse transpose of the 3x3 block; a singular (or NaN) block is used
    // as it is.
    if (std::fabs(d) > 1.1920929e-7f) {
      // Normals stay perpendicular to the surface under uneven scale this way. For scales (2, 1,
      // 1), d is 2 and n[0] becomes (0.5, 0, 0).
      const Vec3f bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
      for (int k = 0; k < 3; ++k) {
        n[0][k] = bc[k] / d;
        n[1][k] = ca[k] / d;
        n[2][k] = ab[k] / d;
      }
    }
    std::vector<Vec3f> ns;
    ns.reserve(normals->size());
    for (const Vec3f& v : *normals) {
      Vec3f w;
      for (int r = 0; r < 3; ++r) w[r] = n[0][r] * v[0] + n[1][r] * v[1] + n[2][r] * v[2];
      ns.push_back(normalize_or_zero(w));
    }
    out.normals = std::move(ns);
  }
  out.colors = colors;
  return out;
}

uint64_t PointCloud::approx_bytes() const {
  return 12 * uint64_t(points.size()) + (normals ? 12 * uint64_t(normals->size()) : 0) +
         (colors ? 3 * uint64_t(colors->size()) : 0);
}

PointCloud PointCloud::retain_indices(std::span<const uint32_t> indices) const {
  std::vector<uint32_t> at;
  at.reserve(indices.size());
  // Order and repeats carry over: {4, 1, 4} yields point 4 twice.
  for (uint32_t i : indices)
    if (i < points.size()) at.push_back(i);
  PointCloud out;
  out.points = pick(points, at, points.size());
  if (normals) out.normals = pick(*normals, at, points.size());
  if (colors) out.colors = pick(*colors, at, points.size());
  return out;
}

PointCloud PointCloud::remove_indices(std::span<const uint32_t> indices) const {
  // Flags make repeated indices harmless and keep the remaining points in order.
  std::vector<uint8_t> removed(points.size(), 0);
  for (uint32_t i : indices)
    if (i < points.size()) removed[i] = 1;
  std::vector<uint32_t> rest;
  rest.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    if (!removed[i]) rest.push_back(uint32_t(i));
  return retain_indices(rest);
}

std::optional<Aabb> PointCloud::aabb() const { return Aabb::from_points(points); }

void PointCloud::extend(const PointCloud& other) {
  // An empty cloud takes over the other's attributes too; the merge below would drop them, as this
  // side has none.
  if (points.empty()) {
    *this = other;
    return;
  }
  // Without this return, an empty cloud lacking normals would reset the ones held here.
  if (other.points.empty()) return;
  points.insert(points.end(), other.points.begin(), other.points.end());
  // An attribute survives only when both sides have it, since a partly filled array would break
  // the one entry per point.
  if (normals && other.normals)
    normals->insert(normals->end(), other.normals->begin(), other.normals->end());
  else
    normals.reset();
  if (colors && other.colors)
    colors->insert(colors->end(), other.colors->begin(), other.colors->end());
  else
    colors.reset();
}

}  // namespace qv_mesh
