/*
 * Produces starting poses for the registration without scoring them. Short scans are laid against
 * the arch's anchors by their own centroid, normal and long axis; scans that span the arch are
 * matched by its front; a reference pose, where there is one, is merely shifted. Where the scan's
 * shape sets the rotation, the work is done in coordinates taken through the inverse of the
 * model's frame, and that inverse is multiplied back into each pose. Each pose carries the sign by
 * which the scan's normals are to be read.
 */
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numbers>

#include "qva_algo/bite/bite.hpp"
#include "../limits.hpp"

namespace qva_algo::bite {

using namespace occlusion;

namespace {

using qva_algo::detail::kInf;
constexpr double kDeg = std::numbers::pi / 180.0;

Mat3 outer(const Vec3& u, const Vec3& v) {
  Mat3 m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = u[r] * v[c];
  return m;
}
Mat3 madd(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = a[r][c] + b[r][c];
  return m;
}
// Scales the weights to add up to 1, so the sums below are means by area and a densely meshed spot
// does not pull the centroid.
std::vector<double> unit_weights(const BiteScan& s) {
  const size_t n = std::min(s.points.size(), s.weights.size());
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = s.weights[i] / s.area;
  return w;
}
// Elements 12 to 14 hold the translation, so the shift is applied after the rotation, in target
// coordinates.
Mat4 with_added_translation(Mat4 m, const Vec3& v) {
  m[12] += v[0];
  m[13] += v[1];
  m[14] += v[2];
  return m;
}
// Mean of the points within 6 mm of the median x (all when fewer than 20)
// that lie within 0.7 mm of the most anterior one.
Vec3 front_of(std::span<const Vec3> pts) {
  std::vector<double> xs;
  for (const auto& p : pts) xs.push_back(p[0]);
  const double m = median(xs);
  std::vector<Vec3> near;
  for (const auto& p : pts)
    if (std::abs(p[0] - m) < 6.0) near.push_back(p);
  if (near.size() < 20) near.assign(pts.begin(), pts.end());
  double ymax = -kInf;
  for (const auto& p : near)
    if (!std::isnan(p[1])) ymax = std::max(ymax, p[1]);
  Vec3 s{0, 0, 0};
  size_t c = 0;
  for (const auto& p : near)
    if (p[1] >= ymax - 0.7) {
      s = add(s, p);
      ++c;
    }
  return scale(s, 1.0 / static_cast<double>(std::max<size_t>(c, 1)));
}

}  // namespace

// Returns the eigenvalues in rising order: vectors[0] is the direction of least spread and
// vectors[2] that of the greatest, which the callers rely on.
Eigen3 eigh(const Mat3& m) {
  Eigen::Matrix3d a;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a(r, c) = m[r][c];
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(a);
  std::array<int, 3> order{0, 1, 2};
  const auto& ev = es.eigenvalues();
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return std::strong_order(ev(x), ev(y)) < 0; });
  Eigen3 out;
  for (int k = 0; k < 3; ++k) {
    out.values[k] = ev(order[k]);
    const auto v = es.eigenvectors().col(order[k]);
    out.vectors[k] = {v(0), v(1), v(2)};
  }
  return out;
}

BiteFrame bite_frame(const BiteScan& scan) {
  const auto w = unit_weights(scan);
  BiteFrame f;
  Vec3 c{0, 0, 0}, m{0, 0, 0};
  for (size_t i = 0; i < w.size(); ++i) c = add(c, scale(scan.points[i], w[i]));
  for (size_t i = 0; i < std::min(w.size(), scan.normals.size()); ++i) m = add(m, scale(scan.normals[i], w[i]));
  m = normalize(m);
  Mat3 cov{};
  for (size_t i = 0; i < w.size(); ++i) {
    // The part along the mean normal is removed first, so that depth and curvature do not tilt the
    // long axis.
    const Vec3 d = project_off(sub(scan.points[i], c), m);
    cov = madd(cov, outer(scale(d, w[i]), d));
  }
  const Vec3 v = eigh(cov).vectors[2];
  f.origin = c;
  f.normal = m;
  f.axis = normalize(project_off(v, m));
  return f;
}

// Lays the scan's normal on each anchor's normal and its long axis along the arch. The narrow
// search gives 8 poses per anchor (2 signs, 2 directions, 2 offsets); the wide one gives 216 to
// 324, with 9 tilts and 6 or 9 offsets.
std::vector<Hypothesis> hypotheses_free(const BiteArch& arch, const BiteScan& scan, bool wide) {
  const BiteFrame fr = bite_frame(scan);
  std::vector<double> h;
  h.reserve(scan.points.size());
  for (const auto& p : scan.points) h.push_back(dot(sub(p, fr.origin), fr.normal));
  // Quantiles instead of the extremes keep a few stray points from setting the depth.
  const double q95 = quantile(h, 0.95), q05 = quantile(h, 0.05);
  const Mat4& F = arch.model.frame;
  const Mat4 Finv = rigid_inverse(F);
  const Mat3 Rt = transpose(rot_of(F));
  const Vec3 ol = apply_point(Finv, fr.origin), al = mul(Rt, fr.axis), nl = mul(Rt, fr.normal);
  const Vec3 Z{0, 0, 1};
  std::vector<Hypothesis> out;
  for (const Anchor& an : arch.anchors(2)) {
    const Vec3 &P = an.point, &T = an.tangent, &N = an.normal;
    const struct {
      Vec3 axis;
      double deg;
    } rows[] = {{N, 0}, {N, -30}, {N, -15}, {N, 15}, {N, 30}, {Z, -20}, {Z, 20}, {T, -20}, {T, 20}};
    // The first row has no tilt, and it is the only one the narrow search uses.
    const size_t nrows = wide ? 9 : 1;
    for (double s : {1.0, -1.0}) {
      std::vector<std::pair<double, double>> offs;
      if (!wide) {
        offs = {{-1.5, 0.5}, {2.5, 0.5}};
      } else {
        offs = {{-1.5, 0.5}, {2.5, 0.5}, {5.5, 0.5}, {-1.5, 2.0}, {2.5, 2.0}, {5.5, 2.0}};
        // d is how far the scan reaches outwards from its centroid, with the side depending on the
        // sign. For a deep scan, offsets of 0.5 - d put its outer face near the anchor instead of
        // its centroid: with d = 4 the centroid goes 3.5 mm inwards and the face ends up 0.5 mm
        // outside.
        const double d = s > 0 ? q95 : -q05;
        if (d > 1.0) offs.insert(offs.end(), {{-1.5, 0.5 - d}, {2.5, 0.5 - d}, {5.5, 0.5 - d}});
      }
      for (double f : {1.0, -1.0}) {
        const Vec3 a2 = scale(al, f), n2 = scale(nl, s);
        // Sends a2 to T, n2 to N and their cross product to that of N and T. Both products are
        // taken in the same order, so each of the four sign pairs gives a rotation and not a
        // mirror image.
        const Mat3 R0 = madd(madd(outer(T, a2), outer(cross(N, T), cross(n2, a2))), outer(N, n2));
        for (const auto& [gz, gn] : offs) {
          const Vec3 Q = add(add(P, scale(N, gn)), scale(Z, gz));
          for (size_t r = 0; r < nrows; ++r) {
            const Mat3 R1 = mul(axis_angle(rows[r].axis, rows[r].deg * kDeg), R0);
            // Chosen so that the scan's centroid lands on Q whatever the tilt.
            const Vec3 t1 = sub(Q, mul(R1, ol));
            out.push_back({mul4(make_rt(R1, t1), Finv), s});
          }
        }
      }
    }
  }
  return out;
}

// Trusts the rotation of the reference and tries only shifts, so the sign is 1 throughout.
std::vector<Hypothesis> hypotheses_prior(const BiteArch& arch, const BiteScan& scan, const Mat4& ref, uint8_t side) {
  const auto w = unit_weights(scan);
  Vec3 c{0, 0, 0};
  for (size_t i = 0; i < w.size(); ++i) c = add(c, scale(scan.points[i], w[i]));
  const Vec3 c2 = apply_point(ref, c);
  std::vector<Vec3> moved;
  moved.reserve(scan.points.size());
  double lo = kInf, hi = -kInf;
  for (const auto& p : scan.points) {
    moved.push_back(apply_point(ref, p));
    const double x = moved.back()[0];
    if (!std::isnan(x)) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  }
  std::vector<Hypothesis> out;
  const Vec3 Z{0, 0, 1};
  // A scan at least 45 mm wide must take in the front of the arch, so the two fronts are brought
  // together at five heights.
  if (hi - lo >= 45.0) {
    const Vec3 ff = arch.front();
    const Vec3 S = front_of(moved);
    for (double dz : {-3.0, -1.5, 0.0, 1.5, 3.0})
      out.push_back({with_added_translation(ref, add(sub(ff, S), scale(Z, dz))), 1.0});
  }
  for (const Anchor& an : arch.anchors(side))
    for (double dz : {-3.0, -0.5})
      out.push_back(
          {with_added_translation(ref, sub(add(add(an.point, scale(an.normal, 0.5)), scale(Z, dz)), c2)), 1.0});
  return out;
}

// Handles scans that follow the whole arch. An empty result tells fit that the scan is too short
// for this and that it has to use the other searches.
std::vector<Hypothesis> hypotheses_full(const BiteArch& arch, const BiteScan& scan) {
  const Mat4& F = arch.model.frame;
  const Mat4 Finv = rigid_inverse(F);
  const Mat3 Rt = transpose(rot_of(F));
  const auto w = unit_weights(scan);
  std::vector<Vec3> pl;
  pl.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) pl.push_back(apply_point(Finv, scan.points[i]));
  Vec3 c{0, 0, 0};
  for (size_t i = 0; i < w.size(); ++i) c = add(c, scale(pl[i], w[i]));
  Mat3 cov{};
  for (size_t i = 0; i < w.size(); ++i) {
    const Vec3 d = sub(pl[i], c);
    cov = madd(cov, outer(scale(d, w[i]), d));
  }
  const Eigen3 e = eigh(cov);
  const Vec3 e0 = e.vectors[0], e2 = e.vectors[2];
  Vec3 e1 = e.vectors[1];
  std::vector<double> s(pl.size()), t(pl.size());
  double lo = kInf, hi = -kInf;
  for (size_t i = 0; i < pl.size(); ++i) {
    s[i] = dot(sub(pl[i], c), e2);
    t[i] = dot(sub(pl[i], c), e1);
    if (!std::isnan(s[i])) {
      lo = std::min(lo, s[i]);
      hi = std::max(hi, s[i]);
    }
  }
  if (!(hi - lo >= 45.0)) return {};
  const double ms = median(s);
  double tall = 0.0, tband = 0.0;
  size_t nband = 0;
  for (size_t i = 0; i < pl.size(); ++i) {
    tall += t[i];
    if (std::abs(s[i] - ms) < 6.0) {
      tband += t[i];
      ++nband;
    }
  }
  // The middle of an arch lies ahead of its ends, so e1 is turned until the middle band has the
  // larger mean. An overall mean of 1 against -12 in the band turns it round.
  if (nband > 0 && tall / static_cast<double>(pl.size()) > tband / static_cast<double>(nband)) e1 = neg(e1);
  double sg = 0.0;
  for (size_t i = 0; i < std::min(pl.size(), scan.normals.size()); ++i) {
    const Vec3 d = sub(pl[i], c);
    // Adds up how far the normals point away from the centroid within the arch plane; a negative
    // total means they point inwards.
    sg += w[i] * dot(project_off(d, e0), mul(Rt, scan.normals[i]));
  }
  const double sign = sg >= 0.0 ? 1.0 : -1.0;
  const Vec3 ff = arch.front();
  std::vector<Hypothesis> out;
  // The shape alone does not tell top from bottom, so both directions are tried. Taking b from the
  // cross product keeps the rows right-handed in either case.
  for (const Vec3& nu : {e0, neg(e0)}) {
    const Vec3 b = cross(e1, nu);
    const Mat3 B{{{b[0], b[1], b[2]}, {e1[0], e1[1], e1[2]}, {nu[0], nu[1], nu[2]}}};
    for (double th : {-30.0, -22.5, -15.0, -7.5, 0.0, 7.5, 15.0, 22.5, 30.0}) {
      const Mat3 M = mul(axis_angle({0, 0, 1}, th * kDeg), B);
      std::vector<Vec3> r(pl.size());
      std::vector<double> rx(pl.size());
      for (size_t i = 0; i < pl.size(); ++i) {
        // The front is searched again for each turn, because turning the arch changes which points
        // lie foremost.
        r[i] = mul(M, sub(pl[i], c));
        rx[i] = r[i][0];
      }
      const double mx = median(rx);
      std::vector<size_t> band;
      for (size_t i = 0; i < pl.size(); ++i)
        if (std::abs(r[i][0] - mx) < 6.0) band.push_back(i);
      if (band.empty()) continue;
      double ymax = -kInf;
      for (size_t i : band)
        if (!std::isnan(r[i][1])) ymax = std::max(ymax, r[i][1]);
      Vec3 S{0, 0, 0};
      size_t cnt = 0;
      for (size_t i : band)
        if (r[i][1] >= ymax - 0.7) {
          // Summed in unturned coordinates, since the translation below applies M to S itself.
          S = add(S, pl[i]);
          ++cnt;
        }
      S = scale(S, 1.0 / static_cast<double>(std::max<size_t>(cnt, 1)));
      for (double gz : {-12.0, -9.0, -6.0, -3.0, 0.0, 3.0, 6.0, 9.0, 12.0})
        for (double gy : {-3.0, 0.0, 2.0}) {
          // Places the scan's front at the arch's front with 27 shifts in height and depth. With 2
          // directions and 9 turns that makes at most 486 poses.
          const Vec3 T{ff[0], ff[1] + gy, ff[2] + gz};
          out.push_back({mul4(make_rt(M, sub(T, mul(M, S))), Finv), sign});
        }
    }
  }
  return out;
}

}  // namespace qva_algo::bite
