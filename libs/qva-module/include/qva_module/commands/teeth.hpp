/*
 * Declares the body of one command, which works from a read-only case and raw JSON parameters, and
 * the list of specs describing it.
 */
#pragma once
// `aligners.teeth.frames`: axes and measures of every separated tooth.
#include <vector>

#include "qv_module_api/command_spec.hpp"

namespace qva_module::commands::teeth {

// `state` is const, so a changed case can only come back through the returned result.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_frames(const qv_case::CaseState& state,
                                                                  const qv_json::Value& params,
                                                                  const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::teeth
