#pragma once
// Small f64 vector and matrix arithmetic shared by the tooth and arch
// geometry. Sums are written out in a fixed order so results do not depend
// on the compiler's choices.
#include <array>
#include <cmath>

namespace qva_algo {

using Vec2 = std::array<double, 2>;
using Vec3 = std::array<double, 3>;
// Row-major: m[r][c].
using Mat3 = std::array<std::array<double, 3>, 3>;

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
inline Vec3 neg(const Vec3& a) { return {-a[0], -a[1], -a[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
// a / |a|, or the zero vector when a has no usable length.
inline Vec3 normalize(const Vec3& a) {
  const double inv = 1.0 / norm(a);
  if (!std::isfinite(inv) || !(inv > 0.0)) return {0.0, 0.0, 0.0};
  return scale(a, inv);
}
// a - (a.e) e
inline Vec3 project_off(const Vec3& a, const Vec3& e) { return sub(a, scale(e, dot(a, e))); }

inline Vec2 add(const Vec2& a, const Vec2& b) { return {a[0] + b[0], a[1] + b[1]}; }
inline Vec2 sub(const Vec2& a, const Vec2& b) { return {a[0] - b[0], a[1] - b[1]}; }
inline Vec2 scale(const Vec2& a, double k) { return {a[0] * k, a[1] * k}; }
inline double dot(const Vec2& a, const Vec2& b) { return a[0] * b[0] + a[1] * b[1]; }
inline double norm(const Vec2& a) { return std::sqrt(dot(a, a)); }

inline Vec3 mul(const Mat3& m, const Vec3& v) {
  return {(m[0][0] * v[0] + m[0][1] * v[1]) + m[0][2] * v[2], (m[1][0] * v[0] + m[1][1] * v[1]) + m[1][2] * v[2],
          (m[2][0] * v[0] + m[2][1] * v[1]) + m[2][2] * v[2]};
}
inline Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = (a[r][0] * b[0][c] + a[r][1] * b[1][c]) + a[r][2] * b[2][c];
  return out;
}
inline Mat3 transpose(const Mat3& m) {
  return {{{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}};
}
inline Mat3 identity3() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
// The matrix whose columns are a, b and c.
inline Mat3 from_columns(const Vec3& a, const Vec3& b, const Vec3& c) {
  return {{{a[0], b[0], c[0]}, {a[1], b[1], c[1]}, {a[2], b[2], c[2]}}};
}

}  // namespace qva_algo
