/*
 * Keeps a list of case states with an index, top_, at the current one: undo steps towards the
 * front, redo towards the back. A push first cuts off the redo entries, then appends and trims to
 * the byte budget. At least one version remains after each operation, so there is a current state
 * to return.
 */
#include "qv_command/undo.hpp"

#include <unordered_set>

namespace qv_command {

UndoStack::UndoStack(StatePtr initial, uint64_t budget_bytes) : budget_bytes_(budget_bytes) {
  versions_.push_back(Version{{}, std::move(initial)});
}

void UndoStack::push(std::string label, StatePtr state) {
  versions_.resize(top_ + 1);
  versions_.push_back(Version{std::move(label), std::move(state)});
  top_ = versions_.size() - 1;
  enforce_budget();
}

CommandResult<StatePtr> UndoStack::apply(const Command& command, const qv_jobs::JobCtx& ctx) {
  auto next = command.apply(*current(), ctx);
  // Returning before the push leaves the versions, including the redo entries, as they were.
  if (!next) return std::unexpected(std::move(next.error()));
  push(std::string(command.label_key()), std::make_shared<const qv_case::CaseState>(std::move(*next)));
  return current();
}

std::optional<StatePtr> UndoStack::undo() {
  if (top_ == 0) return std::nullopt;
  --top_;
  return current();
}

std::optional<StatePtr> UndoStack::redo() {
  if (top_ + 1 >= versions_.size()) return std::nullopt;
  ++top_;
  return current();
}

void UndoStack::reset(StatePtr initial) {
  versions_.clear();
  versions_.push_back(Version{{}, std::move(initial)});
  top_ = 0;
}

void UndoStack::set_budget_bytes(uint64_t budget) {
  budget_bytes_ = budget;
  enforce_budget();
}

uint64_t UndoStack::memory_bytes() const {
  std::unordered_set<qv_case::BlobRef> seen;
  uint64_t total = 0;
  for (const Version& v : versions_) {
    total += v.state->approx_bytes_without_blobs();
    for (const auto& [ref, mesh] : v.state->blobs.iter())
      if (seen.insert(ref).second) total += mesh->approx_bytes();
  }
  return total;
}

// Erasing from the front shifts the indexes, so top_ drops with each removal to stay on the same
// version. One version survives even when it alone exceeds the budget.
void UndoStack::enforce_budget() {
  while (versions_.size() >= 2 && memory_bytes() > budget_bytes_) {
    if (top_ > 0) {
      versions_.erase(versions_.begin());
      --top_;
    } else {
      versions_.pop_back();
    }
  }
}

}  // namespace qv_command
