/*
 * Applies, composes and inverts rigid transforms, and converts them to and from quaternions, 4x4
 * matrices, double precision and JSON. Matrices are stored by column, so the entry at row a and
 * column c is cols[c][a], and quaternions are ordered x, y, z, w. Points go through apply, which
 * adds the translation, and directions through rotate, which does not. In after and quat_mul
 * alike, the right-hand operand acts first.
 */
#include "qv_scanner/pose.hpp"

#include <cmath>

namespace qv_scanner {

Vec3f Rigid::apply(const Vec3f& p) const {
  Vec3f r;
  for (int a = 0; a < 3; ++a) r[a] = cols[0][a] * p[0] + cols[1][a] * p[1] + cols[2][a] * p[2] + t[a];
  return r;
}

Vec3f Rigid::rotate(const Vec3f& d) const {
  Vec3f r;
  for (int a = 0; a < 3; ++a) r[a] = cols[0][a] * d[0] + cols[1][a] * d[1] + cols[2][a] * d[2];
  return r;
}

// The result maps p to this(b(p)). With no rotation, t = (1, 0, 0) and b.t = (0, 2, 0) give t =
// (1, 2, 0).
Rigid Rigid::after(const Rigid& b) const {
  Rigid r;
  for (int c = 0; c < 3; ++c) r.cols[c] = rotate(b.cols[c]);
  r.t = apply(b.t);
  return r;
}

namespace {
// Inverse of the 3x3 matrix m(r, c) by cofactors, written as i[r][c]; one
// body for the f32 and f64 transforms so both keep the same operation order.
template <class T, class M>
void inverse3(const M& m, T (&i)[3][3]) {
  // First-row cofactors, used both for the determinant and as the first column of the inverse. m
  // must be invertible, since a zero determinant leaves infinities or NaN.
  const T c00 = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
  const T c01 = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
  const T c02 = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
  const T det = m(0, 0) * c00 + m(0, 1) * c01 + m(0, 2) * c02;
  const T inv = T(1) / det;
  i[0][0] = c00 * inv;
  i[1][0] = c01 * inv;
  i[2][0] = c02 * inv;
  i[0][1] = (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) * inv;
  i[1][1] = (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) * inv;
  i[2][1] = (m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1)) * inv;
  i[0][2] = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) * inv;
  i[1][2] = (m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)) * inv;
  i[2][2] = (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) * inv;
}
}  // namespace

// Inverts the full matrix rather than transposing it, so scaled columns work too. The new
// translation is the old one put through the inverse and negated: columns scaled by 2 with t = (4,
// 0, 0) give t = (-2, 0, 0).
Rigid Rigid::inverse() const {
  // m[r][c] = cols[c][r]
  auto m = [&](int r, int c) { return cols[c][r]; };
  float i[3][3];
  inverse3(m, i);
  Rigid r;
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) r.cols[c][a] = i[a][c];
  const Vec3f it = r.rotate(t);
  r.t = {-it[0], -it[1], -it[2]};
  return r;
}

// q must have unit length, or the columns are not a rotation. A quarter turn about z, with z = w =
// 0.7071, gives cols[0] as about (0, 1, 0).
Rigid from_quat(const Quatf& q) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  Rigid r;
  r.cols[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
  r.cols[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
  r.cols[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
  return r;
}

namespace {
Quatf normalized(Quatf q) {
  const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // A zero, NaN or overflowing length gives the identity instead of dividing by it.
  if (!(n > 0.0f) || !std::isfinite(n)) return {0, 0, 0, 1};
  for (auto& c : q) c /= n;
  return q;
}
}  // namespace

// Each branch solves first for a component that is large there, so the divisor s, four times that
// component, stays at about 2 or more for a true rotation. The translation is dropped. The
// identity has tr = 3, so s = 4 and w = 1.
Quatf to_quat(const Rigid& r) {
  auto m = [&](int a, int c) { return r.cols[c][a]; };
  const float tr = m(0, 0) + m(1, 1) + m(2, 2);
  Quatf q;
  if (tr > 0.0f) {
    const float s = std::sqrt(tr + 1.0f) * 2.0f;
    q = {(m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s, 0.25f * s};
  } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    const float s = std::sqrt(1.0f + m(0, 0) - m(1, 1) - m(2, 2)) * 2.0f;
    q = {0.25f * s, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s, (m(2, 1) - m(1, 2)) / s};
  } else if (m(1, 1) > m(2, 2)) {
    const float s = std::sqrt(1.0f + m(1, 1) - m(0, 0) - m(2, 2)) * 2.0f;
    q = {(m(0, 1) + m(1, 0)) / s, 0.25f * s, (m(1, 2) + m(2, 1)) / s, (m(0, 2) - m(2, 0)) / s};
  } else {
    const float s = std::sqrt(1.0f + m(2, 2) - m(0, 0) - m(1, 1)) * 2.0f;
    q = {(m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, 0.25f * s, (m(1, 0) - m(0, 1)) / s};
  }
  return normalized(q);
}

Vec3f rotate(const Quatf& q, const Vec3f& v) { return from_quat(q).rotate(v); }

Quatf quat_mul(const Quatf& a, const Quatf& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

Mat4f to_mat4(const Rigid& r) {
  Mat4f m{};
  for (int c = 0; c < 3; ++c) m[c] = {r.cols[c][0], r.cols[c][1], r.cols[c][2], 0.0f};
  m[3] = {r.t[0], r.t[1], r.t[2], 1.0f};
  return m;
}

// The bottom row is ignored, so m must be affine.
Rigid from_mat4(const Mat4f& m) {
  Rigid r;
  for (int c = 0; c < 3; ++c) r.cols[c] = {m[c][0], m[c][1], m[c][2]};
  r.t = {m[3][0], m[3][1], m[3][2]};
  return r;
}

RigidD to_d(const Rigid& r) {
  RigidD d;
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) d.matrix[c][a] = r.cols[c][a];
  for (int a = 0; a < 3; ++a) d.translation[a] = r.t[a];
  return d;
}

// Narrowing rounds each entry to a float, so 16777217 becomes 16777216.
Rigid to_f(const RigidD& d) {
  Rigid r;
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) r.cols[c][a] = static_cast<float>(d.matrix[c][a]);
  for (int a = 0; a < 3; ++a) r.t[a] = static_cast<float>(d.translation[a]);
  return r;
}

RigidD inverse_d(const RigidD& x) {
  auto m = [&](int r, int c) { return x.matrix[c][r]; };
  double i[3][3];
  inverse3(m, i);
  RigidD r;
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) r.matrix[c][a] = i[a][c];
  const Vec3d it = r.rotate(x.translation);
  r.translation = {-it[0], -it[1], -it[2]};
  return r;
}

}  // namespace qv_scanner

void qv_json::Codec<qv_scanner::Rigid>::write(Sink& s, const qv_scanner::Rigid& r) {
  s.begin_array();
  for (const auto& c : r.cols)
    for (float v : c) s.number(v);
  for (float v : r.t) s.number(v);
  s.end_array();
}

qv_json::Result<qv_scanner::Rigid> qv_json::Codec<qv_scanner::Rigid>::read(const Value& v) {
  auto a = Codec<std::array<float, 12>>::read(v);
  if (!a) return std::unexpected(std::move(a.error()));
  qv_scanner::Rigid r;
  // Undoes the order of write, three columns and then t: index 4 is cols[1][1], and 9 to 11 are t.
  // The columns are not checked to form a rotation.
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) r.cols[c][k] = (*a)[c * 3 + k];
  for (int k = 0; k < 3; ++k) r.t[k] = (*a)[9 + k];
  return r;
}
