/*
 * Draws the gizmo of the current mode and, during a drag, a small text label with the amount. The
 * points come from layout(), which hit() uses too, so what is drawn and what can be grabbed stay
 * in step. Shapes are issued from back to front, since later ones cover earlier ones; changing the
 * order of calls changes what shows on top. The highlighted handle gets a lighter colour and, for
 * lines, a greater width.
 */
#include <algorithm>
#include <cmath>

#include "qv_ui/core/painter.hpp"
#include "qv_viewport/gizmo/transform.hpp"

namespace qv_viewport::transform {

namespace {

using qv_ui::Color;
using K = GizmoHandle::Kind;

constexpr Color kAxisColor[3] = {{220, 70, 70, 255}, {90, 180, 80, 255}, {70, 120, 230, 255}};
constexpr Color kNeutral{235, 235, 240, 255};
constexpr Color kShadow{0, 0, 0, 110};
constexpr Color kLabelBackground{0, 0, 0, 170};
constexpr Color kWhite{255, 255, 255, 255};

qv_ui::Vec2 ui(Vec2 p) { return {p.x, p.y}; }

uint8_t byte(float v) { return uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Center and Scale have a single handle, so their axis number is ignored; an empty h matches
// nothing.
bool is(const std::optional<GizmoHandle>& h, K kind, int axis = 0) {
  return h && h->kind == kind && (kind == K::Center || kind == K::Scale || h->axis == axis);
}

void paint_move(qv_ui::Painter& p, const GizmoLayout& l, Vec3 v, const std::optional<GizmoHandle>& hl) {
  for (int i = 0; i < 3; ++i) {
    if (!l.planes[size_t(i)]) continue;
    const bool h = is(hl, K::Plane, i);
    const Color c = h ? highlight(kAxisColor[i]) : kAxisColor[i];
    std::array<qv_ui::Vec2, 4> q;
    for (size_t k = 0; k < 4; ++k) q[k] = ui((*l.planes[size_t(i)])[k]);
    p.convex_filled(q, fade(c, h ? 0.55f : 0.3f));
    p.polyline(q, true, 1, c);
  }
  // Back to front: the axis pointing most away from the viewer first.
  std::array<int, 3> order{0, 1, 2};
  // v points from the viewer into the scene, so its component along an axis tells how far that
  // axis leans away. For v = (0.2, -0.9, 0.4) the order is z, x, y; equal values keep x, y, z
  // order.
  const float along[3] = {v.x, v.y, v.z};
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return along[a] > along[b]; });
  for (int i : order) {
    const auto& [long_enough, end] = l.ends[size_t(i)];
    if (!long_enough) continue;
    const bool h = is(hl, K::Axis, i);
    const float width = h ? 4 : 3;
    const Color c = h ? highlight(kAxisColor[i]) : kAxisColor[i];
    // Drawn first and two pixels wider, the shadow shows as a one-pixel rim on both sides.
    p.line(ui(l.center), ui(end), width + 2, kShadow);
    p.line(ui(l.center), ui(end), width, c);
    Vec2 dir{end.x - l.center.x, end.y - l.center.y};
    const float len = std::hypot(dir.x, dir.y);
    if (len > 0) dir = {dir.x / len, dir.y / len};
    const Vec2 perp{-dir.y, dir.x};
    // The head starts where the shaft ends: from a centre at (0, 0) and an end at (90, 0), the tip
    // is (102, 0) and the base corners are (90, 6) and (90, -6).
    const std::array<qv_ui::Vec2, 3> head{{{end.x + dir.x * 12, end.y + dir.y * 12},
                                           {end.x + perp.x * 6, end.y + perp.y * 6},
                                           {end.x - perp.x * 6, end.y - perp.y * 6}}};
    p.convex_filled(head, c);
    p.polyline(head, true, 1, kShadow);
  }
  p.circle_filled(ui(l.center), 7, is(hl, K::Center) ? fade(highlight(kNeutral), 0.9f) : fade(kNeutral, 0.6f));
  p.circle_stroke(ui(l.center), 7, 1.5f, kShadow);
}

void paint_rotate(qv_ui::Painter& p, const GizmoLayout& l, const std::optional<GizmoHandle>& hl) {
  p.circle_stroke(ui(l.center), 90, 1, fade(kNeutral, 0.35f));
  // The first pass draws the far segments thin and faded, the second the near ones over them. A
  // segment with one near end counts as near, so the two tests are opposites and none is drawn
  // twice or left out.
  for (int near = 0; near < 2; ++near)
    for (int i = 0; i < 3; ++i) {
      const bool h = is(hl, K::Ring, i);
      const Color c = h ? highlight(kAxisColor[i]) : kAxisColor[i];
      const auto& r = l.rings[size_t(i)];
      for (size_t k = 0; k + 1 < r.size(); ++k) {
        const bool seg_near = r[k].second || r[k + 1].second;
        if (near && seg_near) p.line(ui(r[k].first), ui(r[k + 1].first), h ? 4 : 3, c);
        if (!near && !seg_near) p.line(ui(r[k].first), ui(r[k + 1].first), 2, fade(c, 0.35f));
      }
    }
  p.circle_filled(ui(l.center), 3, kNeutral);
}

void paint_scale(qv_ui::Painter& p, const GizmoLayout& l, const std::optional<GizmoHandle>& hl,
                 const std::optional<GizmoDelta>& delta) {
  const bool h = is(hl, K::Scale);
  const Color b = h ? highlight(kNeutral) : kNeutral;
  // The circle follows the drag; the hit test keeps 70.
  const float r = delta ? 70 * std::clamp(delta->scale, 0.2f, 3.0f) : 70;
  const qv_ui::Vec2 c = ui(l.center);
  p.circle_stroke(c, r, 4, kShadow);
  p.circle_stroke(c, r, h ? 3 : 2, b);
  const float o = r * 0.70710677f;
  // At 45, 135, 225 and 315 degrees.
  constexpr float kCorners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (const auto& s : kCorners) {
    const qv_ui::Vec2 m{c.x + o * s[0], c.y + o * s[1]};
    p.rect_filled({{m.x - 4.5f, m.y - 4.5f}, {m.x + 4.5f, m.y + 4.5f}}, 1, b);
  }
  p.circle_filled(c, 3, b);
}

}  // namespace

// Scales alpha along with the colour: {200, 100, 50, 255} at 0.5 becomes {100, 50, 25, 128}.
Color fade(Color c, float f) { return {byte(c.r * f), byte(c.g * f), byte(c.b * f), byte(c.a * f)}; }

Color highlight(Color c) {
  // Moves a channel 45 percent of the way to 255: 70 becomes 153 and 220 becomes 236, while an
  // alpha of 255 stays as it is.
  auto up = [](uint8_t v) { return byte(0.55f * v + 0.45f * 255); };
  return {up(c.r), up(c.g), up(c.b), up(c.a)};
}

void paint(qv_ui::Painter& painter, const TextMeasure& measure, const TransformGizmo& g, const Projector& proj,
           std::optional<GizmoHandle> highlighted, const std::optional<GizmoDelta>& delta,
           std::optional<Vec2> label) {
  const GizmoLayout l = layout(g, proj);
  switch (g.mode) {
    case GizmoMode::Move: paint_move(painter, l, proj.view_dir(g.pivot), highlighted); break;
    case GizmoMode::Rotate: paint_rotate(painter, l, highlighted); break;
    case GizmoMode::Scale: paint_scale(painter, l, highlighted, delta); break;
  }
  if (!delta || !label) return;
  const std::string text = readout(g.mode, *delta);
  // Font and size have to match the text_in call below, or the background does not fit the text.
  // Without a measure function the size is taken as zero, leaving just the padding.
  const Vec2 size = measure ? measure("monospace", text, 12) : Vec2{};
  const qv_ui::Vec2 at{label->x + 14, label->y - 14};
  painter.rect_filled({{at.x - 4, at.y - 2}, {at.x + size.x + 4, at.y + size.y + 2}}, 3, kLabelBackground);
  if (!text.empty()) painter.text_in(at, "monospace", 12, 0, kWhite, text);
}

}  // namespace qv_viewport::transform
