/*
 * Measures how far two shapes lie apart and how well two label lists agree. The distance functions
 * search by brute force for the nearest target of each point and keep the worst case, so their
 * cost grows with the product of the input sizes. Coordinates are widened to double, and squared
 * distances are compared so that one root at the end suffices. Inputs that leave a measure
 * undefined yield nullopt, which the symmetric versions pass on.
 */
#include "qv_geom/metrics.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace qv_geom::metrics {
namespace {

using V = std::array<double, 3>;

V wide(const Vec3f& v) { return {double(v[0]), double(v[1]), double(v[2])}; }
V sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V& a, const V& b) { return a[2] * b[2] + (a[1] * b[1] + a[0] * b[0]); }
V add_scaled(const V& a, const V& d, double s) { return {a[0] + d[0] * s, a[1] + d[1] * s, a[2] + d[2] * s}; }
double dist2(const V& p, const V& q) {
  const V d = sub(p, q);
  return d[2] * d[2] + (d[1] * d[1] + d[0] * d[0]);
}

// Region test; NaN input falls through to the face interior.
V closest_point(const V& p, const V& a, const V& b, const V& c) {
  const V ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  // Corner regions are tested before the edges next to them, and each later test relies on the
  // earlier ones having returned.
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const V bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  // The projections onto ab at its two ends give the position along it. With a = (0,0,0), b =
  // (4,0,0) and p = (1,-2,0), d1 = 4 and d3 = -12, so the factor is 4 / 16 = 0.25.
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return add_scaled(a, ab, d1 / (d1 - d3));
  const V cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return add_scaled(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0)
    return add_scaled(b, sub(c, b), (d4 - d3) / ((d5 - d6) + (d4 - d3)));
  // va, vb and vc are proportional to the barycentric weights of a, b and c; dividing by their sum
  // places the point inside the face.
  const double t = 1.0 / ((va + vb) + vc);
  const double v = vb * t, w = vc * t;
  return add_scaled(add_scaled(a, ab, v), ac, w);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

std::optional<double> larger(std::optional<double> x, std::optional<double> y) {
  if (!x || !y) return std::nullopt;
  return *x > *y ? *x : *y;
}

}  // namespace

// Direction matters: from {0, 10} to {0} on a line the result is 10, but the other way round it is
// 0.
std::optional<double> hausdorff_points_directed(std::span<const Vec3f> a, std::span<const Vec3f> b) {
  if (a.empty() || b.empty()) return std::nullopt;
  std::vector<V> bw(b.size());
  for (size_t i = 0; i < b.size(); ++i) bw[i] = wide(b[i]);
  double worst = 0.0;
  for (const Vec3f& pf : a) {
    const V p = wide(pf);
    // NaN distances fail the comparison below, so a point with a NaN coordinate keeps m infinite
    // and makes the result infinite.
    double m = kInf;
    for (const V& q : bw) {
      const double d = dist2(p, q);
      if (d < m) m = d;
    }
    if (m > worst) worst = m;
  }
  return std::sqrt(worst);
}

std::optional<double> hausdorff_points(std::span<const Vec3f> a, std::span<const Vec3f> b) {
  return larger(hausdorff_points_directed(a, b), hausdorff_points_directed(b, a));
}

// Only the vertices of a are measured, not the interiors of its faces, while b counts as a full
// surface.
std::optional<double> hausdorff_surface_directed(const TriMesh& a, const TriMesh& b) {
  if (a.vertices.empty() || b.faces.empty()) return std::nullopt;
  const size_t nv = b.vertices.size();
  std::vector<std::array<V, 3>> tris;
  tris.reserve(b.faces.size());
  for (const auto& f : b.faces) {
    // Faces with an index outside the vertex list are skipped; if none remain, there is no surface
    // to measure against.
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) continue;
    tris.push_back({wide(b.vertices[f[0]]), wide(b.vertices[f[1]]), wide(b.vertices[f[2]])});
  }
  if (tris.empty()) return std::nullopt;
  double worst = 0.0;
  for (const Vec3f& pf : a.vertices) {
    const V p = wide(pf);
    double m = kInf;
    for (const auto& t : tris) {
      const double d = dist2(p, closest_point(p, t[0], t[1], t[2]));
      if (d < m) m = d;
    }
    if (m > worst) worst = m;
  }
  return std::sqrt(worst);
}

std::optional<double> hausdorff_surface(const TriMesh& a, const TriMesh& b) {
  return larger(hausdorff_surface_directed(a, b), hausdorff_surface_directed(b, a));
}

std::optional<double> label_agreement(std::span<const uint16_t> a, std::span<const uint16_t> b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  size_t same = 0;
  for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  return double(same) / double(a.size());
}

// Only b decides what is skipped. With a = {1, 2, 3}, b = {1, 0, 2} and 0 ignored, two entries
// count and one matches, giving 0.5.
std::optional<double> label_agreement_ignoring(std::span<const uint16_t> a, std::span<const uint16_t> b,
                                               uint16_t ignored) {
  if (a.size() != b.size()) return std::nullopt;
  size_t considered = 0, same = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (b[i] == ignored) continue;
    ++considered;
    same += a[i] == b[i];
  }
  if (considered == 0) return std::nullopt;
  return double(same) / double(considered);
}

}  // namespace qv_geom::metrics
