#pragma once
// The arch form: the curve a dental arch follows in its occlusal plane, as
// an even function y(x) of the lateral coordinate x (mm). Models, their
// fits, and ArchCurve, a dense polyline parameterised by arc length with
// s = 0 at the midline.
#include <optional>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

#include "qva_algo/vec.hpp"

namespace qva_algo::archform {

class ArchCurve {
 public:
  // At least one point.
  explicit ArchCurve(std::vector<Vec2> points);

  const std::vector<Vec2>& points() const { return points_; }
  // Arc length of each point, 0 where the curve crosses x = 0.
  const std::vector<double>& s() const { return s_; }

  // Piecewise linear in s, held at the ends.
  Vec2 point(double s) const;
  // Unit (point(s + h) - point(s - h)), or the zero vector.
  Vec2 tangent(double s, double h) const;
  // The unit tangent over ±0.05 turned by +90 degrees.
  Vec2 normal_out(double s) const;
  // s of the nearest point of the curve.
  double project(const Vec2& q) const;
  // The s at which the straight distance from point(s0) reaches `chord`,
  // searched from s0 in the direction of `dir`.
  double s_at_chord(double s0, double chord, double dir) const;

 private:
  std::vector<Vec2> points_;
  std::vector<double> s_;
};

struct Quartic {
  double a = 0, b = 0, c = 0;  // y = a + b x² + c x⁴
};
struct EvenPolynomial {
  std::vector<double> coefficients;  // y = sum c_i x^(2i)
};
struct Beta {
  double width = 0, depth = 0, y0 = 0;  // y = y0 + 3.0314 D max(0.25 - (x/W)², 0)^0.8
};
using ArchForm = std::variant<Quartic, EvenPolynomial, Beta>;

double model_y(const ArchForm& model, double x);

// Least-squares (a, b, c); fewer than three points fit (a, b) with c = 0.
// Weights, when given, must be at least as many as the points.
std::tuple<double, double, double> fit_quartic(std::span<const Vec2> points,
                                               std::optional<std::span<const double>> weights = std::nullopt);
// The quartic with y(0) = a through (x1, y1) and (x2, y2); a parabola
// through the second point when that system is singular.
std::tuple<double, double, double> quartic_through(double a, double x1, double y1, double x2, double y2);
// Coefficients of the even polynomial through every point.
std::vector<double> poly_even_through(std::span<const Vec2> points);
double poly_even_y(double x, std::span<const double> coefficients);
// 6001 samples over ±w (±W/2 for Beta) extended straight at both ends.
ArchCurve curve_from_model(const ArchForm& model, double w, bool straight_ends);

// Minimum-norm least-squares solution of A x = b by SVD (A is m × n, row
// major); the zero vector when the input is not finite.
std::vector<double> lstsq(std::span<const double> a, size_t m, size_t n, std::span<const double> b);

}  // namespace qva_algo::archform
