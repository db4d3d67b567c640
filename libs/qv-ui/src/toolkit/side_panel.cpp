/*
 * Lays out a panel at the left or right of its parent, with an inner edge that can be dragged.
 * show() derives the visible width from the stored one, lets a drag or double click change it,
 * then draws the content clipped to the panel and reports how far it ran over. Whether a drag is
 * going on is kept between frames under the handle's id, so that id must stay the same during a
 * drag.
 */
#include "qv_ui/toolkit/side_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv_ui {

// The minimum wins over both the maximum and the space: w 300, min 200, max 400 gives 250 with
// space 250, but 200 with space 150. A width that is not finite becomes the minimum.
float clamp_width(float w, float min, float max, float space) {
  if (!std::isfinite(w)) return min;
  float upper = std::isnan(space) ? std::max(min, max) : std::max(min, std::min(max, space));
  if (std::isnan(upper)) upper = min;
  return std::clamp(w, min, std::max(min, upper));
}

float SidePanel::shown_width(float w, float available) const {
  return clamp_width(w, min_width, max_width, available - reserve);
}

uint64_t resize_handle_id(const Ui& parent, std::string_view name) {
  const uint64_t base = parent.make_id(name);
  const ImGuiID seed = static_cast<ImGuiID>(base);
  return ImHashStr("__resize", 0, seed);
}

// The parent moves on by its own rectangle, whatever the content used, so wide content cannot push
// the layout. With a right edge at 300 and content reaching 340 the result is 40.
float contained(Ui& parent, const std::function<void(Ui&)>& content) {
  const Rect m = parent.max_rect();
  Rect used;
  parent.with_id_salt("qv-contained", [&](Ui& p) { used = p.child(m, content); });
  parent.advance_past(m);
  return std::max(0.0f, used.max.x - m.max.x);
}

// Unlike contained(), this takes only the height the content used, while still claiming the full
// width.
float fit_width(Ui& parent, const std::function<void(Ui&)>& content) {
  const Rect a = parent.available_rect();
  Rect used;
  parent.with_id_salt("qv-fit-width", [&](Ui& p) { used = p.child(a, content); });
  const float h = std::max(0.0f, used.max.y - a.min.y);
  parent.advance_past({a.min, {a.max.x, a.min.y + h}});
  return std::max(0.0f, used.max.x - a.max.x);
}

// `state` is written only by a drag or a double click. A lack of space narrows the shown width
// alone, so the stored width comes back once there is room.
SidePanelResponse SidePanel::show(Ui& parent, float& state, const std::function<void(Ui&)>& content) const {
  const Rect free = parent.available_rect();
  const float available = free.width();
  const float limit = clamp_width(max_width, min_width, max_width, available - reserve);
  const float width = shown_width(state, available);
  auto panel_rect = [&](float w) {
    return side == PanelSide::Left ? Rect{free.min, {free.min.x + w, free.max.y}}
                                   : Rect{{free.max.x - w, free.min.y}, free.max};
  };
  Rect rect = panel_rect(width);
  // The resize edge: a few points either side of the inner border.
  const float edge = side == PanelSide::Left ? rect.max.x : rect.min.x;
  const Rect handle{{edge - 4, rect.min.y}, {edge + 4, rect.max.y}};
  const uint64_t hid = resize_handle_id(parent, name);
  Response h = parent.interact(handle, Sense::ClickAndDrag, hid);
  // The drag is followed here rather than by the toolkit's active item,
  // since the handle moves with the edge under the pointer.
  Context& ctx = parent.ctx();
  const bool was = ctx.temp_bool(hid).value_or(false);
  const bool held = ctx.mouse_down(MouseButton::Primary);
  const bool dragging = (was && held) || (h.pressed && h.dragged);
  // The frame in which the button goes up still follows the pointer, so the last movement counts.
  const bool resizing = dragging || (was && !held);
  // The flag is stored as false just below, so the release is seen in one frame only.
  bool released = was && !held;
  ctx.set_temp_bool(hid, dragging);
  h.dragged = dragging;
  if (h.hovered || h.dragged) ctx.set_cursor_icon(Context::CursorIcon::ResizeHorizontal);
  if (h.double_clicked) {
    // The default is stored as it is; only the drawn rectangle is fitted to the space.
    state = default_width;
    released = true;
    rect = panel_rect(shown_width(state, available));
  } else if (resizing && ctx.has_pointer()) {
    const float lo = std::min({min_width, limit, width}), hi = std::max(limit, width);
    const float x = ctx.pointer().x;
    // Measured from the panel's outer side: on the right, with free.max.x 1000 and the pointer at
    // 700, the wanted width is 300.
    const float want = side == PanelSide::Left ? x - free.min.x : free.max.x - x;
    rect = panel_rect(std::clamp(want, lo, hi));
    state = rect.width();
  }
  SidePanelResponse out;
  out.rect = rect;
  out.width_changed = released;
  const Palette& p = theme::colors(parent);
  if (frame.fill) parent.painter().rect_filled(rect, 0, *frame.fill);
  // Half a point inward puts the one-point line fully inside the panel's edge.
  const float sx = side == PanelSide::Left ? rect.max.x - 0.5f : rect.min.x + 0.5f;
  parent.painter().line({sx, rect.min.y}, {sx, rect.max.y}, 1, p.border_subtle);
  const float m = frame.inner_margin;
  const Rect inner{{rect.min.x + m, rect.min.y + m}, {rect.max.x - m, rect.max.y - m}};
  parent.with_id_salt(name, [&](Ui& pp) {
    pp.child(inner, Direction::TopDown, [&](Ui& c) {
      // Clipping uses the whole panel, not `inner`, so content may draw into the margin but not
      // beyond the panel.
      c.painter().push_clip(rect);
      out.overflow = contained(c, content);
      c.painter().pop_clip();
    });
  });
  return out;
}

}  // namespace qv_ui
