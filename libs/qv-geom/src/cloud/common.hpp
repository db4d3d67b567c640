#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

#include "qv_geom/cloud.hpp"

namespace qv_geom::cloud::detail {

constexpr size_t kPointPiece = 256;

inline bool finite3(const Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// (x·x' + y·y') + z·z' in f32.
inline float dot3(const Vec3f& a, const Vec3f& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

inline Vec3f unit_or_zero(const Vec3f& v) {
  const float len = std::sqrt(dot3(v, v));
  const float q = 1.0f / len;
  if (!(std::isfinite(q) && q > 0.0f)) return {0.0f, 0.0f, 0.0f};
  return {v[0] * q, v[1] * q, v[2] * q};
}

// IEEE 754 totalOrder of binary32 as a signed key.
inline int32_t total_key(float v) {
  const int32_t b = std::bit_cast<int32_t>(v);
  return b ^ int32_t(uint32_t(b >> 31) >> 1);
}

// The list when it has one entry per point, else nothing (a short list
// would be read out of bounds).
template <class T>
const std::vector<T>* per_point(const std::optional<std::vector<T>>& list, size_t n) {
  return list && list->size() == n ? &*list : nullptr;
}

}  // namespace qv_geom::cloud::detail
