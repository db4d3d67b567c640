#pragma once
// Running a registered command as one step of a compound command: the
// thread's progress span that the step may use, and the runner that finds
// the command by id, times it and words its failure after the step.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"

namespace qva_module::commands::auto_ {

using Span = std::pair<double, double>;

// The span set by the compound command running on this thread, if any.
std::optional<Span> current_span();
// The span set for the running step, else (the job's fraction, 1).
Span step_fraction(const qv_jobs::JobCtx& ctx);

// Sets the thread's span to (lo, hi) while `body` runs, then restores it.
template <class F>
auto with_span(double lo, double hi, F&& body) -> decltype(body());

struct StepRun {
  qv_case::CaseState state;
  qv_json::Value record;  // {"id", "output", "seconds", "step"}
};

// Failed for an id not registered, Cancelled for a cancelled job; an
// Invalid, Failed or NotAvailable failure keeps its kind with its text
// led by the step's name ("Stopped at ..."), a case or step error becomes
// Failed worded the same way, Cancelled stays.
qv_command::CommandResult<StepRun> run_step(const qv_case::CaseState& state, std::string_view id,
                                            const qv_json::Value& params, size_t index, const qv_jobs::JobCtx& ctx);

namespace detail {
std::optional<Span> exchange_span(std::optional<Span> next);
}

template <class F>
auto with_span(double lo, double hi, F&& body) -> decltype(body()) {
  struct Restore {
    std::optional<Span> old;
    ~Restore() { detail::exchange_span(old); }
  } restore{detail::exchange_span(Span{lo, hi})};
  return std::forward<F>(body)();
}

}  // namespace qva_module::commands::auto_
