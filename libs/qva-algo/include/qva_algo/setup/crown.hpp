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

// How finely a scan samples a crown: the median distance from a point to its
// nearest other point; +infinity for fewer than two points.
double sampling(std::span<const Vec3> points);

// Whether two neighbouring crowns of a fused scan touch. The labels of a
// scan stop short of a contact (by up to a few edges on a coarse scan), so
// labelled crowns show a gap where the teeth touch. They touch when the
// unlabelled surface in the gap between them (within the gap plus 0.5 mm of
// both) bridges it in the occlusal half of both crowns, or when no surface
// lies between them at all; in a true space the surface between them drops
// to the gum. Crowns further apart than `reach_mm` do not touch. `a` and `b`
// are the labelled vertices of the teeth.
bool touching(const ToothInput& ta, std::span<const Vec3> a, const ToothInput& tb, std::span<const Vec3> b,
              std::span<const Vec3> unlabelled, double reach_mm);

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
