#pragma once
// The facing clearance of two point sets: the smallest gap between the side
// of A that faces B and the side of B that faces A, measured along the
// horizontal direction between their centroids in square cells of 0.35 mm
// across it (z is the vertical). Negative where the sets overlap.
//
// The one measure of proximal gaps and overlaps: the crown penetration of
// the manual tools, the setup, staging and diagnosis all call this function
// (or a thin wrapper giving their own return form), so they agree.
#include <optional>
#include <span>

#include "qva_algo/vec.hpp"

namespace qva_algo::clearance {

inline constexpr double kFacingCellMm = 0.35;

// None when a set is empty, the centroids coincide in plan or the facing
// halves share no cell. NaN coordinates are skipped.
std::optional<double> facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b);

}  // namespace qva_algo::clearance
