/*
 * Rebuilds one tooth from a region of its arch scan. The region comes from the current labels,
 * from a fill started at the tooth's seed or from an explicit vertex list, and is checked before
 * anything is stored. The labels then go into a copy of the case, on which the frame command and
 * the closing command run in turn. The final state and a report go back to the caller, whose own
 * state is not modified.
 */
#include "qva_module/manual/rebuild.hpp"

#include "params.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/manual/fill.hpp"
#include "qva_algo/manual/region.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/manual/region.hpp"

namespace qva_module::manual::rebuild {

namespace {
using namespace common;
using qv_json::Value;
namespace qm = qva_algo::manual;
constexpr qm::fill::CrownFillParams kFill{4.0, 0.4, 3.5, 1.5, 0.2, 1.0};
}  // namespace

CommandResult<RunOutput> run_rebuild(const qv_case::CaseState& state, const RebuildParams& p, const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto tooth = fdi_of(p.fdi);
  if (!tooth) return std::unexpected(tooth.error());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  const std::string n = std::to_string(p.fdi);
  if (s.missing.contains(*tooth)) return std::unexpected(invalid("tooth " + n + " is marked missing: mark it present first"));
  const Arch arch = arch_of_tooth(p.fdi);
  auto al = arch_labels(state, s, arch);
  if (!al) return std::unexpected(al.error());
  // Without a vertex list or a fill the stored labels are the only source of the region, so an
  // arch that has none is refused.
  if (!p.vertices && !p.resegment && !al->had_labels) return std::unexpected(commands::messages::not_segmented(arch));
  const std::vector<qva_algo::Vec3> points = al->vertices();
  auto scan = qm::Scan::make(points, al->mesh->faces);
  if (!scan) return std::unexpected(invalid(scan.error().text));
  // The edits go to a copy so that the comparison below can tell whether the labels really
  // changed.
  std::vector<uint16_t> work = al->labels;
  if (p.resegment) {
    auto mark = std::find_if(s.seeds.begin(), s.seeds.end(), [&](const auto& sd) { return sd.fdi == *tooth; });
    if (mark == s.seeds.end()) return std::unexpected(commands::messages::invalid("aligners-err-tooth-no-mark", {{"fdi", n}}));
    const auto start = scan->nearest(mark->position);
    auto m = arch_to_case(s, arch, points);
    if (!m) return std::unexpected(m.error());
    std::vector<uint32_t> crown;
    // The third column of the arch matrix, its normal, gives the fill its direction. If no vertex
    // is found near the seed, the crown stays empty and ends in the same error as a fill that
    // finds nothing.
    if (start) crown = qm::fill::fill_region(*scan, work, *start, p.fdi, {(*m)[8], (*m)[9], (*m)[10]}, kFill);
    if (crown.empty())
      return std::unexpected(commands::messages::invalid("aligners-err-no-crown-at-mark", {{"fdi", n}}));
    // The old region is cleared only after the fill has read the labels and succeeded. If the
    // tooth had vertices 5, 6, 7 and the fill gives 6, 7, 8, vertex 5 becomes 0 and 8 joins the
    // tooth.
    for (auto& l : work)
      if (l == p.fdi) l = 0;
    for (uint32_t v : crown) work[v] = p.fdi;
  }
  // This runs after the fill and clears its result, so the list decides when both are given. The
  // seed must still exist and the fill must still succeed.
  if (p.vertices) {
    if (p.vertices->empty()) return std::unexpected(invalid("the selection is empty"));
    const size_t stored = al->scan->vertices.size();
    for (uint32_t v : *p.vertices)
      if (v >= stored)
        return std::unexpected(invalid("a vertex index is out of range (the " + std::string(english(arch)) + " scan has " +
                                       std::to_string(stored) + " vertices)"));
    for (auto& l : work)
      if (l == p.fdi) l = 0;
    for (uint32_t v : *p.vertices)
      if (v < work.size()) work[v] = p.fdi;
  }
  auto m = arch_to_case(s, arch, points);
  if (!m) return std::unexpected(m.error());
  const qv_case::Mat4 inv = qva_algo::frame::rigid_inverse(*m);
  std::vector<qva_algo::Vec3> local;
  local.reserve(points.size());
  // Applies the inverse matrix, stored column by column, to bring the points into arch
  // coordinates, where the third value is the height along the normal. A point 2 above the origin
  // becomes (0, 0, 2). The order is kept, so indices still match the labels.
  for (const auto& q : points)
    local.push_back({inv[0] * q[0] + inv[4] * q[1] + inv[8] * q[2] + inv[12], inv[1] * q[0] + inv[5] * q[1] + inv[9] * q[2] + inv[13],
                     inv[2] * q[0] + inv[6] * q[1] + inv[10] * q[2] + inv[14]});
  const qm::region::RegionReport report = qm::region::check_region(*scan, work, *tooth, local);
  if (!report.errors.empty()) return std::unexpected(invalid(region::region_message(report, *tooth)));

  qv_case::CaseState next = state;
  Dropped dropped;
  // Compared before the labels are moved away in the next statement.
  const bool changed = work != al->labels;
  // Unchanged labels keep their blob, but an arch that had none stored gets them in any case.
  if (changed || !al->had_labels) store_labels(next, s, dropped, arch, *al->scan, std::move(work));
  s.dirty.erase(*tooth);
  s.rebuilt_by_hand(role_of(arch));
  // store_labels does this too, but it is skipped when the labels are unchanged, and the
  // separation has to go then as well.
  s.forget_separation(role_of(arch));
  // Unlike a renumbering, a rebuild keeps the poses of the tooth. They were set for its earlier
  // shape, so finding one in the setup or in a stage is reported as outdated.
  bool outdated = s.setup.poses.contains(*tooth);
  for (const auto& st : s.stages) outdated = outdated || st.poses.contains(*tooth);
  // Stored first because both commands below read the data from the case. The frames are measured
  // before the closing, which continues from the state they return.
  finish(next, std::move(s), dropped);
  auto measured = run_command("aligners.teeth.frames", next, Value{{"arch", std::string(english(arch))}}, ctx);
  if (!measured) return std::unexpected(measured.error());
  Value closing{{"fdi", p.fdi}};
  // Only values that were given are passed on; an absent one is left to the closing command.
  if (p.neck_depth_mm) closing["neck_depth_mm"] = *p.neck_depth_mm;
  if (p.apex_mm) closing["apex_mm"] = *p.apex_mm;
  if (p.neck_scale) closing["neck_scale"] = *p.neck_scale;
  auto closed = run_command("aligners.preparation.reconstruction.rebuild-tooth", measured->first, std::move(closing), ctx);
  if (!closed) return std::unexpected(closed.error());
  Value out = Value::object();
  out["arch"] = english(arch);
  out["fdi"] = p.fdi;
  out["labels_changed"] = changed;
  out["message"] = region::region_message(report, *tooth);
  out["region"] = qm::region::report_json(report);
  out["setup_outdated"] = outdated;
  out["solid"] = std::move(closed->second);
  return RunOutput{std::move(closed->first), std::move(out)};
}

Value rebuild_schema() {
  using params::Schema;
  // The null default stands for a value not given, which run_rebuild leaves out of the closing
  // parameters.
  const auto num = [](std::string_view d) { return Schema::number().nullable().description(d).default_value(Value()); };
  return Schema::object()
      .title("RebuildParams")
      .description("Parameters of the rebuild of one tooth.")
      .property("fdi", params::tooth().description("Tooth number (FDI) (required).").default_value(0))
      .property("vertices", Schema::array(Schema::integer<uint32_t>())
                                .nullable()
                                .description("Vertices of the scan that become the tooth; its other vertices go to\n"
                                             "the gingiva. Absent: the current labels.")
                                .default_value(Value()))
      .property("resegment", Schema::boolean()
                                 .description("Find the region again from the seed of the tooth (the crown fill)\n"
                                              "before closing it.")
                                 .default_value(false))
      .property("neck_depth_mm", num("Depth of the neck below the lowest margin point (mm)."))
      .property("apex_mm", num("Depth of the end of the closed tooth below the lowest margin point (mm)."))
      .property("neck_scale", num("Section of the neck over the section of the crown."))
      .additional_properties(false)
      .root();
}

}  // namespace qva_module::manual::rebuild
