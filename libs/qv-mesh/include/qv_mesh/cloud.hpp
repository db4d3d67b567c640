#pragma once
// Unconnected point set: scanner output before meshing, and what the PLY
// writer stores for point clouds.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh {

using Rgb = std::array<uint8_t, 3>;

// 4x4 single-precision transform stored as four columns (column vectors);
// column 3 is the translation.
using Mat4f = std::array<std::array<float, 4>, 4>;

// A present `normals` or `colors` list has one entry per point.
struct PointCloud {
  std::vector<Vec3f> points;
  std::optional<std::vector<Vec3f>> normals;
  std::optional<std::vector<Rgb>> colors;

  static PointCloud from_points(std::vector<Vec3f> points);

  // Points and normals mapped by `m` (normals by its inverse transpose and
  // renormalised); colours copied.
  PointCloud transformed(const Mat4f& m) const;
  uint64_t approx_bytes() const;
  // Positions at or beyond the point count are ignored.
  PointCloud remove_indices(std::span<const uint32_t> indices) const;
  PointCloud retain_indices(std::span<const uint32_t> indices) const;
  std::optional<Aabb> aabb() const;
  void extend(const PointCloud& other);

  bool operator==(const PointCloud&) const = default;
};

}  // namespace qv_mesh
