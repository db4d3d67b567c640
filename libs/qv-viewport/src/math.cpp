/*
 * Builds and combines 4 by 4 matrices, turns a rotation's columns into a quaternion and inverts
 * matrices by cofactors. Matrices are stored column after column and multiply column vectors, so
 * in a product the right-hand factor acts first. The inverse and the determinant share one
 * cofactor routine, so a determinant test sees the same number that inverse() divides by.
 */
#include "qv_viewport/math.hpp"

namespace qv_viewport {

// Expects the columns of a pure rotation: perpendicular, of unit length and right-handed. The
// branches pick a quaternion part that is not small, as s is four times that part and the others
// are divided by it. A half turn about x has diagonal 1, -1, -1, so tr is -1, the second branch
// gives s = 4 and q is (1, 0, 0, 0).
Quat quat_from_columns(Vec3 x, Vec3 y, Vec3 z) {
  const float m00 = x.x, m11 = y.y, m22 = z.z;
  const float tr = m00 + m11 + m22;
  Quat q;
  if (tr > 0) {
    const float s = std::sqrt(tr + 1.0f) * 2.0f;
    q = {(y.z - z.y) / s, (z.x - x.z) / s, (x.y - y.x) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q = {0.25f * s, (y.x + x.y) / s, (z.x + x.z) / s, (y.z - z.y) / s};
  } else if (m11 > m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q = {(y.x + x.y) / s, 0.25f * s, (z.y + y.z) / s, (z.x - x.z) / s};
  } else {
    const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q = {(z.x + x.z) / s, (z.y + y.z) / s, 0.25f * s, (x.y - y.x) / s};
  }
  return normalize(q);
}

Mat4 Mat4::from_cols(Vec4 c0, Vec4 c1, Vec4 c2, Vec4 c3) {
  // Each argument is a column, which puts a translation in elements 12 to 14.
  return {{c0.x, c0.y, c0.z, c0.w, c1.x, c1.y, c1.z, c1.w, c2.x, c2.y, c2.z, c2.w, c3.x, c3.y, c3.z, c3.w}};
}
Mat4 Mat4::translation(Vec3 t) { return from_cols({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {t.x, t.y, t.z, 1}); }
Mat4 Mat4::rotation(Quat q) {
  // The columns of a rotation matrix are the images of the three axes.
  const Vec3 x = rotate(q, {1, 0, 0}), y = rotate(q, {0, 1, 0}), z = rotate(q, {0, 0, 1});
  return from_cols({x.x, x.y, x.z, 0}, {y.x, y.y, y.z, 0}, {z.x, z.y, z.z, 0}, {0, 0, 0, 1});
}
Mat4 Mat4::scale(Vec3 s) { return from_cols({s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}, {0, 0, 0, 1}); }

Mat4 operator*(const Mat4& a, const Mat4& b) {
  // The result is built apart from both operands, so a = a * b works.
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a(row, k) * b(k, c);
      r(row, c) = s;
    }
  return r;
}
Vec4 operator*(const Mat4& a, Vec4 v) {
  const float in[4] = {v.x, v.y, v.z, v.w};
  float o[4];
  for (int row = 0; row < 4; ++row) o[row] = a(row, 0) * in[0] + a(row, 1) * in[1] + a(row, 2) * in[2] + a(row, 3) * in[3];
  return {o[0], o[1], o[2], o[3]};
}
Vec3 transform_point(const Mat4& a, Vec3 p) {
  // With w = 1 the translation applies. The resulting w is dropped without a division, so this
  // suits affine matrices; Projector::screen() divides for itself.
  const Vec4 r = a * Vec4{p.x, p.y, p.z, 1};
  return {r.x, r.y, r.z};
}
Vec3 transform_vector(const Mat4& a, Vec3 v) {
  // With w = 0 the translation drops out. The length is not normalised, and pick() relies on that:
  // its ray keeps the same t in model space as in the world.
  const Vec4 r = a * Vec4{v.x, v.y, v.z, 0};
  return {r.x, r.y, r.z};
}

namespace {
// Cofactors of the column-major matrix (the classic unrolled inverse).
std::array<float, 16> adjugate(const std::array<float, 16>& m, float& det) {
  // The cofactors are written already transposed, so dividing them by det gives the inverse
  // directly.
  std::array<float, 16> inv{};
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // The first column of m times the first row of the cofactors. For a diagonal of 2, 3, 4, 1,
  // inv[0] is 12 and det 24, so the inverse starts with 0.5.
  det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  return inv;
}
}  // namespace

float determinant(const Mat4& a) {
  // Costs nearly as much as inverse(), since the cofactors are computed in full and dropped.
  float det = 0;
  (void)adjugate(a.m, det);
  return det;
}

Mat4 inverse(const Mat4& a) {
  float det = 0;
  std::array<float, 16> inv = adjugate(a.m, det);
  // Needs a determinant other than zero, or the entries stop being finite; pick() tests
  // determinant() before it calls this.
  const float r = 1.0f / det;
  for (float& v : inv) v *= r;
  return Mat4{inv};
}

}  // namespace qv_viewport
