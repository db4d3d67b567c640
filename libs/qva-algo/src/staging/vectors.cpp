/*
 * Converts rigid motions between a pose (quaternion and translation), a six-number vector
 * (translation, then rotation vector) and a 4x4 matrix stored column by column. q_from_delta
 * expresses a world-space delta in the axes of a given frame and delta_from_q takes it back, so a
 * tooth's six numbers are read along its own frame. Nothing here keeps state between calls.
 */
#include "qva_algo/staging/vectors.hpp"

#include <cmath>

#include "qva_algo/rotation.hpp"

namespace qva_algo::staging {

namespace {
// Mat4 keeps element (r, c) at 4 * c + r while Mat3 is a list of rows, so the first row gathers
// m[0], m[4] and m[8].
Mat3 block(const Mat4& m) {
  return {{{m[0], m[4], m[8]}, {m[1], m[5], m[9]}, {m[2], m[6], m[10]}}};
}
Mat4 from_parts(const Mat3& r, const Vec3& t) {
  return {r[0][0], r[1][0], r[2][0], 0.0, r[0][1], r[1][1], r[2][1], 0.0,
          r[0][2], r[1][2], r[2][2], 0.0, t[0],    t[1],    t[2],    1.0};
}
}  // namespace

Q q_from_pose(const Pose& p) {
  const qv_case::Quat c = rotation::canonical(p.q);
  const double s2 = (c[0] * c[0] + c[1] * c[1]) + c[2] * c[2];
  Vec3 rv{0.0, 0.0, 0.0};
  // A zero vector part means no rotation, and skipping it avoids dividing zero by zero. For (0, 0,
  // 0.7071, 0.7071) the half angle is pi/4, so the z component becomes about 1.5708.
  if (s2 != 0.0) {
    const double s = std::sqrt(s2);
    const double k = 2.0 * std::atan2(s, c[3]) / s;
    rv = {c[0] * k, c[1] * k, c[2] * k};
  }
  return {p.t[0], p.t[1], p.t[2], rv[0], rv[1], rv[2]};
}

Pose pose_from_q(const Q& q) {
  const Vec3 r{q[3], q[4], q[5]};
  const double t2 = dot(r, r);
  qv_case::Quat quat{0.0, 0.0, 0.0, 1.0};
  if (t2 != 0.0) {
    const double th = std::sqrt(t2);
    const double sh = std::sin(th / 2.0);
    quat = {r[0] / th * sh, r[1] / th * sh, r[2] / th * sh, std::cos(th / 2.0)};
  }
  return Pose::make({q[0], q[1], q[2]}, rotation::canonical(quat));
}

Mat4 local_pose(const Q& q) { return from_parts(rotation::rotvec_to_matrix({q[3], q[4], q[5]}), {q[0], q[1], q[2]}); }

Mat4 mat4_mul(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      out[4 * c + r] = ((a[r] * b[4 * c] + a[4 + r] * b[4 * c + 1]) + a[8 + r] * b[4 * c + 2]) + a[12 + r] * b[4 * c + 3];
  return out;
}

// Uses the transpose as the inverse rotation, which holds only while the 3x3 part is orthonormal;
// scaled or sheared matrices need general_inverse.
Mat4 rigid_inverse(const Mat4& m) {
  const Mat3 rt = transpose(block(m));
  return from_parts(rt, neg(mul(rt, Vec3{m[12], m[13], m[14]})));
}

Mat4 general_inverse(const Mat4& m) {
  // Gauss-Jordan with partial pivoting on a row-major copy.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m[4 * c + r];
      a[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    // Takes the largest magnitude at or below the diagonal as pivot to limit rounding error. The
    // input must be invertible for that pivot to be nonzero.
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    if (p != c)
      for (int k = 0; k < 8; ++k) std::swap(a[p][k], a[c][k]);
    const double d = a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      if (f == 0.0) continue;
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  Mat4 out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * c + r] = a[r][c + 4];
  return out;
}

Vec3 mat4_point(const Mat4& m, const Vec3& p) {
  return {((m[0] * p[0] + m[4] * p[1]) + m[8] * p[2]) + m[12], ((m[1] * p[0] + m[5] * p[1]) + m[9] * p[2]) + m[13],
          ((m[2] * p[0] + m[6] * p[1]) + m[10] * p[2]) + m[14]};
}

Vec3 move_point(const Mat3& r, const Q& q, const Vec3& p) { return add(mul(r, p), Vec3{q[0], q[1], q[2]}); }

Q q_from_delta(const Mat4& frame, const Mat4& delta) {
  // The frame must be rigid, because rigid_inverse stands in for its inverse here and in
  // delta_from_q.
  const Mat4 m = mat4_mul(mat4_mul(rigid_inverse(frame), delta), frame);
  const Vec3 rv = rotation::matrix_to_rotvec(block(m));
  return {m[12], m[13], m[14], rv[0], rv[1], rv[2]};
}

Mat4 delta_from_q(const Mat4& frame, const Q& q) {
  return mat4_mul(mat4_mul(frame, local_pose(q)), rigid_inverse(frame));
}

Pose world_delta(const Pose& a, const Pose& b) { return a.compose(b).compose(a.inverse()); }

std::vector<Vec3> xform(const Pose& p, std::span<const Vec3> points) {
  const Mat3 r = rotation::quat_to_matrix(rotation::normalized(p.q));
  std::vector<Vec3> out;
  out.reserve(points.size());
  for (const Vec3& x : points) out.push_back(add(mul(r, x), p.t));
  return out;
}

ToothMove ToothMove::from_delta(Fdi fdi, const Mat4& frame, const Mat4& delta, std::vector<Vec3> crown_points,
                                int8_t md_sign) {
  // start_q stays empty, so delta() returns final_q unchanged for a move built this way.
  ToothMove m{fdi, std::nullopt, std::move(crown_points), frame, q_from_delta(frame, delta), 1.0, md_sign, {}};
  return m;
}

// Subtracts component by component, rotation vector included, so this is a difference of
// coordinates and not a composed relative rotation.
Q ToothMove::delta() const {
  Q d = final_q;
  if (start_q)
    for (int i = 0; i < 6; ++i) d[i] = final_q[i] - (*start_q)[i];
  return d;
}

}  // namespace qva_algo::staging
