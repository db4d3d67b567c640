/*
 * Provides the form controls that panels use to edit settings held as JSON or as SetupSettings.
 * Each control shows the stored value and writes a patch with a single key when the user changes
 * it. The patch is overwritten, not merged, so of several changes sharing one patch in a frame the
 * last remains. Sliders also share a DragState, which holds the moving value until release.
 */
#include "qv_workspace/panels/form.hpp"

#include <algorithm>
#include <cmath>

#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/leaf.hpp"

namespace qv_workspace::form {

namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;
using qv_json::Value;

namespace {
void space(qv_ui::Ui& ui, float h) { ui.allocate_space({0, h}); }
}  // namespace

// A missing key or a value that is not boolean shows as unchecked, and stays as stored until the
// box is clicked.
void flag(qv_ui::Ui& ui, const Value& values, std::string_view key, std::string_view label_key, Patch& patch) {
  bool on = false;
  if (values.is_object())
    if (auto it = values.find(key); it != values.end() && it->is_boolean()) on = it->get<bool>();
  if (w::checkbox(ui, on, leaf::t(label_key)).changed) patch = Value({{std::string(key), on}});
  space(ui, 2);
}

void choice(qv_ui::Ui& ui, const Value& values, const ChoiceSpec& spec, Patch& patch) {
  const auto& pal = qv_ui::theme::colors(ui);
  w::label(ui, leaf::t(spec.label_key), fonts::medium(12), pal.text_secondary);
  std::string current;
  if (values.is_object())
    if (auto it = values.find(spec.key); it != values.end() && it->is_string()) current = it->get<std::string>();
  for (const auto& [value, label_key] : spec.options) {
    const bool selected = value == current;
    bool clicked = false;
    ui.with_id_salt(value, [&](qv_ui::Ui& u) {
      u.horizontal([&](qv_ui::Ui& row) {
        clicked = w::radio_indicator(row, selected, true).clicked;
        const auto text =
            w::label(row, leaf::t(label_key), fonts::ui_weight(12, qv_ui::Weight::Regular), pal.text_primary);
        // The label is tested before the earlier result, because || would otherwise skip interact
        // in a frame where the radio itself was clicked. Either one selects the option.
        clicked = row.interact(text.rect, qv_ui::Sense::Click, row.make_id("label")).clicked || clicked;
      });
    });
    if (clicked && !selected) patch = Value({{std::string(spec.key), std::string(value)}});
  }
  space(ui, 4);
}

std::optional<double> commit_value(double stored, float value, unsigned decimals) {
  const double m = round_to(static_cast<double>(value), decimals);
  if (std::abs(m - stored) < 0.5 / std::pow(10.0, static_cast<double>(decimals))) return std::nullopt;
  return m;
}

void slider(qv_ui::Ui& ui, double stored, SliderRange range, const SliderSpec& spec, DragState& drag, Patch& patch) {
  // The buffered value applies only to the slider whose key it carries. The range is tested before
  // clamping because std::clamp is undefined when the minimum exceeds the maximum.
  float v = drag && drag->first == spec.key ? drag->second : static_cast<float>(stored);
  // A stored value outside the range is shown at the end of the track; the
  // widget's own clamping would otherwise count as an edit and rewrite the
  // setting without the user touching it.
  if (range.min <= range.max) v = std::clamp(v, range.min, range.max);
  const auto r = w::labeled_slider(ui, leaf::t(spec.label_key), v, {range.min, range.max}, spec.step, spec.decimals,
                                   spec.unit, range.reset);
  if (r.dragged && !r.drag_stopped) {
    drag = std::pair{std::string(spec.key), v};
  } else if (r.drag_stopped || r.changed) {
    drag.reset();
    if (auto m = commit_value(stored, v, spec.decimals)) patch = Value({{std::string(spec.key), *m}});
  }
  space(ui, 4);
}

// A key without a row in SETUP_RANGES gets 0 to 1. The reset value comes from default settings, or
// is the minimum if they have no such number.
SliderRange setup_range(std::string_view key) {
  SliderRange r{0, 1, 0};
  for (const auto& row : qva_model::SETUP_RANGES)
    if (row.name == key) {
      r.min = static_cast<float>(row.min);
      r.max = static_cast<float>(row.max);
    }
  const auto reset = qva_model::SetupSettings{}.number(key);
  r.reset = reset ? static_cast<float>(*reset) : r.min;
  return r;
}

void setup_slider(qv_ui::Ui& ui, const qva_model::SetupSettings& settings, const SliderSpec& spec, DragState& drag,
                  Patch& patch) {
  const SliderRange range = setup_range(spec.key);
  slider(ui, settings.number(spec.key).value_or(range.reset), range, spec, drag, patch);
}

// A heading takes precedence over a warning when a line is marked as both.
void show_result_lines(qv_ui::Ui& ui, std::vector<ResultLine> lines) {
  const auto& pal = qv_ui::theme::colors(ui);
  for (auto& l : lines) {
    if (l.heading) {
      space(ui, 4);
      w::label(ui, l.text, fonts::semibold(12), pal.text_primary);
    } else if (l.warning) {
      w::badge_icon(ui, w::BadgeTone::Warning, w::glyph::warning, std::move(l.text));
    } else {
      kit::wrapped(ui, l.text, 12, pal.text_secondary);
    }
  }
}

// Joins the numbers with commas: 11 and 12 give "11, 12", and an empty span gives an empty text.
// std::to_string widens each byte to int, so digits are written, not characters.
std::string teeth_list(std::span<const uint8_t> teeth) {
  std::string out;
  for (size_t i = 0; i < teeth.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(teeth[i]);
  }
  return out;
}

std::string flag_key(std::string_view flag_id) { return "ws-flag-" + std::string(flag_id); }

}  // namespace qv_workspace::form
