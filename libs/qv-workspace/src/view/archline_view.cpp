/*
 * Runs the arch line editor inside the viewport for one frame: it gathers the handles of the shown
 * arches, then handles grab, drag, release or hover, and finally draws the curves and handles.
 * Changes go through ArchLine::drag into the editor's edits, and the local copy is read back so
 * the drawing matches the same frame. The held handle lives in the editor between frames; the
 * hovered one is found anew each time.
 */
#include <algorithm>
#include <cmath>

#include "qv_ui/toolkit/theme.hpp"
#include "qv_workspace/view/draw.hpp"

namespace qv_workspace::archline {
namespace {

using SP = std::optional<std::array<float, 2>>;

// The handle's place on screen; none behind the camera.
SP screen_of(const qv_case::CaseState& state, const ViewFrame& f, const P3& p) {
  const auto w = state.case_.world_frame.from_case.apply_point({p[0], p[1], p[2]});
  const qv_viewport::Vec3 wv{float(w[0]), float(w[1]), float(w[2])};
  const auto& cam = f.viewport->camera;
  // A point level with the eye gives exactly 0 and is dropped too.
  if (!(qv_viewport::dot(wv - cam.eye(), cam.forward()) > 0)) return std::nullopt;
  const auto s = f.viewport->screen_pos(f.rect, wv);
  return std::array<float, 2>{s.x, s.y};
}

}  // namespace

void viewport(ArchLine& ed, qv_ui::Ui& ui, const qv_case::CaseState& state, const ViewFrame& f) {
  if (ed.hidden || !f.viewport || !f.input) return;
  const qv_viewport::ViewInput& in = *f.input;
  struct Line {
    ScanRole arch;
    Points handles;
  };
  // Only arches shown in the viewport are gathered, so a hidden arch's handles can be neither
  // grabbed nor drawn.
  std::vector<Line> lines;
  for (ScanRole a : arches_with_line(state))
    if (a == ScanRole::Upper ? f.upper_shown : f.lower_shown)
      if (auto h = ed.controls(state, a)) lines.push_back({a, std::move(*h)});
  auto screen_handles = [&] {
    std::vector<ScreenHandles> out;
    for (const auto& l : lines) {
      ScreenHandles s{l.arch, {}};
      for (const auto& p : l.handles) s.at.push_back(screen_of(state, f, p));
      out.push_back(std::move(s));
    }
    return out;
  };

  // Grab.
  if (!ed.held && in.drag_started && in.down[0] && in.press_origin)
    ed.held = nearest(screen_handles(), {in.press_origin->x, in.press_origin->y});
  // Drag.
  if (ed.held && in.pointer) {
    const auto [a, i] = *ed.held;
    // The arch can be hidden or lose its handles during a drag. The handle then stays held but
    // does not move.
    const bool present = std::any_of(lines.begin(), lines.end(),
                                     [&](const Line& l) { return l.arch == a && l.handles.size() > i; });
    if (present) {
      const auto ray = f.viewport->ray_at(f.rect, *in.pointer);
      const auto fw = f.viewport->camera.forward();
      // A successful drag has changed the edits, so this frame's copy is fetched again; otherwise
      // the curve would be drawn one step behind the pointer.
      if (ed.drag(state, {ray.origin.x, ray.origin.y, ray.origin.z}, {ray.dir.x, ray.dir.y, ray.dir.z},
                  {fw.x, fw.y, fw.z}))
        for (auto& l : lines)
          if (l.arch == a) l.handles = *ed.controls(state, a);
    }
  }
  // Release.
  std::optional<std::pair<ScanRole, size_t>> hovered;
  // Comes after the drag step, so the pointer position of the releasing frame still counts. A
  // button that is simply no longer down also ends the hold.
  if (ed.held) {
    if (!in.drag_stopped && in.down[0]) ui.ctx().set_cursor_icon(qv_ui::Context::CursorIcon::PointingHand);
    else ed.held.reset();
  } else if (in.hovered && in.latest) {
    qv_viewport::Vec2 q = *in.latest;
    // Applies the layer's scale, then its offset: with scale 2 and offset (10, 0), the point (5,
    // 5) becomes (20, 10).
    if (in.layer) q = {q.x * in.layer->first + in.layer->second.x, q.y * in.layer->first + in.layer->second.y};
    hovered = nearest(screen_handles(), {q.x, q.y});
    if (hovered) ui.ctx().set_cursor_icon(qv_ui::Context::CursorIcon::PointingHand);
  }

  // Drawing.
  const auto& pal = qv_ui::theme::colors(ui);
  const qv_ui::Color halo{0, 0, 0, 160};
  auto& p = ui.painter();
  p.push_clip({{f.rect.min.x, f.rect.min.y}, {f.rect.max.x, f.rect.max.y}});
  for (const auto& l : lines) {
    std::vector<SP> pts;
    // Points without a screen position stay in the list as gaps; the line is broken there and not
    // joined across.
    for (const auto& c : curve_with(l.handles, kDrawSamples)) pts.push_back(screen_of(state, f, c));
    // The wide halo is drawn along the full curve before the coloured line, so no segment's halo
    // covers its neighbour's colour.
    for (float width : {4.5f, 2.5f})
      for (size_t k = 1; k < pts.size(); ++k)
        if (pts[k - 1] && pts[k])
          p.line({(*pts[k - 1])[0], (*pts[k - 1])[1]}, {(*pts[k])[0], (*pts[k])[1]}, width,
                 width > 3 ? halo : pal.model_arch_line);
    for (size_t i = 0; i < l.handles.size(); ++i) {
      const SP s = screen_of(state, f, l.handles[i]);
      if (!s) continue;
      const auto me = std::pair{l.arch, i};
      const float r = (hovered == me || ed.held == me) ? 7.0f : 5.0f;
      const qv_ui::Vec2 c{(*s)[0], (*s)[1]};
      p.circle_filled(c, r + 1, halo);
      // Discs mark the arch the editor is set to, rings the other one.
      if (l.arch == ed.arch) p.circle_filled(c, r, pal.model_arch_line);
      else p.circle_stroke(c, r - 1, 2, pal.model_arch_line);
    }
  }
  p.pop_clip();
}

}  // namespace qv_workspace::archline
