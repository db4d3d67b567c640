/*
 * Connects the workspace to the step panels. StepPanels::panel() builds a Host, a bundle of state
 * and callbacks, and draw_block() picks the drawing function by step id and block. The panels
 * reach the workspace only through those callbacks, which look up a command by id and run it. The
 * remaining methods pass command output to the leaf functions and convert their toasts to the
 * workspace's type. state_ and warnings_ persist between frames, while the Host is made anew for
 * each call.
 */
#include "qv_workspace/panels/steps.hpp"

#include "qv_module_api/command_spec.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/inspector/inspector.hpp"
#include "qv_workspace/panels/analysis.hpp"
#include "qv_workspace/panels/bite.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qv_workspace/panels/production.hpp"
#include "qv_workspace/panels/review.hpp"
#include "qv_workspace/panels/setup.hpp"
#include "qv_workspace/panels/staging.hpp"
#include "qv_workspace/scans/scans.hpp"
#include "qv_workspace/tools/manual.hpp"

namespace qv_workspace::panels {

using qv_json::Value;
using P = PanelBlock;

namespace {

workspace::Toast to_toast(const ViewToast& v) {
  // The level is cast by number, so both enums must keep the same order. The sticky flag has no
  // place in this type, and callers that need it pass it separately.
  return workspace::Toast{static_cast<qv_module_api::ToastLevel>(v.level), v.key, v.detail};
}

std::vector<workspace::Toast> to_toasts(const std::vector<ViewToast>& v) {
  std::vector<workspace::Toast> out;
  for (const auto& t : v) out.push_back(to_toast(t));
  return out;
}

}  // namespace

bool has_block(std::string_view step, PanelBlock block, bool advanced) {
  return inspector::has_block(step, block, advanced);
}

// Returns false when no case is open or the step doesn't offer this block. The has_block() test
// comes first because the branches below lean on it: many treat whatever isn't Results or Params
// as the corrections block.
bool draw_block(qv_ui::Ui& ui, const Host& host, PanelState& st, std::string_view step, PanelBlock block) {
  if (!host.state || !has_block(step, block, kit::advanced(ui))) return false;
  bool drawn = true;
  // Salting ids with the step name keeps the widgets of different steps from sharing ids, and with
  // them their state.
  ui.with_id_salt(step, [&](qv_ui::Ui& u) {
    if (step == "aligners.teeth.find") {
      if (host.warnings) plan::marks_results(u, *host.warnings, *host.state);
    } else if (step == "aligners.preparation.segmentation.automatic") {
      if (block == P::Results) analysis::segment_results(u, host);
      else analysis::segment_params(u, host, st);
    } else if (step == "aligners.teeth.build") {
      analysis::teeth_results(u, host);
    } else if (step == "aligners.diagnosis.space-analysis") {
      if (block == P::Results) analysis::case_analysis_results(u, host);
      else analysis::case_analysis_corrections(u, host, st);
    } else if (step == "aligners.planning.setup.automatic") {
      if (block == P::Results) setup::results(u, host, st);
      else if (block == P::Params) setup::params(u, host, st);
      else setup::corrections(u, host);
    } else if (step == "aligners.planning.aligners") {
      if (block == P::Results) staging::results(u, host);
      else if (block == P::Params) staging::params(u, host, st);
      else staging::corrections(u, host, st);
    } else if (step == "aligners.review.classify") {
      if (block == P::Results) review::results(u, host);
      else review::corrections(u, host, st);
    } else if (step == "aligners.output.export-all") {
      production::params(u, host, st);
    } else if (step == "aligners.occlusion.align") {
      switch (block) {
        // This is the one branch that can report that nothing was drawn; the others leave drawn
        // true.
        case P::NotApplicable: drawn = bite::not_applicable(u, host); break;
        case P::Results: bite::results(u, host); break;
        case P::Params: bite::params(u, host); break;
        default: bite::corrections(u, host); break;
      }
    }
  });
  return drawn;
}

// The callbacks hold raw pointers to the workspace and to this object, so the Host must not
// outlive either. panel() meets this by using it only for the duration of one draw_block() call.
Host StepPanels::host(workspace::Workspace& ws) {
  Host h;
  h.state = ws.current();
  h.busy = ws.is_busy();
  workspace::Workspace* w = &ws;
  // An id without a matching spec is ignored silently here, whereas run_manual tells the user.
  h.run = [w](std::string_view id, Value params) {
    for (const auto& spec : w->specs)
      if (spec.id == id) {
        w->run_command(std::make_unique<qv_module_api::SpecCommand>(spec, std::move(params)));
        // params has been moved into the command, so the loop must stop at the first match.
        return;
      }
  };
  // Same lookup as run, but the command is wrapped so that it also gets the manual tools' feedback
  // and the recorder of warnings_, linking a manual edit to the warnings shown later.
  h.run_manual = [w, this](std::string_view id, Value params) {
    for (const auto& spec : w->specs)
      if (spec.id == id) {
        w->run_command(std::make_unique<manual::FeedbackCommand>(spec, std::move(params), w->manual.feedback,
                                                                 warnings_.recorder()));
        return;
      }
    w->toast(workspace::Toast{qv_module_api::ToastLevel::Warning, "module-command-not-available", std::nullopt});
  };
  h.toast = [w](ViewToast t) { w->toast(to_toast(t), t.sticky); };
  h.import_dialog = [w](std::optional<qv_case::ScanRole> role) {
    if (w->parts.request_import_dialog) w->parts.request_import_dialog(*w, role);
  };
  h.ask_remove_scan = [w](const qv_json::Uuid& id) { scans::ask_remove_scan(*w, id); };
  // selected_tooth stays unset for any other kind of selection, so panels needn't check the kind
  // themselves.
  if (ws.selection.selected && ws.selection.selected->kind == Component::Kind::Tooth)
    h.selected_tooth = ws.selection.selected->fdi;
  h.select_tooth = [w](uint8_t fdi) { w->selection.selected = Component::tooth(fdi); };
  h.warnings = &warnings_;
  return h;
}

bool StepPanels::has_panel(std::string_view step, PanelBlock block, bool advanced) const {
  return has_block(step, block, advanced);
}

bool StepPanels::panel(workspace::Workspace& ws, qv_ui::Ui& ui, std::string_view step, PanelBlock block) {
  return draw_block(ui, host(ws), state_, step, block);
}

std::vector<workspace::Toast> StepPanels::numbering_doubt_toasts(const qv_case::CaseState& state) const {
  return to_toasts(leaf::numbering_doubt_toasts(state));
}

Value StepPanels::run_params(std::string_view command, const qv_case::CaseState& state) const {
  return leaf::run_params(command, state);
}

// The pair's second member is the sticky flag, which to_toast() drops. A command with nothing to
// report gives nullopt.
std::optional<std::pair<workspace::Toast, bool>> StepPanels::report(std::string_view command,
                                                                    const Value& output) const {
  auto r = leaf::report(command, output);
  if (!r) return std::nullopt;
  return std::pair{to_toast(*r), r->sticky};
}

std::vector<workspace::Toast> StepPanels::warning_toasts(const Value& output) const {
  return to_toasts(leaf::warning_toasts(output));
}
std::vector<workspace::Toast> StepPanels::step_warning_toasts(const Value& output) const {
  return to_toasts(leaf::step_warning_toasts(output));
}
std::optional<workspace::Toast> StepPanels::outdated_toast(const Value& output) const {
  auto t = leaf::outdated_toast(output);
  return t ? std::optional(to_toast(*t)) : std::nullopt;
}

// Picks the automatic staging step's part out of the command output. If that step has no output
// there, the recorded warnings stay as they were.
void StepPanels::record_staging(const Value& output, const qv_case::CaseState& state) {
  if (const Value* staging = leaf::step_output(output, "aligners.planning.staging.automatic"))
    warnings_.record_staging(*staging, state);
}

}  // namespace qv_workspace::panels
