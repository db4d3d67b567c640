/*
 * Fits even curves to dental arches and turns them into polylines measured by arc length. The
 * fitting functions find coefficients by least squares or by passing exactly through given points,
 * and model_y evaluates any of the three model kinds. curve_from_model samples a model, prolongs
 * both ends and builds an ArchCurve. That class places s = 0 at the midline, so negative and
 * positive s are the two sides of the arch, and its tangent, normal, projection and chord search
 * all go through point().
 */
#include "qva_algo/archform.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace qva_algo::archform {
namespace {

// Linear interpolation of one coordinate at arc length t, held at the end points outside the
// range. s must be non-empty and ascending.
double interp(const std::vector<double>& s, const std::vector<Vec2>& p, int coord, double t) {
  const size_t n = s.size();
  if (t <= s.front()) return p.front()[coord];
  if (t >= s.back()) return p.back()[coord];
  // Finds the first entry beyond t. Since t is past the front, i is at least 1 and i - 1 is valid.
  size_t i = static_cast<size_t>(std::upper_bound(s.begin(), s.end(), t) - s.begin());
  i = std::min(i, n - 1);
  const double ds = s[i] - s[i - 1];
  if (ds <= 0.0) return p[i - 1][coord];
  return p[i - 1][coord] + (p[i][coord] - p[i - 1][coord]) * ((t - s[i - 1]) / ds);
}

double dist2(const Vec2& a, const Vec2& b) {
  const Vec2 d = sub(a, b);
  return dot(d, d);
}

// Spaces samples by a sine so that they crowd towards -w and w: five samples for w = 1 are about
// -1, -0.71, 0, 0.71 and 1. count must be at least 2, or the divisor is zero.
std::vector<double> xs(double w, size_t count) {
  std::vector<double> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = w * std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(count - 1) -
                          std::numbers::pi / 2.0);
  return out;
}

// Adds 199 evenly spaced points on a straight line of length len at each end. The front part runs
// from far to near to keep the order, and k stops at 1 so the end point is not repeated.
std::vector<Vec2> extend(const std::vector<Vec2>& p, const Vec2& start_dir, const Vec2& end_dir, double len) {
  std::vector<Vec2> out;
  out.reserve(p.size() + 2 * 199);
  for (int k = 199; k >= 1; --k) out.push_back(add(p.front(), scale(start_dir, k * len / 199.0)));
  out.insert(out.end(), p.begin(), p.end());
  for (int k = 1; k <= 199; ++k) out.push_back(add(p.back(), scale(end_dir, k * len / 199.0)));
  return out;
}

}  // namespace

// Accumulates arc length, then shifts it so that s = 0 lies where x passes from non-positive to
// positive. Points are therefore expected to run from negative to positive x.
ArchCurve::ArchCurve(std::vector<Vec2> points) : points_(std::move(points)) {
  const size_t n = points_.size();
  s_.assign(n, 0.0);
  for (size_t i = 1; i < n; ++i) s_[i] = s_[i - 1] + norm(sub(points_[i], points_[i - 1]));
  std::vector<size_t> crossings;
  for (size_t i = 0; i + 1 < n; ++i)
    if (points_[i][0] <= 0.0 && points_[i + 1][0] > 0.0) crossings.push_back(i);
  double z = 0.0;
  if (!crossings.empty()) {
    // If the line crosses more than once, the middle crossing is taken as the midline.
    const size_t i = crossings[crossings.size() / 2];
    const Vec2 &a = points_[i], &b = points_[i + 1];
    // Interpolates within the segment: x going from -1 to 3 while s goes from 0 to 4 gives z = 1,
    // so the two ends become -1 and 3.
    z = s_[i] + (s_[i + 1] - s_[i]) * (-a[0] / (b[0] - a[0]));
  } else if (n > 0) {
    size_t j = 0;
    for (size_t i = 1; i < n; ++i)
      if (std::abs(points_[i][0]) < std::abs(points_[j][0])) j = i;
    // Without a crossing, the vertex closest to x = 0 serves as origin.
    z = s_[j];
  }
  for (double& v : s_) v -= z;
}

Vec2 ArchCurve::point(double s) const { return {interp(s_, points_, 0, s), interp(s_, points_, 1, s)}; }

// Central difference over 2h. Near an end one sample is clamped and the difference becomes
// one-sided; if both samples coincide, the zero vector is returned unnormalised.
Vec2 ArchCurve::tangent(double s, double h) const {
  const Vec2 d = sub(point(s + h), point(s - h));
  const double l2 = dot(d, d);
  return l2 > 0.0 ? scale(d, 1.0 / std::sqrt(l2)) : d;
}

Vec2 ArchCurve::normal_out(double s) const {
  Vec2 d = sub(point(s + 0.05), point(s - 0.05));
  const double l2 = dot(d, d);
  if (l2 > 0.0) d = scale(d, 1.0 / std::sqrt(l2));
  // A quarter turn to the left: where the curve runs along +x, the normal points to +y, the
  // outside of an arch that opens downwards.
  return {-d[1], d[0]};
}

// Finds the nearest vertex, then samples 41 positions across up to two segments on either side.
// The answer is one of these samples, so its step is a fortieth of the window: 0.1 for vertices 1
// apart. The curve must not be empty.
double ArchCurve::project(const Vec2& q) const {
  const size_t n = points_.size();
  size_t best = 0;
  double bd = dist2(points_[0], q);
  for (size_t i = 1; i < n; ++i) {
    const double d = dist2(points_[i], q);
    if (d < bd) {
      bd = d;
      best = i;
    }
  }
  const double lo = s_[best >= 2 ? best - 2 : 0], hi = s_[std::min(n - 1, best + 2)];
  double bs = lo, bsd = dist2(point(lo), q);
  for (int k = 1; k <= 40; ++k) {
    const double t = lo + (hi - lo) * k / 40.0;
    const double d = dist2(point(t), q);
    if (d < bsd) {
      bsd = d;
      bs = t;
    }
  }
  return bs;
}

// Bisects for the position whose straight-line distance from s0 equals chord, going forward for
// dir = 1 and back for -1. Distance has to grow along the bracket for this to hold. If the curve
// ends before chord is reached, the result moves to the far end of the bracket.
double ArchCurve::s_at_chord(double s0, double chord, double dir) const {
  const Vec2 p0 = point(s0);
  // The bracket exceeds the chord because arc length is longer than the straight line: a chord of
  // 7 searches 15 along the curve.
  double lo = s0, hi = s0 + dir * (2.0 * chord + 1.0);
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (chord > norm(sub(point(mid), p0)))
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2.0;
}

// Coefficient i belongs to x to the power 2i: {1, 2, 3} at x = 2 gives 1 + 8 + 48 = 57.
double poly_even_y(double x, std::span<const double> c) {
  double y = 0.0, x2 = x * x, p = 1.0;
  for (double ci : c) {
    y += ci * p;
    p *= x2;
  }
  return y;
}

double model_y(const ArchForm& model, double x) {
  if (const auto* q = std::get_if<Quartic>(&model)) {
    const double x2 = x * x;
    return q->a + q->b * x2 + q->c * x2 * x2;
  }
  if (const auto* e = std::get_if<EvenPolynomial>(&model)) return poly_even_y(x, e->coefficients);
  const auto& b = std::get<Beta>(model);
  const double u = x / b.width;
  // The clamp keeps pow away from a negative base, which would give NaN beyond half the width;
  // there y stays y0. At x = 0, 0.25 to the power 0.8 is about 0.33, and times 3.0314 about 1, so
  // the apex is y0 + depth.
  return b.y0 + 3.0314 * b.depth * std::pow(std::max(0.25 - u * u, 0.0), 0.8);
}

// Least squares through the singular value decomposition, with a stored row by row. When columns
// are dependent it returns the solution of smallest norm; empty or non-finite input gives zeros.
std::vector<double> lstsq(std::span<const double> a, size_t m, size_t n, std::span<const double> b) {
  std::vector<double> zero(n, 0.0);
  if (m == 0 || n == 0) return zero;
  Eigen::MatrixXd A(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(n));
  Eigen::VectorXd B(static_cast<Eigen::Index>(m));
  for (size_t r = 0; r < m; ++r) {
    for (size_t c = 0; c < n; ++c) A(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = a[r * n + c];
    B(static_cast<Eigen::Index>(r)) = b[r];
  }
  if (!A.allFinite() || !B.allFinite()) return zero;
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd& sv = svd.singularValues();
  double largest = 0.0;
  for (Eigen::Index i = 0; i < sv.size(); ++i)
    if (!std::isnan(sv(i))) largest = std::max(largest, sv(i));
  const double tol = static_cast<double>(std::max(m, n)) * 2.220446049250313e-16 * largest;
  Eigen::VectorXd utb = svd.matrixU().transpose() * B;
  // Directions whose singular value is within rounding error of zero are dropped, since dividing
  // by it would blow up the coefficients.
  for (Eigen::Index i = 0; i < sv.size(); ++i) utb(i) = sv(i) > tol ? utb(i) / sv(i) : 0.0;
  Eigen::VectorXd x = svd.matrixV() * utb;
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = x(static_cast<Eigen::Index>(i));
  return out;
}

std::tuple<double, double, double> fit_quartic(std::span<const Vec2> points,
                                               std::optional<std::span<const double>> weights) {
  const size_t m = points.size();
  // Fewer than three points cannot fix three coefficients, so the fourth-power term is left out
  // and returned as 0.
  const size_t n = m >= 3 ? 3 : 2;
  std::vector<double> a(m * n), b(m);
  for (size_t i = 0; i < m; ++i) {
    const double x2 = points[i][0] * points[i][0];
    // The weight scales the whole row, so it enters the squared error as its square: weight 2
    // counts four times. weights must be as long as points.
    const double w = weights ? (*weights)[i] : 1.0;
    a[i * n] = 1.0 * w;
    a[i * n + 1] = x2 * w;
    if (n == 3) a[i * n + 2] = x2 * x2 * w;
    b[i] = points[i][1] * w;
  }
  const auto x = lstsq(a, m, n, b);
  return {x[0], x[1], n == 3 ? x[2] : 0.0};
}

// Solves for b and c so that the curve passes through (0, a) and both points. With a = 0, (1, 2)
// and (2, 20), elimination gives p2 = -3, rhs2 = -3, c = 1 and b = 1.
std::tuple<double, double, double> quartic_through(double a, double x1, double y1, double x2, double y2) {
  const double X1 = x1 * x1, X2 = x2 * x2;
  // Rows (X, X², rhs); the pivot row has the X of larger magnitude.
  double r0[3] = {X1, X1 * X1, y1 - a}, r1[3] = {X2, X2 * X2, y2 - a};
  if (std::abs(X2) > std::abs(X1)) std::swap(r0, r1);
  double b = 0, c = 0;
  bool ok = r0[0] != 0.0;
  if (ok) {
    const double f = r1[0] / r0[0];
    const double p2 = r1[1] - f * r0[1];
    const double rhs2 = r1[2] - f * r0[2];
    ok = p2 != 0.0;
    if (ok) {
      c = rhs2 / p2;
      b = (r0[2] - r0[1] * c) / r0[0];
      ok = std::isfinite(b) && std::isfinite(c);
    }
  }
  if (!ok) {
    // When x1 and x2 have equal magnitude or a result is not finite, a parabola through the second
    // point is used; the 1e-9 prevents division by zero.
    c = 0.0;
    b = (y2 - a) / std::max(X2, 1e-9);
  }
  return {a, b, c};
}

// One coefficient per point, in the order poly_even_y expects. Two points with the same |x|
// produce equal rows and so end in the least-squares branch.
std::vector<double> poly_even_through(std::span<const Vec2> points) {
  const size_t n = points.size();
  std::vector<double> m(n * n), rhs(n);
  for (size_t j = 0; j < n; ++j) {
    const double x2 = points[j][0] * points[j][0];
    double p = 1.0;
    for (size_t i = 0; i < n; ++i) {
      m[j * n + i] = p;
      p *= x2;
    }
    rhs[j] = points[j][1];
  }
  // LU with partial pivoting; an exactly zero pivot or a non-finite result
  // falls back to least squares.
  std::vector<double> lu = m, y = rhs;
  bool ok = true;
  for (size_t k = 0; k < n && ok; ++k) {
    size_t piv = k;
    for (size_t r = k + 1; r < n; ++r)
      if (std::abs(lu[r * n + k]) > std::abs(lu[piv * n + k])) piv = r;
    if (lu[piv * n + k] == 0.0) {
      ok = false;
      break;
    }
    if (piv != k) {
      for (size_t c = 0; c < n; ++c) std::swap(lu[k * n + c], lu[piv * n + c]);
      std::swap(y[k], y[piv]);
    }
    for (size_t r = k + 1; r < n; ++r) {
      const double f = lu[r * n + k] / lu[k * n + k];
      for (size_t c = k; c < n; ++c) lu[r * n + c] -= f * lu[k * n + c];
      y[r] -= f * y[k];
    }
  }
  std::vector<double> x(n, 0.0);
  if (ok) {
    for (size_t k = n; k-- > 0;) {
      double s = y[k];
      for (size_t c = k + 1; c < n; ++c) s -= lu[k * n + c] * x[c];
      x[k] = s / lu[k * n + k];
    }
    for (double v : x) ok = ok && std::isfinite(v);
  }
  if (!ok) return lstsq(m, n, n, rhs);
  return x;
}

// For a Beta model the half-width comes from the model and w is ignored, as is straight_ends. The
// odd sample count puts one sample at the middle of the arch.
ArchCurve curve_from_model(const ArchForm& model, double w, bool straight_ends) {
  const bool beta = std::holds_alternative<Beta>(model);
  const double half = beta ? std::get<Beta>(model).width / 2.0 : w;
  const std::vector<double> x = xs(half, 6001);
  std::vector<Vec2> p;
  p.reserve(x.size());
  for (double xi : x) p.push_back({xi, model_y(model, xi)});
  const double len = beta ? 25.0 : 30.0;
  if (beta) straight_ends = false;
  Vec2 start{0.0, -1.0}, end{0.0, -1.0};
  if (!straight_ends) {
    const size_t n = p.size();
    // Takes the outward direction across five samples, because the sine spacing leaves
    // neighbouring end samples almost coincident.
    start = sub(p[0], p[std::min(n - 1, size_t{5})]);
    end = sub(p[n - 1], p[n >= 6 ? n - 6 : 0]);
    start = scale(start, 1.0 / std::max(norm(start), 1e-12));
    end = scale(end, 1.0 / std::max(norm(end), 1e-12));
  }
  return ArchCurve(extend(p, start, end, len));
}

}  // namespace qva_algo::archform
