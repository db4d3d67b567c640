#pragma once
// The commands through which the aligners leave the system: the plain
// export of the moved scans and the calendar, the full export package, the
// print check of some stages and the manifest check or rewrite of an
// export folder. None changes the case.
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/export/package.hpp"
#include "qva_algo/export/plain.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::export_ {

using qv_case::CaseState;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;

// export-stl, print-check, manifest, report.
std::vector<CommandSpec> specs();

CommandResult<RunOutput> run_export(const CaseState& state, const qv_json::Value& params, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_report(const CaseState& state, const qv_json::Value& params, const qv_jobs::JobCtx& ctx);
// The same with the file system and the clock of the package given.
CommandResult<RunOutput> run_report_in(const CaseState& state, const qv_json::Value& params,
                                       const qv_jobs::JobCtx& ctx, const qva_algo::export_::Env& env);
CommandResult<RunOutput> run_print_check(const CaseState& state, const qv_json::Value& params,
                                         const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_manifest(const CaseState& state, const qv_json::Value& params,
                                      const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_manifest_in(const CaseState& state, const qv_json::Value& params,
                                         const qv_jobs::JobCtx& ctx, qva_algo::export_::FileSystem& fs);

// The output with "segmentation_doubts" and "warnings" of the aligner
// state set; an output that is not an object is left as it is.
qv_json::Value with_doubts(qv_json::Value output, const qva_model::AlignersState& s);

// The occlusal view (of the upper scan, else the lower) and the frontal
// view of the case for the report, each left out when nothing can be drawn.
qva_algo::export_::package::Renders render_views(const CaseState& state, const qva_model::AlignersState& s);

}  // namespace qva_module::commands::export_
