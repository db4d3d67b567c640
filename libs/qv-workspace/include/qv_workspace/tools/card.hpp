#pragma once
// The inspector card of an open manual tool (brush, clean, tooth marks,
// delete, renumber, missing, rebuild): the hint, the values the tool needs
// and its buttons, whose clicks are carried out in the same frame.
#include <functional>

#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/keys.hpp"
#include "qva_algo/diagnosis/classify.hpp"
#include "qv_workspace/tools/manual.hpp"
#include "qv_workspace/view/archline.hpp"

namespace qv_workspace::manual {

struct CardHost {
  bool advanced = false;
  uint32_t stage = 0;  // the stage the timeline shows
  StatePtr current;    // the top of the undo stack
  RunHost run;
  ToolHost tools;
  std::function<void(Toast)> toast;
  bool busy = false;                         // a job that changes the case runs
  archline::ArchLine* arch_edit = nullptr;   // the view's arch-line editor
};

void common_card(qv_ui::Ui& ui, Manual& m, Tool t, const CardHost& host);

}  // namespace qv_workspace::manual

namespace qv_workspace::manual {
// The Adjust tool's card: the tooth, its movement per component with − and
// + steps, its movement flags, reset, and in advanced mode the step-size
// sliders, the lock, the exact values and the stage and collision switches.
void adjust_card(qv_ui::Ui& ui, Manual& m, const CardHost& host);
}  // namespace qv_workspace::manual

namespace qv_workspace::manual {
// The Bite tool's card: the next point's hint, take-back and register.
void bite_card(qv_ui::Ui& ui, Manual& m, const CardHost& host);
// The Bite tool's keys: Backspace takes back, Enter registers, Escape
// closes the tool. Only while no text field has the keyboard.
void bite_keys(Manual& m, keys::KeyInput& keys, const CardHost& host);
// The numbering sequence's keys while it runs: S skips the tooth, Backspace
// goes back one step, Enter and Escape finish. Only while no text field
// has the keyboard; taken before the menu's shortcuts and the Escape cascade.
void sequence_keys(Manual& m, keys::KeyInput& keys, const CardHost& host);
// Registering the picks: a Run closes the tool first.
void bite_register(Manual& m, const CardHost& host);
// The arch-line tool's card: the arch, what the stored line is, the
// pending edit, recompute, apply/reset, show/hide and close.
void line_card(qv_ui::Ui& ui, Manual& m, const CardHost& host);
// The clinical flags of a tooth's movement (the six row values).
std::vector<qva_algo::diagnosis::classify::MovementFlag> movement_flags(uint8_t fdi, const std::array<double, 6>& movement);
// The card of the open tool, whichever it is.
void tool_controls(qv_ui::Ui& ui, Manual& m, const CardHost& host);
}  // namespace qv_workspace::manual
