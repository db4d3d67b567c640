#pragma once
// The setup step's panel: the settings form, the reset to the initial
// position and the result lines of every arch with the setup's notes.
#include <string>
#include <vector>

#include "qv_ui/core/ui.hpp"
#include "qv_workspace/panels/form.hpp"
#include "qv_workspace/panels/host.hpp"
#include "qva_algo/setup/notes.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::setup {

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
