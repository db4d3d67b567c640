#pragma once
// The arch line of the setup: a robust local-quadratic fit through the
// cusps, stations (x-y arc length) along it, points, tangents, projection
// and normals, and the one-dimensional chain that places teeth along it
// with held teeth as anchors. Pure functions; none reports an error.
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::setup::line {

using qv_case::Fdi;
using Cusps = std::map<Fdi, std::vector<Vec3>>;

struct Crowded {
  int64_t before = -1;
  uint64_t after = 0;
  double mm = 0.0;
  bool operator==(const Crowded&) const = default;
};

struct Chain {
  std::vector<double> positions;
  std::vector<Crowded> crowded;
  double residual_mm = 0.0;
  double open_space_mm = 0.0;
};

std::vector<Vec3> cusp_line(const Cusps& cusps, std::span<const Fdi> order, double sigma_mm,
                            std::span<const Fdi> fixed);
std::pair<std::vector<Vec3>, std::vector<Fdi>> order_points(const Cusps& cusps, std::span<const Fdi> order);
// One fitted D-tuple per sample.
template <size_t D>
std::vector<std::array<double, D>> local_quadratic(std::span<const double> samples, std::span<const double> stations,
                                                   double sigma, std::span<const double> weights,
                                                   std::span<const std::array<double, D>> values);
std::array<double, 3> solve3(std::array<double, 9> a, std::array<double, 3> b);
std::vector<double> isotonic(std::span<const double> y, std::span<const double> w, double lo, double hi);
Chain solve_chain(std::span<const double> x, std::span<const double> w, const std::vector<bool>& fixed, bool close_spaces,
                  double distal_mm);

// Least-squares polynomial y(x) of `degree` through the points, x running
// along the chord from the first point to the last, sampled every `step_mm`
// from `margin_mm` before the first point to as far past the last, at the
// points' mean height. Stiff where a smoothed line bends to every point.
// Empty when the points are fewer than degree + 1, not finite, or turn
// back along the chord by more than 2 mm (the fit would fold).
std::vector<Vec3> poly_line(std::span<const Vec3> points, int degree, double step_mm, double margin_mm);

std::vector<double> arc(std::span<const Vec3> line);
double interp(double x, std::span<const double> xs, std::span<const double> ys);
Vec3 point_at(std::span<const Vec3> line, std::span<const double> stations, double s);
Vec2 tangent_at(std::span<const Vec3> line, std::span<const double> stations, double s);
std::pair<double, Vec2> project(std::span<const Vec3> line, std::span<const double> stations, const Vec2& p);
std::vector<Vec3> oriented(std::span<const Vec3> line, const Vec2& p);
std::vector<Vec2> line_normals(std::span<const Vec3> line, const Vec2& centre);
std::vector<double> line_distance(std::span<const Vec3> line, std::span<const Vec3> points);
std::vector<double> offsets_3d(std::span<const Vec3> line, std::span<const Vec3> points);
Vec2 interior(const Cusps& cusps, std::span<const Fdi> teeth);
double median(std::span<const double> values);

}  // namespace qva_algo::setup::line
