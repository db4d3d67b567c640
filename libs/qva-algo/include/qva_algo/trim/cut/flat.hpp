#pragma once
// Lowering the trim heights under thin flat walls of the shell so that the
// cut keeps them whole.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "qv_geom/sdf/grid.hpp"
#include "qva_algo/trim/cut/grid.hpp"

namespace qva_algo::trim::flat {

// The wall met going down: its top and, when it ends within the depth, its bottom.
using Wall = std::pair<double, std::optional<double>>;

// Probes the field downwards from `top`: none when the start is inside or
// nothing is entered above `stop`; the march through material ends after
// `max_depth`, and always at `stop` less the field's extent below it.
std::optional<Wall> first_wall(const qv_geom::sdf::SdfGrid& field, double x, double y, double top, double stop,
                               double max_depth);

struct Open {};
struct Flat {
  double bottom = 0.0;
};
struct Blocked {};
using Node = std::variant<Open, Flat, Blocked>;

// Lowers the heights under wide flat patches and under the first wall below
// enclosed open cells; returns the number of cells set.
size_t under_flat_walls(const grid::PlanGrid& grid, std::span<double> heights, const qv_geom::sdf::SdfGrid& field,
                        double wall, double top, double floor);

}  // namespace qva_algo::trim::flat
