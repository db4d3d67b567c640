#pragma once
// Drawing helpers shared by the screens (private to them).
#include <functional>
#include <string>
#include <string_view>

#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/scroll_area.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/tokens.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_app::screens::draw {

namespace w = qv_ui::widgets;
namespace f = qv_ui::fonts;
using qv_ui::Color;
using qv_ui::Palette;
using qv_ui::Rect;
using qv_ui::Response;
using qv_ui::Ui;
using qv_ui::Vec2;

inline f::FontId regular(float size) { return {size, f::Family::proportional()}; }
inline f::FontId mono(float size) { return {size, f::Family::monospace()}; }

// A label that wraps at the available width (0: one line).
inline Response text(Ui& ui, std::string_view s, const f::FontId& font, Color color, bool wrap = true) {
  const std::string fam = f::key(font.family);
  const float width = wrap ? std::max(ui.available().x, 1.0f) : 0.0f;
  const Vec2 size = ui.text_size_in(fam, s, font.size, width);
  Response r = ui.allocate_exact_size(size, qv_ui::Sense::Hover, std::string("qv-text:").append(s));
  ui.painter().text_in(r.rect.min, fam, font.size, width, color, s);
  ui.describe(r, qv_ui::Role::Label, s);
  return r;
}

inline void space(Ui& ui, float h) {
  const float keep = ui.item_spacing();
  ui.set_item_spacing(0);
  ui.allocate_space(ui.direction() == qv_ui::Direction::TopDown ? Vec2{0, h} : Vec2{h, 0});
  ui.set_item_spacing(keep);
}

inline Vec2 measure(const Ui& ui, std::string_view s, const f::FontId& font) {
  return ui.text_size_in(f::key(font.family), s, font.size);
}

// Paints a text with its top left at `at`.
inline void paint_text(Ui& ui, Vec2 at, std::string_view s, const f::FontId& font, Color c, float wrap = 0) {
  ui.painter().text_in(at, f::key(font.family), font.size, wrap, c, s);
}
// Paints a text centred on `c`.
inline void paint_centred(Ui& ui, Vec2 c, std::string_view s, const f::FontId& font, Color col) {
  const Vec2 sz = measure(ui, s, font);
  paint_text(ui, {c.x - sz.x / 2, c.y - sz.y / 2}, s, font, col);
}

inline w::Frame frame(std::optional<Color> fill, float stroke_w, Color stroke, float radius, float margin) {
  w::Frame fr;
  fr.fill = fill;
  fr.stroke = qv_ui::Stroke{stroke_w, stroke};
  fr.corner_radius = w::radius(radius);
  fr.inner_margin = margin;
  return fr;
}

// A child region at `r` laid out in `dir`; the parent advances past what
// it used.
inline Rect column(Ui& ui, Rect r, qv_ui::Direction dir, const std::function<void(Ui&)>& body) {
  const Rect used = ui.child(r, dir, body);
  ui.advance_past(Rect{r.min, {r.max.x, std::max(used.max.y, r.min.y)}});
  return used;
}

// A screen's page: a vertical scroll area filling the rest of `ui`, the
// content inside the margins. `body`'s region ends where the page would end
// on screen unscrolled, so cards sized to the window's height keep that
// size; taller content scrolls.
struct Margins {
  float left = 0, right = 0, top = 0, bottom = 0;
};
inline qv_ui::ScrollOutput page(Ui& ui, std::string_view id, Margins m, const std::function<void(Ui&)>& body) {
  const float view_h = ui.available().y;
  return qv_ui::ScrollArea{.id = std::string(id), .shrink_height = false}.show(ui, [&](Ui& s) {
    const Rect a = s.available_rect();
    const Rect r{{a.min.x + m.left, a.min.y + m.top}, {a.max.x - m.right, a.min.y + view_h - m.bottom}};
    const Rect used = s.child(r, qv_ui::Direction::TopDown, body);
    s.advance_past(Rect{a.min, {a.max.x, std::max(used.max.y, r.min.y) + m.bottom}});
  });
}

inline const qv_ui::Tokens& tk() { return qv_ui::tokens(); }

}  // namespace qv_app::screens::draw
