/*
 * Converts floats to integers with saturation, splits voxel coordinates into block and local
 * index, and applies and inverts affine maps.
 */
#pragma once
// Small numeric helpers shared by the fusion sources.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "qv_geom/tsdf.hpp"

namespace qv_geom::tsdf::detail {

// Truncates towards zero and clamps, because casting an out-of-range float is undefined. The upper
// test uses 2^31, as the largest int32_t has no exact float; -2^31 itself converts, hence the
// strict comparison below.
inline int32_t sat_i32(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (x < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(x);
}

inline int64_t sat_i64(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0f) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0f) return std::numeric_limits<int64_t>::min();
  return int64_t(x);
}

inline uint32_t sat_u32(float x) {
  // The negated test also catches NaN.
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return uint32_t(x);
}

inline bool valid_depth(float d) { return std::isfinite(d) && d > 0.0f; }

inline bool finite3(const Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The shift rounds down for negative coordinates too: voxel -1 lies in block -1 at local position
// 7, where a division by 8 would give block 0.
inline Vec3i block_of(const Vec3i& v) { return {v[0] >> 3, v[1] >> 3, v[2] >> 3}; }
inline int local_of(const Vec3i& v) { return (v[0] & 7) + 8 * (v[1] & 7) + 64 * (v[2] & 7); }

// Affine map: three columns and a translation.
struct Affine {
  Vec3f c0, c1, c2, t;
  Vec3f apply(const Vec3f& p) const {
    Vec3f r;
    for (int a = 0; a < 3; ++a) r[a] = ((c0[a] * p[0] + c1[a] * p[1]) + c2[a] * p[2]) + t[a];
    return r;
  }
  bool finite() const { return finite3(c0) && finite3(c1) && finite3(c2) && finite3(t); }
};

// The first index of m selects the column, so m[3] holds the translation; the last component of
// each column is ignored.
inline Affine pose_affine(const Mat4f& m) {
  return {{m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]},
          {m[3][0], m[3][1], m[3][2]}};
}

// Inverse of the upper 3x3 by cofactors, translation -(inverse * t).
inline Affine affine_inverse(const Affine& a) {
  // m[r][c]: row r, column c.
  const float m00 = a.c0[0], m10 = a.c0[1], m20 = a.c0[2];
  const float m01 = a.c1[0], m11 = a.c1[1], m21 = a.c1[2];
  const float m02 = a.c2[0], m12 = a.c2[1], m22 = a.c2[2];
  const float k00 = m11 * m22 - m12 * m21, k01 = m02 * m21 - m01 * m22, k02 = m01 * m12 - m02 * m11;
  const float k10 = m12 * m20 - m10 * m22, k11 = m00 * m22 - m02 * m20, k12 = m02 * m10 - m00 * m12;
  const float k20 = m10 * m21 - m11 * m20, k21 = m01 * m20 - m00 * m21, k22 = m00 * m11 - m01 * m10;
  const float det = m00 * k00 + m01 * k10 + m02 * k20;
  // A zero determinant yields infinite or NaN entries, which finite() on the result reports.
  const float id = 1.0f / det;
  Affine r;
  r.c0 = {k00 * id, k10 * id, k20 * id};
  r.c1 = {k01 * id, k11 * id, k21 * id};
  r.c2 = {k02 * id, k12 * id, k22 * id};
  // With t at zero, apply gives only the linear part needed for the new translation.
  r.t = {0, 0, 0};
  const Vec3f it = r.apply(a.t);
  r.t = {-it[0], -it[1], -it[2]};
  return r;
}

}  // namespace qv_geom::tsdf::detail
