#pragma once
// The trim's record of one tooth, in the space the trim works in (the warped
// space when the trim cuts through a path warp).
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_model/state_records.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim {

struct Tooth {
  qv_case::Fdi fdi = qva_model::any_tooth();
  std::vector<Vec3> crown;   // crown points; an equator needs at least 20
  std::vector<Vec3> points;  // the whole tooth surface, possibly empty
  std::vector<Vec3> margin;  // gingival margin points, possibly empty
  Vec3 center{0.0, 0.0, 0.0};   // mean point
  Vec3 outward{0.0, 0.0, 0.0};  // labial or buccal unit axis in plan
  bool selected = false;        // covered by the aligner
};

}  // namespace qva_algo::trim
