// The inspector panel and its card flow.
#include "qv_workspace/inspector/inspector.hpp"

#include <algorithm>

#include "qv_base/text.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/scroll_area.hpp"
#include "qv_ui/toolkit/side_panel.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/bars/bars.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/scans/scans.hpp"

namespace qv_workspace::inspector {

namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;
using function::Tool;
using qv_module_api::is_import_scans_command;
using qv_module_api::LeafInput;
using qv_module_api::Toast;
using qv_module_api::ToastLevel;
using P = FunctionPanel::Params;
using M = FunctionPanel::Manual;

// Describes the card of one command as data; function_card draws it and has_block answers
// questions about it. A command that is not listed keeps the defaults and gets little more than
// its run button. Panel names are resolved later by section, so a name used here needs a drawer
// there or in the step panels.
FunctionPanel function_of(std::string_view c) {
  FunctionPanel f;
  f.command = c;
  // Import commands are recognised by the predicate instead of a fixed id, and their card leaves
  // the command empty.
  if (is_import_scans_command(c)) {
    f.command = {};
    f.params = P::Panel;
    f.params_panel = "import_role_params";
    f.manual = M::Corrections;
    f.corrections = "import_scan_list";
  } else if (c == "aligners.teeth.find") {
    f.params = P::ModuleInspector;
    f.results = "marks_results";
    f.manual = M::Tools;
    // The order here is the order of the buttons. Renumber and Missing are further held back by
    // kept_tools outside advanced mode.
    f.tools = {Tool::Seeds, Tool::Delete, Tool::Renumber, Tool::Missing};
  } else if (c == "aligners.preparation.segmentation.automatic") {
    f.params = P::Panel;
    f.params_panel = "segment_params";
    f.results = "segment_results";
    f.automatic_caption = "ws-seg-info";
    f.manual = M::Tools;
    f.tools = {Tool::Brush, Tool::Clean};
    f.params_advanced = true;
  } else if (c == "aligners.teeth.build") {
    f.results = "teeth_results";
    f.manual = M::Tools;
    f.tools = {Tool::Rebuild};
    f.region = true;
  } else if (c == "aligners.diagnosis.space-analysis") {
    f.results = "case_analysis_results";
    f.manual = M::Corrections;
    f.corrections = "case_analysis_corrections";
    f.corrections_advanced = true;
  } else if (c == "aligners.occlusion.align") {
    f.params = P::Panel;
    f.params_panel = "bite_params";
    f.results = "bite_results";
    f.manual = M::Tools;
    f.tools = {Tool::Bite};
    f.extra_corrections = "bite_corrections";
    f.not_applicable = "bite_not_applicable";
  } else if (c == "aligners.planning.setup.automatic") {
    f.params = P::Panel;
    f.params_panel = "setup_params";
    f.results = "setup_results";
    f.manual = M::Tools;
    f.tools = {Tool::Adjust, Tool::Line};
    f.extra_corrections = "setup_corrections";
  } else if (c == "aligners.planning.aligners") {
    f.params = P::Panel;
    f.params_panel = "staging_params";
    f.results = "staging_results";
    f.manual = M::Corrections;
    f.corrections = "staging_corrections";
    f.extra_corrections = "aligner_view_controls";
    f.corrections_advanced = true;
  } else if (c == "aligners.review.classify") {
    f.results = "review_results";
    f.automatic_caption = "ws-rev-info";
    f.manual = M::Corrections;
    f.corrections = "review_corrections";
  } else if (c == "aligners.production.print") {
    f.params = P::ModuleInspector;
  } else if (c == "aligners.output.export-all") {
    f.params = P::Panel;
    f.params_panel = "production_params";
  } else if (c == "aligners.output.study-models") {
    f.params = P::ModuleInspector;
    f.params_advanced = true;
  }
  return f;
}

// These two panels are drawn by the scans code, not by the step panels. section and has_block both
// depend on this list, so a new panel of that sort must be added here and given a branch in
// section.
bool own_section(std::string_view panel) { return panel == "import_role_params" || panel == "import_scan_list"; }

// Names the panels that has_block must not report as step blocks, although they are drawn through
// the same step panel interface.
std::optional<ViewBlock> view_block(std::string_view panel) {
  static constexpr std::pair<std::string_view, ViewBlock> kBlocks[] = {{"tool_controls", ViewBlock::Tools},
                                                                       {"selection_card", ViewBlock::Selection},
                                                                       {"region", ViewBlock::Region},
                                                                       {"aligner_view_controls", ViewBlock::AlignerView}};
  for (const auto& [n, b] : kBlocks)
    if (panel == n) return b;
  return std::nullopt;
}

// Finds the panel name behind a block, then filters it. For "aligners.planning.aligners",
// Corrections gives "staging_corrections", which counts only in advanced mode, while
// ExtraCorrections gives "aligner_view_controls", a view block, so the answer is false in either
// mode.
bool has_block(std::string_view step, workspace::PanelBlock block, bool advanced) {
  using workspace::PanelBlock;
  const FunctionPanel f = function_of(step);
  std::string_view name;
  // Stays false for NotApplicable and Results, which do not depend on advanced mode.
  bool advanced_only = false;
  switch (block) {
    case PanelBlock::NotApplicable: name = f.not_applicable; break;
    case PanelBlock::Results: name = f.results; break;
    case PanelBlock::Params:
      // Parameters drawn by the module's own inspector have no panel name, so they do not count as
      // a block.
      name = f.params == P::Panel ? f.params_panel : std::string_view();
      advanced_only = f.params_advanced;
      break;
    case PanelBlock::Corrections:
      name = f.manual == M::Corrections ? f.corrections : std::string_view();
      advanced_only = f.corrections_advanced;
      break;
    case PanelBlock::ExtraCorrections:
      name = f.extra_corrections;
      advanced_only = f.extra_advanced;
      break;
  }
  if (name.empty() || own_section(name) || view_block(name)) return false;
  return advanced || !advanced_only;
}

// Returns a text key, not the text. The command id is tested before the input kind, so a listed
// command keeps its own label even if it also asks for a folder or a file.
RunButton run_button(std::string_view c, LeafInput::Kind input, bool done, bool next) {
  const bool import = is_import_scans_command(c);
  std::string_view key;
  if (import) {
    key = "ws-btn-choose-scans";
  } else if (c == "aligners.followup.visits") {
    key = "ws-btn-visit";
  } else if (c == "aligners.production.print") {
    key = "ws-btn-print";
  } else if (c == "aligners.output.export-all") {
    key = "ws-btn-export";
  } else if (input == LeafInput::Kind::Folder) {
    key = "ws-btn-choose-folder";
  } else if (input == LeafInput::Kind::ScanFile) {
    key = "ws-btn-choose-scan";
  } else {
    key = done ? "ws-btn-run-again" : "ws-btn-run";
  }
  // The button steps back only when the command is done, needs no input and is not the next step.
  // A finished command that is still the next step reads "run again" but stays primary.
  const bool secondary = input == LeafInput::Kind::None && done && !next && !import;
  return {key, secondary ? RunStyle::Secondary : RunStyle::Primary};
}

namespace {
// The workspace keeps the open tool as a plain value; this is where it becomes a Tool again.
std::optional<Tool> open_tool(const Workspace& ws) {
  if (!ws.manual.tool) return std::nullopt;
  return static_cast<Tool>(*ws.manual.tool);
}
}  // namespace

// Gives the tools of the card that can be offered now, in the panel's order. function_card also
// uses the result to decide whether the open tool's controls belong on this card.
std::vector<Tool> kept_tools(const Workspace& ws, const FunctionPanel& panel, bool advanced) {
  std::vector<Tool> out;
  if (panel.manual != M::Tools) return out;
  const auto open = open_tool(ws);
  for (Tool tool : panel.tools) {
    const std::string_view id = function::tool_command(tool);
    // A tool whose command has no spec is left out, so no button appears for a command the
    // workspace does not have.
    if (!std::any_of(ws.specs.begin(), ws.specs.end(), [&](const auto& s) { return s.id == id; })) continue;
    // An open tool stays listed after advanced mode is switched off; otherwise its controls and
    // the button that closes it would vanish. With no tool open the comparison is true, so both
    // stay hidden.
    if ((tool == Tool::Renumber || tool == Tool::Missing) && !advanced && open != tool) continue;
    out.push_back(tool);
  }
  return out;
}

std::optional<std::string_view> next_step(const Workspace& ws) {
  return menu::next_step(ws.menu, [&](std::string_view s) { return ws.is_done(s); });
}

// The result names one arch and one value: arch 1, field 2 and 0.5 give {"arch": "lower",
// "values": {"midline_offset": 0.5}}. Without a value the field is sent as null instead of being
// left out.
std::optional<qv_json::Value> diagnosis_params(int arch, int field, std::optional<double> value) {
  // The command knows the two arches only: a "bite" arch would be refused
  // by its schema and fail as a job, so nothing is sent for it.
  if (arch < 0 || arch > 1 || field < 0 || field > 3) return std::nullopt;
  static constexpr std::string_view arches[] = {"upper", "lower"};
  static constexpr std::string_view fields[] = {"discrepancy", "little", "midline_offset", "largest_space"};
  qv_json::Value values = qv_json::Value::object();
  values[std::string(fields[field])] = value ? qv_json::Value(*value) : qv_json::Value(nullptr);
  return qv_json::Value{{"arch", std::string(arches[arch])}, {"values", std::move(values)}};
}

void edit_diagnosis(Workspace& ws, int arch, int field, std::optional<double> value) {
  if (ws.refuse_busy()) return;
  const auto spec = std::find_if(ws.specs.begin(), ws.specs.end(),
                                 [](const auto& s) { return s.id == "aligners.diagnosis.edit-values"; });
  auto params = diagnosis_params(arch, field, value);
  // A missing command or an index out of range ends the edit silently, with no toast and no job.
  if (spec == ws.specs.end() || !params) return;
  // The spec is copied so that the call does not depend on an element of ws.specs while the
  // workspace is being changed.
  const qv_module_api::CommandSpec copy = *spec;
  ws.run_spec(copy, std::move(*params), workspace::SpecPurpose::leaf(std::string(copy.id)), "ws-job-command");
}

void answer_leaf_input(Workspace& ws, const workspace::LeafAnswer& answer) {
  // An answer without a path does nothing and shows no error.
  if (!answer.path) return;
  const qv_module_api::MenuItem* leaf = menu::leaf_of(ws.menu, answer.command);
  if (!leaf || leaf->input.kind == LeafInput::Kind::None) return;
  if (ws.refuse_busy()) return;
  for (const auto& s : ws.specs) {
    if (s.id != answer.command) continue;
    qv_json::Value params = qv_json::Value::object();
    // The menu leaf names the parameter that receives the path, so one route serves both folders
    // and scan files.
    params[std::string(leaf->input.param)] = qv_base::utf8_lossy(answer.path->native());
    const qv_module_api::CommandSpec copy = s;
    ws.spawn_leaf(answer.command, copy, std::move(params));
    return;
  }
  // Reached only when the menu has the leaf but no spec carries its id.
  ws.job_error("ws-toast-command-failed", "no command " + answer.command + " to run");
}

namespace {

// The module's pane sees the toolkit's temporary switches through this.
class Switches final : public qv_module_api::UiContext {
 public:
  explicit Switches(qv_ui::Context& ctx) : ctx_(ctx) {}
  std::optional<bool> temp_bool(qv_module_api::UiId id) const override { return ctx_.temp_bool(id.hash); }
  void set_temp_bool(qv_module_api::UiId id, bool value) override { ctx_.set_temp_bool(id.hash, value); }

 private:
  qv_ui::Context& ctx_;
};
// The Ui handed to the module's inspector. It offers only the context and borrows the toolkit's,
// so it must not outlive the frame's ui; module_ctx_run makes a new one for each call.
class Region final : public qv_module_api::Ui {
 public:
  explicit Region(qv_ui::Context& ctx) : switches_(ctx) {}
  qv_module_api::UiContext& context() override { return switches_; }

 private:
  Switches switches_;
};

}  // namespace

// The module draws first and only collects its toasts and commands in mctx. They are carried out
// after inspector returns, so no command changes the workspace while the pane is still being
// drawn. Toasts go before commands.
void module_ctx_run(Workspace& ws, qv_ui::Ui& ui) {
  qv_module_api::ModuleCtx mctx{{}, {}, ws.current(), ws.jobs};
  Region region(ui.ctx());
  ws.module->inspector(region, mctx);
  for (Toast& t : mctx.toasts) ws.toast(std::move(t));
  for (auto& c : mctx.commands) ws.run_command(std::move(c));
}

// fit_width reports the width the content asked for. The request is only ever raised here, so a
// narrower pane does not undo a wider request made earlier.
void module_inspector(Workspace& ws, qv_ui::Ui& ui) {
  const float over = qv_ui::fit_width(ui, [&](qv_ui::Ui& c) { module_ctx_run(ws, c); });
  if (over > ws.inspector_request) ws.inspector_request = over;
}

// Both buttons share a row if the run text plus 32 fits in what the scan button and the gap of 8
// leave. With 300 available and a scan button of 100, 192 remain, so a text up to 160 wide still
// fits.
bool scan_beside_run(float run_text_width, float available, float scan_button_width) {
  return run_text_width + 32 <= available - scan_button_width - 8;
}

// --- drawing ----------------------------------------------------------------------------------

namespace {

// Sends a panel name to the code that draws it. An empty name draws nothing, so callers may pass
// an unset field.
void section(Workspace& ws, qv_ui::Ui& ui, std::string_view panel) {
  if (!own_section(panel)) {
    if (!panel.empty()) ws.step_panels->section(ws, ui, panel);
  } else if (panel == "import_role_params") {
    scans::import_role_params(ws, ui);
  } else {
    scans::import_scan_list(ws, ui);
  }
}

// A card's section: a hairline over a 13-point semibold title (the toolkit's
// section header is the 22-point heading of whole screens).
void section_title(qv_ui::Ui& ui, std::string_view key) {
  ui.allocate_space({0, 16});
  w::hairline(ui);
  ui.allocate_space({0, 10});
  kit::title(ui, t(key), 13);
  ui.allocate_space({0, 6});
}

// Draws one command's card from top to bottom: state badges, results, parameters, the run button,
// then the manual part. What appears comes from function_of, advanced mode and the workspace's
// state.
void function_card(Workspace& ws, qv_ui::Ui& ui, const qv_module_api::MenuItem& item) {
  const std::string_view id = item.id;
  const FunctionPanel f = function_of(id);
  const bool adv = ui::advanced(ui);
  // When the section reports that it applies, it replaces the whole card, so nothing can be run
  // from it.
  if (!f.not_applicable.empty() && ws.step_panels->section(ws, ui, f.not_applicable)) return;
  const bool done = ws.is_done(id);
  const auto next = next_step(ws);
  const bool is_next = next && *next == id;
  // Commands that are not steps show no "not done" badge; they get a badge only once they are
  // done.
  if (done || item.step) {
    ui.allocate_space({0, 10});
    ui.horizontal([&](qv_ui::Ui& row) {
      if (done) {
        w::badge_icon(row, w::BadgeTone::Success, "\uE182", t("ws-fn-done"));
      } else {
        w::badge_icon(row, w::BadgeTone::Neutral, "\uE18A", t("ws-fn-not-done"));
      }
      if (is_next) w::badge_icon(row, w::BadgeTone::Info, "\uE18C", t("ws-next-step"));
    });
  }
  if (!f.results.empty()) {
    ui.allocate_space({0, 8});
    section(ws, ui, f.results);
  }
  // Parameters marked as advanced are hidden completely outside advanced mode, title included.
  if (f.params != P::None && (adv || !f.params_advanced)) {
    section_title(ui, "ws-fn-params");
    if (f.params == P::ModuleInspector) {
      module_inspector(ws, ui);
    } else {
      section(ws, ui, f.params_panel);
    }
  }
  section_title(ui, "ws-fn-automatic");
  if (!f.automatic_caption.empty()) {
    kit::caption(ui, t(f.automatic_caption));
    ui.allocate_space({0, 8});
  }
  const RunButton run = run_button(id, item.input.kind, done, is_next);
  // Read once, so both buttons and the click handling below agree within this frame.
  const bool busy = ws.is_busy();
  const auto kind = run.style == RunStyle::Primary ? w::ButtonKind::Primary : w::ButtonKind::Secondary;
  const std::string run_text = t(run.key);
  bool run_clicked = false, scan_clicked = false;
  // The scan button appears only for an import leaf that lists at least one role; an import leaf
  // without roles gets the run button alone.
  if (is_import_scans_command(id) && item.scan_roles && !item.scan_roles->empty()) {
    const float sw = qv_scan_window::scan_button_width(ui);
    const float avail = ui.available().x;
    // Measured in the semibold font at size 13 before anything is placed, because the layout has
    // to be chosen first.
    const float tw = ui.text_size_in(fonts::key(fonts::semibold(13).family), run_text, 13).x;
    if (scan_beside_run(tw, avail, sw)) {
      ui.horizontal([&](qv_ui::Ui& row) {
        row.set_item_spacing(8);
        // The run button takes all the width that the scan button and the spacing of 8 leave, so
        // the row fills the card.
        run_clicked = w::Button(run_text, kind).with_enabled(!busy).with_min_width(avail - sw - 8).show(row).clicked;
        scan_clicked = qv_scan_window::scan_button(row, !busy);
      });
    } else {
      run_clicked = w::Button(run_text, kind).with_enabled(!busy).with_full_width().show(ui).clicked;
      ui.allocate_space({0, 6});
      scan_clicked = qv_scan_window::scan_button(ui, !busy);
    }
  } else {
    run_clicked = w::Button(run_text, kind).with_enabled(!busy).with_full_width().show(ui).clicked;
  }
  // Clicks are only noted during layout and acted on here, so both layouts share one handling and
  // the row is finished before a command starts.
  if (run_clicked && !busy) ws.run_leaf(id);
  if (scan_clicked && !busy) ws.open_scan();
  if (id == "aligners.auto" || id == "aligners.output.export-all") {
    ui.allocate_space({0, 6});
    kit::caption(ui, t(id == "aligners.auto" ? "ws-auto-long" : "ws-export-long"));
  }

  const std::vector<Tool> tools = kept_tools(ws, f, adv);
  const bool corrections = f.manual == M::Corrections && (adv || !f.corrections_advanced);
  const bool extra = !f.extra_corrections.empty() && (adv || !f.extra_advanced);
  // A shown region keeps its block (and its End) outside advanced mode.
  const bool region = f.region && (adv || ws.region_on_tooth());
  // Leaves before the title is drawn, so an empty manual section never shows a bare heading.
  if (tools.empty() && !corrections && !extra && !region) return;
  section_title(ui, "ws-fn-manual");
  if (region) {
    ws.step_panels->section(ws, ui, "region");
    ui.allocate_space({0, 8});
  }
  // Read before the buttons, so a click in the loop changes the workspace at once but the
  // highlight and the controls below follow on the next frame.
  const auto open = open_tool(ws);
  for (Tool tool : tools) {
    // Indexed by the value of Tool, so the keys must stay in the order of its enumerators, and a
    // new tool needs a key here.
    static constexpr std::string_view keys[] = {"ws-manual-brush",   "ws-manual-clean",   "ws-manual-seeds",
                                                "ws-manual-delete",  "ws-manual-renumber", "ws-manual-missing",
                                                "ws-manual-rebuild", "ws-manual-adjust",  "ws-manual-three-points",
                                                "ws-manual-arch-line"};
    const bool is_open = open == tool;
    qv_ui::Response b = w::Button(t(keys[static_cast<size_t>(tool)])).with_selected(is_open).with_full_width().show(ui);
    // The hover text says what the tool does, and its shortcut.
    const std::string_view id = function::tool_command(tool);
    const auto desc = std::find_if(ws.commands.begin(), ws.commands.end(), [&](const auto& d) { return d.id == id; });
    if (desc != ws.commands.end() && !desc->doc_key.empty()) {
      std::string tip = t(desc->doc_key);
      // The shortcut is added in brackets only if the command has one; a command without a doc key
      // gets no hover text at all, not even its shortcut.
      if (const auto k = ws.shortcut_labels.find(id); k != ws.shortcut_labels.end()) tip += " (" + k->second + ")";
      b = w::on_hover_text(ui, b, std::move(tip));
    }
    if (b.clicked) {
      // The button is a toggle: the open tool is closed, any other is opened through the step
      // panels.
      if (is_open) {
        ws.close_tool();
      } else {
        ws.step_panels->open_tool(ws, tool);
      }
    }
  }
  // A tool left open from another card is not in this list, so its controls do not show up here.
  if (open && std::find(tools.begin(), tools.end(), *open) != tools.end()) {
    ui.allocate_space({0, 8});
    ws.step_panels->section(ws, ui, "tool_controls");
  }
  if (corrections) section(ws, ui, f.corrections);
  if (extra) {
    ui.allocate_space({0, 8});
    section(ws, ui, f.extra_corrections);
  }
}

// What the inspector shows below its header, inside the scroll area.
void card_flow(Workspace& ws, qv_ui::Ui& ui, const qv_module_api::MenuItem* item,
               const qv_module_api::CommandDesc* desc) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  if (!item) {
    w::label(ui, t(ws.module->name_key()), fonts::semibold(16), p.text_primary);
    kit::wrapped(ui, t("ws-inspector-select"), 13, p.text_secondary);
    return;
  }
  // A group has no command of its own to run, so the module's inspector fills the space instead of
  // a card.
  if (item->group()) {
    module_inspector(ws, ui);
    return;
  }
  w::label(ui, t(item->label_key), fonts::semibold(16), p.text_primary);
  if (desc && !desc->doc_key.empty()) {
    kit::wrapped(ui, t(desc->doc_key), 13, p.text_secondary);
  }
  // A command that is planned or has no description keeps its title and text but gets a note in
  // place of the card, so it cannot be started here.
  if (!desc || desc->planned) {
    ui.allocate_space({0, 8});
    kit::caption(ui, t("module-command-not-available"));
    return;
  }
  function_card(ws, ui, *item);
}

}  // namespace

// The fixed header shows icon, breadcrumbs and help; the card flow scrolls below it. Without a
// selection, or with one the menu cannot find, item stays null and both parts fall back to the
// module's name.
void inspector_panel(Workspace& ws, qv_ui::Ui& ui) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  const qv_module_api::MenuItem* item = ws.selected ? ws.menu.find(*ws.selected) : nullptr;
  const qv_module_api::CommandDesc* desc = nullptr;
  // Only a command gets a description; for a group desc stays null, which card_flow allows for by
  // testing groups first.
  if (item && item->command()) {
    for (const auto& d : ws.commands) {
      if (d.id == item->id) desc = &d;
    }
  }
  ui.horizontal([&](qv_ui::Ui& row) {
    row.set_item_spacing(8);
    std::string_view glyph = "\uE9CC";
    std::string crumbs;
    if (item) {
      const auto path = ws.menu.path_to(item->id);
      // The item's own icon wins, then the icon of the first entry on its path, then the default
      // glyph set above.
      if (!item->icon.empty()) {
        glyph = icons::glyph(item->icon);
      } else if (path && !path->empty()) {
        if (const auto* root = ws.menu.find(path->front()); root && !root->icon.empty()) glyph = icons::glyph(root->icon);
      }
      if (path) {
        for (std::string_view step : *path) {
          if (const auto* node = ws.menu.find(step)) {
            // The separator goes in only between labels, so a single entry shows no arrow.
            if (!crumbs.empty()) crumbs += "  \u203A  ";
            crumbs += t(node->label_key);
          }
        }
      }
    }
    if (crumbs.empty()) crumbs = t(ws.module->name_key());
    w::label(row, glyph, fonts::icon(20), p.select_blue);
    w::label(row, crumbs, fonts::medium(12), p.text_secondary);
    row.right_to_left([&](qv_ui::Ui& right) {
      // The help button's hover text is the command's own description when there is one, otherwise
      // the general help text.
      const std::string tip = desc && !desc->doc_key.empty() ? t(desc->doc_key) : t("ws-inspector-help");
      if (w::icon_button_sized(right, "\uE3E8", tip, 28, true).clicked) ws.help_open = true;
    });
  });
  ui.allocate_space({0, 8});
  w::hairline(ui);
  ui.allocate_space({0, 8});
  // The card scrolls below the header: long step panels keep their Run
  // button reachable. The selected component's card stands above the menu
  // item's card.
  qv_ui::ScrollArea{.id = "qv-workspace-inspector-scroll", .shrink_height = false}.show(ui, [&](qv_ui::Ui& card) {
    // Depends on the selected component alone, so it can appear even when no menu item is
    // selected.
    if (ws.selection.selected) ws.step_panels->section(ws, card, "selection_card");
    card_flow(ws, card, item, desc);
  });
}

}  // namespace qv_workspace::inspector
