// The aligner view's block of the Aligners card and the tooth region's
// block of the 3D-teeth card.
#include <algorithm>

#include "qv_i18n/i18n.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/view/aligner.hpp"
#include "qv_workspace/view/centre_view.hpp"
#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace::view {

namespace {
namespace w = qv_ui::widgets;
using workspace::Workspace;

// A running job that is a save does not count as busy, so the aligner buttons stay usable while
// the case is being saved. With nothing running the answer is false.
bool busy_of(const Workspace& ws) {
  return std::any_of(ws.running.begin(), ws.running.end(), [](const auto& r) { return !r.is_save(); });
}

// The advanced switch is a temporary value in the UI context, and it reads as off until something
// has set it.
bool advanced_of(qv_ui::Ui& ui) {
  return ui.ctx().temp_bool(qv_module_api::advanced_ui_id().hash).value_or(false);
}

struct Clicks {
  bool first = false, second = false;
};
// Two buttons side by side, each half of the width.
Clicks two_columns(qv_ui::Ui& ui, w::Button a, w::Button b) {
  Clicks out;
  // The 8 is the gap set below, so the two halves and the gap fill the row: 288 available gives
  // 140 each. Under 88 the floor of 40 applies and the pair is wider than the space.
  const float half = std::max((ui.available().x - 8) / 2, 40.0f);
  ui.horizontal([&](qv_ui::Ui& row) {
    row.set_item_spacing(8);
    out.first = std::move(a).with_min_width(half).show(row).clicked;
    out.second = std::move(b).with_min_width(half).show(row).clicked;
  });
  return out;
}

// Returns a pointer into ws.specs, valid only while that list is left unchanged, or null when no
// entry has this id.
const qv_module_api::CommandSpec* spec_of(const Workspace& ws, std::string_view id) {
  for (const auto& s : ws.specs)
    if (s.id == id) return &s;
  return nullptr;
}
}  // namespace

// The buttons only record their clicks while the block is drawn. The commands run at the end, so
// one frame is drawn from a single reading of the case and the stage.
void CentreView::aligner_view_controls(Workspace& ws, qv_ui::Ui& ui) {
  loader();
  const StatePtr state = ws.current();
  // The stage hook is optional, and without it the block works on stage 0.
  const uint32_t stage = hooks.stage ? hooks.stage(ws) : 0;
  ui.allocate_space({0, 12});
  kit::title(ui, qv_i18n::tr("ws-aln-view"), 13);
  kit::caption(ui, qv_i18n::tr("ws-aln-view-hint"));
  ui.allocate_space({0, 6});
  const bool has = aligner::has_aligners(*state), shown = aligner::aligner_shown(*state), busy = busy_of(ws);
  const auto list = aligner::arch_aligners(*state, stage);
  // A rebuild is offered only while the layer is shown and at least one listed arch is not Built.
  // An empty list offers none.
  const bool rebuild =
      shown && std::any_of(list.begin(), list.end(), [](const auto& a) { return a.second.kind != ArchAligner::Kind::Built; });
  const bool advanced = advanced_of(ui);
  // Enabled by shown as well as has, so a layer that is on can still be hidden once the case has
  // no aligners.
  auto toggle = w::Button(qv_i18n::tr(shown ? "ws-aln-hide" : "ws-aln-show"))
                    .with_icon("\uEC7C")
                    .with_selected(shown)
                    .with_enabled(!busy && (shown || has));
  bool toggled = false, exact = false, again = false;
  if (advanced) {
    const auto c = two_columns(ui, std::move(toggle),
                               w::Button(qv_i18n::tr("ws-aln-exact")).with_icon("\uE47C").with_enabled(!busy && has));
    toggled = c.first;
    exact = c.second;
  } else {
    toggled = std::move(toggle).with_full_width().show(ui).clicked;
  }
  if (rebuild) again = w::Button(qv_i18n::tr("ws-aln-rebuild")).with_icon("\uE036").with_enabled(!busy).show(ui).clicked;
  ui.allocate_space({0, 4});
  if (!has) {
    kit::caption(ui, qv_i18n::tr("ws-aln-no-aligners"));
  } else if (!shown) {
    kit::caption(ui, qv_i18n::tr("ws-aln-hidden"));
  } else {
    // Arches that are Built are listed only in advanced mode; the others get their line in both
    // modes.
    for (const auto& [role, a] : list)
      if (advanced || a.kind != ArchAligner::Kind::Built) kit::caption(ui, aligner::arch_line(role, a));
  }
  if (toggled) {
    // toggle_layer decides what the click means: a command to run or, when the command is empty,
    // at most a toast. The raw toast level is capped at 3 before the cast, so 7 becomes 3.
    auto a = aligner::toggle_layer(*state, stage);
    if (a.command.empty()) {
      if (a.toast)
        ws.toast({qv_module_api::ToastLevel(std::min<uint8_t>(a.toast->level, 3)), a.toast->key, a.toast->detail});
    } else {
      ws.run_button_command(a.command, std::move(a.params), a.job_label);
    }
  }
  if (exact) ws.run_button_command(aligner::kExactCommand, qv_json::Value{{"stage", stage}}, "ws-job-aligner-exact");
  if (again)
    ws.run_button_command(aligner::kViewCommand, qv_json::Value{{"show", true}, {"stage", stage}}, "ws-job-aligner");
}

// Draws the show and end buttons first, then one caption for the first condition that fails: no
// command, no tooth selected, region not shown. The clicks take effect after drawing, so the
// captions change on the next frame.
void CentreView::region_controls(Workspace& ws, qv_ui::Ui& ui) {
  loader();
  const auto& p = qv_ui::theme::colors(ui);
  const qv_module_api::CommandSpec* spec = spec_of(ws, kToothRegionCommand);
  const auto& sel = ws.selection.selected;
  const bool tooth = sel && sel->kind == Component::Kind::Tooth;
  // Showing needs the command, a selected tooth and a hidden region, while ending needs only a
  // shown region. A region can therefore still be ended after the tooth is deselected.
  const auto c = two_columns(
      ui,
      w::Button(qv_i18n::tr("ws-region-show")).with_icon("\uE220").with_selected(ws.region.shown).with_enabled(
          spec && tooth && !ws.region.shown),
      w::Button(qv_i18n::tr("ws-region-end")).with_icon("\uE224").with_enabled(ws.region.shown));
  ui.allocate_space({0, 4});
  if (!spec) {
    kit::caption(ui, qv_i18n::tr("ws-region-unavailable"));
  } else if (!tooth) {
    kit::caption(ui, qv_i18n::tr("ws-region-pick"));
  } else if (!ws.region.shown) {
    kit::caption(ui, qv_i18n::tr("ws-region-hint"));
  } else {
    // Reading sel is sound here because this branch is reached only when tooth is true, which
    // requires a selection.
    const std::string fdi = std::to_string(sel->fdi);
    kit::caption(ui, qv_i18n::tr_args("ws-region-on", {{"fdi", fdi}}));
    const auto data = region::region_data(ws.region, sel, ws.current(), spec, &ws.jobs);
    // A pending result arrives without user input, so another frame is requested in 60 ms to pick
    // it up.
    if (ws.region.pending) ui.ctx().request_repaint_after(std::chrono::milliseconds(60), "tooth region");
    if (data) {
      // The error comes first, then the empty region, so the figures and the margin line appear
      // only for a region that has vertices.
      if (data->error) {
        kit::caption(ui, *data->error);
      } else if (data->vertices == 0) {
        kit::caption(ui, qv_i18n::tr_args("ws-region-no-region", {{"fdi", fdi}}));
      } else {
        if (data->stats) {
          kit::caption(ui, qv_i18n::tr_args("ws-region-stats", {{"vertices", std::to_string(data->vertices)},
                                                                {"area", num(data->stats->area_mm2, 0)},
                                                                {"width", num(data->stats->width_mm, 1)}}));
          const auto font = qv_ui::fonts::ui_weight(12, qv_ui::Weight::Regular);
          for (const auto& e : data->stats->errors) w::label(ui, e, font, p.status_danger);
          for (const auto& e : data->stats->warnings) w::label(ui, e, font, p.status_warning);
        }
        if (!data->margins.empty())
          kit::caption(ui, qv_i18n::tr_args("ws-region-margin", {{"length", num(data->margin_length_mm, 1)}}));
        else
          kit::caption(ui, qv_i18n::tr("ws-region-no-margin"));
      }
    }
  }
  ui.allocate_space({0, 8});
  // Repeats the button's conditions before acting, and closes the manual tool before the region is
  // marked as shown.
  if (c.first && spec && tooth && !ws.region.shown) {
    manual::close_tool(ws.manual, &ws.view);
    ws.region.shown = true;
  }
  // Clearing comes last, when the drawing above has finished with the region's data.
  if (c.second && ws.region.shown) ws.clear_region();
}

}  // namespace qv_workspace::view
