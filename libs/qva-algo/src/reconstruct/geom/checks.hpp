/*
 * Index checks, small vector operations and a sort key for doubles, used by the mesh helpers. The
 * checks return an error for the first bad index and nothing when all are in range, so callers run
 * them before they index without tests of their own.
 */
#pragma once
// Index checks shared by the reconstruction helpers.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "qv_geom/error.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::geom::detail {

// The text in what names the thing counted by n and ends the message, as in "beyond 10 points".
inline std::optional<qv_geom::GeomError> check_faces(std::span<const Face> faces, size_t n, const char* what) {
  for (size_t f = 0; f < faces.size(); ++f)
    for (uint32_t v : faces[f])
      if (v >= n)
        return qv_geom::GeomError::invalid("face " + std::to_string(f) + " names vertex " + std::to_string(v) +
                                           " beyond " + std::to_string(n) + " " + what);
  return std::nullopt;
}

inline std::optional<qv_geom::GeomError> check_edges(std::span<const Edge> edges, size_t n, const char* what) {
  for (size_t e = 0; e < edges.size(); ++e)
    if (edges[e][0] >= n || edges[e][1] >= n)
      return qv_geom::GeomError::invalid("edge " + std::to_string(e) + " names a vertex beyond " + std::to_string(n) +
                                         " " + what);
  return std::nullopt;
}

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// IEEE 754 total order as a signed key.
inline int64_t total_key(double v) {
  int64_t b;
  std::memcpy(&b, &v, sizeof b);
  // Negative doubles grow in magnitude as their bits grow, so all bits but the sign are flipped to
  // reverse them. This maps -0.0 to -1 and 0.0 to 0, which keeps the two apart and in order.
  return b < 0 ? b ^ std::numeric_limits<int64_t>::max() : b;
}

}  // namespace qva_algo::reconstruct::geom::detail
