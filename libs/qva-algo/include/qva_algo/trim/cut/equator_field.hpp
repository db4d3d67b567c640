#pragma once
// The trim surface of the equator mode: one height per plan node in the
// warped space, at the equator of each covered crown out to the shell's
// outer surface, below overhangs, above the gum plus clearance, under the
// bar ceilings, and high far from the crowns and over uncovered teeth.
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/bars.hpp"
#include "qva_algo/trim/cut/grid.hpp"
#include "qva_algo/trim/line.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim::cutter {

struct FieldContext {
  const qv_mesh::TriMesh& teeth;  // warped crowns
  const qv_mesh::TriMesh& gum;    // warped gingiva
  std::span<const bars::Bar> bars;
  std::span<const qv_mesh::TriMesh> bar_meshes;  // warped, bar order
  double top = 0.0;                              // start height of the vertical rays
};

struct FieldOffsets {
  double outer = 0.0;  // clearance + wall
  double clearance = 0.0;
  double equator_offset = 0.0;  // positive towards the gingiva
};

// What the covered loops say about one node.
struct NodeLoops {
  size_t near = 0;  // candidates with signed distance above -1 mm
  double dist = 1.0 / 0.0;  // outside distance to the nearest loop, 0 inside
  double height = -1.0 / 0.0;
  double depth = 0.0;        // deepest inside distance
  double depth_z = 0.0 / 0.0;  // boundary height of that loop
  bool inside = false;
};

// Candidates: loops whose box grown by `grow` holds the node; `points` all
// loop points for the nearest-point fallback.
NodeLoops node_loops(Vec2 p, std::span<const std::vector<Vec3>> loops, std::span<const std::array<double, 4>> boxes,
                     std::span<const Vec3> points, double outer);

std::vector<double> equator_field(const grid::PlanGrid& grid, std::span<const line::ToothLoop* const> covered,
                                  std::span<const line::ToothLoop* const> uncovered, const FieldContext& context,
                                  const FieldOffsets& offsets);

// Blends the fine field towards the field of a grid of about 0.3 mm where
// nodes lie deeper than 0.6 mm inside a loop (fully from 1.2 mm).
using Evaluator = std::function<std::vector<double>(const grid::PlanGrid&)>;
void coarse_inside(const grid::PlanGrid& grid, std::span<double> field, std::span<const std::vector<Vec3>> loops,
                   const Evaluator& evaluator);

}  // namespace qva_algo::trim::cutter
