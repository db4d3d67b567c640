#pragma once
// `aligners.frame`: puts the patient on the axes of the case by storing the
// case-to-world move; the scans are not changed.
#include <vector>

#include "qv_module_api/command_spec.hpp"

namespace qva_module::commands::frame {

qv_module_api::CommandResult<qv_module_api::RunOutput> run_frame(const qv_case::CaseState& state,
                                                                 const qv_json::Value& params,
                                                                 const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::frame
