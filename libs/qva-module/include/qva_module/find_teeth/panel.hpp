#pragma once
// The find-teeth inspector panel: the third-molar check box, the missing
// teeth field and the overview of the tooth marks of each arch. It draws
// through `PanelUi`, the widgets the desktop GUI's side panel gives (its
// region implements both `Ui` and this), and changes the case only by
// queuing the settings command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/module.hpp"
#include "qv_module_api/ui.hpp"

namespace qva_module::find_teeth {

// The panel's edit of the missing teeth, kept between frames.
struct FindEdit {
  std::vector<uint8_t> applied;  // the stored list `text` was last set from
  std::string text;
};

enum class Cell : uint8_t { Missing, Marked, Empty };
enum class Tone : uint8_t { Normal, Error, Dimmed, Strong };

// One tooth cell of the overview, in points. The GUI fills and outlines
// the box in the theme's colours of `state` (an empty box is outlined in
// the text colour) and writes the number right-aligned in the text colour.
struct CellDrawing {
  uint8_t fdi = 0;
  Cell state = Cell::Empty;
  double width = 26.0;
  double height = 18.0;
  double box = 10.0;  // at the left edge, centred vertically
  double corner = 2.0;
  double outline = 1.0;
  double cross = 0.0;  // width of the two diagonals; 0 for none
  double font = 12.0;  // proportional
  std::string tooltip;  // also the cell's accessible label
  bool operator==(const CellDrawing&) const = default;
};

class PanelUi : public qv_module_api::Ui {
 public:
  // The new value when the user changed it this frame.
  virtual std::optional<bool> checkbox(std::string_view label, bool value) = 0;
  virtual void space(double points) = 0;
  // The label's identity (its source kept by the UI) for labelling a field.
  virtual qv_module_api::UiId label(std::string_view text, Tone tone) = 0;
  // One line as wide as the panel; true when it has just lost the focus.
  virtual bool text_field(std::string& text, std::string_view hint, qv_module_api::UiId labelled_by) = 0;
  virtual double available_width() const = 0;
  // A grid with its own identity; cells run left to right, `end_row` starts the next row.
  virtual void begin_grid(std::string_view id, int columns, double min_column, double gap_x, double gap_y) = 0;
  virtual void cell(const CellDrawing& cell) = 0;
  virtual void blank(double width, double height) = 0;
  virtual void end_row() = 0;
  virtual void end_grid() = 0;
};

// The state of a tooth's cell; none for a third molar while they are not looked for.
std::optional<Cell> grid(uint8_t fdi, bool third_molars, const std::vector<uint8_t>& missing,
                         const std::vector<uint8_t>& marked);
CellDrawing draw_cell(uint8_t fdi, Cell state, double width);
// Queues `aligners.settings.find-teeth` with the parameters; nothing when it is not registered.
void queue_settings(qv_module_api::ModuleCtx& ctx, qv_json::Value params);
void show(PanelUi& ui, qv_module_api::ModuleCtx& ctx, FindEdit& edit);

}  // namespace qva_module::find_teeth
