#pragma once
// The inspector panel on the right: the card of the selected menu item,
// with the function card of a command (badges, parameters, Run, manual
// corrections), and the small operations of that card's flow.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_workspace::inspector {

using workspace::Workspace;

// What a command's card holds; the step panels draw the sections named.
struct FunctionPanel {
  enum class Params : uint8_t { None, ModuleInspector, Panel };
  enum class Manual : uint8_t { None, Tools, Corrections };
  std::string_view command;
  Params params = Params::None;
  std::string_view params_panel;  // Panel: the step panel's name
  std::string_view results;
  std::string_view automatic_caption;
  Manual manual = Manual::None;
  std::vector<function::Tool> tools;
  std::string_view corrections;
  std::string_view extra_corrections;
  std::string_view not_applicable;
  bool region = false;
  bool params_advanced = false, corrections_advanced = false, extra_advanced = false;
};
FunctionPanel function_of(std::string_view command);
// The section names the inspector draws itself (the import card's); every
// other name goes to the step panels.
bool own_section(std::string_view panel);
// The blocks of a card that the 3D view draws, by their section names.
enum class ViewBlock : uint8_t { Tools, Selection, Region, AlignerView };
std::optional<ViewBlock> view_block(std::string_view panel);
// The one step table: whether the step's card has that part drawn by the
// step panels, in the current mode. The view's blocks and the inspector's
// own sections are not the step panels'.
bool has_block(std::string_view step, workspace::PanelBlock block, bool advanced);

enum class RunStyle : uint8_t { Primary, Secondary };
struct RunButton {
  std::string_view key;
  RunStyle style = RunStyle::Primary;
  bool operator==(const RunButton&) const = default;
};
RunButton run_button(std::string_view command, qv_module_api::LeafInput::Kind input, bool done, bool next_step);
// Whether the Scan button stands on the Run button's row: the Run text
// with its padding fits beside it.
bool scan_beside_run(float run_text_width, float available, float scan_button_width);

// The manual tools kept on a card: registered ones; renumber and
// mark-missing only in the advanced interface or while open.
std::vector<function::Tool> kept_tools(const Workspace& ws, const FunctionPanel& panel, bool advanced);

std::optional<std::string_view> next_step(const Workspace& ws);
// {"arch": "upper" | "lower", "values": {name: number or null}} for arch 0
// or 1 and field 0 to 3; none otherwise (the command has no bite arch).
std::optional<qv_json::Value> diagnosis_params(int arch, int field, std::optional<double> value);
void edit_diagnosis(Workspace& ws, int arch, int field, std::optional<double> value);
void answer_leaf_input(Workspace& ws, const workspace::LeafAnswer& answer);
// The module's own pane: what it queued lands in the same frame.
void module_ctx_run(Workspace& ws, qv_ui::Ui& ui);
// The module's pane at the panel's width; the inspector asks for the
// width its content ran past the panel.
void module_inspector(Workspace& ws, qv_ui::Ui& ui);

void inspector_panel(Workspace& ws, qv_ui::Ui& ui);

}  // namespace qv_workspace::inspector
