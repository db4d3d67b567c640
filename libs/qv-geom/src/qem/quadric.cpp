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

double segment_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b) {
  const Vec3d d = sub(b, a);
  const double dd = dot(d, d);
  double t = 0.0;
  if (dd > 0.0) t = std::clamp(dot(sub(p, a), d) / dd, 0.0, 1.0);
  const Vec3d q = add(a, scale(d, t));
  const Vec3d e = sub(p, q);
  return dot(e, e);
}

double point_triangle_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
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
    for (double d : {segment_dist2(p, a, b), segment_dist2(p, b, c), segment_dist2(p, c, a)})
      if (d < best) best = d;
    return best;
  }
  return dist2(add(a, add(scale(ab, vb / den), scale(ac, vc / den))));
}

}  // namespace qv_geom::qem
