#pragma once
// Single-precision 3-vectors, quaternions and column-major 4x4 matrices
// for the viewport: camera, picking and gizmos all compute in f32.
#include <array>
#include <cmath>

namespace qv_viewport {

struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator-() const { return {-x, -y, -z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  bool operator==(const Vec3&) const = default;
};

constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a) { return a / length(a); }
// Scaled by 1/|a| when that reciprocal is finite and positive, else zero.
inline Vec3 normalize_or_zero(Vec3 a) {
  const float r = 1.0f / length(a);
  return (std::isfinite(r) && r > 0) ? a * r : Vec3{};
}
constexpr Vec3 vmin(Vec3 a, Vec3 b) { return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z}; }
constexpr Vec3 vmax(Vec3 a, Vec3 b) { return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z}; }

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  bool operator==(const Vec4&) const = default;
};

// Unit quaternion (x, y, z, w).
struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  bool operator==(const Quat&) const = default;
};

constexpr Quat operator*(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Quat normalize(Quat q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}
constexpr Quat conjugate(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
inline Quat axis_angle(Vec3 unit_axis, float angle) {
  const float s = std::sin(angle * 0.5f);
  return {unit_axis.x * s, unit_axis.y * s, unit_axis.z * s, std::cos(angle * 0.5f)};
}
// q v q*, for a unit q.
constexpr Vec3 rotate(Quat q, Vec3 v) {
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}
// Rotation matrix given by its columns to a unit quaternion (trace method,
// largest diagonal branch), normalised once more.
Quat quat_from_columns(Vec3 x, Vec3 y, Vec3 z);

// Column-major: m[col * 4 + row]; acts on column vectors.
struct Mat4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  constexpr float operator()(int row, int col) const { return m[size_t(col * 4 + row)]; }
  float& operator()(int row, int col) { return m[size_t(col * 4 + row)]; }
  static constexpr Mat4 identity() { return {}; }
  static Mat4 from_cols(Vec4 c0, Vec4 c1, Vec4 c2, Vec4 c3);
  static Mat4 translation(Vec3 t);
  static Mat4 rotation(Quat q);
  static Mat4 scale(Vec3 s);
  bool operator==(const Mat4&) const = default;
};

Mat4 operator*(const Mat4& a, const Mat4& b);
Vec4 operator*(const Mat4& a, Vec4 v);
Vec3 transform_point(const Mat4& a, Vec3 p);   // w = 1, no divide
Vec3 transform_vector(const Mat4& a, Vec3 v);  // w = 0
float determinant(const Mat4& a);
// The inverse; the caller checks the determinant first.
Mat4 inverse(const Mat4& a);

}  // namespace qv_viewport
