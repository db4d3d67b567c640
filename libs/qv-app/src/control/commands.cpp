/*
 * Wraps commands so that their value, besides the new case state, reaches the caller waiting for
 * it: Capturing::apply puts the value or the error text in a locked ResultSlot, and take hands it
 * over once.
 */
#include "qv_app/control/commands.hpp"

namespace qv_app::control {

void ResultSlot::put(Content c) {
  std::lock_guard lock(mu_);
  content_ = std::move(c);
}

ResultSlot::Content ResultSlot::take() {
  std::lock_guard lock(mu_);
  // A second take finds monostate, which Bridge::general reports as not run.
  return std::exchange(content_, std::monostate{});
}

qv_command::CommandResult<qv_case::CaseState> Capturing::apply(const qv_case::CaseState& state,
                                                               const qv_jobs::JobCtx& ctx) const {
  auto r = spec_.execute(state, params_, ctx);
  if (!r) {
    slot_->put(r.error().message());
    return std::unexpected(r.error());
  }
  slot_->put(std::move(r->second));
  return std::move(r->first);
}

qv_command::CommandResult<qv_case::CaseState> SetPatientCode::apply(const qv_case::CaseState& state,
                                                                    const qv_jobs::JobCtx&) const {
  qv_case::CaseState next = state;
  next.case_.patient_code = code_;
  return next;
}

}  // namespace qv_app::control
