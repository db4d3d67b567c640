/*
 * Provides small steps shared by the planning commands: finding a tooth's arch, moving points into
 * an arch frame, storing a drawn line, removing poses and finding how far the stages run.
 * Functions taking a non-const reference edit the caller's data in place. The schedule helpers
 * just read the stage list and rest on active_stages.
 */
#include "qva_module/commands/planning/steps.hpp"

#include <algorithm>
#include <cmath>

#include "qva_algo/schedule/calendar.hpp"
#include "qva_module/commands/messages.hpp"

namespace qva_module::commands::planning {

// The tens digit is the quadrant. Less one and masked with 0xFA, the values 1, 2, 5 and 6 give 0
// and mean upper; tooth 36 gives (3 - 1) & 0xFA = 2, so lower.
Arch arch_of_quadrant(Fdi tooth) {
  const uint8_t q = static_cast<uint8_t>(tooth.get() / 10u);
  return (static_cast<uint8_t>(q - 1u) & 0xFAu) != 0 ? Arch::Lower : Arch::Upper;
}

}  // namespace qva_module::commands::planning

namespace qva_module::commands::setup {

void into_frame(std::vector<qva_algo::Vec3>& points, const qva_algo::frame::ArchFrame& f) {
  const qv_case::Mat4 to_case = {f.x[0], f.x[1], f.x[2], 0.0, f.y[0], f.y[1], f.y[2], 0.0,
                                 f.n[0], f.n[1], f.n[2], 0.0, f.origin[0], f.origin[1], f.origin[2], 1.0};
  const qv_case::Mat4 m = qva_algo::frame::rigid_inverse(to_case);
  for (auto& p : points) {
    // The copy is needed because p is overwritten row by row while all three old coordinates are
    // still in use.
    const qva_algo::Vec3 c = p;
    for (int r = 0; r < 3; ++r) p[r] = ((m[r] * c[0] + m[4 + r] * c[1]) + m[8 + r] * c[2]) + m[12 + r];
  }
}

std::vector<qva_algo::Vec3> line_in_frame(std::vector<qva_algo::Vec3> given, const qva_model::Setup& setup,
                                          qv_case::ScanRole role, const qva_algo::frame::ArchFrame& frame) {
  // A given line wins over the stored one. Both are in case coordinates, so one conversion serves
  // either; with neither, the result is empty.
  if (given.empty()) {
    if (auto it = setup.drawn.find(role); it != setup.drawn.end())
      given.assign(it->second.begin(), it->second.end());
  }
  into_frame(given, frame);
  return given;
}

void prune_final_poses(qva_model::Setup& setup, qva_algo::anatomy::Arch computed,
                       const std::set<qv_case::Fdi>& inputs) {
  for (auto it = setup.poses.begin(); it != setup.poses.end();) {
    const qv_case::Fdi t = it->first;
    // A pose goes only if its tooth is in the computed arch, was no input and is not locked.
    const bool keep =
        planning::arch_of_quadrant(t) != computed || inputs.contains(t) || setup.locked.contains(t);
    it = keep ? std::next(it) : setup.poses.erase(it);
  }
}

}  // namespace qva_module::commands::setup

namespace qva_module::commands::setup_line {

qv_command::CommandResult<void> set_drawn(qva_model::Setup& setup, qv_case::ScanRole role, std::vector<qva_algo::Vec3> points) {
  // An empty line means "delete the stored one". Otherwise the checks finish before the
  // assignment, so a refused line leaves the old one intact.
  if (points.empty()) {
    setup.drawn.erase(role);
    return {};
  }
  auto refuse = [] { return std::unexpected(messages::invalid("aligners-err-setup-line-points")); };
  if (points.size() == 1) return refuse();
  for (const auto& p : points)
    for (double c : p)
      if (!std::isfinite(c)) return refuse();
  setup.drawn[role].assign(points.begin(), points.end());
  return {};
}

}  // namespace qva_module::commands::setup_line

namespace qva_module::commands::visits {

// Removes poses but keeps the stages and their reductions, so stage numbering does not shift.
void clear_arch(std::vector<qva_model::Stage>& stages, qva_algo::anatomy::Arch arch) {
  for (auto& st : stages)
    for (auto it = st.poses.begin(); it != st.poses.end();)
      it = planning::arch_of_quadrant(it->first) == arch ? st.poses.erase(it) : std::next(it);
}

}  // namespace qva_module::commands::visits

namespace qva_module::commands::schedule {

std::vector<qva_algo::anatomy::Arch> arches_with_stages(qva_algo::teeth::Which which,
                                                        const std::vector<qva_model::Stage>& stages) {
  std::vector<qva_algo::anatomy::Arch> arches = qva_algo::teeth::arches(which);
  std::erase_if(arches, [&](auto a) { return qva_algo::schedule::active_stages(a, stages) == 0; });
  return arches;
}

// Same selection as arches_with_stages, but an empty one becomes an error, so on success callers
// have at least one arch.
qv_command::CommandResult<std::vector<qva_algo::anatomy::Arch>> scheduled_arches(qva_algo::teeth::Which which,
                                                                     const std::vector<qva_model::Stage>& stages) {
  auto arches = arches_with_stages(which, stages);
  if (arches.empty()) return std::unexpected(qv_command::CommandError::invalid(messages::tr("aligners-err-no-aligners")));
  return arches;
}

// Arches are worn side by side, so the longest counts: 14 and 20 stages give 20, and no arches
// give 0.
uint32_t series_total(const std::vector<qva_algo::anatomy::Arch>& arches, const std::vector<qva_model::Stage>& stages) {
  uint32_t total = 0;
  for (auto a : arches) total = std::max(total, qva_algo::schedule::active_stages(a, stages));
  return total;
}

}  // namespace qva_module::commands::schedule
