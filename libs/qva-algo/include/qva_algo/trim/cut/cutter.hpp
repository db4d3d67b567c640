#pragma once
// Sampling of the warped meshes on the plan grid for the trim surface:
// columns of gum and crown heights, the gum lift between nodes, the plan
// distance to a mask border, and the height field interpolated from
// scattered border points.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/cut/grid.hpp"

namespace qva_algo::trim::cutter {

struct Column {
  double gum = -1.0 / 0.0;                                // gum height with the steep-face allowance
  std::array<double, 3> hits{0.0 / 0.0, 0.0 / 0.0, 0.0 / 0.0};  // crown crossings from the top down
};

// Unit normal per face, zero for a degenerate or non-finite face.
std::vector<Vec3> face_normals(const qv_mesh::TriMesh& mesh);
// One column per node of the grid (node order), cast from height `top`;
// rays only for near nodes, crown hits only for inside nodes.
std::vector<Column> columns(const grid::PlanGrid& grid, std::span<const uint8_t> near, std::span<const uint8_t> inside,
                            const qv_geom::bvh::Bvh* gum, const qv_geom::bvh::Bvh* teeth, std::span<const Vec3> gum_normals,
                            double top);
// Lifts the base heights so that no used mesh vertex stands above the
// bilinear surface (under heights where base is finite) between the nodes.
std::vector<double> gum_cell_max(const qv_mesh::TriMesh& mesh, const grid::PlanGrid& grid,
                                 std::span<const double> base, const std::vector<double>* under);
// Plan distance from each indexed node to the nearest border node of the
// mask (0 inside the mask, +inf without a border).
std::vector<double> grid_distance(std::span<const Vec2> nodes, std::span<const uint8_t> mask,
                                  std::span<const size_t> indices, size_t nx, size_t ny);
// Inverse-distance weights of the k nearest points, rising by `slope` beyond
// `radius` from the nearest, never above top - 1.
std::vector<double> interpolated(const grid::PlanGrid& grid, std::span<const Vec3> points, size_t k, double radius,
                                 double slope, double top);

}  // namespace qva_algo::trim::cutter
