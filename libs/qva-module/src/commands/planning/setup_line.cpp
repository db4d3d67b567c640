/*
 * Stores or clears the drawn arch line of one arch and, unless told not to, computes that arch's
 * final position again. The arch is settled first, the line then goes into a copy of the module's
 * record, and the computation runs on the case that already holds it. If the computation fails,
 * its error is returned and the new line is not kept.
 */
#include "qva_module/commands/planning/setup_line.hpp"

#include "qv_module_api/schema.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/setup.hpp"
#include "qva_module/commands/planning/steps.hpp"
#include "strict.hpp"

namespace qva_module::commands::setup_line {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qv_module_api::schema::Schema;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

}  // namespace

std::vector<CommandSpec> specs() {
  return {{"aligners.planning.setup.line", "aligners-menu-planning-setup-line", "aligners-cmd-setup-line-doc",
           params_schema, run_line}};
}

Value params_schema() {
  Value v = Schema::object()
                .title("LineParams")
                .description("Parameters of `aligners.planning.setup.line`.")
                .property("arch", Schema::ref("Arch")
                                      .nullable()
                                      .description("The arch: upper or lower (default: the only arch with tooth colours).")
                                      .default_value(Value()))
                .property("points", Schema::array(Schema::tuple({Schema::number(), Schema::number(), Schema::number()}))
                                        .description("The drawn arch line: at least two points [x, y, z] in case\n"
                                                     "coordinates (mm), in order along the arch. Empty: back to the\n"
                                                     "automatic line.")
                                        .default_value(Value::array()))
                .property("recompute", Schema::boolean()
                                           .description("Compute the final position of the arch again at once; `false` only\n"
                                                        "stores the line, used at the next computation.")
                                           .default_value(true))
                .additional_properties(false)
                .root();
  // Resolves the reference made by the arch member above.
  v["$defs"]["Arch"] = qva_algo::anatomy::arch_schema();
  return v;
}

// An arch given by the caller is taken as it is, without looking at its labels. Otherwise exactly
// one arch must have labels: with none there is nothing to work on, and with two the caller has to
// choose.
CommandResult<Arch> line_arch(const qva_model::AlignersState& s, std::optional<Arch> given) {
  if (given) return *given;
  std::vector<Arch> coloured;
  for (Arch a : {Arch::Upper, Arch::Lower})
    if (s.labels.contains(role_of(a))) coloured.push_back(a);
  if (coloured.empty()) return std::unexpected(messages::none_segmented());
  if (coloured.size() > 1) return std::unexpected(messages::invalid("aligners-err-setup-line-arch"));
  return coloured.front();
}

CommandResult<RunOutput> run_line(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<LineParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId);
  // Stays null when the case has no such module or the module holds another type; both end in the
  // same error.
  const auto* stored = m ? m->downcast_ref<qva_model::AlignersState>() : nullptr;
  if (!stored) return std::unexpected(messages::no_case_data());
  // A copy, because stored points into the given case, which must not change.
  qva_model::AlignersState s = *stored;

  auto arch = line_arch(s, p->arch);
  if (!arch) return std::unexpected(arch.error());
  // Needed because line_arch does not look at scans, neither for a given arch nor for one found by
  // its labels.
  if (!state.case_.scan(role_of(*arch))) return std::unexpected(messages::no_scan(*arch));
  std::vector<qva_algo::Vec3> points(p->points.begin(), p->points.end());
  // An empty list is passed on as well: it is the request to go back to the automatic line. The
  // points are copied, so p->points still serves the output below.
  if (auto ok = set_drawn(s.setup, role_of(*arch), std::move(points)); !ok) return std::unexpected(ok.error());

  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(std::move(s)));
  Value out = {{"arch", name_of(*arch)},
               {"line", p->points.empty() ? "automatic" : "drawn"},
               {"points", p->points.size()},
               {"recomputed", p->recompute}};
  // The line is then stored only, and the output has no setup member.
  if (!p->recompute) return RunOutput{std::move(next), std::move(out)};

  // The empty line in the parameters replaces one that the merged settings might bring, so
  // run_automatic falls back on the drawn line just stored. Naming the arch makes missing labels
  // an error instead of a skipped arch.
  auto run = setup::run_resolved(next, Value{{"arch", name_of(*arch)}, {"line", Value::array()}}, ctx);
  if (!run) return std::unexpected(run.error());
  // Only this arch's part of the result is passed on, under a single key.
  out["setup"] = run->second.contains(name_of(*arch)) ? run->second[name_of(*arch)] : Value();
  return RunOutput{std::move(run->first), std::move(out)};
}

}  // namespace qva_module::commands::setup_line
