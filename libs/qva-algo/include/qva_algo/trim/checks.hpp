#pragma once
// Checks of a trimmed aligner: labial cover of the front teeth, where the
// cut border runs against the equator, the common axis tilt and the removal
// lock. Loops live in the warped space, the aligner in model space.
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/line.hpp"
#include "qva_algo/trim/removal.hpp"
#include "qva_algo/trim/warp.hpp"

namespace qva_algo::trim::checks {

using qv_case::Fdi;

// Every number rounded to hundredths, ties to even.
struct Checks {
  std::map<Fdi, std::tuple<double, double>> labial;          // (depth below the top, share)
  std::vector<std::tuple<Fdi, double, double>> labial_low;   // depth < 3 or share < 0.4
  std::vector<std::tuple<Fdi, double>> labial_raised;        // border > 0.3 above the plan
  std::map<Fdi, double> offsets;                             // border below the equator
  std::vector<std::tuple<Fdi, double>> offset_limited;       // below half the offset asked
  std::optional<double> common_tilt;                         // degrees, common axis only
  std::optional<removal::Removal> removal;                   // filled by the trim
  bool operator==(const Checks&) const = default;
};

inline auto json_record(qv_json::Tag<Checks>) {
  using namespace qv_json;
  using S = Checks;
  return record<S>("Checks", field("labial", &S::labial), field("labial_low", &S::labial_low),
                   field("labial_raised", &S::labial_raised), field("offsets", &S::offsets),
                   field("offset_limited", &S::offset_limited), field("common_tilt", &S::common_tilt),
                   field("removal", &S::removal));
}

using LoopEntry = std::pair<Fdi, const line::ToothLoop*>;
using Heights = std::map<Fdi, std::vector<double>>;

// Samples i of n with (cos, sin)(i 2 pi / n) . dir > 0.6 (|.| with both).
std::vector<bool> facing(size_t n, Vec2 dir, bool both);
std::map<Fdi, Vec2> arch_normals(std::span<const std::pair<Fdi, Vec2>> centres, std::span<const Fdi> arch);
// Arch normals turned away from the middle of the arch.
std::map<Fdi, Vec2> labial_dirs(std::span<const LoopEntry> loops, std::span<const Fdi> arch);
// (signed plan distance, edge index + parameter); (-inf, 0) for no loop.
std::pair<double, double> loop_place(std::span<const Vec3> loop, double x, double y);
// Lowest aligner vertex near each loop sample (NaN where none).
Heights border_heights(std::span<const LoopEntry> loops, const qv_mesh::TriMesh& aligner,
                       const warp::PathWarp* warp, double outer);
std::map<Fdi, std::tuple<double, double>> labial_cover(std::span<const LoopEntry> loops, std::span<const Fdi> arch,
                                                       const Heights* heights);
std::map<Fdi, double> border_offsets(std::span<const LoopEntry> loops, const Heights& heights,
                                     std::span<const Fdi> arch);

Checks checks(std::span<const LoopEntry> loops, const qv_mesh::TriMesh& aligner, const warp::PathWarp* warp,
              std::span<const Fdi> arch, double equator_offset_mm, double outer, bool common_axis);

}  // namespace qva_algo::trim::checks
