#pragma once
// The bound on the points an algorithm takes from a mesh: meshes reach the
// builds from projects and other commands as well as from import, and one
// NaN or absurdly far vertex spreads through smoothing, grids and closings.
#include <cmath>

namespace qva_algo {

// Largest coordinate, in mm: far beyond any jaw, and small enough that
// lengths, areas and grids sized from it stay finite and sane.
inline constexpr double kMaxCoordinateMm = 1e5;
inline constexpr const char* kUnusablePoint = "a vertex is not finite or lies beyond 100000 mm";

// Finite and within kMaxCoordinateMm on every axis (NaN fails); any
// 3-array of reals.
template <class P>
bool usable_point(const P& p) {
  return std::fabs(double(p[0])) <= kMaxCoordinateMm && std::fabs(double(p[1])) <= kMaxCoordinateMm &&
         std::fabs(double(p[2])) <= kMaxCoordinateMm;
}

}  // namespace qva_algo
