#pragma once
// The aligner calendar: the change dates, days of wear, to-dos and passive
// aligners of every arch with aligners, returned without changing the case.
#include <optional>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/settings.hpp"

namespace qva_module::commands::schedule {

using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;

struct Params {
  qva_algo::teeth::Which arch = qva_algo::teeth::Which::All;
  std::optional<std::string> start_date;
  std::optional<uint32_t> interval_days;
  std::optional<qva_model::IntervalPolicy> policy;
  qva_algo::schedule::Lang lang = qva_algo::schedule::Lang::En;
  std::optional<std::vector<std::string>> attachments;
  bool operator==(const Params&) const = default;
};

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using S = Params;
  return record<S>("Params", field_or("arch", &S::arch, qva_algo::teeth::Which::All),
                   field_or_empty("start_date", &S::start_date), field_or_empty("interval_days", &S::interval_days),
                   field_or_empty("policy", &S::policy),
                   field_or("lang", &S::lang, qva_algo::schedule::Lang::En),
                   field_or_empty("attachments", &S::attachments));
}

std::vector<CommandSpec> specs();
qv_json::Value params_schema();
// `clock` gives "today" when neither the parameters nor the case set a start.
CommandResult<RunOutput> run_schedule(const qv_case::CaseState& state, const Params& params, const qv_jobs::JobCtx& ctx,
                                      const qva_algo::schedule::Clock& clock = qva_algo::schedule::system_seconds);

}  // namespace qva_module::commands::schedule
