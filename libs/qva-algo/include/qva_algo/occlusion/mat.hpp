#pragma once
// Rigid 4x4 transforms (column-major, as qv_case::Mat4) used by the
// occlusion and bite code: arch frames, bite poses and arch relations.
#include <cmath>

#include "qv_case/pose.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::occlusion {

using Mat4 = qv_case::Mat4;

inline Mat4 identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
inline double at(const Mat4& m, int r, int c) { return m[4 * c + r]; }
inline Mat3 rot_of(const Mat4& m) {
  return {{{m[0], m[4], m[8]}, {m[1], m[5], m[9]}, {m[2], m[6], m[10]}}};
}
inline Vec3 trans_of(const Mat4& m) { return {m[12], m[13], m[14]}; }
inline Vec3 column(const Mat4& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }
inline Mat4 make_rt(const Mat3& r, const Vec3& t) {
  return {r[0][0], r[1][0], r[2][0], 0, r[0][1], r[1][1], r[2][1], 0,
          r[0][2], r[1][2], r[2][2], 0, t[0],    t[1],    t[2],    1};
}
inline Mat4 translation4(const Vec3& t) { return make_rt(identity3(), t); }
inline Mat4 mul4(const Mat4& a, const Mat4& b) {
  Mat4 o{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      o[4 * c + r] = ((a[r] * b[4 * c] + a[4 + r] * b[4 * c + 1]) + a[8 + r] * b[4 * c + 2]) + a[12 + r] * b[4 * c + 3];
  return o;
}
// Transposed rotation, translation -R^T t.
inline Mat4 rigid_inverse(const Mat4& m) {
  const Mat3 rt = transpose(rot_of(m));
  return make_rt(rt, neg(mul(rt, trans_of(m))));
}
inline Vec3 apply_point(const Mat4& m, const Vec3& p) {
  return {((m[0] * p[0] + m[4] * p[1]) + m[8] * p[2]) + m[12], ((m[1] * p[0] + m[5] * p[1]) + m[9] * p[2]) + m[13],
          ((m[2] * p[0] + m[6] * p[1]) + m[10] * p[2]) + m[14]};
}
inline Vec3 apply_vector(const Mat4& m, const Vec3& v) {
  return {(m[0] * v[0] + m[4] * v[1]) + m[8] * v[2], (m[1] * v[0] + m[5] * v[1]) + m[9] * v[2],
          (m[2] * v[0] + m[6] * v[1]) + m[10] * v[2]};
}
// Right-handed rotation about the unit axis u by theta radians.
inline Mat3 axis_angle(const Vec3& u, double theta) {
  const double c = std::cos(theta), s = std::sin(theta), k = 1.0 - c;
  return {{{c + k * u[0] * u[0], k * u[0] * u[1] - s * u[2], k * u[0] * u[2] + s * u[1]},
           {k * u[1] * u[0] + s * u[2], c + k * u[1] * u[1], k * u[1] * u[2] - s * u[0]},
           {k * u[2] * u[0] - s * u[1], k * u[2] * u[1] + s * u[0], c + k * u[2] * u[2]}}};
}
// Halves away from zero, to the given step (0.001, 0.1).
inline double round_to(double x, double per_unit) { return std::round(x * per_unit) / per_unit; }

}  // namespace qva_algo::occlusion
