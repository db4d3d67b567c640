#pragma once
// Drawing of the view's instruments with the toolkit: the toolbar's
// buttons and rows, the view cube, the legends, the scale bar, the drop
// overlay, the empty state, the tooth number chips and the selection card.
// Each paints into the rectangle the centre view gives it and reports what
// was clicked; the caller applies it with the toolbar and inspector logic.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qv_ui/core/ui.hpp"
#include "qv_viewport/math.hpp"
#include "qv_viewport/view/viewport.hpp"
#include "qv_workspace/view/archline.hpp"
#include "qv_workspace/view/inspector.hpp"
#include "qv_workspace/view/instruments.hpp"
#include "qv_workspace/view/toolbar.hpp"

namespace qv_workspace::view {

float text_segment_width(const qv_ui::Ui& ui, std::string_view text);
qv_ui::Response text_segment(qv_ui::Ui& ui, std::string_view text, qv_ui::Role role, bool selected);
qv_ui::Response icon_toggle(qv_ui::Ui& ui, std::string_view icon, std::string_view tooltip, bool selected);
void separator(qv_ui::Ui& ui);

// What the toolbar shows of the view and the case.
struct ToolbarState {
  const ViewState* view = nullptr;
  bool teeth_shown = true;
  bool aligner_shown = false;
  bool advanced = false;
  // For the arch and model tooltips (none: a case without scans).
  const qv_case::CaseState* state = nullptr;
  bool forced = false;  // a tool, the contact map or the region view shows the scans
};
// One clicked button: a view choice, or a group's button by its position.
struct ToolbarClick {
  toolbar::Item item;
  uint8_t button = 0;
};
std::optional<ToolbarClick> toolbar_ui(qv_ui::Ui& ui, const toolbar::Rows& rows, const ToolbarState& s);
// The width function `toolbar_rows` needs, measuring translated texts.
float segment_of_key(const qv_ui::Ui& ui, std::string_view key);

std::optional<uint8_t> view_cube(qv_ui::Ui& ui, qv_ui::Rect rect, qv_viewport::Quat camera);
void legend(qv_ui::Ui& ui, qv_ui::Rect view);
void contact_legend(qv_ui::Ui& ui, qv_ui::Rect view);
void scale_bar(qv_ui::Ui& ui, qv_ui::Rect view, float points_per_mm);
void drop_overlay(qv_ui::Ui& ui, qv_ui::Rect view);
struct EmptyClick {
  bool import = false;
  bool scan = false;
};
// `scanning`: the case can be scanned, so the Scan button stands beside Import.
EmptyClick empty_state(qv_ui::Ui& ui, qv_ui::Rect area, bool headless, bool scanning = false);

// IPR chips as placed: a short line at each contact, the chip above it
// with the amount in millimetres.
void paint_ipr(qv_ui::Ui& ui, qv_ui::Rect clip, const std::vector<labels::IprChip>& chips);
// Number chips as placed, the highlighted teeth (the brush's tooth and the
// Alt-hovered one) drawn with a blue border.
void paint_chips(qv_ui::Ui& ui, qv_ui::Rect clip, const std::vector<labels::Chip>& chips,
                 std::optional<uint8_t> highlighted, std::optional<uint8_t> also = std::nullopt);

// A field turned into a text entry: what is typed so far, previewed while
// it reads as a number. The entry takes the keyboard in its first frame and
// ends with Enter or when it loses the keyboard (a click elsewhere), either
// taking the number typed; Escape gives it up.
struct FieldEntry {
  std::string initial;  // the shown value as the entry started
  std::string text;
  bool invalid = false;  // Enter was pressed on text that is no number
  bool focus = true;     // take the keyboard this frame
  int frames = 0;
};
// The field being typed into: which one, for which component.
struct Typing {
  Component component;
  inspector::Row row = inspector::Row::Position;
  uint8_t axis = 0;
  FieldEntry entry;
};

// The selection card's numbers as the inspector computes them.
struct CardState {
  std::string name;
  bool hidden = false;
  qv_viewport::GizmoMode mode = qv_viewport::GizmoMode::Move;
  std::optional<std::string> caption;  // what an edit does (advanced)
  std::optional<select::Readout> readout;
  std::optional<double> size;
  bool no_scale = false;
  bool scan = false;
  std::optional<std::string> remove_locked;  // why the scan cannot be removed
  bool enabled = true;
  // The edit in progress, shown in its field instead of the readout.
  std::optional<inspector::Edit> edit;
  // The field typed into, if any (its text changes as the user types).
  Typing* typing = nullptr;
};
struct CardClick {
  bool deselect = false, reset = false, remove = false;
  std::optional<qv_viewport::GizmoMode> mode;
  // A field dragged this frame with its new value, or released.
  std::optional<inspector::Edit> editing;
  bool released = false;
  // A field double-clicked or Ctrl-clicked, with the value it shows; a
  // typed value sent with Enter; typing given up.
  std::optional<inspector::Edit> start_typing;
  std::optional<inspector::Edit> typed;
  bool cancel_typing = false;
};
// A number changed by dragging left and right: `speed` per point, kept in
// [min, max]; shows `prefix`, the value with `decimals` and `suffix`.
struct DragField {
  double speed = 0.05;
  int decimals = 2;
  std::string_view prefix, suffix;
  double min = -1e9, max = 1e9;
  float width = 70;
};
struct DragResult {
  std::optional<double> value;  // changed this frame
  bool released = false;
  bool start_typing = false;     // double-clicked or Ctrl-clicked
  std::optional<double> typed;   // the entry ended on a number, kept in [min, max]
  bool cancelled = false;        // Escape, or the entry ended without a number
};
// With `entry` the field is a text entry in the same place, its text in the
// monospace face the field shows its value in.
DragResult drag_field(qv_ui::Ui& ui, std::string_view id, double shown, const DragField& f,
                      FieldEntry* entry = nullptr);
// The typed text as a number: a decimal point or comma, spaces around it
// allowed; none for anything else.
std::optional<double> parse_typed(std::string_view text);
// The value as a field's entry starts with it (no unit, no "-0").
std::string entry_text(double value, int decimals);
CardClick selection_card(qv_ui::Ui& ui, const CardState& s);

}  // namespace qv_workspace::view

namespace qv_workspace::archline {

// What the arch-line step needs of the view this frame.
struct ViewFrame {
  const qv_viewport::Viewport* viewport = nullptr;
  qv_viewport::Rect rect{};
  const qv_viewport::ViewInput* input = nullptr;  // the view's interaction
  bool upper_shown = true, lower_shown = true;
};
// Grab, drag, release and hover of the handles, then the lines and
// handles painted over the view. The toolkit has no open or grabbing hand:
// both show the pointing hand.
void viewport(ArchLine& ed, qv_ui::Ui& ui, const qv_case::CaseState& state, const ViewFrame& f);

}  // namespace qv_workspace::archline
