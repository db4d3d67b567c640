#pragma once
// Convex hull of plan points for plate layout and footprints.
#include <array>
#include <vector>

namespace qv_print::layout {

using Pt2 = std::array<double, 2>;

// Corners counter-clockwise, each once, collinear points dropped; at most
// two distinct points come back as they are.
std::vector<Pt2> convex_hull(std::vector<Pt2> points);

}  // namespace qv_print::layout
