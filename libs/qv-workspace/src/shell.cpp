/*
 * Wires the workspace shell to the panels, dialogs and tools that do the work. desktop_options
 * builds the centre view, wraps it in a step-panel adapter and hands both over in one Options
 * value, together with the function table from standard_parts. When the inspector asks for a
 * section by name, the adapter resolves the name with section_of and then either draws a control
 * block of the centre view or a block of the selected step's panel. The adapter and the view's
 * hooks refer to each other's objects, so the view has to stay alive for as long as the step
 * panels are used.
 */
#include "qv_workspace/shell.hpp"

#include "qv_workspace/bars/bars.hpp"
#include "qv_workspace/import/report.hpp"
#include "qv_workspace/import/scan_window.hpp"
#include "qv_workspace/inspector/inspector.hpp"
#include "qv_workspace/save/saving.hpp"
#include "qv_workspace/scans/scans.hpp"
#include "qv_workspace/timeline/timeline.hpp"
#include "qv_workspace/panels/steps.hpp"
#include "qv_workspace/tools/manual.hpp"
#include "qv_workspace/view/centre_view.hpp"
#include "qv_viewport/view/viewport.hpp"
#include "qv_viewport/view/widget.hpp"

namespace qv_workspace::shell {

using workspace::DialogAnswer;
using workspace::Workspace;

workspace::ShellParts standard_parts() {
  workspace::ShellParts p;
  p.top_bar = ui::top_bar;
  p.status_bar = ui::status_bar;
  p.inspector = inspector::inspector_panel;
  // Dereferences ws.current() without a check, as timeline_keys below does, so both must be called
  // only while a case is open.
  p.timeline = [](Workspace& ws, qv_ui::Ui& u) {
    timeline::show(u, timeline::TimelineModel::from_state(*ws.current()), ws.timeline);
  };
  p.confirm_exit = ui::confirm_exit;
  p.confirm_remove = scans::remove_dialog;
  p.help = ui::help;
  p.save_then = save::save_then;
  p.request_save_dialog = save::request_save_dialog;
  p.request_import_dialog = save::request_import_dialog;
  p.request_leaf_dialog = save::request_leaf_dialog;
  p.import_files = [](Workspace& ws, const DialogAnswer::Import& a) { import::import_files(ws, a.files); };
  p.save_answer = save::save_answer;
  p.leaf_answer = inspector::answer_leaf_input;
  p.import_dropped = [](Workspace& ws, std::vector<std::filesystem::path> files) { import::import_dropped(ws, files); };
  p.remove_scan = scans::remove_scan;
  p.ask_remove_scan = scans::ask_remove_scan;
  // Passes "nothing to wait for" through as nullopt. A wait goes through double seconds first,
  // because converting a floating duration to the toolkit's type needs an explicit duration_cast.
  p.autosave_tick = [](Workspace& ws, double now) -> std::optional<qv_ui::Duration> {
    const auto d = save::tick(ws, now);
    if (!d) return std::nullopt;
    return std::chrono::duration_cast<qv_ui::Duration>(std::chrono::duration<double>(*d));
  };
  p.timeline_keys = [](Workspace& ws, keys::KeyInput& k) {
    const auto m = timeline::TimelineModel::from_state(*ws.current());
    const double now = ws.ctx ? ws.ctx->input_time() : 0.0;
    // Without stages the upper bound is 0, which pins the stage to 0 and leaves Space unconsumed
    // for other handlers.
    ws.timeline.keys(k, m.present ? m.last : 0, now);
  };
  return p;
}

// Resolves a panel name to what should be drawn. View blocks are tried first because they do not
// depend on a step, so they resolve even when step is empty. Their P::Results is a filler:
// JoinedSteps::section does not read the block when the view is not None.
std::optional<Section> section_of(std::string_view step, std::string_view name) {
  using V = Section::View;
  using P = workspace::PanelBlock;
  if (const auto b = inspector::view_block(name)) {
    switch (*b) {
      case inspector::ViewBlock::Tools: return Section{V::Tools, P::Results};
      case inspector::ViewBlock::Selection: return Section{V::Selection, P::Results};
      case inspector::ViewBlock::Region: return Section{V::Region, P::Results};
      case inspector::ViewBlock::AlignerView: return Section{V::AlignerView, P::Results};
    }
  }
  // Past this point the name is not empty, so a panel name that the step's function leaves empty
  // can never match.
  if (name.empty() || step.empty()) return std::nullopt;
  const inspector::FunctionPanel f = inspector::function_of(step);
  const std::pair<std::string_view, P> blocks[] = {{f.not_applicable, P::NotApplicable},
                                                   {f.results, P::Results},
                                                   {f.params_panel, P::Params},
                                                   {f.corrections, P::Corrections},
                                                   {f.extra_corrections, P::ExtraCorrections}};
  // The name alone is not enough: the step must also have the block. If two entries share a name,
  // the first one whose block exists wins.
  for (const auto& [n, block] : blocks)
    if (name == n && panels::has_block(step, block, true)) return Section{V::None, block};
  return std::nullopt;
}

namespace {

// The step panels with the view's manual tools: the inspector's sections by
// panel name, the tool buttons and keys, the feedback of manual commands.
class JoinedSteps final : public panels::StepPanels {
 public:
  // Keeps a reference and owns nothing; the view must outlive this object.
  explicit JoinedSteps(view::CentreView& centre) : centre_(centre) {}

  bool section(Workspace& ws, qv_ui::Ui& ui, std::string_view name) override {
    const auto target = section_of(ws.selected ? std::string_view(*ws.selected) : std::string_view(), name);
    if (!target) return false;
    switch (target->view) {
      case Section::View::Tools: centre_.tool_controls(ws, ui); return true;
      case Section::View::Selection: centre_.selection_inspector(ws, ui); return true;
      case Section::View::Region: centre_.region_controls(ws, ui); return true;
      case Section::View::AlignerView: centre_.aligner_view_controls(ws, ui); return true;
      case Section::View::None: break;
    }
    // Dereferencing ws.selected is fine here: View::None comes back only for a non-empty step, and
    // the step is empty when nothing is selected.
    return panel(ws, ui, *ws.selected, target->block);
  }

  void open_tool(Workspace& ws, function::Tool t) override {
    // Converts between the two Tool enums by numeric value, so their enumerators must keep
    // matching values. Reordering one alone would open the wrong tool.
    manual::open_tool(ws.manual, static_cast<manual::Tool>(t), centre_.tool_host(ws));
  }
  void tool_keys(Workspace& ws, keys::KeyInput& k) override { centre_.tool_keys(ws, k); }

 private:
  view::CentreView& centre_;
};

}  // namespace

workspace::Options desktop_options(std::shared_ptr<qv_viewport::Gpu> gpu,
                                   qv_viewport::GlTextureRegistry* registry) {
  workspace::Options o;
  // Both handles are needed for drawing on the GPU. If either is null, scan_window and viewport
  // stay empty and the centre view below gets a null registry.
  if (gpu && registry) {
    // The scan window takes a copy of the shared pointer, so it must be built before the next line
    // moves gpu away.
    o.scan_window = std::make_unique<import::PopupScanWindow>(qv_scan_window::popup::RenderState{gpu, registry});
    o.viewport = std::make_unique<qv_viewport::Viewport>(std::move(gpu), registry);
  }
  auto centre = std::make_unique<view::CentreView>(o.viewport ? registry : nullptr);
  // The raw pointer stays valid after the move into o.view, since moving a unique_ptr does not
  // move the object it owns.
  view::CentreView* c = centre.get();
  auto steps = std::make_unique<JoinedSteps>(*c);
  c->hooks.stage = [](const Workspace& ws) { return ws.timeline.stage; };
  c->hooks.overlay0 = [](const Workspace& ws) { return ws.timeline.overlay0; };
  // Connects the view's recorder to the step panels' warnings. This has to happen before steps is
  // moved into o.step_panels, which leaves the local pointer null.
  c->hooks.record = steps->warnings().recorder();
  c->hooks.scan = [](Workspace& ws) { ws.open_scan(); };
  o.view = std::move(centre);
  o.step_panels = std::move(steps);
  o.parts = standard_parts();
  return o;
}

}  // namespace qv_workspace::shell
