/*
 * Fits the axis of a turntable, as a direction and a point on it, to rigid motions paired with the
 * angles the table reported. Views are first combined into pairwise motions, which then go through
 * one least-squares fit: the direction comes first, the point is solved with it, and the gain and
 * the residuals are measured against both. Matrices are arrays of columns, so the first index is
 * the column.
 */
#include "qv_scanner/rig/fit.hpp"

#include <cmath>

#include "qv_scanner/tracking/tracking.hpp"

namespace qv_scanner::rig {

namespace {

using M3 = std::array<Vec3d, 3>;  // columns

double at(const M3& m, int r, int c) { return m[c][r]; }
double dotd(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d crossd(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// For a rotation this is the unit axis times the sine of the angle.
Vec3d skew(const M3& r) {
  return {(at(r, 2, 1) - at(r, 1, 2)) * 0.5, (at(r, 0, 2) - at(r, 2, 0)) * 0.5, (at(r, 1, 0) - at(r, 0, 1)) * 0.5};
}
// I - R as columns.
M3 i_minus(const M3& r) {
  M3 o;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) o[c][k] = (c == k ? 1.0 : 0.0) - r[c][k];
  return o;
}
ScanError fit_error(const char* d) { return ScanError::of(ScanErrorKind::Calibration, d); }

}  // namespace

// The sine along the axis and the cosine from the trace give a signed angle in radians. A quarter
// turn about the axis has trace 1, so cosine 0 and sine 1, and the result is pi/2. The clamp
// absorbs rounding in the trace.
double angle_about(const M3& r, const Vec3d& a) {
  double c = (at(r, 0, 0) + at(r, 1, 1) + at(r, 2, 2) - 1.0) * 0.5;
  c = std::max(c, -1.0);
  c = std::min(c, 1.0);
  return std::atan2(dotd(a, skew(r)), c);
}

ScanResult<AxisFit> fit_motions(const std::vector<Motion>& motions) {
  const size_t n = motions.size();
  if (n < 2) return std::unexpected(fit_error("too few rotations to fit the axis"));
  double S[3][3] = {};
  for (const auto& [theta, m] : motions) {
    const M3 d = i_minus(m.matrix);  // (R - I) = -(I - R): the product is the same
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) S[j][k] += dotd(d[j], d[k]);
  }
  double total = 0.0;
  for (auto& row : S)
    for (double v : row) total += std::fabs(v);
  // Motions without rotation give I - R = 0 and so an almost empty sum, from which no direction
  // can be found.
  if (1e-6 * static_cast<double>(n) > total) return std::unexpected(fit_error("the object did not turn"));
  const Vec3d r0{S[0][0], S[0][1], S[0][2]}, r1{S[1][0], S[1][1], S[1][2]}, r2{S[2][0], S[2][1], S[2][2]};
  // The rows of S are perpendicular to the axis, so the cross product of two of them lies along
  // it. The longest of the three is used because a pair may vanish: for turns about x the first
  // row is zero and only the last product is left.
  const Vec3d a = crossd(r0, r2), b = crossd(r0, r1), c = crossd(r1, r2);
  auto len2 = [](const Vec3d& v) { return dotd(v, v); };
  auto total_less = [](double x, double y) {  // IEEE total order on the squared lengths
    return std::isnan(x) ? false : (std::isnan(y) ? true : x < y);
  };
  Vec3d pick = total_less(len2(a), len2(b)) ? b : a;
  if (!total_less(len2(c), len2(pick))) pick = c;
  const double len = std::sqrt(len2(pick));
  const double inv = 1.0 / len;
  // Catches a zero length, whose inverse is infinite, and NaN, which the ordering above ranks
  // highest.
  if (!(std::isfinite(inv) && inv > 0.0)) return std::unexpected(fit_error("the object did not turn"));
  Vec3d d{pick[0] * inv, pick[1] * inv, pick[2] * inv};
  double sigma = -0.0;
  // The cross product leaves the sign of the direction open. Each motion votes with its sine, so
  // that positive table angles become positive turns about the axis.
  for (const auto& [theta, m] : motions) sigma += (std::signbit(theta) ? -1.0 : 1.0) * dotd(d, skew(m.matrix));
  if (sigma < 0.0) d = {-d[0], -d[1], -d[2]};

  double A[3][3], bv[3] = {0, 0, 0};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) A[j][k] = d[j] * d[k];
  for (const auto& [theta, m] : motions) {
    const M3 im = i_minus(m.matrix);
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) A[j][k] += dotd(im[j], im[k]);
      // A point on the axis is left in place, R p + t = p, so the equations solved are (I - R) p =
      // t.
      bv[j] += dotd(im[j], m.translation);
    }
  }
  const double c00 = A[1][1] * A[2][2] - A[1][2] * A[2][1];
  const double c01 = A[1][2] * A[2][0] - A[1][0] * A[2][2];
  const double c02 = A[1][0] * A[2][1] - A[1][1] * A[2][0];
  const double det = A[0][0] * c00 + A[0][1] * c01 + A[0][2] * c02;
  if (!(std::fabs(det) >= 1e-12)) return std::unexpected(fit_error("degenerate motions"));
  double adj[3][3];
  adj[0][0] = c00;
  adj[1][0] = c01;
  adj[2][0] = c02;
  adj[0][1] = A[0][2] * A[2][1] - A[0][1] * A[2][2];
  adj[1][1] = A[0][0] * A[2][2] - A[0][2] * A[2][0];
  adj[2][1] = A[0][1] * A[2][0] - A[0][0] * A[2][1];
  adj[0][2] = A[0][1] * A[1][2] - A[0][2] * A[1][1];
  adj[1][2] = A[0][2] * A[1][0] - A[0][0] * A[1][2];
  adj[2][2] = A[0][0] * A[1][1] - A[0][1] * A[1][0];
  Vec3d p;
  for (int j = 0; j < 3; ++j) p[j] = (adj[j][0] * bv[0] + adj[j][1] * bv[1] + adj[j][2] * bv[2]) / det;

  std::vector<double> measured;
  double mt = 0.0, tt = 0.0;
  for (const auto& [theta, m] : motions) {
    const double mi = angle_about(m.matrix, d) * tracking::kDegPerRad;
    measured.push_back(mi);
    mt += mi * theta;
    tt += theta * theta;
  }
  // Least-squares slope through zero of measured over reported angle: 30.3 degrees measured for 30
  // reported gives 1.01.
  const double g = tt > 0.0 ? mt / tt : 1.0;
  double sd = 0.0, sm = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double e = measured[i] - g * motions[i].first;
    sd += e * e;
    const M3 im = i_minus(motions[i].second.matrix);
    for (int k = 0; k < 3; ++k) {
      const double r = im[0][k] * p[0] + im[1][k] * p[1] + im[2][k] * p[2] - motions[i].second.translation[k];
      sm += r * r;
    }
  }
  AxisFit f;
  f.pairs = n;
  f.point = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  f.dir = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
  f.rms_deg = static_cast<float>(std::sqrt(sd / static_cast<double>(n)));
  f.rms_mm = static_cast<float>(std::sqrt(sm / (3.0 * static_cast<double>(n))));
  f.gain = static_cast<float>(g);
  return f;
}

ScanResult<AxisFit> fit_axis(const std::vector<std::pair<float, Rigid>>& views) {
  std::vector<Motion> motions;
  for (size_t j = 0; j < views.size(); ++j) {
    for (size_t k = j + 1; k < views.size(); ++k) {
      // The difference is wrapped to above -180 and up to 180 degrees: from 350 to 10 it is -340,
      // which becomes 20.
      double e = std::fmod(static_cast<double>(views[k].first) - static_cast<double>(views[j].first), 360.0);
      if (e < 0) e += 360.0;
      if (e > 180.0) e -= 360.0;
      // Small turns define the axis poorly, and the upper limit keeps the measured angle away from
      // the jump at 180 degrees. If fewer than two pairs remain, fit_motions reports the error.
      if (!(std::fabs(e) >= 5.0 && std::fabs(e) <= 150.0)) continue;
      const RigidD pj = to_d(views[j].second), pk = to_d(views[k].second);
      motions.emplace_back(e, inverse_d(pk).after(pj));
    }
  }
  return fit_motions(motions);
}

}  // namespace qv_scanner::rig
