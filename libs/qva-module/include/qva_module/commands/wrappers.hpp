#pragma once
// The compound menu commands: each runs other commands of the module in a
// fixed order and returns one new case state, so the sequence lands as one
// undoable change.
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/auto/auto.hpp"

namespace qva_module::commands::wrappers {

using auto_::Step;
using qv_case::CaseState;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;

struct AlignersParams {
  qva_algo::teeth::Which arch = qva_algo::teeth::Which::All;
  std::optional<std::string> start_date = {};
  std::optional<uint32_t> interval_days = {};
  std::optional<qva_model::IntervalPolicy> policy = {};
  bool operator==(const AlignersParams&) const = default;
};

inline auto json_record(qv_json::Tag<AlignersParams>) {
  using namespace qv_json;
  using S = AlignersParams;
  return record<S>("AlignersParams", field_or("arch", &S::arch, qva_algo::teeth::Which::All),
                   field_or_empty("start_date", &S::start_date), field_or_empty("interval_days", &S::interval_days),
                   field_or_empty("policy", &S::policy));
}

struct ExportParams {
  std::string dir = {};
  std::optional<std::string> start_date = {};
  std::optional<uint32_t> interval_days = {};
  std::optional<qva_model::Quality> quality = {};
  std::optional<qva_algo::schedule::Lang> lang = {};
  std::optional<std::string> stamp_code = {};
  bool operator==(const ExportParams&) const = default;
};

inline auto json_record(qv_json::Tag<ExportParams>) {
  using namespace qv_json;
  using S = ExportParams;
  return record<S>("ExportParams", field_or_empty("dir", &S::dir), field_or_empty("start_date", &S::start_date),
                   field_or_empty("interval_days", &S::interval_days), field_or_empty("quality", &S::quality),
                   field_or_empty("lang", &S::lang), field_or_empty("stamp_code", &S::stamp_code));
}

CommandResult<AlignersParams> read_aligners_params(const qv_json::Value& v);
// Null, {} and [] only.
CommandResult<void> read_bite_params(const qv_json::Value& v);
qv_json::Value aligners_schema();
CommandResult<ExportParams> read_export_params(const qv_json::Value& v);
qv_json::Value export_schema();
// The report command's parameters: the closed teeth required, the case's
// quality and stamp code and the application's language where not given.
qv_json::Value report_params(const ExportParams& p, const qva_model::AlignersState& s);
qv_json::Value bite_schema();

// The two steps on a private copy of the state, in the halves of the
// job's progress; the first failure is the result.
CommandResult<std::pair<CaseState, qv_json::Value>> run_steps(const CaseState& state, const std::vector<Step>& steps,
                                                              const qv_jobs::JobCtx& ctx,
                                                              const auto_::Lookup& lookup = auto_::registered);
// ("bite_scan" or "virtual_bite", the registration then the contact map).
std::pair<std::string, std::vector<Step>> bite_steps(const CaseState& state);
// The staging and calendar steps of the aligners command.
std::vector<Step> aligners_steps(const AlignersParams& p);

CommandResult<RunOutput> run_find(const CaseState& state, const qv_json::Value& params, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_align(const CaseState& state, const qv_json::Value& params, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_aligners(const CaseState& state, const qv_json::Value& params,
                                      const qv_jobs::JobCtx& ctx);
// The full export as one step; refused when any file fails the print check,
// else the case with the absolute export folder recorded.
CommandResult<RunOutput> run_export_all(const CaseState& state, const qv_json::Value& params,
                                        const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_export_all_with(const CaseState& state, const qv_json::Value& params,
                                             const qv_jobs::JobCtx& ctx, const auto_::Lookup& lookup);

std::vector<CommandSpec> specs();

}  // namespace qva_module::commands::wrappers
