// Quadric arithmetic, its minimiser, and point-to-primitive distances.
#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>

#include "qv_geom/qem.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

Vec3d normalize_or_zero(const Vec3d& v) {
  const double r = 1.0 / std::sqrt(dot(v, v));
  if (std::isfinite(r) && r > 0.0) return scale(v, r);
  return {0.0, 0.0, 0.0};
}

Quadric Quadric::plane(const Vec3d& n, const Vec3d& p, double w) {
  const double a = n[0], b = n[1], c = n[2], d = -dot(n, p);
  Quadric q;
  q.xx = a * a * w;
  q.xy = a * b * w;
  q.xz = a * c * w;
  q.xw = a * d * w;
  q.yy = b * b * w;
  q.yz = b * c * w;
  q.yw = b * d * w;
  q.zz = c * c * w;
  q.zw = c * d * w;
  q.ww = d * d * w;
  return q;
}

Quadric& Quadric::operator+=(const Quadric& o) {
  xx += o.xx;
  xy += o.xy;
  xz += o.xz;
  xw += o.xw;
  yy += o.yy;
  yz += o.yz;
  yw += o.yw;
  zz += o.zz;
  zw += o.zw;
  ww += o.ww;
  return *this;
}

Quadric Quadric::operator+(const Quadric& o) const {
  Quadric q = *this;
  q += o;
  return q;
}

double Quadric::error(const Vec3d& p) const {
  const double x = p[0], y = p[1], z = p[2];
  return xx * x * x + yy * y * y + zz * z * z + 2.0 * (xy * x * y + xz * x * z + yz * y * z) +
         2.0 * (xw * x + yw * y + zw * z) + ww;
}

Vec3d Quadric::optimum(const Vec3d& fallback) const {
  Eigen::Matrix3d a;
  a << xx, xy, xz, xy, yy, yz, xz, yz, zz;
  // Eigen's QL iteration always terminates; when it reports no convergence
  // the decomposition is not trusted and the fallback is kept.
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(a);
  if (eig.info() != Eigen::Success) return fallback;
  const Eigen::Vector3d& l = eig.eigenvalues();
  double lmax = 0.0;
  for (int i = 0; i < 3; ++i)
    if (!std::isnan(l[i]) && l[i] > lmax) lmax = l[i];
  if (!(lmax > 0.0)) return fallback;
  const double threshold = 0.001 * lmax;
  const Vec3d af = {xx * fallback[0] + xy * fallback[1] + xz * fallback[2],
                    xy * fallback[0] + yy * fallback[1] + yz * fallback[2],
                    xz * fallback[0] + yz * fallback[1] + zz * fallback[2]};
  const Vec3d g = {af[0] + xw, af[1] + yw, af[2] + zw};
  Vec3d x = fallback;
  for (int i = 0; i < 3; ++i) {
    if (!(l[i] > threshold)) continue;
    const Eigen::Vector3d e = eig.eigenvectors().col(i);
    const Vec3d ev = {e[0], e[1], e[2]};
    const double s = dot(ev, g) / l[i];
    x = sub(x, scale(ev, s));
  }
  return x;
}

double segment_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b) { return segment_dist2_inline(p, a, b); }

double point_triangle_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  return point_triangle_dist2_inline(p, a, b, c);
}

}  // namespace qv_geom::qem
