/*
 * Computes with points and vectors held as three doubles, and measures how far a point lies from a
 * segment and from a triangle. Both distances are built from the small helpers, and the triangle's
 * hands over to the segment's when its face weights add up to too little to divide by. Results
 * stay squared, with no root taken.
 */
#pragma once
// Small double-precision vector helpers of the decimator.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace qv_geom::qem {

using Vec3d = std::array<double, 3>;

inline Vec3d add(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3d scale(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Squared distances to a segment and to a triangle (closest point by the
// Voronoi regions of corners, edges and face).
inline double segment_dist2_inline(const Vec3d& p, const Vec3d& a, const Vec3d& b) {
  const Vec3d d = sub(b, a);
  const double dd = dot(d, d);
  double t = 0.0;
  // A zero-length segment keeps t at 0 and measures to a. With a = (0,0,0), b = (2,0,0) and p =
  // (3,1,0), 6 / 4 = 1.5 is clamped to 1 and the result is 2.
  if (dd > 0.0) t = std::clamp(dot(sub(p, a), d) / dd, 0.0, 1.0);
  const Vec3d q = add(a, scale(d, t));
  const Vec3d e = sub(p, q);
  return dot(e, e);
}

inline double point_triangle_dist2_inline(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  const Vec3d ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  auto dist2 = [&](const Vec3d& q) {
    const Vec3d e = sub(p, q);
    return dot(e, e);
  };
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return dist2(a);
  const Vec3d bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return dist2(b);
  // vc, vb and va are the unscaled barycentric weights of c, b and a; one at or below zero puts
  // the projection on or past the opposite edge.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return dist2(add(a, scale(ab, d1 / (d1 - d3))));
  const Vec3d cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return dist2(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return dist2(add(a, scale(ac, d2 / (d2 - d6))));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
    return dist2(add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)))));
  const double den = va + vb + vc;
  if (std::abs(den) <= std::numeric_limits<double>::min()) {
    double best = std::numeric_limits<double>::infinity();
    for (double d : {segment_dist2_inline(p, a, b), segment_dist2_inline(p, b, c), segment_dist2_inline(p, c, a)})
      if (d < best) best = d;
    return best;
  }
  // For the corners (0,0,0), (1,0,0), (0,1,0) and p = (0.25,0.25,1), va = 0.5 and vb = vc = 0.25,
  // so den is 1 and the result 1.
  return dist2(add(a, add(scale(ab, vb / den), scale(ac, vc / den))));
}

}  // namespace qv_geom::qem
