#pragma once
// Rigid transforms of the scanning stack: a 3x3 matrix held as three columns
// and a translation, in f32 at the interfaces (`Rigid`) and widened to f64
// (`RigidD`, the registration's transform) for fits and pose arithmetic.
// Named after the frames they connect (`world_from_camera`); a.after(b)
// applies b first. `to_mat4` / `from_mat4` adapt to the fusion volume's
// column-major `Mat4f`.
#include <array>

#include "qv_geom/icp.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/cloud.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_scanner {

using Vec3f = qv_mesh::Vec3f;
using Vec3d = qv_geom::icp::Vec3d;
using Mat4f = qv_mesh::Mat4f;
using RigidD = qv_geom::icp::Transform;
// Unit quaternion (x, y, z, w).
using Quatf = std::array<float, 4>;

struct Rigid {
  std::array<Vec3f, 3> cols{Vec3f{1, 0, 0}, Vec3f{0, 1, 0}, Vec3f{0, 0, 1}};
  Vec3f t{0, 0, 0};

  static Rigid identity() { return {}; }
  Vec3f apply(const Vec3f& p) const;
  Vec3f rotate(const Vec3f& d) const;
  // This transform applied after `b`.
  Rigid after(const Rigid& b) const;
  // Full affine inverse: cofactors over the determinant, -R^-1 t.
  Rigid inverse() const;
  bool operator==(const Rigid&) const = default;
};

// The rotation of a unit quaternion.
Rigid from_quat(const Quatf& q);
// The quaternion of a rotation (standard matrix conversion), normalised.
Quatf to_quat(const Rigid& r);
Vec3f rotate(const Quatf& q, const Vec3f& v);
Quatf quat_mul(const Quatf& a, const Quatf& b);

Mat4f to_mat4(const Rigid& r);
Rigid from_mat4(const Mat4f& m);
RigidD to_d(const Rigid& r);
Rigid to_f(const RigidD& r);
// General inverse of an f64 transform by cofactors.
RigidD inverse_d(const RigidD& r);

// Small vector helpers of the scanning code.
inline Vec3f add3(const Vec3f& a, const Vec3f& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3f sub3(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3f scale3(const Vec3f& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot3(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3f cross3(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace qv_scanner

// In JSON a transform is 12 numbers: the three columns, then the translation.
template <>
struct qv_json::Codec<qv_scanner::Rigid> {
  static void write(Sink& s, const qv_scanner::Rigid& r);
  static Result<qv_scanner::Rigid> read(const Value& v);
};
