#pragma once
// The print part values shared by orientation, supports and slicing.
#include <array>
#include <optional>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_print::part {

using Quat = std::array<float, 4>;  // x, y, z, w
using Vec3f = qv_mesh::Vec3f;

inline constexpr Quat kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

// Build orientation: rotation applied before placing, then the lowest point
// lifted to `lift_mm` above the plate.
struct Orientation {
  Quat rotation = kIdentity;
  float lift_mm = 0.0f;
  // Float equality: +0 equals -0, a NaN equals nothing.
  bool operator==(const Orientation&) const = default;
};

struct PrintPart {
  qv_mesh::TriMesh mesh;
  std::optional<std::vector<bool>> fitting;
};

struct Strut {
  Vec3f tip{};
  Vec3f foot{};
  float tip_d_mm = 0.0f;
  float shaft_d_mm = 0.0f;
  bool operator==(const Strut&) const = default;
};

struct SupportSet {
  std::vector<Strut> struts;
  qv_mesh::TriMesh raft;
  std::vector<qv_mesh::TriMesh> strut_meshes;
  bool operator==(const SupportSet&) const = default;
};

// Rotates positions and, when present, normals in place.
void rotate_mesh(qv_mesh::TriMesh& mesh, const Quat& q);

// q v q^-1 in single precision: (w^2 - u.u) v + 2 (u.v) u + 2 w (u x v).
Vec3f rotate(const Quat& q, const Vec3f& v);
// a * b: b applied first, then a.
Quat mul(const Quat& a, const Quat& b);
// Each component divided by the length.
Quat normalized(const Quat& q);

}  // namespace qv_print::part
