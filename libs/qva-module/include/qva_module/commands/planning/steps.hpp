#pragma once
// Small steps of the setup, arch-line, re-planning and schedule commands
// that decide which teeth, points or arches the rest of each command works
// on. Each works on the command's own copy of the state.
#include <set>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::planning {

using qv_case::Fdi;
using qv_command::CommandResult;
using qva_algo::Vec3;
using qva_algo::anatomy::Arch;

// Upper: quadrants 1, 2, 5, 6; lower: 3, 4, 7, 8.
Arch arch_of_quadrant(Fdi tooth);

}  // namespace qva_module::commands::planning

namespace qva_module::commands::setup {

// The arch line the setup of an arch is computed on, in the arch frame: the
// given points, else a copy of the arch's drawn line, else none. The stored
// line is not changed.
std::vector<qva_algo::Vec3> line_in_frame(std::vector<qva_algo::Vec3> given, const qva_model::Setup& setup,
                                          qv_case::ScanRole role, const qva_algo::frame::ArchFrame& frame);
// Carries case points into the arch frame in place.
void into_frame(std::vector<qva_algo::Vec3>& points, const qva_algo::frame::ArchFrame& frame);
// Drops the final poses of the computed arch's teeth that took no part in
// the computation and are not locked; the other arch keeps all of its poses.
void prune_final_poses(qva_model::Setup& setup, qva_algo::anatomy::Arch computed,
                       const std::set<qv_case::Fdi>& inputs);

}  // namespace qva_module::commands::setup

namespace qva_module::commands::setup_line {

// No points: the arch goes back to the automatic line. One point, or a
// coordinate that is not finite: Invalid. Otherwise the points become the
// arch's drawn line.
qv_command::CommandResult<void> set_drawn(qva_model::Setup& setup, qv_case::ScanRole role, std::vector<qva_algo::Vec3> points);

}  // namespace qva_module::commands::setup_line

namespace qva_module::commands::visits {

// Removes the poses of the re-planned arch's teeth from every stored stage.
void clear_arch(std::vector<qva_model::Stage>& stages, qva_algo::anatomy::Arch arch);

}  // namespace qva_module::commands::visits

namespace qva_module::commands::schedule {

// The arches of the selector (lower first for all) that have an active
// stage, in that order.
std::vector<qva_algo::anatomy::Arch> arches_with_stages(qva_algo::teeth::Which which,
                                                        const std::vector<qva_model::Stage>& stages);
// The kept arches, or Invalid "aligners-err-no-aligners" when none is kept.
qv_command::CommandResult<std::vector<qva_algo::anatomy::Arch>> scheduled_arches(qva_algo::teeth::Which which,
                                                                     const std::vector<qva_model::Stage>& stages);
// The length of the series: the largest active-stage count of the arches.
uint32_t series_total(const std::vector<qva_algo::anatomy::Arch>& arches, const std::vector<qva_model::Stage>& stages);

}  // namespace qva_module::commands::schedule
