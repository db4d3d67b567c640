#pragma once
// The crown reconstruction commands: every separated tooth of the arches
// asked closed into a solid (`aligners.preparation.reconstruction.automatic`)
// and one tooth closed again (`...reconstruction.rebuild-tooth`).
#include <optional>
#include <vector>

#include "qv_module_api/command_spec.hpp"
#include "qva_algo/reconstruct/crowns/crowns.hpp"
#include "qva_algo/teeth.hpp"

namespace qva_module::commands::reconstruct {

// The state after `aligners.teeth.frames` on the arches asked (its output dropped).
qv_command::CommandResult<qv_case::CaseState> measured(const qv_case::CaseState& state,
                                                        qva_algo::teeth::Which arch, const qv_jobs::JobCtx& ctx);
// The JSON report of one closed tooth: its counters, "vertices" and "faces".
qv_command::CommandResult<qv_json::Value> report(const qva_algo::reconstruct::ClosedTooth& closed);
// The user's texts of the two closings that leave no solid; none otherwise.
std::optional<qv_command::CommandError> not_solid(const qva_algo::reconstruct::ReconstructError& e,
                                                  qva_algo::anatomy::Arch arch);

qv_module_api::CommandResult<qv_module_api::RunOutput> run_automatic(const qv_case::CaseState& state,
                                                                     const qv_json::Value& params,
                                                                     const qv_jobs::JobCtx& ctx);
qv_module_api::CommandResult<qv_module_api::RunOutput> run_rebuild_tooth(const qv_case::CaseState& state,
                                                                         const qv_json::Value& params,
                                                                         const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::reconstruct
