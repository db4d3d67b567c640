/*
 * Provides the default widths of the menu and inspector panels and limits requested widths to the
 * range the design tokens allow.
 */
#include "qv_workspace/core/panels.hpp"

#include <cmath>

#include "qv_ui/toolkit/side_panel.hpp"
#include "qv_ui/toolkit/tokens.hpp"

namespace qv_workspace::panels {

PanelWidths PanelWidths::defaults() {
  const auto& s = qv_ui::tokens().size;
  return {s.left_menu_width, s.inspector_width};
}

PanelWidths PanelWidths::clamped(float menu, float inspector) {
  const auto& s = qv_ui::tokens().size;
  const PanelWidths d = defaults();
  auto one = [](float w, float fallback, float lo, float hi) {
    // NaN compares false with everything and would slip through a range check, so NaN and
    // infinities take the default width.
    if (!std::isfinite(w)) return fallback;
    return qv_ui::clamp_width(w, lo, hi, hi);
  };
  return {one(menu, d.menu, s.left_menu_min_width, s.left_menu_max_width),
          one(inspector, d.inspector, s.inspector_min_width, s.inspector_max_width)};
}

}  // namespace qv_workspace::panels
