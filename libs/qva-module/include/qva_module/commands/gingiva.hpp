#pragma once
// `aligners.preparation.gingiva`: the closed gum of every separated arch,
// stored with the tooth each of its points moves with.
#include <vector>

#include "qv_module_api/command_spec.hpp"

namespace qva_module::commands::gingiva {

qv_module_api::CommandResult<qv_module_api::RunOutput> run_gingiva(const qv_case::CaseState& state,
                                                                   const qv_json::Value& params,
                                                                   const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::gingiva
