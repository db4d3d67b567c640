#pragma once
// Workflow steps: the step graph (steps in workflow order with their
// dependencies), the step history (the last result of each step, with a
// revision drawn from one growing counter), rewinding the workflow to a step
// and taking that back, and the status of every step derived from the
// records.
//
// The history's JSON form is the project entry "history/steps.json":
//   {"rev": 7, "steps": {"<id>": {"at": 1700000000, "by_hand": false,
//    "rev": 7, "step": "<id>", "inputs_hash"?, "outputs"?, "failed"?,
//    "summary"?, "extra"?}}}
// Keys are written in byte order; optional keys only when present ("extra"
// only when it has entries). The reader also takes the positional form
// (a record as an array of 8 or 9 values, a history as [rev, steps]) and
// reads `[]` as an empty history.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_command/command.hpp"
#include "qv_json/json.hpp"

namespace qv_command {

template <class T>
using StepResult = std::expected<T, StepError>;

// One step. Ids are static texts (command ids of the module).
struct StepDef {
  std::string_view id;
  std::vector<std::string_view> depends_on;  // each must stand earlier
};

// Immutable once built.
class StepGraph {
 public:
  StepGraph() = default;
  // Fails with the first BadDependency or Duplicate in list order; within
  // a step, its dependencies are checked before its own id is entered.
  static StepResult<StepGraph> make(std::vector<StepDef> steps);

  const std::vector<StepDef>& steps() const { return steps_; }
  size_t size() const { return steps_.size(); }
  StepResult<size_t> index_of(std::string_view id) const;
  StepResult<const StepDef*> get(std::string_view id) const;
  // Ids from the position (inclusive) to the end; pos <= size().
  auto from(size_t pos) const {
    assert(pos <= steps_.size());
    return std::span(steps_).subspan(pos) | std::views::transform([](const StepDef& d) { return d.id; });
  }
  // Ids from the first to the last (both included; none: the ends); empty
  // when the first comes after the last.
  StepResult<std::vector<std::string_view>> span(std::optional<std::string_view> first,
                                                 std::optional<std::string_view> last) const;

 private:
  std::vector<StepDef> steps_;
  std::unordered_map<std::string_view, size_t> index_;
};

enum class StepState { Done, Todo, Failed, Stale, Manual };

constexpr auto json_enum(qv_json::Tag<StepState>) {
  return qv_json::enumeration<StepState>("StepState", {{StepState::Done, "done"},
                                                       {StepState::Todo, "todo"},
                                                       {StepState::Failed, "failed"},
                                                       {StepState::Stale, "stale"},
                                                       {StepState::Manual, "manual"}});
}

using JsonMap = std::map<std::string, qv_json::Value>;

struct StepRecord {
  std::string step;
  uint64_t rev = 0;
  bool by_hand = false;
  std::optional<qv_case::BlobRef> inputs_hash;
  std::optional<qv_case::BlobRef> outputs;
  std::optional<std::string> failed;
  std::optional<qv_json::Value> summary;
  uint64_t at = 0;  // seconds since 1970-01-01T00:00:00 UTC
  JsonMap extra;
  bool operator==(const StepRecord&) const = default;
};

// What a caller says about a new result.
struct StepOutcome {
  std::optional<qv_json::Value> summary;
  JsonMap extra;
  std::optional<qv_case::BlobRef> outputs;
  std::optional<qv_case::BlobRef> inputs_hash;
};

// What a rewind set aside, for its undo.
struct RewindUndo {
  std::string step;
  StatePtr state;
  uint64_t at = 0;
  std::map<std::string, std::optional<StepRecord>> records;  // none: remove the record
  uint64_t rev = 0;
};

struct RewindOutcome {
  std::string step;
  std::vector<std::string> removed;  // in graph order
  bool undo_available = false;
};

struct StepStatus {
  std::string_view step;
  StepState state = StepState::Todo;
  std::optional<std::string> failure;          // failed steps
  std::optional<std::string_view> stale_because;  // stale steps
  bool is_auto = false;  // a current or stale result of the step's command
};

// Wall-clock seconds since 1970-01-01T00:00:00 UTC; 0 before that.
uint64_t now();

// Used from its owner's thread only.
class StepHistory {
 public:
  // Stores a new record for the step and returns its revision: a repeated
  // result (same present `outputs` as a record without failure) keeps its
  // revision, raised to the upstream maximum; any other gets a new one.
  // The counter saturates at the largest u64.
  StepResult<uint64_t> put(const StepGraph& graph, std::string_view step, bool by_hand, StepOutcome outcome);
  StepResult<uint64_t> checkpoint(const StepGraph& graph, std::string_view step, StepOutcome outcome) {
    return put(graph, step, false, std::move(outcome));
  }
  StepResult<uint64_t> mark_manual(const StepGraph& graph, std::string_view step, StepOutcome outcome) {
    return put(graph, step, true, std::move(outcome));
  }

  const StepRecord* record(std::string_view step) const;
  // Highest record revision among the steps that the step depends on,
  // directly or through others; 0 for an unknown step.
  uint64_t upstream_rev(const StepGraph& graph, std::string_view step) const;
  // The pending rewind's step and time.
  std::optional<std::pair<std::string, uint64_t>> undo_info() const;

  // Rewinding: see the source for the bookkeeping that makes an undo put the
  // records back as they stood at the rewind.
  RewindUndo set_aside(std::span<const StepDef> steps, size_t pos, StatePtr state) const;
  StepResult<RewindOutcome> rewind(const StepGraph& graph, std::string_view step, StatePtr state);
  StepResult<StatePtr> undo_rewind(const StepGraph& graph, StatePtr state);
  StepResult<const qv_json::Value*> summary_before(const StepGraph& graph, std::string_view step) const;
  void amend_summaries(const StepGraph& graph, const JsonMap& patch);
  std::vector<StepStatus> status_from_records(const StepGraph& graph) const;

  uint64_t rev() const { return rev_; }
  const std::map<std::string, StepRecord, std::less<>>& steps() const { return steps_; }
  const std::optional<RewindUndo>& pending_rewind() const { return undo_; }

  // The stored form; a history read back has no pending rewind.
  qv_json::Value to_json() const;
  static qv_json::Result<StepHistory> from_json(const qv_json::Value& v);

 private:
  std::optional<RewindUndo> undo_;
  uint64_t rev_ = 0;
  std::map<std::string, StepRecord, std::less<>> steps_;
};

// One record's JSON form, as in the history.
qv_json::Value record_to_json(const StepRecord& r);
qv_json::Result<StepRecord> record_from_json(const qv_json::Value& v);

}  // namespace qv_command
