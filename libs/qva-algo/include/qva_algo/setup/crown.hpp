#pragma once
// What the setup takes from one segmented crown: its cusp points, its rest
// crown (without the cervical band), a refitted incisal frame for a front
// tooth, the facing clearance of two crowns and the extent of an outline.
// Pure functions; none reports an error.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/setup/records.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::setup::crown {

std::vector<Vec3> cusp_points(const ToothInput& tooth, std::span<const Vec3> points);
std::vector<Vec3> rest_crown(const ToothInput& tooth, std::span<const Vec3> points);

struct FrontFit {
  Tooth tooth;                       // edge_fitted set
  std::optional<std::vector<Vec3>> incisal;  // two points, incisors only
};
// None when the edge is too short, not elongated, more than 60 degrees off
// the tooth's axis, or an end band holds no point (the tooth then stays).
std::optional<FrontFit> front_axes(const Tooth& tooth, qv_case::Fdi fdi, std::span<const Vec3> rest);

std::optional<std::pair<Vec3, std::vector<Vec3>>> edge_direction(std::span<const Vec3> points, const Vec3& axis,
                                                                  double band_mm);
// The shared facing clearance (packed cells); +infinity when undefined.
double facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b);
// 99th minus 1st percentile of the outline along (dx, dy); at least one
// vector.
double extent(std::span<const Vec2> outline, double dx, double dy);
size_t argmax(std::span<const double> values);

}  // namespace qva_algo::setup::crown
