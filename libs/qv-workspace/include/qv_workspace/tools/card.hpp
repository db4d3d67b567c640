#pragma once
// The inspector card of an open manual tool (brush, clean, tooth marks,
// delete, renumber, missing, rebuild): the hint, the values the tool needs
// and its buttons, whose clicks are carried out in the same frame.
#include <functional>

#include "qv_ui/core/ui.hpp"
#include "qv_workspace/tools/manual.hpp"

namespace qv_workspace::manual {

struct CardHost {
  bool advanced = false;
  uint32_t stage = 0;  // the stage the timeline shows
  StatePtr current;    // the top of the undo stack
  RunHost run;
  ToolHost tools;
  std::function<void(Toast)> toast;
};

void common_card(qv_ui::Ui& ui, Manual& m, Tool t, const CardHost& host);

}  // namespace qv_workspace::manual

namespace qv_workspace::manual {
// The Adjust tool's card: the tooth, its movement per component with − and
// + steps, reset, and in advanced mode the lock, the exact values and the
// stage and collision switches. The step-size sliders and the movement
// flags belong to the setup panel's widgets and are not drawn here.
void adjust_card(qv_ui::Ui& ui, Manual& m, const CardHost& host);
}  // namespace qv_workspace::manual
