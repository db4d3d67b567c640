#pragma once
// Resizable side panels whose width the caller owns: kept inside the
// panel's bounds while leaving room for the rest of the window, restored by
// a double click on the resize edge, saved only when a resize ends. The
// content runs in a confined area that reports how far it overflowed.
#include <functional>
#include <string>

#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_ui {

enum class PanelSide : uint8_t { Left, Right };

struct SidePanelResponse {
  Rect rect;
  float overflow = 0;
  bool width_changed = false;  // save the width now
};

struct SidePanel {
  std::string name;
  float min_width = 0, max_width = 0;
  widgets::Frame frame;
  float default_width = 0;
  float reserve = 0;
  PanelSide side = PanelSide::Left;

  // The panel at its edge of `parent`'s free rectangle, full height. The
  // parent's layout does not move: callers lay out the rest beside
  // the returned rectangle.
  SidePanelResponse show(Ui& parent, float& width, const std::function<void(Ui&)>& content) const;
  float shown_width(float width, float available) const;
};

float clamp_width(float width, float min, float max, float space);
uint64_t resize_handle_id(const Ui& parent, std::string_view name);
// Content in a child filling the parent's whole maximum rectangle (which
// the parent then claims); the overflow past its right edge.
float contained(Ui& parent, const std::function<void(Ui&)>& content);
// Content over the parent's free rectangle; the parent advances by the
// content's height only.
float fit_width(Ui& parent, const std::function<void(Ui&)>& content);

}  // namespace qv_ui
