/*
 * Converts rotations between quaternions, rotation vectors and matrices, with quaternions stored
 * as x, y, z, w. Since q and -q describe the same rotation, canonical settles on one of them, and
 * the conversions to rotation vectors pass through it. Their angles therefore lie between 0 and
 * pi.
 */
#include "qva_algo/rotation.hpp"

#include <cmath>

namespace qva_algo::rotation {

// A quaternion of length zero has no direction and becomes the identity.
Quat normalized(const Quat& q) {
  const double len = std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
  if (len == 0.0) return {0.0, 0.0, 0.0, 1.0};
  return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
}

Quat canonical(const Quat& q0) {
  Quat q = normalized(q0);
  double decide = q[3];
  // For a half turn w is 0 and cannot decide the sign, so the largest vector component does, with
  // ties going to x, then y. (0.6, -0.8, 0, 0) becomes (-0.6, 0.8, 0, 0).
  if (q[3] == 0.0) {
    const double ax = std::abs(q[0]), ay = std::abs(q[1]), az = std::abs(q[2]);
    if (ax >= ay && ax >= az)
      decide = q[0];
    else if (ay >= az)
      decide = q[1];
    else
      decide = q[2];
  }
  if (decide < 0.0) q = {-q[0], -q[1], -q[2], -q[3]};
  return q;
}

Quat from_rotvec(const Vec3& v) {
  const double s = dot(v, v);
  if (s == 0.0) return {0.0, 0.0, 0.0, 1.0};
  const double a = std::sqrt(s);
  const Vec3 axis = scale(v, 1.0 / a);
  const double sh = std::sin(a / 2.0), ch = std::cos(a / 2.0);
  // Beyond a half turn the cosine is negative and canonical flips the sign: 270 degrees about z
  // comes out as -90 degrees.
  return canonical({axis[0] * sh, axis[1] * sh, axis[2] * sh, ch});
}

namespace {
// Needs w >= 0, which keeps atan2 within a quarter turn and the doubled angle within pi.
Vec3 rotvec_of_canonical(const Quat& q) {
  const Vec3 xyz{q[0], q[1], q[2]};
  const double n2 = dot(xyz, xyz);
  if (n2 == 0.0) return {0.0, 0.0, 0.0};
  const double n = std::sqrt(n2);
  const double ang = 2.0 * std::atan2(n, q[3]);
  return scale(xyz, ang / n);
}
}  // namespace

Vec3 to_rotvec(const Quat& q) { return rotvec_of_canonical(canonical(q)); }

// Expects a unit quaternion, as nothing is normalized here.
Mat3 quat_to_matrix(const Quat& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // Columns (1-2(y²+z²), 2(xy+wz), 2(xz-wy)), (2(xy-wz), 1-2(x²+z²), 2(yz+wx)),
  // (2(xz+wy), 2(yz-wx), 1-2(x²+y²)).
  return from_columns({1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                      {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                      {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)});
}

Mat3 rotvec_to_matrix(const Vec3& v) { return quat_to_matrix(from_rotvec(v)); }

Quat matrix_to_quat(const Mat3& r) {
  // Picks the component to solve for from the diagonal so that d below is at least 1, which keeps
  // the division by its root stable.
  enum { X, Y, Z, W } c;
  if (r[2][2] <= 0.0)
    c = (r[1][1] - r[0][0] <= 0.0) ? X : Y;
  else
    c = (r[1][1] + r[0][0] <= 0.0) ? Z : W;
  double d = 0.0;
  switch (c) {
    case X: d = 1.0 + r[0][0] - r[1][1] - r[2][2]; break;
    case Y: d = 1.0 - r[0][0] + r[1][1] - r[2][2]; break;
    case Z: d = 1.0 - r[0][0] - r[1][1] + r[2][2]; break;
    case W: d = 1.0 + r[0][0] + r[1][1] + r[2][2]; break;
  }
  // d is four times the square of the chosen component, so d * k is that component. The identity
  // takes W with d = 4 and k = 0.25, giving w = 1.
  const double k = 0.5 / std::sqrt(d);
  switch (c) {
    case X: return {d * k, (r[1][0] + r[0][1]) * k, (r[2][0] + r[0][2]) * k, (r[2][1] - r[1][2]) * k};
    case Y: return {(r[1][0] + r[0][1]) * k, d * k, (r[2][1] + r[1][2]) * k, (r[0][2] - r[2][0]) * k};
    case Z: return {(r[2][0] + r[0][2]) * k, (r[2][1] + r[1][2]) * k, d * k, (r[1][0] - r[0][1]) * k};
    case W: break;
  }
  return {(r[2][1] - r[1][2]) * k, (r[0][2] - r[2][0]) * k, (r[1][0] - r[0][1]) * k, d * k};
}

Vec3 matrix_to_rotvec(const Mat3& r) { return rotvec_of_canonical(canonical(matrix_to_quat(r))); }

Pose canonical_pose(const Pose& p) {
  Pose out;
  out.t = p.t;
  out.q = canonical(p.q);
  return out;
}

Pose pose_from_mat4(const Mat4& m) { return canonical_pose(Pose::from_mat4(m)); }

// The absolute value of w makes q and -q give the same angle, so canonical is not needed first.
double angle(const Quat& q) {
  const double n = std::sqrt((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]);
  return 2.0 * std::atan2(n, std::abs(q[3]));
}

double degrees(const Quat& q) { return angle(q) * 57.29577951308232; }

}  // namespace qva_algo::rotation
