#pragma once
// The automatic pipeline (`aligners.auto`): the module's own commands run
// one after the other, from the scans to the calendar and optionally the
// export, as one undoable change; and the step runner that the compound
// commands share with it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_model/settings.hpp"

namespace qva_module::commands::auto_ {

using qv_case::CaseState;
using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;

enum class Seeds : uint8_t { Missing, All, Keep };
constexpr auto json_enum(qv_json::Tag<Seeds>) {
  return qv_json::enumeration<Seeds>("Seeds", {{Seeds::Missing, "missing"}, {Seeds::All, "all"}, {Seeds::Keep, "keep"}});
}

struct Params {
  Seeds seeds = Seeds::Missing;
  bool third_molars = false;
  std::vector<uint8_t> missing = {};
  bool occlusion = true;
  std::optional<std::string> start_date = {};
  std::optional<uint32_t> interval_days = {};
  std::optional<std::string> export_dir = {};
  bool full_report = false;
  bool shells = false;
  qva_model::Quality quality = qva_model::Quality::Draft;
  bool operator==(const Params&) const = default;
};

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using S = Params;
  return record<S>("Params", field_or("seeds", &S::seeds, Seeds::Missing),
                   field_or("third_molars", &S::third_molars, false), field_or_empty("missing", &S::missing),
                   field_or("occlusion", &S::occlusion, true), field_or_empty("start_date", &S::start_date),
                   field_or_empty("interval_days", &S::interval_days), field_or_empty("export_dir", &S::export_dir),
                   field_or("full_report", &S::full_report, false), field_or("shells", &S::shells, false),
                   field_or("quality", &S::quality, qva_model::Quality::Draft));
}

struct Step {
  qv_json::Value params;  // null: the command's own defaults
  std::string_view id;
  bool when_bite_needed = false;
  bool operator==(const Step&) const = default;
};

// Unknown keys refused; null gives every default.
CommandResult<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

// The case's arches, upper then lower, those with a scan.
std::vector<Arch> arches(const CaseState& state);
std::vector<Step> check_steps(const std::vector<Arch>& arches, const std::vector<Arch>& proposed, const Params& p);
// {"start_date", "interval_days"} of the given values only.
qv_json::Value calendar(const Params& p);
// The steps of a run on this state; changes nothing.
CommandResult<std::vector<Step>> plan(const CaseState& state, const Params& p);

// Where a step's command is looked up: the module's registry, or a test's.
using Lookup = std::function<std::optional<CommandSpec>(std::string_view id)>;
std::optional<CommandSpec> registered(std::string_view id);

// The part of the job's progress the step now running on this thread may
// fill: the range set by with_span, else (the current fraction, 1).
std::pair<float, float> step_fraction(const qv_jobs::JobCtx& ctx);
// The range set on this thread, if any.
std::optional<std::pair<float, float>> current_span();

// Runs the step's command; the report is {"step", "id", "seconds", "output"}.
// Errors become "Stopped at {step}: {reason}" with their kind kept.
CommandResult<std::pair<CaseState, qv_json::Value>> run_step(const CaseState& state, const Step& step, uint64_t index,
                                                            const qv_jobs::JobCtx& ctx,
                                                            const Lookup& lookup = registered);

namespace detail {
std::optional<std::pair<float, float>> exchange_span(std::optional<std::pair<float, float>> next);
}

// Runs `body` (usually one run_step) with the thread's progress range set
// to (lo, hi), and puts back the range it had, whatever the result.
template <class F>
auto with_span(float lo, float hi, F&& body) -> decltype(body()) {
  struct Restore {
    std::optional<std::pair<float, float>> old;
    ~Restore() { detail::exchange_span(old); }
  } restore{detail::exchange_span(std::pair{lo, hi})};
  return std::forward<F>(body)();
}

// Every scan of `from` given the role `to`; the modules react to the change.
CommandResult<CaseState> move_arch(const CaseState& state, Arch from, Arch to);

CommandResult<RunOutput> run_auto(const CaseState& state, const qv_json::Value& params, const qv_jobs::JobCtx& ctx,
                                  const Lookup& lookup = registered);

std::vector<CommandSpec> specs();

}  // namespace qva_module::commands::auto_
