#pragma once
// The parameter-form widgets of the step panels: each reads its field from
// the settings' JSON form and reports a change as a one-field patch, which
// the owning panel sends to its settings command.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_ui/core/ui.hpp"
#include "qva_model/settings.hpp"

namespace qv_workspace::form {

struct SliderSpec {
  std::string_view key;  // settings field, also the patch's key
  std::string_view label_key;
  std::string_view unit;  // "mm", "°" or empty
  unsigned decimals = 0;
  float step = 1;
};

struct SliderRange {
  float min = 0, max = 1, reset = 0;
};

struct ChoiceSpec {
  std::string_view key;
  std::string_view label_key;
  std::vector<std::pair<std::string_view, std::string_view>> options;  // (stored value, label key)
};

struct ResultLine {
  std::string text;
  bool heading = false;
  bool warning = false;
  bool operator==(const ResultLine&) const = default;
};

// The slider being dragged and its value, kept by the caller across frames
// so a drag is committed once, on release.
using DragState = std::optional<std::pair<std::string, float>>;
using Patch = std::optional<qv_json::Value>;

void flag(qv_ui::Ui& ui, const qv_json::Value& values, std::string_view key, std::string_view label_key, Patch& patch);
void choice(qv_ui::Ui& ui, const qv_json::Value& values, const ChoiceSpec& spec, Patch& patch);
void slider(qv_ui::Ui& ui, double stored, SliderRange range, const SliderSpec& spec, DragState& drag, Patch& patch);
// A setup field's slider: range from the setup range table, reset from the
// default settings.
void setup_slider(qv_ui::Ui& ui, const qva_model::SetupSettings& settings, const SliderSpec& spec, DragState& drag,
                  Patch& patch);
SliderRange setup_range(std::string_view key);

// What a released slider commits: the value rounded to the spec's
// decimals, or none when it does not move the stored value by half a unit.
std::optional<double> commit_value(double stored, float value, unsigned decimals);

void show_result_lines(qv_ui::Ui& ui, std::vector<ResultLine> lines);

std::string teeth_list(std::span<const uint8_t> teeth);
std::string flag_key(std::string_view flag_id);

}  // namespace qv_workspace::form
