#pragma once
// The module's inspector panels: what the selected menu node shows, and the
// study-model base settings panel. They draw through `PanelUi`, the
// drawing operations the desktop program's GUI library provides behind the
// module interface's `Ui`; a `Ui` without them gets nothing drawn.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_module_api/module.hpp"
#include "qv_module_api/ui.hpp"
#include "qva_model/settings.hpp"

namespace qva_module {
class AlignersModule;
}

namespace qva_module::inspector {

enum class TextStyle { Normal, Strong, Weak };

// Texts are already translated when they reach the toolkit.
class PanelUi : public qv_module_api::Ui {
 public:
  virtual void heading(std::string_view text) = 0;
  virtual void label(std::string_view text, TextStyle style) = 0;
  virtual void add_space(double points) = 0;
  virtual double available_width() = 0;
  virtual double item_spacing_x() = 0;
  virtual double combo_width() = 0;  // the toolkit's standard combo-box width

  // A grid of labelled rows; each row is a label, a field and end_row.
  virtual void begin_grid(std::string_view id_salt, int columns, bool striped, double max_column_width) = 0;
  virtual void grid_label(std::string_view text, bool enabled) = 0;
  // The items in order; `selected` is shown and marked; the choice made, if any.
  virtual std::optional<size_t> combo(std::string_view id_salt, double width, std::string_view shown,
                                      std::span<const std::string> items, size_t selected, bool enabled,
                                      std::string_view labelled_by) = 0;
  // Changes `value` by dragging (speed per point) or typing, within limits.
  virtual bool drag_value(double& value, double min, double max, double speed, bool enabled,
                          std::string_view labelled_by) = 0;
  virtual void end_row() = 0;
  virtual void end_grid() = 0;
  virtual void begin_horizontal() = 0;
  virtual bool button(std::string_view text, bool enabled) = 0;  // true when clicked
  virtual void end_horizontal() = 0;
};

// The study settings panel's state: the case's settings seen on the last
// frame and the values being edited.
struct StudyEdit {
  qva_model::StudyBaseSettings base;
  qva_model::StudyBaseSettings edit;
};

// NaN compares unequal to everything, itself included.
bool same(const qva_model::StudyBaseSettings& a, const qva_model::StudyBaseSettings& b);

void show(AlignersModule& module, qv_module_api::Ui& ui, qv_module_api::ModuleCtx& ctx);
void study_settings(std::optional<StudyEdit>& state, PanelUi& ui, qv_module_api::ModuleCtx& ctx);

}  // namespace qva_module::inspector
