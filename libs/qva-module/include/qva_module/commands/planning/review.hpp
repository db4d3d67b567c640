/*
 * Splits each review command into a plain parameter struct, a `json_record` that ties JSON keys to
 * its members, a schema function and a run function. The run functions take the parameters already
 * read into their struct, and the case as const, so what a run produces leaves through the
 * returned `CommandResult<RunOutput>`. The `json_enum` and `json_record` overloads stay in the
 * namespace of their types, because argument-dependent lookup through `qv_json::Tag<T>` reaches
 * them there.
 */
#pragma once
// The clinical review group of the aligner module: the classification that
// builds or refreshes the review records of the arches with a case
// analysis, and the three commands that record the clinician's decisions.
// Decision times come from an injected clock.
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::review {

using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::schedule::Clock;

struct ClassifyParams {
  // The same default stands again in the `json_record` below; change both together, or a struct
  // built in C++ and one read from JSON without `arch` would differ.
  qva_algo::teeth::Which arch = qva_algo::teeth::Which::All;
  bool operator==(const ClassifyParams&) const = default;
};

enum class DecideAction : uint8_t { Confirm, Computed, Reset };
constexpr auto json_enum(qv_json::Tag<DecideAction>) {
  // The quoted words are the JSON form: an enumerator can be renamed freely, but a changed word
  // breaks callers that send the old one.
  return qv_json::enumeration<DecideAction>(
      "DecideAction",
      {{DecideAction::Confirm, "confirm"}, {DecideAction::Computed, "computed"}, {DecideAction::Reset, "reset"}});
}

struct DecideParams {
  std::string key;
  DecideAction action = DecideAction::Confirm;
  bool operator==(const DecideParams&) const = default;
};

struct SetValueParams {
  std::string key;
  std::string value;
  bool operator==(const SetValueParams&) const = default;
};

enum class BulkMode : uint8_t { ConfirmUnflagged, Reset };
constexpr auto json_enum(qv_json::Tag<BulkMode>) {
  return qv_json::enumeration<BulkMode>("BulkMode",
                                        {{BulkMode::ConfirmUnflagged, "confirm_unflagged"}, {BulkMode::Reset, "reset"}});
}

struct BulkParams {
  BulkMode mode = BulkMode::ConfirmUnflagged;
  bool operator==(const BulkParams&) const = default;
};

inline auto json_record(qv_json::Tag<ClassifyParams>) {
  using namespace qv_json;
  return record<ClassifyParams>("ClassifyParams",
                                field_or("arch", &ClassifyParams::arch, qva_algo::teeth::Which::All));
}
inline auto json_record(qv_json::Tag<DecideParams>) {
  using namespace qv_json;
  using S = DecideParams;
  // `key` has no fallback, while `action` has one: {"key": "k"} alone reads as a confirmation of
  // k, so a caller that wants a reset must say so.
  return record<S>("DecideParams", field("key", &S::key), field_or("action", &S::action, DecideAction::Confirm));
}
inline auto json_record(qv_json::Tag<SetValueParams>) {
  using namespace qv_json;
  using S = SetValueParams;
  return record<S>("SetValueParams", field("key", &S::key), field("value", &S::value));
}
inline auto json_record(qv_json::Tag<BulkParams>) {
  using namespace qv_json;
  using S = BulkParams;
  // An empty object selects `ConfirmUnflagged`, the same mode as a default-built struct.
  return record<S>("BulkParams", field_or("mode", &S::mode, BulkMode::ConfirmUnflagged));
}

std::vector<CommandSpec> specs();

qv_json::Value classify_schema();
qv_json::Value decide_schema();
qv_json::Value set_value_schema();
qv_json::Value bulk_schema();

// Takes the job context but no clock; the three decision runs below take a clock but no job
// context, so they have no handle here for progress or cancellation.
CommandResult<RunOutput> run_classify(const qv_case::CaseState& state, const ClassifyParams& params,
                                      const qv_jobs::JobCtx& ctx);
// Pass a fixed clock for repeatable decision times; the default reads the system's.
CommandResult<RunOutput> run_decide(const qv_case::CaseState& state, const DecideParams& params,
                                    const Clock& clock = qva_algo::schedule::system_seconds);
CommandResult<RunOutput> run_set_value(const qv_case::CaseState& state, const SetValueParams& params,
                                       const Clock& clock = qva_algo::schedule::system_seconds);
CommandResult<RunOutput> run_bulk(const qv_case::CaseState& state, const BulkParams& params,
                                  const Clock& clock = qva_algo::schedule::system_seconds);

// The key of the first pending record after `index`, else the first before
// it; empty when no other record is pending.
std::string next_pending(const std::vector<qva_model::ReviewRecord>& records, size_t index);

}  // namespace qva_module::commands::review
