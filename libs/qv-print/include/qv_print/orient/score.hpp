#pragma once
// Orientation score of a rotated part (lower is better), the down-facing
// limit and the machine-independent sine and cosine of every angle here.
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_print/part/part.hpp"

namespace qv_print::orient {

// (sin x, cos x) from a one-step quadrant reduction and nine-term Taylor
// series: only arithmetic, so the same bits on every machine.
std::pair<double, double> sin_cos(double x);

}  // namespace qv_print::orient

namespace qv_print::orient::score {

struct PoseScore {
  double fitting_down_mm2 = 0.0;
  double overhang_mm2 = 0.0;
  double height_mm = 0.0;
  double max_section_mm2 = 0.0;
  double total = 0.0;
  bool operator==(const PoseScore&) const = default;
};

// -cos(angle + 5 degrees) in single precision.
float down_z(float overhang_deg);

// Signed section areas every 0.5 mm from 0.25 mm above the lowest point.
std::vector<double> section_areas(const std::vector<qv_mesh::Vec3f>& rotated, const std::vector<qv_mesh::Face>& faces);

PoseScore score(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting, const part::Quat& rotation,
                float down_z);

}  // namespace qv_print::orient::score
