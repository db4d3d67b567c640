#pragma once
// The step panels as the workspace sees them: one `StepLink` that draws
// the panel blocks of each workflow step, builds the report and warning
// toasts of landed jobs and keeps the plan warnings.
#include <memory>
#include <string_view>

#include "qv_workspace/core/links.hpp"
#include "qv_workspace/panels/host.hpp"
#include "qv_workspace/panels/plan_warnings.hpp"
#include "qv_workspace/view/centre.hpp"

namespace qv_workspace::panels {

using workspace::PanelBlock;

// Which blocks a step has (the step table of the panels).
bool has_block(std::string_view step, PanelBlock block, bool advanced);
// Draws one block from what the host hands in; see `StepLink::panel`.
bool draw_block(qv_ui::Ui& ui, const Host& host, PanelState& st, std::string_view step, PanelBlock block);

class StepPanels : public workspace::StepLink {
 public:
  StepPanels() = default;

  // The shared plan warnings (clone it into the manual-command wrapper).
  const plan::PlanWarnings& warnings() const { return warnings_; }
  PanelState& state() { return state_; }
  // The panels' view of the workspace for this frame.
  Host host(workspace::Workspace& ws);

  bool has_panel(std::string_view step, PanelBlock block, bool advanced) const override;
  bool panel(workspace::Workspace& ws, qv_ui::Ui& ui, std::string_view step, PanelBlock block) override;

  std::vector<workspace::Toast> numbering_doubt_toasts(const qv_case::CaseState& state) const override;
  qv_json::Value run_params(std::string_view command, const qv_case::CaseState& state) const override;
  std::optional<std::pair<workspace::Toast, bool>> report(std::string_view command,
                                                          const qv_json::Value& output) const override;
  std::vector<workspace::Toast> warning_toasts(const qv_json::Value& output) const override;
  std::vector<workspace::Toast> step_warning_toasts(const qv_json::Value& output) const override;
  std::optional<workspace::Toast> outdated_toast(const qv_json::Value& output) const override;
  // The output of a planning run (or of the whole pipeline): its automatic
  // staging sub-step.
  void record_staging(const qv_json::Value& output, const qv_case::CaseState& state) override;

 private:
  plan::PlanWarnings warnings_;
  PanelState state_;
};

}  // namespace qv_workspace::panels
