#pragma once
// Windows through the handles that cannot be plugged: slots planned along
// short loops near the trim edge, written into the plan-grid cut heights;
// and the measures that guard a repaired result.
#include <optional>
#include <span>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/cut/grid.hpp"
#include "qva_algo/trim/cut/repair.hpp"
#include "qva_algo/trim/tooth.hpp"
#include "qva_algo/trim/warp.hpp"

namespace qva_algo::trim::holes {

struct Slot {
  Vec2 start{0.0, 0.0};  // centre segment, rounded to 0.0001
  Vec2 end{0.0, 0.0};
  double level = 0.0;  // height the cut is raised to inside the strip
  double half_width = 0.0;
  bool operator==(const Slot&) const = default;
};

std::vector<Slot> window_cuts(const qv_mesh::TriMesh& mesh, const Model& model, const WallSpec& walls,
                              const warp::PathWarp* warp, double half_width);
// Raises the heights inside every slot's strip to its level, never above top - 1.
void apply_slots(const grid::PlanGrid& grid, std::span<double> heights, std::span<const Slot> slots, double top);
// Selected teeth (at least 20 crown points) whose 30 highest crown points lie,
// by their median, farther than limit_mm from the shell's vertices.
std::vector<qv_case::Fdi> uncovered_teeth(const qv_mesh::TriMesh& mesh, std::span<const Tooth> teeth, double limit_mm);
// Enclosed volume of a closed mesh, mm^3.
double volume(const qv_mesh::TriMesh& mesh);

}  // namespace qva_algo::trim::holes
