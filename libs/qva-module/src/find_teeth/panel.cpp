/*
 * Draws the find-teeth panel: the wisdom-tooth checkbox, the field of missing teeth and, below
 * them, a summary or a grid of cells for each scanned arch. Each frame show reads the stored
 * settings afresh and changes nothing in the case itself; edits leave through queue_settings as a
 * command. Only the text being typed lives between frames, in FindEdit, next to the stored list it
 * was last compared with. grid picks the state of a cell and draw_cell turns that into what is
 * painted.
 */
#include "qva_module/find_teeth/panel.hpp"

#include <algorithm>
#include <set>

#include "qva_algo/anatomy.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/find_teeth/find_teeth.hpp"

namespace qva_module::find_teeth {

namespace {
using qv_json::Value;
using qva_algo::anatomy::Arch;
namespace msg = commands::messages;
}  // namespace

// The order of the tests decides: a hidden third molar has no cell even when listed, and a tooth
// both missing and marked shows as missing. With third_molars off, 18 gives nullopt, which show
// draws as a blank.
std::optional<Cell> grid(uint8_t fdi, bool third_molars, const std::vector<uint8_t>& missing,
                         const std::vector<uint8_t>& marked) {
  if (fdi % 10 == 8 && !third_molars) return std::nullopt;
  if (std::find(missing.begin(), missing.end(), fdi) != missing.end()) return Cell::Missing;
  if (std::find(marked.begin(), marked.end(), fdi) != marked.end()) return Cell::Marked;
  return Cell::Empty;
}

CellDrawing draw_cell(uint8_t fdi, Cell state, double width) {
  CellDrawing d;
  d.fdi = fdi;
  d.state = state;
  d.width = width;
  d.cross = state == Cell::Missing ? 1.5 : 0.0;
  const char* key = state == Cell::Missing  ? "aligners-find-cell-missing"
                    : state == Cell::Marked ? "aligners-find-cell-marked"
                                            : "aligners-find-cell-empty";
  d.tooltip = msg::tr(key, {{"fdi", std::to_string(fdi)}});
  return d;
}

void queue_settings(qv_module_api::ModuleCtx& ctx, Value params) {
  auto command = commands::find("aligners.settings.find-teeth");
  // Without a registered command the change is dropped silently, and the next frame draws the
  // stored value again.
  if (!command) return;
  ctx.queue(std::make_unique<qv_module_api::SpecCommand>(*command, std::move(params)));
}

void show(PanelUi& ui, qv_module_api::ModuleCtx& ctx, FindEdit& edit) {
  const bool advanced = qv_module_api::advanced_ui(ui.context());
  const qva_model::AlignersState* s =
      ctx.state ? ctx.state->module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId) : nullptr;
  const qva_model::FindTeethSettings stored = s ? s->settings.find_teeth : qva_model::FindTeethSettings{};

  // Outside changes (undo, the command run elsewhere) show unless the
  // field holds an edit not applied yet.
  if (edit.applied != stored.missing) {
    // Text that still equals the last known list holds no edit, so it follows the case. With
    // applied {18} and stored {18, 28}, "18" becomes "18, 28", while a half-typed "18, 2" stays.
    if (edit.text == format_missing(edit.applied)) edit.text = format_missing(stored.missing);
    // Moves on even when the text was kept, so the same outside change is not compared again in
    // the next frame.
    edit.applied = stored.missing;
  }

  bool third = stored.third_molars;
  if (auto changed = ui.checkbox(msg::tr("aligners-find-third"), stored.third_molars); changed && *changed != third) {
    // The command is only queued here, so the local copy lets the grid below show the new choice
    // in this frame already.
    third = *changed;
    queue_settings(ctx, Value{{"third_molars", third}});
  }
  ui.space(4);
  const auto field_label = ui.label(msg::tr("aligners-find-missing"), Tone::Normal);
  const bool left = ui.text_field(edit.text, msg::tr("aligners-find-missing-hint"), field_label);
  const ParsedMissing parsed = parse_missing(edit.text);
  if (!parsed.bad.empty()) {
    std::string list;
    for (const auto& b : parsed.bad) list += (list.empty() ? "" : ", ") + b;
    ui.label(msg::tr("aligners-find-missing-error", {{"list", list}}), Tone::Error);
  } else if (advanced) {
    ui.label(msg::tr("aligners-find-missing-detail"), Tone::Dimmed);
  }
  // Nothing is sent while typing or while a piece is unreadable. On leaving, the text is rewritten
  // sorted and without duplicates, and a command is queued only if the list really differs.
  if (left && parsed.bad.empty()) {
    edit.text = format_missing(parsed.teeth);
    if (parsed.teeth != stored.missing) {
      Value list = Value::array();
      for (uint8_t t : parsed.teeth) list.push_back(t);
      queue_settings(ctx, Value{{"missing", std::move(list)}});
    }
  }

  ui.space(8);
  if (advanced) ui.label(msg::tr("aligners-find-found"), Tone::Strong);
  std::vector<Arch> shown;
  for (Arch a : {Arch::Upper, Arch::Lower})
    if (ctx.state && ctx.state->case_.scan(a == Arch::Upper ? qv_case::ScanRole::Upper : qv_case::ScanRole::Lower))
      shown.push_back(a);
  if (shown.empty()) {
    ui.label(msg::tr("aligners-find-no-scan"), Tone::Dimmed);
    return;
  }
  // The set merges the missing teeth of the settings with those of the case, so a tooth in both
  // counts once in the summary.
  std::set<uint8_t> missing_set(stored.missing.begin(), stored.missing.end());
  std::vector<uint8_t> marked;
  if (s) {
    for (auto f : s->missing) missing_set.insert(f.get());
    for (const auto& m : s->seeds) marked.push_back(m.fdi.get());
  }
  const std::vector<uint8_t> missing(missing_set.begin(), missing_set.end());
  const size_t n = s ? s->seeds.size() : 0;
  // The simple view ends here with the two counts; the layout and the grids are for the advanced
  // view.
  if (!advanced) {
    ui.label(msg::tr("aligners-find-summary", {{"n", std::to_string(n)}, {"missing", std::to_string(missing.size())}}),
             Tone::Normal);
    return;
  }
  const GridLayout layout = grid_layout(ui.available_width());
  for (Arch a : shown) {
    ui.space(4);
    ui.label(msg::tr(a == Arch::Upper ? "aligners-find-upper" : "aligners-find-lower"), Tone::Normal);
    ui.begin_grid(a == Arch::Upper ? "aligners-find-grid-upper" : "aligners-find-grid-lower", layout.columns, layout.cell,
                  6, 4);
    int in_row = 0;
    for (const auto& f : qva_algo::anatomy::arch_order(a)) {
      if (auto state = grid(f.get(), third, missing, marked)) ui.cell(draw_cell(f.get(), *state, layout.cell));
      else ui.blank(layout.cell, 18);
      // Rows end by count: with four columns an arch takes twice as many rows as with eight.
      if (++in_row == layout.columns) {
        ui.end_row();
        in_row = 0;
      }
    }
    ui.end_grid();
  }
  ui.space(4);
  ui.label(msg::tr("aligners-find-count", {{"n", std::to_string(n)}}), Tone::Dimmed);
  ui.label(msg::tr("aligners-find-legend"), Tone::Dimmed);
}

}  // namespace qva_module::find_teeth
