/*
 * Turns one frame of pointer state into tool events and draws the tool's marker, the sequence's
 * points and the brush stroke on the view. The stroke gathers in Manual from frame to frame
 * through add_dab and leaves as one event when the drag ends. Drawing happens between push_clip
 * and pop_clip, so a return after the push has to pop first.
 */
#include "qv_workspace/tools/manual.hpp"
#include "qv_scene/scene.hpp"

namespace qv_workspace::manual {

namespace {
qv_ui::Color marker_color(const Manual& m, const qv_ui::Palette& colors, bool shift) {
  if (m.tool != Tool::Brush || shift) return colors.select_blue;
  const auto pal = qv_scene::LabelPalette::standard();
  // Tooth 1 takes colour 0 and higher numbers wrap round the palette: with ten colours, tooth 11
  // gets colour 0 again. Tooth 0 is unlabelled and must not reach the subtraction.
  const auto c = m.tooth != 0 && !pal.colors.empty() ? pal.colors[size_t(m.tooth - 1) % pal.colors.size()]
                                                     : pal.unlabelled;
  return pos_color(c.r, c.g, c.b);
}
}  // namespace

std::vector<Event> collect(Manual& m, qv_ui::Painter& painter, const qv_ui::Palette& colors, const ViewFrame& f,
                           bool chip_clicked, uint8_t chip_fdi) {
  std::vector<Event> out;
  if (!m.tool) {
    m.stroke.clear();
    m.stroke_dots.clear();
    return out;
  }
  const Tool tool = *m.tool;
  const qv_ui::Color marker = marker_color(m, colors, f.shift);
  painter.push_clip(f.rect);
  if ((tool == Tool::Brush || tool == Tool::Seeds) && f.hovered && f.screen_pos) {
    const qv_ui::Vec2 at = f.screen_pos(f.hovered->point);
    float r = 6.0f;
    // The ring follows the brush radius as seen on screen, but never shrinks below 3 so it stays
    // visible.
    if (tool == Tool::Brush)
      r = std::max(3.0f, f.screen_length ? f.screen_length(f.hovered->point, m.radius_mm) : 0.0f);
    painter.circle_stroke(at, r, 1.5f, marker);
  }
  if (m.sequence && f.screen_pos) {
    for (const auto& s : m.sequence->steps) {
      if (s.kind != SeqStep::Kind::Point) continue;
      const qv_ui::Vec2 at = f.screen_pos(s.view_point);
      painter.circle_filled(at, 5.0f, marker);
      // Anchored at its left-bottom corner: the 13-point line ends at y - 7.
      painter.text({at.x + 7, at.y - 7 - 13}, 13.0f, colors.text_primary, std::to_string(s.fdi));
    }
  }
  // Alt throws the stroke away instead of ending it, so no event follows.
  if (f.alt) {
    m.stroke.clear();
    m.stroke_dots.clear();
    painter.pop_clip();
    return out;
  }
  if (tool == Tool::Brush) {
    if (f.dragging && f.drag_pointer && f.pick_at)
      if (auto k = f.pick_at(*f.drag_pointer)) {
        add_dab(m, *k, {f.drag_pointer->x, f.drag_pointer->y});
      }
    for (const auto& d : m.stroke_dots) painter.circle_filled({d[0], d[1]}, 3.0f, marker);
    // Runs after the dots are drawn, because end_stroke empties them.
    if (f.drag_ended)
      if (auto e = end_stroke(m, f.shift, f.ctrl)) out.push_back(std::move(*e));
  }
  painter.pop_clip();
  // A chip click wins over a view click in the same frame.
  if (tool == Tool::Delete && chip_clicked) {
    out.push_back(Event{Event::Kind::Number, {}, chip_fdi, false, false});
  } else if (f.clicked) {
    out.push_back(Event{Event::Kind::Click, {*f.clicked}, 0, f.shift, f.ctrl});
  }
  return out;
}

}  // namespace qv_workspace::manual
