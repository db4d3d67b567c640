#pragma once
// Rigid transforms: rotation (unit quaternion x, y, z, w) followed by a
// translation, in millimetres and radians.
#include <array>
#include <string>

#include "qv_json/json.hpp"

namespace qv_case {

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;  // x, y, z, w
using Mat4 = std::array<double, 16>;  // column-major: m[4 * col + row]

struct Pose {
  Vec3 t{0.0, 0.0, 0.0};
  Quat q{0.0, 0.0, 0.0, 1.0};

  // q normalised; a rotation that cannot be normalised (zero, NaN or
  // infinite) becomes the identity rotation. t is kept as given.
  static Pose make(const Vec3& t, const Quat& q);
  static Pose from_rotation(const Quat& q) { return make({0.0, 0.0, 0.0}, q); }
  static Pose identity() { return Pose{}; }

  Vec3 apply_point(const Vec3& p) const;
  Vec3 apply_vector(const Vec3& v) const;
  // Applies b first, then this pose.
  Pose compose(const Pose& b) const;
  Pose operator*(const Pose& b) const { return compose(b); }
  // Conjugate rotation (not renormalised) and t' = -R(q') t.
  Pose inverse() const;
  Mat4 to_mat4() const;
  static Pose from_mat4(const Mat4& m);
  // Translations within max_distance and rotations within max_angle; q and
  // -q count as the same rotation.
  bool approx_eq(const Pose& other, double max_distance, double max_angle) const;

  // Exact comparison of the seven numbers (NaN unequal, 0 == -0).
  bool operator==(const Pose&) const = default;
  std::string debug() const;
};

// R(q) v
Vec3 rotate(const Quat& q, const Vec3& v);
// Hamilton product a ⊗ b
Quat quat_mul(const Quat& a, const Quat& b);

}  // namespace qv_case

namespace qv_json {

// {"t": [x, y, z], "q": [x, y, z, w]}; also read from the array [t, q].
// The quaternion is kept exactly as read: no normalisation, no check.
template <>
struct Codec<qv_case::Pose> {
  static void write(Sink& s, const qv_case::Pose& p);
  static Result<qv_case::Pose> read(const Value& v);
};

}  // namespace qv_json
