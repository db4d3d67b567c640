#pragma once
// The one way a case changes: a command maps the current immutable case
// state to a new one, which the caller lands as one undo version.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_case/case.hpp"
#include "qv_case/lib.hpp"
#include "qv_jobs/jobs.hpp"

namespace qv_command {

using StatePtr = std::shared_ptr<const qv_case::CaseState>;

// The error of the step graph and the step history.
struct StepError {
  enum class Kind { Unknown, Duplicate, BadDependency, NothingToUndo };
  Kind kind = Kind::Unknown;
  std::string id;          // Unknown: the id asked for; Duplicate: the repeated id; BadDependency: the step
  std::string dependency;  // BadDependency

  static StepError unknown(std::string_view id) { return {Kind::Unknown, std::string(id), {}}; }
  static StepError duplicate(std::string_view id) { return {Kind::Duplicate, std::string(id), {}}; }
  static StepError bad_dependency(std::string_view step, std::string_view dep) {
    return {Kind::BadDependency, std::string(step), std::string(dep)};
  }
  static StepError nothing_to_undo() { return {Kind::NothingToUndo, {}, {}}; }

  // "unknown step: x", "duplicate step: x", "step b depends on a, which does
  // not precede it", "no rewind to undo". No variant has a cause.
  std::string message() const;
  // Unknown("x"), BadDependency { step: "b", dependency: "a" }, NothingToUndo
  std::string debug() const;
  bool operator==(const StepError&) const = default;
};

// The error of every command. Case and Step show the wrapped error's own
// text unchanged. No variant reports a cause of its own: the case error's
// JSON variant wraps a reader error, which carries none.
struct CommandError {
  enum class Kind { Cancelled, Invalid, Failed, NotAvailable, Case, Step };
  Kind kind = Kind::Cancelled;
  std::string text;                     // Invalid, Failed, NotAvailable
  std::optional<qv_case::CaseError> case_error;  // Case
  std::optional<StepError> step_error;  // Step

  static CommandError cancelled() { return {}; }
  static CommandError invalid(std::string t) { return {Kind::Invalid, std::move(t), {}, {}}; }
  static CommandError failed(std::string t) { return {Kind::Failed, std::move(t), {}, {}}; }
  static CommandError not_available(std::string t) { return {Kind::NotAvailable, std::move(t), {}, {}}; }
  static CommandError from(qv_case::CaseError e) { return {Kind::Case, {}, std::move(e), {}}; }
  static CommandError from(StepError e) { return {Kind::Step, {}, {}, std::move(e)}; }

  // "cancelled", "invalid: …", "failed: …", "not available yet: …", or the
  // wrapped error's text.
  std::string message() const;
  // Cancelled, Invalid("…"), Case(MissingBlob(…)), Step(Unknown("x"))
  std::string debug() const;
  bool operator==(const CommandError&) const = default;
};

template <class T>
using CommandResult = std::expected<T, CommandError>;

// A command object: owns everything it needs (its parameters, copies of ids
// and keys) so that its owner can move it to a job thread. `apply` never
// changes the state it is given and may be called again.
class Command {
 public:
  virtual ~Command() = default;
  // The dotted command id, such as "aligners.planning.staging.automatic".
  virtual std::string_view id() const = 0;
  // Message key naming the command; it labels the undo version.
  virtual std::string_view label_key() const = 0;
  // The new case state, or why there is none. Long commands call
  // ctx.check_cancelled() between stages and return Cancelled.
  virtual CommandResult<qv_case::CaseState> apply(const qv_case::CaseState& state,
                                                  const qv_jobs::JobCtx& ctx) const = 0;
};

using CommandBox = std::unique_ptr<Command>;

}  // namespace qv_command
