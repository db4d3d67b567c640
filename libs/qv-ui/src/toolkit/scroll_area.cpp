#include "qv_ui/toolkit/scroll_area.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "qv_ui/toolkit/theme.hpp"

namespace qv_ui {
namespace {

// Room along a scrolled direction: far beyond any content, small enough
// that float arithmetic on it stays exact to a point.
constexpr float kUnbounded = 4.0e6f;
constexpr float kMinThumb = 24.0f;
constexpr float kBarWidth = 6.0f;
// A widget brought into view keeps this much room from the view's edge.
constexpr float kRevealMargin = 8.0f;

float axis(const Vec2& v, bool x) { return x ? v.x : v.y; }
float& axis_ref(Vec2& v, bool x) { return x ? v.x : v.y; }

struct Bar {
  Rect track, thumb;
};

// The thumb is as long as the view is of the content, never shorter than
// kMinThumb, and sits where the offset is in its range.
Bar bar_geometry(Rect track, bool horizontal, float view, float content, float offset) {
  const float len = horizontal ? track.width() : track.height();
  const float range = std::max(content - view, 0.0f);
  const float thumb = std::clamp(len * view / std::max(content, 1.0f), std::min(kMinThumb, len), len);
  const float at = range > 0 ? (len - thumb) * offset / range : 0;
  Bar b{track, track};
  if (horizontal) {
    b.thumb.min.x = track.min.x + at;
    b.thumb.max.x = b.thumb.min.x + thumb;
  } else {
    b.thumb.min.y = track.min.y + at;
    b.thumb.max.y = b.thumb.min.y + thumb;
  }
  return b;
}

// The offset along one direction that brings [lo, hi] (content coordinates)
// into a view of `view` points.
float reveal(float offset, float lo, float hi, float view, ScrollAlign align) {
  if (align == ScrollAlign::Center) return (lo + hi) / 2 - view / 2;
  if (hi - lo + 2 * kRevealMargin >= view) return lo - kRevealMargin;  // too big: its start
  if (lo - kRevealMargin < offset) return lo - kRevealMargin;
  if (hi + kRevealMargin > offset + view) return hi + kRevealMargin - view;
  return offset;
}

using Body = std::function<void(Ui&, Rect)>;

ScrollOutput show_impl(const ScrollArea& a, Ui& ui, const Body& body) {
  Context& ctx = ui.ctx();
  const uint64_t id = ui.make_id(a.id);
  ScrollState& st = ctx.scroll_state(id);
  const bool vs = a.axes != ScrollAxes::Horizontal, hs = a.axes != ScrollAxes::Vertical;

  // The bars from last frame's measure: content wider or taller than its view.
  const bool vbar = vs && st.measured && st.content.y > st.view.y + 0.5f;
  const bool hbar = hs && st.measured && st.content.x > st.view.x + 0.5f;
  const float vspace = vbar ? kScrollBarSpace : 0, hspace = hbar ? kScrollBarSpace : 0;

  const Vec2 avail = ui.available();
  float h = std::max(0.0f, std::min(a.max_height, avail.y));
  if (a.shrink_height && st.measured) h = std::min(h, st.content.y + hspace);
  // Unmeasured inside unbounded room (another scroll area): start small.
  if (a.shrink_height && !st.measured && avail.y >= kUnbounded / 2) h = std::min(h, a.min_scrolled_height);
  if (vs) {
    const float floor = a.shrink_height && st.measured ? std::min(a.min_scrolled_height, st.content.y + hspace)
                                                       : a.min_scrolled_height;
    h = std::max(h, floor);
  }
  if (!std::isfinite(h)) h = 0;
  float w = std::max(0.0f, avail.x);
  if (a.shrink_width && st.measured) w = std::min(w, st.content.x + vspace);
  const Rect outer = ui.allocate_space({w, h});
  const Rect view{outer.min, {outer.max.x - vspace, outer.max.y - hspace}};
  const Vec2 vsize = view.size();

  auto clamp_offset = [&] {
    st.offset.x = hs ? std::clamp(st.offset.x, 0.0f, std::max(0.0f, st.content.x - vsize.x)) : 0;
    st.offset.y = vs ? std::clamp(st.offset.y, 0.0f, std::max(0.0f, st.content.y - vsize.y)) : 0;
  };
  clamp_offset();
  const Vec2 before = st.offset;
  const Vec2 origin{view.min.x - st.offset.x, view.min.y - st.offset.y};
  const Rect room{origin, {origin.x + vsize.x, origin.y + (vs ? kUnbounded : vsize.y)}};

  // Drawing and hit testing both stop at the view's edge.
  ImGui::SetCurrentContext(ctx.imgui());
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect clip_before = window->ClipRect;
  window->ClipRect.ClipWithFull(ImRect{{view.min.x, view.min.y}, {view.max.x, view.max.y}});
  ui.painter().push_clip(view);
  ctx.scroll_stack().push_back(ScrollFrame{id, view, std::nullopt, ScrollAlign::Nearest});
  const Rect shown{{st.offset.x, st.offset.y}, {st.offset.x + vsize.x, st.offset.y + vsize.y}};
  Rect used{origin, origin};
  used = ui.child(room, Direction::TopDown, [&](Ui& c) { body(c, shown); });
  const ScrollFrame frame = ctx.scroll_stack().back();
  ctx.scroll_stack().pop_back();
  ui.painter().pop_clip();
  window->ClipRect = clip_before;

  const Vec2 content{std::max(0.0f, used.max.x - origin.x), std::max(0.0f, used.max.y - origin.y)};
  const bool resized = !st.measured || std::abs(content.x - st.content.x) > 0.5f ||
                       std::abs(content.y - st.content.y) > 0.5f;
  st.content = content;
  st.view = vsize;
  st.measured = true;
  const Vec2 range{std::max(0.0f, content.x - vsize.x), std::max(0.0f, content.y - vsize.y)};

  // The wheel over the area, unless an area inside it took it.
  const bool over = !ui.inert() && ctx.has_pointer() && outer.contains(ctx.pointer()) &&
                    ImGui::IsMouseHoveringRect({outer.min.x, outer.min.y}, {outer.max.x, outer.max.y}, true) &&
                    GImGui->HoveredWindow == window;
  if (over && !ctx.wheel_taken()) {
    Vec2 d = ctx.wheel();
    if (hs && (ctx.modifiers().shift || !vs) && d.x == 0) std::swap(d.x, d.y);
    const bool moves = (hs && d.x != 0 && range.x > 0) || (vs && d.y != 0 && range.y > 0);
    if (moves) {
      st.offset.x -= hs ? d.x : 0;
      st.offset.y -= vs ? d.y : 0;
      ctx.take_wheel();
    }
  }

  // A widget inside asked to be seen (keyboard focus, an explicit request).
  if (frame.target) {
    const Rect t = *frame.target;
    if (vs) st.offset.y = reveal(st.offset.y, t.min.y - origin.y, t.max.y - origin.y, vsize.y, frame.align);
    if (hs) st.offset.x = reveal(st.offset.x, t.min.x - origin.x, t.max.x - origin.x, vsize.x, frame.align);
  }
  clamp_offset();
  if (frame.target) {
    // An area around this one shows where the widget will be.
    auto& stack = ctx.scroll_stack();
    if (!stack.empty() && !stack.back().target) {
      const Rect t = *frame.target;
      const Vec2 moved{st.offset.x - before.x, st.offset.y - before.y};
      const Rect now{{t.min.x - moved.x, t.min.y - moved.y}, {t.max.x - moved.x, t.max.y - moved.y}};
      Rect seen{{std::max(now.min.x, view.min.x), std::max(now.min.y, view.min.y)},
                {std::min(now.max.x, view.max.x), std::min(now.max.y, view.max.y)}};
      if (seen.max.x < seen.min.x || seen.max.y < seen.min.y) seen = view;
      stack.back().target = seen;
      stack.back().align = frame.align;
    }
  }

  // The bars: drag the thumb, or press the track to put the thumb there.
  const Palette& p = theme::colors(ui);
  auto scroll_bar = [&](bool horizontal) {
    const Rect track = horizontal ? Rect{{view.min.x + 2, view.max.y + 2}, {view.max.x - 2, outer.max.y - 2}}
                                  : Rect{{view.max.x + 2, view.min.y + 2}, {outer.max.x - 2, view.max.y - 2}};
    if (track.width() <= 0 || track.height() <= 0) return;
    const float r = axis(range, horizontal);
    Bar b = bar_geometry(track, horizontal, axis(vsize, horizontal), axis(content, horizontal), axis(st.offset, horizontal));
    // Pointer only: the bars are no stop for Tab.
    bool hovered = false, held = false;
    const auto gid = static_cast<ImGuiID>(id ^ (horizontal ? 0x68626172ull : 0x76626172ull));
    const ImRect bb{{track.min.x, track.min.y}, {track.max.x, track.max.y}};
    if (!ui.inert() && ImGui::ItemAdd(bb, gid)) ImGui::ButtonBehavior(bb, gid, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    // The grab is followed here while the button stays down: the toolkit's
    // active item does not outlive the pointer leaving the track.
    const bool grabbed = st.grab && st.grab_horizontal == horizontal && ctx.mouse_down(MouseButton::Primary);
    struct {
      bool pressed, hovered;
    } resp{held || grabbed, hovered};
    const float pointer = axis(ctx.pointer(), horizontal);
    const float start = horizontal ? track.min.x : track.min.y;
    const float thumb_start = horizontal ? b.thumb.min.x : b.thumb.min.y;
    const float thumb_len = horizontal ? b.thumb.width() : b.thumb.height();
    const float travel = (horizontal ? track.width() : track.height()) - thumb_len;
    if (resp.pressed && ctx.has_pointer()) {
      if (!st.grab || st.grab_horizontal != horizontal) {
        const bool on_thumb = pointer >= thumb_start && pointer < thumb_start + thumb_len;
        st.grab = on_thumb ? pointer - thumb_start : thumb_len / 2;
        st.grab_horizontal = horizontal;
      }
      if (travel > 0) axis_ref(st.offset, horizontal) = std::clamp((pointer - *st.grab - start) / travel * r, 0.0f, r);
      b = bar_geometry(track, horizontal, axis(vsize, horizontal), axis(content, horizontal), axis(st.offset, horizontal));
    } else if (st.grab && st.grab_horizontal == horizontal) {
      st.grab.reset();
    }
    const float round = std::min(kBarWidth, horizontal ? track.height() : track.width()) / 2;
    ui.painter().rect_filled(track, round, p.bg_hover);
    ui.painter().rect_filled(b.thumb, round, resp.pressed || resp.hovered ? p.text_disabled : p.border_strong);
  };
  if (vbar && range.y > 0) scroll_bar(false);
  if (hbar && range.x > 0) scroll_bar(true);

  ui.describe_node(AccessNode{id, 0, Role::Group, a.id, ui.enabled(), false, outer, {}});
  if (resized || st.offset.x != before.x || st.offset.y != before.y)
    ctx.request_repaint_after(Duration{0}, "qv-ui scroll");
  return ScrollOutput{id, outer, view, st.offset, content};
}

}  // namespace

ScrollOutput ScrollArea::show(Ui& ui, const std::function<void(Ui&)>& body) const {
  return show_impl(*this, ui, [&](Ui& c, Rect) { body(c); });
}

ScrollOutput ScrollArea::show_rows(Ui& ui, float row_height, size_t rows,
                                   const std::function<void(Ui&, size_t, size_t)>& body) const {
  const float rh = std::max(row_height, 1.0f);
  return show_impl(*this, ui, [&](Ui& c, Rect shown) {
    c.set_item_spacing(0);
    const auto first = std::min(rows, static_cast<size_t>(std::max(0.0f, shown.min.y) / rh));
    const auto end = std::min(rows, static_cast<size_t>(std::ceil(shown.max.y / rh)) + 1);
    const float top = c.available_rect().min.y;
    if (first > 0) c.allocate_space({0, static_cast<float>(first) * rh});
    body(c, first, std::max(first, end));
    // Rows drawn or not, the content is all rows high.
    const float bottom = top + static_cast<float>(rows) * rh;
    const float at = c.available_rect().min.y;
    if (bottom > at) c.allocate_space({0, bottom - at});
  });
}

}  // namespace qv_ui
