/*
 * Feeds a 3D viewport from Dear ImGui input and paints its result into the surrounding UI. Each
 * frame the widget claims the available area, condenses the mouse and modifier state into one
 * input record, lets the viewport process it, and only then draws the image with the axis
 * indicator over it. Rendered targets are referred to by registry ids, which are turned into GL
 * texture names at paint time.
 */
#include "qv_viewport/view/widget.hpp"

#include <imgui.h>

#include <cmath>

#include "qv_viewport/render/gl_gpu.hpp"

namespace qv_viewport {

namespace {
// Half-open test: the min edges belong to the rectangle, the max edges do not, so with x from 0 to
// 800, 0 is inside and 800 is outside.
bool inside(const Rect& r, ImVec2 p) { return p.x >= r.min.x && p.x < r.max.x && p.y >= r.min.y && p.y < r.max.y; }
}  // namespace

uint64_t GlTextureRegistry::register_texture(const Targets& targets) {
  const uint64_t id = next_++;
  update_texture(id, targets);
  return id;
}

// The id stays valid while the texture behind it changes. Targets that are not GL ones store 0,
// the same value that native() gives for an unknown id.
void GlTextureRegistry::update_texture(uint64_t id, const Targets& targets) {
  const auto* gl = dynamic_cast<const GlTargets*>(&targets);
  names_[id] = gl ? gl->display_tex : 0;
}

uint64_t GlTextureRegistry::native(uint64_t id) const {
  const auto it = names_.find(id);
  return it == names_.end() ? 0 : it->second;
}

ViewInput view_input(qv_ui::Ui& ui, const qv_ui::Response& r) {
  const ImGuiIO& io = ImGui::GetIO();
  ViewInput in;
  in.rect = {{r.rect.min.x, r.rect.min.y}, {r.rect.max.x, r.rect.max.y}};
  in.hovered = r.hovered;
  in.primary_click = r.clicked;
  in.primary_double_click = r.double_clicked;
  in.clicked = r.clicked || r.double_clicked;
  in.drag_started = r.drag_started;
  in.drag_stopped = r.drag_stopped;
  in.dragged = r.dragged;
  const bool has_mouse = ImGui::IsMousePosValid(&io.MousePos);
  if (has_mouse) in.latest = Vec2{io.MousePos.x, io.MousePos.y};
  // Unlike latest, pointer is set only while this widget is hovered or in use, so a mouse
  // elsewhere in the window is not taken as pointing at the view.
  if (has_mouse && (r.hovered || r.pressed || r.dragged || r.clicked || r.double_clicked)) in.pointer = in.latest;
  for (int b = 0; b < 5; ++b) {
    // What counts is where the press began: a button pressed inside stays down when the pointer
    // leaves, and one pressed outside does not count on entering.
    in.down[size_t(b)] = io.MouseDown[b] && inside(in.rect, io.MouseClickedPos[b]);
    // The toolkit reports primary drags; the others are read here.
    if (b > 0 && in.down[size_t(b)] && ImGui::IsMouseDragging(b)) in.dragged = true;
  }
  if (io.MouseDown[0]) in.press_origin = Vec2{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
  if (in.dragged) in.motion = {io.MouseDelta.x, io.MouseDelta.y};
  in.ctrl = ui.ctx().modifiers().ctrl;
  in.shift = ui.ctx().modifiers().shift;
  in.command = ui.ctx().modifiers().super;
  in.scroll = io.MouseWheel * kScrollPointsPerLine;
  in.pixels_per_point = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
  return in;
}

ViewportResponse viewport_ui(Viewport& vp, const GlTextureRegistry& registry, qv_ui::Ui& ui) {
  const qv_ui::Response r = ui.allocate_exact_size(ui.available(), qv_ui::Sense::ClickAndDrag, "qv-viewport");
  const ViewInput in = view_input(ui, r);
  // Must run before the painting below, which reads last_result, texture and camera from vp.
  ViewportResponse out = vp.ui(in);
  out.drag_started = in.drag_started;
  if (in.drag_started) out.drag_origin = in.press_origin;
  qv_ui::Painter& p = ui.painter();
  if (vp.last_result.image && vp.texture) {
    // GL textures run bottom up: the image is shown with V flipped.
    p.image({registry.native(*vp.texture)}, r.rect, {{0, 1}, {1, 0}}, {255, 255, 255, 255});
  }
  if (vp.last_result.axis_gizmo) {
    const Corner c = vp.appearance.axis_corner.value_or(Corner::BottomLeft);
    const bool left = c == Corner::TopLeft || c == Corner::BottomLeft;
    const bool top = c == Corner::TopLeft || c == Corner::TopRight;
    const Vec2 centre{left ? in.rect.min.x + 42 : in.rect.max.x - 42, top ? in.rect.min.y + 42 : in.rect.max.y - 42};
    // Stays empty when nothing is hit, and an empty optional equals no view, so every end then
    // gets the 6 point radius.
    const auto hovered = in.hovered && in.latest ? gizmo::hit(centre, vp.camera.orientation, *in.latest) : std::nullopt;
    // The ends come sorted back to front, so nearer discs cover farther ones.
    for (const gizmo::AxisEnd& e : gizmo::ends(centre, vp.camera.orientation)) {
      const qv_ui::Color col = qv_ui::Color::from_straight(e.color[0], e.color[1], e.color[2], e.color[3]);
      if (e.positive) p.line({centre.x, centre.y}, {e.pos.x, e.pos.y}, 2, col);
      p.circle_filled({e.pos.x, e.pos.y}, hovered == e.view ? 8.0f : 6.0f, col);
      if (!e.label.empty()) p.text({e.pos.x - 3, e.pos.y - 6}, 11, {20, 20, 20, 255}, e.label);
    }
  }
  return out;
}

void paint_transform_gizmo(const Viewport& vp, qv_ui::Ui& ui, std::optional<Vec2> label) {
  vp.paint_transform_gizmo(
      ui.painter(),
      [&ui](std::string_view family, std::string_view text, float size) {
        const qv_ui::Vec2 s = ui.text_size_in(family, text, size);
        return Vec2{s.x, s.y};
      },
      label);
}

}  // namespace qv_viewport
