#pragma once
// The print tracking panel of the leaf "aligners.production.print": the
// printed count, a hint before the first export, and one row per aligner
// with its print state and a Mark menu. It never changes the case: a choice
// is queued as `aligners.print.mark` by the user.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_module_api/module.hpp"
#include "qv_module_api/ui.hpp"
#include "qva_model/print.hpp"

namespace qva_module::print_ui {

using qva_model::PrintStatus;

enum class Tone : uint8_t { Plain, Weak, Strong, Warning, Monospace };

// The widgets the desktop GUI's side panel gives; texts arrive translated.
class PanelUi : public qv_module_api::Ui {
 public:
  virtual void label(std::string_view text, Tone tone) = 0;
  virtual void space(double points) = 0;
  virtual void begin_horizontal() = 0;
  virtual void end_horizontal() = 0;
  // A vertically scrolling area at most `max_height` points high; its
  // scroll position is kept under `id`.
  virtual void begin_scroll(std::string_view id, double max_height) = 0;
  virtual void end_scroll() = 0;
  // A menu button (a submenu entry when drawn inside a menu) whose open
  // state the toolkit keeps under `id`; true while open, then its body is
  // drawn and `end_menu` follows.
  virtual bool begin_menu(std::string_view id, std::string_view label) = 0;
  virtual void end_menu() = 0;
  // A button inside an open menu; true when clicked (or activated).
  virtual bool menu_item(std::string_view text) = 0;
  virtual void close_menu() = 0;
};

struct MarkOption {
  PrintStatus status;
  std::string_view label_key;
};

inline constexpr MarkOption kMarkOptions[] = {
    {PrintStatus::Printed, "aligners-print-mark-printed"},
    {PrintStatus::Failed, "aligners-print-mark-failed"},
    {PrintStatus::Reprint, "aligners-print-mark-reprint"},
};

// (aligner id text, target status), in click order; lives for one frame.
using Pending = std::vector<std::pair<std::string, PrintStatus>>;

// The options a user's mark accepts from the current state (none: never
// marked), in table order.
std::vector<const MarkOption*> options_for(std::optional<PrintStatus> current);
// The body of a row's open Mark menu: a click appends (id, status) and
// closes the menu; the remaining choices are still drawn.
void menu_body(PanelUi& ui, std::span<const MarkOption* const> choices, std::string_view id, Pending& pending);
// Draws the panel; draws nothing on a `Ui` without the panel widgets.
void show(qv_module_api::Ui& ui, qv_module_api::ModuleCtx& ctx);

}  // namespace qva_module::print_ui
