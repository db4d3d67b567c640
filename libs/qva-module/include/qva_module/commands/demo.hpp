#pragma once
// `aligners.demo`: a synthetic arch with its ground truth put into a case
// of demonstration arches as the upper or lower scan.
#include <string>
#include <vector>

#include "qv_module_api/command_spec.hpp"
#include "qva_algo/demo.hpp"

namespace qva_module::commands::demo {

// The first 24 characters of every demonstration scan id.
inline constexpr std::string_view kDemoIdPrefix = "de300000-0000-4000-8000-";

// The id of the demonstration scan of these parameters.
qv_json::Uuid demo_scan_id(const qva_algo::demo::Params& p);
bool is_demo_id(const qv_json::Uuid& id);

qv_module_api::CommandResult<qv_module_api::RunOutput> run_demo(const qv_case::CaseState& state,
                                                                const qva_algo::demo::Params& p,
                                                                const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::demo
