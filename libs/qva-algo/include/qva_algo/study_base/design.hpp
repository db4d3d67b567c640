#pragma once
// The walls of one study-model base, its outline and its design angles.
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qva_algo/study_base/frame.hpp"
#include "qva_algo/study_base/outline.hpp"
#include "qva_algo/study_base/params.hpp"
#include "qva_algo/study_base/report.hpp"

namespace qva_algo::study_base {

struct Designed {
  outline::Outline outline;
  std::map<std::string, double> design_angles_deg;
};

// `reference`: the upper arch when present, else the lower (European sides).
Designed design_outline(const Prepared& arch, const outline::HalfPlane& back, std::span<const Vec2> all_points,
                        const Prepared& reference, const Params& params, std::vector<Warning>& warnings);

// The two walls an angle label is taken between.
struct AngleWalls {
  const char* label;
  const char* first;
  const char* second;
};
std::span<const AngleWalls> angle_walls();

}  // namespace qva_algo::study_base
