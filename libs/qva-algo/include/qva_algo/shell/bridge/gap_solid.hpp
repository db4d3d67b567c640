#pragma once
// The closed solid between the start and end surfaces of a gap over the
// flagged cells of its lattice.
#include <array>
#include <optional>
#include <span>

#include "qva_algo/shell/bridge/grid.hpp"
#include "qva_algo/shell/solid.hpp"

namespace qva_algo::shell::bridge {

// Node point x, y, z, start offset, end offset.
using GapSample = std::array<double, 5>;

// nodes: nx*ny samples (node (i, j) at i*ny + j); cells: (nx-1)*(ny-1) flags.
std::optional<Solid> gap_solid(std::span<const GapSample> nodes, size_t nx, size_t ny, const Vec3& dir,
                               const Mask& cells);

}  // namespace qva_algo::shell::bridge
