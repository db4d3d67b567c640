/*
 * Fills the inspector for the node selected in the module tree. show draws a heading, a
 * description and perhaps a stub note for a group, and hands the study-models leaf to
 * study_settings in the advanced view. study_settings edits a private copy of the study base
 * values, held in StudyEdit beside the case values it started from; the case changes only through
 * the command that Apply queues. The table kRows drives both the fields on screen and the
 * comparison in same.
 */
#include "qva_module/inspector/inspector.hpp"

#include <cmath>
#include <memory>

#include "qv_i18n/i18n.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/menu/tree.hpp"
#include "qva_module/module.hpp"

namespace qva_module::inspector {

namespace {

using qva_model::StudyBaseSettings;
using qva_model::StudyBaseStyle;

std::string tr(std::string_view key) { return qv_i18n::tr(key); }

// One numeric setting: its label key, the member it edits, the range of the field and the base
// style that uses it.
struct Row {
  std::string_view key;
  double StudyBaseSettings::*field;
  double min, max;
  enum { Always, Abo, European } when;
};

// A numeric setting without a row here is neither shown nor compared by same, so a change to it
// alone would not enable Apply. The order is the order on screen.
constexpr Row kRows[] = {
    {"aligners-study-total-height", &StudyBaseSettings::total_height_mm, 40, 120, Row::Abo},
    {"aligners-study-art-fraction", &StudyBaseSettings::art_fraction, 0.1, 0.6, Row::Abo},
    {"aligners-study-base-thickness", &StudyBaseSettings::base_thickness_mm, 3, 30, Row::European},
    {"aligners-study-m-base", &StudyBaseSettings::m_base_mm, 0, 10, Row::Always},
    {"aligners-study-back-margin", &StudyBaseSettings::back_margin_mm, 0, 10, Row::Always},
    {"aligners-study-side-angle", &StudyBaseSettings::side_angle_deg, 30, 90, Row::Abo},
    {"aligners-study-heel-angle", &StudyBaseSettings::heel_angle_deg, 91, 170, Row::Always},
    {"aligners-study-side-clear", &StudyBaseSettings::side_clear_mm, 0, 10, Row::Abo},
    {"aligners-study-vestibule-clear", &StudyBaseSettings::vestibule_clear_mm, 0, 10, Row::European},
};

}  // namespace

// Values are compared exactly, with no tolerance, so the smallest drag counts as an edit. Rows of
// the style not in use are compared too.
bool same(const StudyBaseSettings& a, const StudyBaseSettings& b) {
  if (a.style != b.style) return false;
  for (const Row& r : kRows)
    if (!(a.*r.field == b.*r.field)) return false;
  return true;
}

void study_settings(std::optional<StudyEdit>& state, PanelUi& ui, qv_module_api::ModuleCtx& ctx) {
  const auto* s = ctx.state ? ctx.state->module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId) : nullptr;
  if (!s) {
    ui.add_space(8);
    ui.label(tr("aligners-study-no-case"), TextStyle::Weak);
    return;
  }
  const StudyBaseSettings cur = s->settings.study_base;
  // The first call with a case starts with edit and base equal, which means nothing is pending.
  if (!state) state = StudyEdit{cur, cur};
  // Pending edits survive a change made elsewhere; without them the panel follows the case.
  if (!same(state->base, cur)) {
    // edit must be tested against the old base before base moves. With base 10 and edit 10, a case
    // value of 12 is taken over; with edit 11 the 11 stays and only base becomes 12.
    if (same(state->edit, state->base)) state->edit = cur;
    state->base = cur;
  }
  StudyBaseSettings& edit = state->edit;

  ui.label(tr("aligners-study-settings"), TextStyle::Strong);
  const double room = ui.available_width() - ui.item_spacing_x();
  // A room of 301 gives a label width of 165 and leaves 136 for the field; flooring keeps the
  // label column on a whole number.
  const double label_w = std::floor(room * 0.55);
  const double field_w = room - label_w;
  ui.begin_grid("aligners-study-grid", 2, true, label_w);
  {
    const std::string label = tr("aligners-study-style");
    ui.grid_label(label, true);
    const bool abo = edit.style == StudyBaseStyle::Abo;
    const std::string items[] = {tr("aligners-study-style-european"), tr("aligners-study-style-abo")};
    if (auto pick = ui.combo("aligners-study-style", std::min(field_w, ui.combo_width()), items[abo ? 1 : 0], items,
                             abo ? 1 : 0, true, label))
      edit.style = *pick == 1 ? StudyBaseStyle::Abo : StudyBaseStyle::European;
    ui.end_row();
  }
  for (const Row& r : kRows) {
    // The two comparisons must agree: a European row under the Abo style gives false == true and
    // is off. It stays visible but disabled, and keeps its value.
    const bool on = r.when == Row::Always || (r.when == Row::Abo) == (edit.style == StudyBaseStyle::Abo);
    const std::string label = tr(r.key);
    ui.grid_label(label, on);
    ui.drag_value(edit.*r.field, r.min, r.max, 0.1, on, label);
    ui.end_row();
  }
  ui.end_grid();

  // Compared with the case and not with base, so both buttons go off once the values match what is
  // stored.
  const bool changed = !same(edit, cur);
  ui.begin_horizontal();
  if (ui.button(tr("aligners-study-apply"), changed)) {
    if (auto command = commands::find("aligners.settings.study-models")) {
      // All the settings are sent, those of disabled rows included. edit is left alone and matches
      // the case again when the command has stored it.
      auto params = qv_json::to_value(edit);
      if (params)
        ctx.queue(std::make_unique<qv_module_api::SpecCommand>(*command, std::move(*params)));
    }
  }
  if (ui.button(tr("aligners-study-reset"), changed)) edit = cur;
  ui.end_horizontal();
}

void show(AlignersModule& module, qv_module_api::Ui& ui, qv_module_api::ModuleCtx& ctx) {
  auto* panel = dynamic_cast<PanelUi*>(&ui);
  // A Ui that is not this panel's own kind has nothing to draw on, so the call does nothing.
  if (!panel) return;
  const auto id = module.selected();
  // No selection and an id that the tree does not know both end in the hint to select something.
  const tree::Node* node = id ? tree::find(*id) : nullptr;
  if (!node) {
    panel->heading(tr("aligners-name"));
    panel->label(tr("aligners-select-hint"), TextStyle::Normal);
    return;
  }
  if (node->is_leaf()) {
    // The find-teeth and print panels belong to their own leaves' code.
    if (node->id == "aligners.output.study-models" && qv_module_api::advanced_ui(ui.context()))
      study_settings(module.study_edit, *panel, ctx);
    return;
  }
  panel->heading(tr(node->label_key));
  panel->label(tr(node->desc_key), TextStyle::Normal);
  bool any = false;
  // One available child is enough to leave the stub note out; a group without children gets it.
  for (const auto& child : node->children) any = any || child.status() == tree::Status::Available;
  if (!any) {
    panel->add_space(6);
    panel->label(tr("aligners-status-stub"), TextStyle::Strong);
    panel->label(tr("aligners-status-stub-detail"), TextStyle::Weak);
  }
}

}  // namespace qva_module::inspector
