#pragma once
// The setup step's panel: the settings form, the reset to the initial
// position and the result lines of every arch with the setup's notes.
#include <array>
#include <string>
#include <vector>

#include "qv_ui/core/ui.hpp"
#include "qv_workspace/panels/form.hpp"
#include "qv_workspace/panels/host.hpp"
#include "qva_algo/setup/notes.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::setup {

// The form: the scope choice, then five groups of items. `Expansion`
// stands for the sliders of the arches the case has.
struct Item {
  enum Kind { Slider, Flag, Choice, Expansion } kind;
  form::SliderSpec slider{};
  std::string_view key{}, label{};
  form::ChoiceSpec choice{};
};
struct Group {
  std::string_view title;
  std::vector<Item> items;
};
const form::ChoiceSpec& scope_choice();
const std::vector<Group>& groups();
extern const std::array<form::SliderSpec, 3> kExpansion;  // upper, lower posterior, lower canine

std::vector<form::ResultLine> result_lines(const qva_model::AlignersState& s);
// "21 (0.8 mm, 12°)" and "13 25°".
std::string note_text(const qva_algo::setup::Deviation& d);
std::string note_text(const qva_algo::setup::LeftRotation& r);
// The line of one note; none for kinds without a line.
std::optional<std::string> note_line(const qva_algo::setup::Note& n);

void params(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st);
void corrections(qv_ui::Ui& ui, const panels::Host& host);
void results(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st);

}  // namespace qv_workspace::setup
