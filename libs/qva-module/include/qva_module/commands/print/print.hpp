#pragma once
// Print tracking of a case's aligners: the series of aligners to print, the
// listing and counting commands, and `aligners.print.mark`, which changes
// the print records of several aligners as one undoable step, all or none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/print.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::print {

using qv_module_api::CommandResult;
using qv_module_api::RunOutput;
using qva_algo::teeth::Which;
using qva_model::AlignersState;
using qva_model::MarkSource;
using qva_model::PrintKey;
using qva_model::PrintStatus;

struct PartsParams {
  Which arch = Which::All;
  bool operator==(const PartsParams&) const = default;
};

inline auto json_record(qv_json::Tag<PartsParams>) {
  using namespace qv_json;
  return record<PartsParams>("PartsParams", field_or("arch", &PartsParams::arch, Which::All));
}

struct MarkParams {
  std::vector<std::string> ids;
  PrintStatus status = PrintStatus::Printed;
  MarkSource by = MarkSource::User;
  std::optional<std::string> job;
  std::optional<std::string> reason;
  bool operator==(const MarkParams&) const = default;
};

inline auto json_record(qv_json::Tag<MarkParams>) {
  using namespace qv_json;
  using S = MarkParams;
  return record<S>("MarkParams", field("ids", &S::ids), field("status", &S::status),
                   field_or("by", &S::by, MarkSource::User), optional_field("job", &S::job),
                   optional_field("reason", &S::reason));
}

// Per arch with moving teeth (upper first): its active aligners 1..n, then
// passive ones up to the longest series of both arches.
std::vector<PrintKey> series(const AlignersState& s, Which which);
// Invalid "aligners-err-no-aligners" when the series is empty.
CommandResult<std::vector<PrintKey>> series_of(const AlignersState& s, Which which);
qv_json::Value summary(const AlignersState& s, const std::vector<PrintKey>& keys);
qv_json::Value part_json(const AlignersState& s, const PrintKey& key);
// "2023-11-14T22:13:20Z".
std::string utc_text(uint64_t secs);
// "SUP 03", "SUP 11 P".
std::string part_label(const PrintKey& key);
// The translated label of a state (none: never marked).
std::string status_label(std::optional<PrintStatus> status);

qv_json::Value parts_schema();
qv_json::Value mark_schema();

CommandResult<RunOutput> run_production_print(const qv_case::CaseState& state, const qv_json::Value& params,
                                              const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_parts(const qv_case::CaseState& state, const qv_json::Value& params,
                                   const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_status(const qv_case::CaseState& state, const qv_json::Value& params,
                                    const qv_jobs::JobCtx& ctx);
// The mark with the system clock.
CommandResult<RunOutput> run_mark(const qv_case::CaseState& state, const qv_json::Value& params,
                                  const qv_jobs::JobCtx& ctx);
// The mark at `now` (seconds since 1970, earlier times recorded as 0).
CommandResult<RunOutput> mark_at(const qv_case::CaseState& state, const qv_json::Value& params,
                                 const qv_jobs::JobCtx& ctx, int64_t now);

std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::print
