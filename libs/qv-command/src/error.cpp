/*
 * Gives the step and command errors two texts: message() is a readable sentence, debug() the
 * variant's name with its fields quoted. Both choose by `kind` and read only the fields which that
 * kind fills. For Case and Step, CommandError hands over to the wrapped error.
 */
#include "qv_command/command.hpp"
#include "qv_json/json.hpp"

namespace qv_command {

std::string StepError::message() const {
  switch (kind) {
    case Kind::Unknown: return "unknown step: " + id;
    case Kind::Duplicate: return "duplicate step: " + id;
    case Kind::BadDependency: return "step " + id + " depends on " + dependency + ", which does not precede it";
    case Kind::NothingToUndo: return "no rewind to undo";
  }
  // Reached only when `kind` holds none of the enumerators; without a default case the compiler
  // can warn about one that is not handled.
  return {};
}

std::string StepError::debug() const {
  switch (kind) {
    case Kind::Unknown: return "Unknown(" + qv_json::quoted(id) + ")";
    case Kind::Duplicate: return "Duplicate(" + qv_json::quoted(id) + ")";
    case Kind::BadDependency:
      return "BadDependency { step: " + qv_json::quoted(id) + ", dependency: " + qv_json::quoted(dependency) + " }";
    case Kind::NothingToUndo: return "NothingToUndo";
  }
  return {};
}

std::string CommandError::message() const {
  switch (kind) {
    case Kind::Cancelled: return "cancelled";
    case Kind::Invalid: return "invalid: " + text;
    case Kind::Failed: return "failed: " + text;
    case Kind::NotAvailable: return "not available yet: " + text;
    // Kind::Case requires case_error to be set, and Kind::Step requires step_error. The from()
    // factories set each pair together; reading an empty optional here would be undefined.
    case Kind::Case: return case_error->message();
    case Kind::Step: return step_error->message();
  }
  return {};
}

std::string CommandError::debug() const {
  switch (kind) {
    case Kind::Cancelled: return "Cancelled";
    case Kind::Invalid: return "Invalid(" + qv_json::quoted(text) + ")";
    case Kind::Failed: return "Failed(" + qv_json::quoted(text) + ")";
    case Kind::NotAvailable: return "NotAvailable(" + qv_json::quoted(text) + ")";
    case Kind::Case: return "Case(" + case_error->debug() + ")";
    case Kind::Step: return "Step(" + step_error->debug() + ")";
  }
  return {};
}

}  // namespace qv_command
