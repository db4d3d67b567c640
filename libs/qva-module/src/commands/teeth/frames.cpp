/*
 * Recomputes the local axes and measurements of the teeth of the requested arches and stores them
 * in the case. The arches are handled in turn on one working copy of the module data, which is put
 * into a new case state only after the last one succeeds. An error or a cancellation in the second
 * arch therefore also discards the results of the first.
 */
#include "qva_algo/teeth.hpp"
#include "qva_module/commands/arch_scan.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/teeth.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"

namespace qva_module::commands::teeth {

namespace {

using qv_command::CommandError;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
namespace tt = qva_algo::teeth;

}  // namespace

qv_module_api::CommandResult<qv_module_api::RunOutput> run_frames(const qv_case::CaseState& state,
                                                                  const Value& params, const qv_jobs::JobCtx& ctx) {
  loader();
  auto read = reconstruct::read_or_defaults(params, tt::read_params);
  if (!read) return std::unexpected(std::move(read.error()));
  const tt::Params p = std::move(*read);
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  AlignersState s = std::move(*data);
  const std::vector<Arch> arches = reconstruct::listed_arches(p.arch);
  Value out = Value::object();
  for (Arch a : arches) {
    auto view = reconstruct::arch_scan(state, s, a);
    if (!view) return std::unexpected(std::move(view.error()));
    if (!*view) {
      // An arch without a usable scan is an error only when it was requested by itself; with "all"
      // it is skipped.
      if (p.arch != tt::Which::All) return std::unexpected(messages::not_segmented(a));
      continue;
    }
    const reconstruct::ArchScan& v = **view;
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
    std::vector<qv_mesh::Face> faces(v.faces.begin(), v.faces.end());
    auto r = tt::run({v.points, faces, v.labels, a}, p);
    if (!r) return std::unexpected(CommandError::failed(messages::arch_word(a) + " arch: " + r.error().message()));
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
    // Teeth of this arch that the run no longer finds lose their old frame and measures, so no
    // stale axes remain. Entries of the other arch are untouched.
    std::erase_if(s.tooth_frames, [&](const auto& e) { return reconstruct::tooth_of(e.first, a) && !r->teeth.contains(e.first); });
    std::erase_if(s.tooth_geometry, [&](const auto& e) { return reconstruct::tooth_of(e.first, a) && !r->teeth.contains(e.first); });
    Value teeth = Value::object();
    for (const auto& [fdi, g] : r->teeth) {
      // The algorithm works in the coordinates of the scan view. Frame, measures and JSON output
      // are all derived from the moved copy, so they agree in case coordinates.
      const tt::ToothGeom moved = g.transformed(v.to_case);
      s.tooth_frames[fdi] = tt::tooth_frame(moved);
      s.tooth_geometry[fdi] = tt::measures_of(moved);
      auto j = qv_json::to_value(moved);
      if (!j) return std::unexpected(CommandError::failed(j.error().message()));
      teeth[std::to_string(fdi.get())] = std::move(*j);
    }
    Value seq = Value::array();
    for (const auto& f : r->order) seq.push_back(f.get());
    auto src = qv_json::to_value(v.source);
    out[a == Arch::Upper ? "upper" : "lower"] =
        Value{{"frame_source", src ? *src : Value("seeds")}, {"sequence", std::move(seq)}, {"teeth", std::move(teeth)}};
  }
  // Reached with nothing in `out` when "all" was asked and no arch had a usable scan.
  if (out.empty()) return std::unexpected(messages::none_segmented());
  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return qv_module_api::RunOutput{std::move(next), std::move(out)};
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.teeth.frames", "aligners-cmd-teeth-frames", "aligners-cmd-teeth-frames-doc", tt::params_schema,
           run_frames}};
}

}  // namespace qva_module::commands::teeth
