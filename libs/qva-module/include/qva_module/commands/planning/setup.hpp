#pragma once
// The final-position group of the aligner module: the automatic final
// position, its stored settings and the way back to the initial position.
// `run_resolved` is also how the arch line computes the final position
// again after a drawn line.
#include <optional>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/setup/params.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::setup {

using qv_case::Fdi;
using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;

std::vector<CommandSpec> specs();

// The given parameters laid over the case's setup settings, then run.
CommandResult<RunOutput> run_resolved(const qv_case::CaseState& state, const qv_json::Value& params,
                                      const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_automatic(const qv_case::CaseState& state, const qva_algo::setup::Params& params,
                                       const qv_jobs::JobCtx& ctx);
// The checks before any work, in their order; gives the excluded teeth.
CommandResult<std::vector<Fdi>> check(const qva_algo::setup::Params& params);

// The surfaces of a contact on a and on b: on one side of the arch the
// tooth further forward meets with its distal surface ("distal" for a when
// b stands at least as far back); across the midline both are mesial.
std::pair<const char*, const char*> ipr_surfaces(Fdi a, Fdi b);

// --- settings ---------------------------------------------------------------------

qv_json::Value settings_schema();
CommandResult<RunOutput> run_settings(const qv_case::CaseState& state, const qv_json::Value& params,
                                      const qv_jobs::JobCtx& ctx);

// --- back to the initial position ------------------------------------------------

struct ResetParams {
  std::optional<Arch> arch;
  bool operator==(const ResetParams&) const = default;
};

inline auto json_record(qv_json::Tag<ResetParams>) {
  using namespace qv_json;
  return record<ResetParams>("ResetParams", field_or_empty("arch", &ResetParams::arch));
}

qv_json::Value reset_schema();
CommandResult<RunOutput> run_reset(const qv_case::CaseState& state, const qv_json::Value& params,
                                   const qv_jobs::JobCtx& ctx);

}  // namespace qva_module::commands::setup
