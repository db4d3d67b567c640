#pragma once
// The linear history of case states behind undo and redo, kept under a
// memory budget by dropping versions: undo versions oldest first, then redo
// versions newest first; the current version always stays.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_command/command.hpp"

namespace qv_command {

// Budget of the workspace's and the session's stacks: 1 GiB.
inline constexpr uint64_t kUndoBudgetBytes = uint64_t{1} << 30;

struct Version {
  std::string label;  // label key of the command; empty for the initial version
  StatePtr state;
};

// Used from its owner's thread only; the states it hands out are shared and
// may be read anywhere.
class UndoStack {
 public:
  // One version (empty label, the state), top 0; the budget is not enforced.
  UndoStack(StatePtr initial, uint64_t budget_bytes);

  // Drops the redo tail, appends, moves top to it, enforces the budget.
  void push(std::string label, StatePtr state);
  // Runs the command on the current state and pushes the result under the
  // command's label key; a failing command leaves the stack as it was.
  CommandResult<StatePtr> apply(const Command& command, const qv_jobs::JobCtx& ctx);
  // The state one version down / up, or none at either end.
  std::optional<StatePtr> undo();
  std::optional<StatePtr> redo();
  // One version (empty label, the state); the budget stays and is not enforced.
  void reset(StatePtr initial);
  void set_budget_bytes(uint64_t budget);

  // Every version's approx_bytes_without_blobs plus every distinct blob of
  // every version's store once; computed afresh on each call.
  uint64_t memory_bytes() const;
  void enforce_budget();

  const StatePtr& current() const { return versions_[top_].state; }
  const std::vector<Version>& versions() const { return versions_; }
  size_t top() const { return top_; }
  uint64_t budget_bytes() const { return budget_bytes_; }
  bool can_undo() const { return top_ > 0; }
  bool can_redo() const { return top_ + 1 < versions_.size(); }

 private:
  std::vector<Version> versions_;
  size_t top_ = 0;
  uint64_t budget_bytes_;
};

}  // namespace qv_command
