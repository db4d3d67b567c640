#pragma once
// Closed-line primitives of the trim lines, in the warped space where every
// insertion path is vertical: x, y plan, z height along the path (mm).
// A loop is a list of points whose last point joins the first.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/vec.hpp"

namespace qva_algo::trim::survey {

// One entry per survey direction i (angle i * 2 pi / n about `centre`).
struct Survey {
  std::vector<Vec3> points;  // plan position of the extreme point, mean band height
  std::vector<double> reach;  // largest projection from the centre (mm)
  std::vector<Vec2> dirs;     // (cos, sin) of the direction
  Vec2 centre{0.0, 0.0};
};

// The survey line (height of contour) of a point set. Without a centre the
// mean plan position is used. No points give a survey without entries.
Survey survey_loop(std::span<const Vec3> points, size_t n, double depth, double band,
                   std::optional<Vec2> centre = std::nullopt);

// Height of the loop at each query's polar angle about the centre.
std::vector<double> loop_z(std::span<const Vec3> loop, Vec2 centre, std::span<const Vec2> queries);

// Periodic linear interpolation of scattered samples (xs, ys), period p.
std::vector<double> interp_periodic(std::span<const double> queries, std::span<const double> xs,
                                    std::span<const double> ys, double period);

// Circular running median of `window` samples, then a circular 3-point mean.
std::vector<double> circular_smooth(std::span<const double> values, size_t window);

// Total-order median (reorders the values); NaN for none.
double median(std::span<double> values);

// The least periodic list at least `values` that falls by at most `slope`
// per index step.
std::vector<double> slope_floor(std::span<const double> values, double slope);

// Closing of the height profile along the loop by a disc of `radius`;
// never lowers a point.
std::vector<double> round_tabs(std::span<const Vec3> loop, double radius, size_t subdivisions);

// [1, 2, 1] / 4 smoothing of a closed outline about `centre`.
std::vector<Vec2> loop_smooth_plan(std::span<const Vec2> plan, Vec2 centre, size_t passes);

// (signed plan distance, height): positive inside the loop's outline.
// An empty loop gives (-inf, NaN).
std::pair<double, double> loop_nearest(std::span<const Vec3> loop, double x, double y);

// Heights across the stretches where a loop touches another loop (plan
// distance at most `width`) become a straight blend along the arc.
std::vector<std::vector<Vec3>> bridge_contacts(std::span<const std::vector<Vec3>> loops, double width);

}  // namespace qva_algo::trim::survey
