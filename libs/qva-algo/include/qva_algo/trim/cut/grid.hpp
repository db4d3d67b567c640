#pragma once
// The plan grid of the trim surface, its height-field filters and the slab
// solid between the surface and a flat level. Heights are one f64 per node in
// node order k = i * ny + j (y fastest); non-finite heights mark cells
// without a height.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim::grid {

struct PlanGrid {
  Vec2 min{0.0, 0.0};
  Vec2 max{0.0, 0.0};
  size_t nx = 0;
  size_t ny = 0;

  // The last node of an axis takes the end coordinate exactly.
  Vec2 node(size_t k) const;
  std::vector<Vec2> nodes() const;
  size_t size() const { return nx * ny; }
  bool operator==(const PlanGrid&) const = default;
};

// Window maximum (sum false) or window sum over (2r+1)^2 edge-clamped cells;
// a NaN in the window makes the cell NaN.
std::vector<double> filter(std::span<const double> values, size_t nx, size_t ny, int64_t radius, bool sum);
// Window maximum, then window mean: smooth and never below the input.
std::vector<double> smooth_above(std::span<const double> values, size_t nx, size_t ny, size_t radius);
// Jacobi sweeps raising every cell to at most `drop` per step below its
// eight neighbours (sqrt 2 times that diagonally).
std::vector<double> cone_above(std::span<const double> values, size_t nx, size_t ny, double drop,
                               size_t iterations);
// Two passes raising masked pits to the median of their eight neighbours.
std::vector<double> despike(std::span<const double> values, size_t nx, size_t ny, double margin,
                            size_t min_count, std::span<const uint8_t> mask);
// Binomial smoothing of the finite cells, held between lower and upper.
std::vector<double> smooth_within(std::span<const double> values, std::span<const double> lower,
                                  std::span<const double> upper, size_t nx, size_t ny, size_t iterations);

// Closed slab between the surface through the node heights and `level`,
// oriented to enclose positive volume. Heights must hold one value per node.
qv_mesh::TriMesh slab_solid(const PlanGrid& grid, std::span<const double> heights, double level);

}  // namespace qva_algo::trim::grid
