#pragma once
// The widths of the two side panels, kept in the design tokens' bounds.
namespace qv_workspace::panels {

struct PanelWidths {
  float menu = 288;
  float inspector = 360;

  // The token defaults (left_menu_width, inspector_width).
  static PanelWidths defaults();
  // Each clamped to its token range; a value that is not finite becomes
  // its default.
  static PanelWidths clamped(float menu, float inspector);
  bool operator==(const PanelWidths&) const = default;
};

}  // namespace qv_workspace::panels
