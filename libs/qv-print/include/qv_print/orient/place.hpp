#pragma once
// Placing a rotated part on the plate, its footprint turn and the count of
// islands that would start on (or near) its fitting surface.
#include <array>
#include <compare>
#include <cstdint>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_print/part/part.hpp"

namespace qv_print::orient {

struct Starts {
  uint64_t on_fitting = 0;
  uint64_t near_fitting = 0;
  auto operator<=>(const Starts&) const = default;
};

// Rotated, centred over the origin in x and y, lowest point at the lift.
qv_mesh::TriMesh oriented_mesh(const qv_mesh::TriMesh& mesh, const part::Orientation& o);

// Islands of the placed part that begin at a flagged material minimum.
Starts island_starts(const qv_mesh::TriMesh& placed, const std::vector<bool>& touches,
                     const std::vector<bool>* near, uint32_t layer_um);

}  // namespace qv_print::orient

namespace qv_print::orient::hull {

// The turn about +Z (at most 90 degrees either way) that lays the long side
// of the footprint's smallest hull-edge rectangle along +X.
part::Quat long_side_turn(const std::vector<std::array<float, 2>>& footprint);

}  // namespace qv_print::orient::hull
