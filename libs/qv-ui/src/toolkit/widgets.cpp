/*
 * The toolkit's widgets, drawn anew each frame. A typical widget measures its text, asks the Ui
 * for a rectangle under a key string, applies the Response to the caller's value, describes itself
 * for accessibility, and paints with the palette of the current mode. Values belong to the caller
 * and are passed by reference; what must last between frames, such as hover time, animation and
 * the slider's reset flag, is kept in the Context under the Response's id. Text fields hand the
 * editing to ImGui, while tooltips and frames postpone painting to get the stacking order right.
 */
#include "qv_ui/toolkit/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "qv_ui/toolkit/pacing.hpp"

namespace qv_ui::widgets {
namespace {

Vec2 measure(const Ui& ui, std::string_view text, const fonts::FontId& f, float wrap = 0) {
  Vec2 s = ui.text_size_in(fonts::key(f.family), text, f.size, wrap);
  // Empty text takes no width but keeps the height that was measured, so layouts built on the
  // height do not collapse.
  if (text.empty()) s.x = 0;
  return s;
}

void paint_text(Ui& ui, Vec2 pos, const fonts::FontId& f, Color c, std::string_view text, float wrap = 0) {
  if (!text.empty()) ui.painter().text_in(pos, fonts::key(f.family), f.size, wrap, c, text);
}

const fonts::FontId kMono12{12, fonts::Family::monospace()};
const fonts::FontId kMono11{11, fonts::Family::monospace()};

float rr(CornerRadius r) { return static_cast<float>(r.nw); }

Rect grow(Rect r, float by) { return {{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}}; }
Rect shrink(Rect r, float by) { return grow(r, -by); }

// Strokes lie inside the rectangle: the toolkit strokes on the edge line.
void stroke_inside(Ui& ui, Rect r, float rounding, float width, Color c) {
  // A stroke reaches half its width to both sides of its line. Moving the line in by that half
  // puts the outer edge on r: at width 2 the line lies 1 inside. The radius shrinks by the same
  // amount to keep the corners parallel.
  ui.painter().rect_stroke(shrink(r, width / 2), std::max(0.0f, rounding - width / 2), width, c);
}

bool visible(const Ui& ui, Rect r) {
  Rect m = ui.max_rect();
  (void)m;
  return r.width() >= 0 && r.height() >= 0;
}

// A focused control answers Space and Enter as a click.
bool activated(Ui& ui, const Response& r) {
  if (r.clicked) return true;
  if (!r.has_focus) return false;
  // Reached only with focus, so an unfocused control leaves the keys for others. Callers skip
  // activated() for a disabled control.
  return ui.ctx().consume_shortcut({{}, Key::Space}) || ui.ctx().consume_shortcut({{}, Key::Enter});
}

// Falls back to the default of Style when the mode has no style installed.
float animation_time(const Ui& ui) {
  auto s = ui.ctx().style_of(ui.mode());
  return s ? s->animation_time : Style{}.animation_time;
}

const Tokens& tk() { return tokens(); }

}  // namespace

// Expects r.hover_text to be filled in already; on_hover_text() does both in the right order.
// Nothing is drawn until the pointer has rested for the style's delay.
void tooltip(Ui& ui, const Response& r) {
  Context& ctx = ui.ctx();
  auto rested = ctx.hovered_for(r.id, r.hovered && !r.hover_text.empty());
  if (!rested) return;
  auto st = ctx.style_of(ui.mode());
  const auto delay = std::chrono::duration_cast<Duration>(
      std::chrono::duration<float>(st ? st->tooltip_delay : Style{}.tooltip_delay));
  if (*rested < delay) {
    // A resting pointer sends no events, so without this request there might be no frame in which
    // the delay has passed. With a delay of 0.4 s and 0.15 s rested, it asks for a frame in 0.25
    // s.
    ctx.request_repaint_after(delay - *rested, "qv-ui tooltip");
    return;
  }
  // Painted once the frame is laid out, so that nothing drawn later covers it.
  const ThemeMode mode = ui.mode();
  // Everything is captured by value because the overlay runs after this function has returned,
  // when r may be gone.
  ctx.defer_overlay([mode, id = r.id, anchor = r.rect, text = r.hover_text](Ui& root) {
    Context& c = root.ctx();
    const Palette& p = mode == ThemeMode::Dark ? tk().dark : tk().light;
    const fonts::FontId f{12, fonts::Family::proportional()};
    // Long texts break into lines of at most 420 points.
    constexpr float kWrap = 420;
    const Vec2 s = measure(root, text, f, kWrap);
    // Below and right of the pointer. When there is no pointer, the tip goes 4 under the control
    // instead.
    const Vec2 at = c.has_pointer() ? c.pointer() + Vec2{12, 18} : Vec2{anchor.min.x, anchor.max.y + 4};
    const Vec2 size{s.x + 16, s.y + 8};
    // Kept inside the window: moved left at the right edge, above the
    // pointer at the bottom edge.
    const Rect all = root.max_rect();
    Vec2 min = at;
    if (min.x + size.x > all.max.x) min.x = std::max(all.min.x, all.max.x - size.x);
    // The 18 undoes the offset from the pointer and the 4 leaves a gap above it. With the pointer
    // at 590, a tip 24 high and the window ending at 600, at.y is 608 and the tip spans 562 to
    // 586.
    if (min.y + size.y > all.max.y) min.y = std::max(all.min.y, at.y - 18 - 4 - size.y);
    const Rect box = Rect::from_min_size(min, size);
    root.painter().rect_filled(box, rr(theme::whole_radius(tk().radius.sm)), p.bg_raised);
    root.painter().rect_stroke(box, rr(theme::whole_radius(tk().radius.sm)), 1, p.border_subtle);
    paint_text(root, {box.min.x + 8, box.min.y + 4}, f, p.text_primary, text, kWrap);
    // The changed id keeps the tip's node apart from that of its control.
    root.describe_node(AccessNode{id ^ 0x746970ull, 0, Role::Label, text, true, false, box, {}});
  });
}

// The text has to be stored in r before tooltip() runs, since that is where tooltip() reads it. An
// empty text gives neither a description nor a tip.
Response on_hover_text(Ui& ui, Response r, std::string text) {
  r.hover_text = std::move(text);
  if (!r.hover_text.empty()) ui.describe_hover_text(r, r.hover_text);
  tooltip(ui, r);
  return r;
}

CornerRadius radius(float r) { return theme::whole_radius(r); }

// Lies wholly outside rect, leaving a gap of 1, and takes no layout space. With a ring width of 2
// the centre line is 2 beyond rect, so the ring covers 1 to 3.
void focus_ring(Ui& ui, const Response& response, Rect rect, CornerRadius r) {
  if (!response.has_focus) return;
  const Palette& p = theme::colors(ui);
  const float w = tk().stroke.focus_ring;
  Rect g = grow(rect, 1);
  // Outside the grown rectangle: the stroke's centre line sits w/2 beyond it.
  ui.painter().rect_stroke(grow(g, w / 2), rr(r) + w / 2, w, p.focus_ring);
}

// Also the source of the hint colour in editor(), which calls it with empty text just for that.
RichText placeholder(ThemeMode style, std::string_view text) {
  const Palette& p = style == ThemeMode::Dark ? tk().dark : tk().light;
  return {std::string(text), {13, fonts::Family::proportional()}, p.text_disabled};
}

float height(ButtonSize s) {
  switch (s) {
    case ButtonSize::Small: return 28;
    case ButtonSize::Regular: return tk().size.button_h;
    case ButtonSize::Large: return tk().size.button_h_large;
    case ButtonSize::Cta: return tk().size.button_h_cta;
  }
  // Reached only by a value that is none of the named sizes.
  return tk().size.button_h;
}

// Size first, then input, then paint. The width depends on the wrapped text and the height on the
// resulting lines, so wrapping has to be settled before the rectangle is allocated.
Response Button::show(Ui& ui) && {
  const Palette& p = theme::colors(ui);
  const fonts::FontId font = fonts::semibold(13);
  Vec2 text = measure(ui, label, font);
  float wrap = 0;
  Vec2 icon_size{};
  float icon_w = 0;
  const fonts::FontId icon_font = fonts::icon(16);
  if (icon) {
    icon_size = measure(ui, *icon, icon_font);
    // The gap of 8 belongs to the icon's width and is dropped for a button without a label, which
    // keeps a lone icon centred.
    icon_w = icon_size.x + (label.empty() ? 0 : 8);
  }
  // Both sides together: 12 each for a ghost button, 16 each for the others.
  const float pad = kind == ButtonKind::Ghost ? 24 : 32;
  const float avail = ui.available().x;
  const bool vertical = ui.direction() == Direction::TopDown;
  // In a row the label stays on one line, however long, unless the button is full width. With 200
  // available, padding 32 and an icon part of 24, the label wraps at 144; it is not squeezed below
  // 40.
  if ((full_width || vertical) && text.x + icon_w + pad > avail) {
    wrap = std::max(avail - pad - icon_w, 40.0f);
    text = measure(ui, label, font, wrap);
  }
  float w = text.x + icon_w + pad;
  // NaN stands for no minimum width.
  if (!std::isnan(min_width)) w = std::max(w, min_width);
  if (full_width) w = std::max(w, avail);
  // Keeps at least 6 above and below the text, so a wrapped label makes the button taller than its
  // nominal size.
  const float h = std::max(height(size), text.y + 12);
  Response r = ui.allocate_exact_size({w, h}, enabled ? Sense::Click : Sense::Hover, "qv-button:" + label);
  // Cleared so that the caller sees no click and focus_ring() draws nothing. hovered is left
  // alone.
  if (!enabled) {
    r.clicked = false;
    r.has_focus = false;
  } else if (activated(ui, r)) {
    r.clicked = true;
  }
  ui.describe(r, Role::Button, label, enabled, selected.value_or(false));
  const CornerRadius cr = radius(tk().radius.sm);
  const bool hot = r.hovered || r.pressed;
  std::optional<Color> fill;
  std::optional<Color> outline;
  // The order sets the priority: disabled beats selected, and selected beats the kind. The last
  // branch is the amber fill. A ghost button at rest gets neither fill nor outline.
  if (!enabled) {
    fill = p.bg_hover;
  } else if (selected.value_or(false)) {
    fill = p.select_soft;
    outline = p.select_blue;
  } else if (kind == ButtonKind::Secondary) {
    fill = hot ? p.bg_hover : p.bg_raised;
    outline = p.border_strong;
  } else if (kind == ButtonKind::Ghost) {
    if (hot) fill = p.bg_hover;
  } else {
    fill = r.pressed ? p.accent_amber_pressed : r.hovered ? p.accent_amber_hover : p.accent_amber;
  }
  if (visible(ui, r.rect)) {
    if (fill) ui.painter().rect_filled(r.rect, rr(cr), *fill);
    if (outline) stroke_inside(ui, r.rect, rr(cr), 1, *outline);
    focus_ring(ui, r, r.rect, cr);
    const Color tc = !enabled ? p.text_disabled : kind == ButtonKind::Primary ? p.accent_amber_on : p.text_primary;
    const Vec2 c = r.rect.center();
    // Icon and label are centred as one group: x0 is the group's left edge, and the label starts
    // icon_w after it.
    const float x0 = c.x - (text.x + icon_w) / 2;
    if (icon) paint_text(ui, {x0, c.y - icon_size.y / 2}, icon_font, tc, *icon);
    if (!label.empty()) {
      const Vec2 at{x0 + icon_w, c.y - text.y / 2};
      paint_text(ui, at, font, tc, label, wrap);
    }
  }
  if (enabled && r.hovered) ui.ctx().set_cursor_icon(Context::CursorIcon::PointingHand);
  return r;
}

Response icon_button(Ui& ui, std::string_view glyph, std::string tooltip) {
  return icon_button_sized(ui, glyph, std::move(tooltip), tk().size.icon_button, true);
}

// The tooltip is also the button's name in the key and in the accessibility description, since a
// glyph says nothing to a reader. A disabled button senses hover only, so its tooltip can still
// appear.
Response icon_button_sized(Ui& ui, std::string_view glyph, std::string tooltip, float side, bool enabled) {
  const Palette& p = theme::colors(ui);
  Response r = ui.allocate_exact_size({side, side}, enabled ? Sense::Click : Sense::Hover, "qv-icon-button:" + tooltip);
  if (!enabled) {
    r.clicked = false;
    r.has_focus = false;
  } else if (activated(ui, r)) {
    r.clicked = true;
  }
  ui.describe(r, Role::Button, tooltip, enabled);
  const CornerRadius cr = radius(tk().radius.sm);
  if (enabled && (r.hovered || r.pressed)) ui.painter().rect_filled(r.rect, rr(cr), p.bg_hover);
  focus_ring(ui, r, r.rect, cr);
  // The glyph takes 56 percent of the side, rounded to a whole size: a side of 32 gives 17.92, so
  // 18.
  const fonts::FontId f = fonts::icon(std::round(side * 0.56f));
  const Vec2 g = measure(ui, glyph, f);
  const Vec2 c = r.rect.center();
  paint_text(ui, {c.x - g.x / 2, c.y - g.y / 2}, f, enabled ? p.text_primary : p.text_disabled, glyph);
  // Last, because it moves the tooltip away and the key and description above still needed it.
  r = on_hover_text(ui, std::move(r), std::move(tooltip));
  return r;
}

Response link(Ui& ui, std::string text) {
  const Palette& p = theme::colors(ui);
  const fonts::FontId f = fonts::semibold(13);
  const Vec2 s = measure(ui, text, f);
  Response r = ui.allocate_exact_size(s, Sense::Click, "qv-link:" + text);
  if (activated(ui, r)) r.clicked = true;
  ui.describe(r, Role::Link, text, true);
  const Color c = r.hovered ? p.accent_amber_hover : p.accent_amber_text;
  paint_text(ui, r.rect.min, f, c, text);
  ui.painter().line({r.rect.min.x, r.rect.max.y}, r.rect.max, 1, c);
  // Grown by 2 first, so that the ring clears the underline drawn on the lower edge of the text.
  focus_ring(ui, r, grow(r.rect, 2), radius(2));
  if (r.hovered) ui.ctx().set_cursor_icon(Context::CursorIcon::PointingHand);
  return r;
}

Color tone_color(const Palette& p, BadgeTone t) {
  switch (t) {
    case BadgeTone::Neutral: return p.text_secondary;
    case BadgeTone::Info: return p.select_blue;
    case BadgeTone::Success: return p.status_success;
    case BadgeTone::Warning: return p.status_warning;
    case BadgeTone::Danger: return p.status_danger;
    case BadgeTone::Accent: return p.accent_amber_text;
  }
  // Reached only by a value outside the named tones, which then looks like Neutral. tone_icon()
  // ends the same way.
  return p.text_secondary;
}

std::string_view tone_icon(BadgeTone t) {
  switch (t) {
    case BadgeTone::Neutral: return glyph::circle;
    case BadgeTone::Info: return glyph::circle_half;
    case BadgeTone::Success: return glyph::check;
    case BadgeTone::Warning: return glyph::warning;
    case BadgeTone::Danger: return glyph::x_circle;
    case BadgeTone::Accent: return glyph::sparkle;
  }
  return glyph::circle;
}

// Scales alpha along with the colour channels, which turns a premultiplied colour into the same
// colour at 12 percent strength. Adding 0.5 before the cast rounds to nearest: 255 becomes 31.
Color tint12(Color c) {
  auto t = [](uint8_t v) { return static_cast<uint8_t>(std::clamp(v * 0.12f + 0.5f, 0.0f, 255.0f)); };
  return {t(c.r), t(c.g), t(c.b), t(c.a)};
}

Response badge_icon(Ui& ui, BadgeTone tone, std::optional<std::string_view> icon, std::string text) {
  const Color c = tone_color(theme::colors(ui), tone);
  const fonts::FontId f = fonts::medium(12);
  const Vec2 s = measure(ui, text, f);
  // With an icon the left part is 6 of padding, a 12 wide cell for the glyph and a gap of 4, 22 in
  // all; without one it is 8 of padding. These numbers must agree with the steps of x below.
  const float w = s.x + (icon ? 22.0f : 8.0f) + 8;
  Response r = ui.allocate_exact_size({w, 22}, Sense::Hover, "qv-badge:" + text);
  ui.describe(r, Role::Label, text, true);
  // Half the height of 22, which makes the ends fully round.
  const float cr = rr(radius(11));
  ui.painter().rect_filled(r.rect, cr, tint12(c));
  stroke_inside(ui, r.rect, cr, 1, c);
  float x = r.rect.min.x + (icon ? 6.0f : 8.0f);
  const float cy = r.rect.center().y;
  if (icon) {
    const fonts::FontId fi = fonts::icon(12);
    const Vec2 g = measure(ui, *icon, fi);
    // The glyph is centred in its 12 wide cell, so glyphs of different widths leave the text at
    // the same place.
    paint_text(ui, {x + 6 - g.x / 2, cy - g.y / 2}, fi, c, *icon);
    x += 16;
  }
  paint_text(ui, {x, cy - s.y / 2}, f, c, text);
  return r;
}

Response badge(Ui& ui, BadgeTone tone, std::string text) {
  return badge_icon(ui, tone, tone_icon(tone), std::move(text));
}

Response status_dot(Ui& ui, Color color) {
  Response r = ui.allocate_exact_size({8, 8}, Sense::Hover, "qv-status-dot");
  ui.painter().circle_filled(r.rect.center(), 4, color);
  return r;
}

Response spinner(Ui& ui, float size) {
  const Palette& p = theme::colors(ui);
  Response r = ui.allocate_exact_size({size, size}, Sense::Hover, "qv-spinner");
  // A three-quarter arc turning once a second, drawn as short segments.
  const float t = static_cast<float>(ui.ctx().input_time());
  // The line is 2 wide and reaches 1 beyond the radius, so the arc stays 0.5 inside its square.
  const float rad = size / 2 - 1.5f;
  const Vec2 c = r.rect.center();
  const int n = 24;
  const float start = t * 6.2831853f;
  for (int k = 0; k < n; ++k) {
    // 4.712389 is three quarters of a full turn in radians, so each of the 24 pieces covers 11.25
    // degrees. Each piece starts where the last one ended, which leaves no gaps.
    float a0 = start + 4.712389f * k / n, a1 = start + 4.712389f * (k + 1) / n;
    ui.painter().line({c.x + rad * std::cos(a0), c.y + rad * std::sin(a0)},
                      {c.x + rad * std::cos(a1), c.y + rad * std::sin(a1)}, 2, p.select_blue);
  }
  // Asked for anew each time the spinner is drawn, so the animation goes on while it is shown and
  // stops asking once it is not.
  pacing::request_next_frame(ui.ctx());
  return r;
}

namespace {
// Paints into a list first, so a frame can draw its background before the
// content that decided its size.
class Deferred final : public Painter {
 public:
  // Frame::show replays these in the order they were recorded, which keeps later shapes on top and
  // each clip around the drawing it was pushed for.
  std::vector<std::function<void(Painter&)>> ops;
  void rect_filled(Rect r, float a, Color c) override { ops.push_back([=](Painter& p) { p.rect_filled(r, a, c); }); }
  void rect_stroke(Rect r, float a, float w, Color c) override {
    ops.push_back([=](Painter& p) { p.rect_stroke(r, a, w, c); });
  }
  void line(Vec2 a, Vec2 b, float w, Color c) override { ops.push_back([=](Painter& p) { p.line(a, b, w, c); }); }
  void circle_filled(Vec2 m, float r, Color c) override { ops.push_back([=](Painter& p) { p.circle_filled(m, r, c); }); }
  void circle_stroke(Vec2 m, float r, float w, Color c) override {
    ops.push_back([=](Painter& p) { p.circle_stroke(m, r, w, c); });
  }
  void text(Vec2 pos, float s, Color c, std::string_view t) override {
    // The view may point at text that is gone by the time of the replay, so the string itself is
    // stored. The calls that take a span of points copy them for the same reason.
    ops.push_back([=, t = std::string(t)](Painter& p) { p.text(pos, s, c, t); });
  }
  void text_wrapped(Vec2 pos, float s, float w, Color c, std::string_view t) override {
    ops.push_back([=, t = std::string(t)](Painter& p) { p.text_wrapped(pos, s, w, c, t); });
  }
  void convex_filled(std::span<const Vec2> pts, Color c) override {
    ops.push_back([=, v = std::vector<Vec2>(pts.begin(), pts.end())](Painter& p) { p.convex_filled(v, c); });
  }
  void polyline(std::span<const Vec2> pts, bool closed, float w, Color c) override {
    ops.push_back([=, v = std::vector<Vec2>(pts.begin(), pts.end())](Painter& p) { p.polyline(v, closed, w, c); });
  }
  void image(TextureId id, Rect r, Rect uv, Color c) override { ops.push_back([=](Painter& p) { p.image(id, r, uv, c); }); }
  void push_clip(Rect r) override { ops.push_back([=](Painter& p) { p.push_clip(r); }); }
  void pop_clip() override { ops.push_back([](Painter& p) { p.pop_clip(); }); }
};
}  // namespace

// Runs the content first to learn its size, with its painting recorded in d, then paints fill and
// border and replays the recording over them. The returned rectangle includes the inner margin but
// not the outer one.
Rect Frame::show(Ui& ui, const std::function<void(Ui&)>& content) const {
  Rect avail = ui.available_rect();
  Rect outer = shrink(avail, outer_margin);
  Rect inner = shrink(outer, inner_margin);
  Painter& real = ui.painter();
  Deferred d;
  // d is a local, so the real painter must be put back before this function returns.
  ui.set_painter(d);
  // What the toolkit draws by itself inside (text editors) goes on a layer
  // above the background too.
  ImGui::SetCurrentContext(ui.ctx().imgui());
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImDrawListSplitter layers;
  layers.Split(list, 2);
  // Merge puts channel 0 under channel 1 whatever the order of drawing. The content runs with
  // channel 1 current; the fill, the border and the replay below run with channel 0.
  layers.SetCurrentChannel(list, 1);
  Rect used = ui.child(inner, Direction::TopDown, content);
  layers.SetCurrentChannel(list, 0);
  ui.set_painter(real);
  // With no content, used is set to a point at the inner corner, and the frame becomes just its
  // two inner margins wide and high.
  if (used.width() <= 0 && used.height() <= 0) used = {inner.min, inner.min};
  // Content of 100 by 50 with an inner margin of 20 gives a frame of 140 by 90. The max keeps the
  // frame from turning inside out if the content ends before the inner corner.
  Rect frame{{inner.min.x - inner_margin, inner.min.y - inner_margin},
             {std::max(used.max.x, inner.min.x) + inner_margin, std::max(used.max.y, inner.min.y) + inner_margin}};
  // In a column the frame takes the full width on offer; in a row it fits its content.
  if (ui.direction() == Direction::TopDown) frame.max.x = outer.max.x;
  const float cr = rr(corner_radius);
  if (fill) real.rect_filled(frame, cr, *fill);
  if (stroke.width > 0) real.rect_stroke(shrink(frame, stroke.width / 2), cr, stroke.width, stroke.color);
  for (auto& op : d.ops) op(real);
  // Has to come after the last drawing into the split list, as it joins the channels back into
  // one.
  layers.Merge(list);
  // The outer margin is added back so that the next widget starts beyond it.
  Rect whole = grow(frame, outer_margin);
  ui.advance_past(whole);
  return frame;
}

Frame card_frame(const Ui& ui) {
  const Palette& p = theme::colors(ui);
  return {20, 0, radius(tk().radius.lg), std::nullopt, p.bg_panel, {tk().stroke.hairline, p.border_subtle}};
}

Frame sunken_frame(const Ui& ui) {
  const Palette& p = theme::colors(ui);
  return {12, 0, radius(tk().radius.md), std::nullopt, p.bg_sunken, {0, {}}};
}

Response hairline(Ui& ui) {
  const Palette& p = theme::colors(ui);
  Response r = ui.allocate_exact_size({ui.available().x, 1}, Sense::Hover, "qv-hairline");
  const float y = r.rect.center().y;
  ui.painter().line({r.rect.min.x, y}, {r.rect.max.x, y}, 1, p.border_subtle);
  return r;
}

Response divider_v(Ui& ui, float h) {
  const Palette& p = theme::colors(ui);
  Response r = ui.allocate_exact_size({1, h}, Sense::Hover, "qv-divider");
  const float x = r.rect.center().x;
  ui.painter().line({x, r.rect.min.y}, {x, r.rect.max.y}, 1, p.border_subtle);
  return r;
}

// Measures and paints on a single line without a width limit. Text that must wrap goes through
// message().
Response label(Ui& ui, std::string_view text, fonts::FontId font, Color color) {
  const Vec2 s = measure(ui, text, font);
  Response r = ui.allocate_exact_size(s, Sense::Hover, std::string("qv-label:").append(text));
  ui.describe(r, Role::Label, text, ui.enabled());
  paint_text(ui, r.rect.min, font, color, text);
  return r;
}

// The Response returned has only a rectangle and an id. Nothing is sensed for the header as a
// whole, so it does not report clicks or hover.
Response section_header(Ui& ui, std::string title, std::optional<std::string> detail) {
  const Palette p = theme::colors(ui);
  Response group;
  Rect before = ui.available_rect();
  ui.horizontal([&](Ui& row) {
    row.set_item_spacing(12);
    const fonts::FontId tf = fonts::style(tk().text_style.title_m);
    const fonts::FontId df{13, fonts::Family::proportional()};
    // Centred on the row: the smaller detail sits lower by half the
    // difference in height.
    const float th = measure(row, title, tf).y;
    label(row, title, tf, p.text_primary);
    if (detail) {
      const float dh = measure(row, *detail, df).y;
      // The detail gets a region that starts lower by half the height difference: a title 24 high
      // and a detail 16 high give 4. The row is then moved past the detail, so that min_rect()
      // below includes it.
      row.child({{row.available_rect().min.x, row.available_rect().min.y + (th - dh) / 2}, row.max_rect().max},
                Direction::LeftToRight, [&](Ui& c) {
                  Response d = label(c, *detail, df, p.text_secondary);
                  row.advance_past(d.rect);
                });
    }
    group.rect = row.min_rect();
  });
  (void)before;
  group.id = ui.make_id("qv-section:" + title);
  return group;
}

Response checkbox(Ui& ui, bool& checked, std::string_view text) {
  const Palette& p = theme::colors(ui);
  const fonts::FontId f = fonts::semibold(13);
  // The 26 is the box of 18 and a gap of 8, the same offset at which the text is painted. The wrap
  // width stays at least 40 in a narrow region.
  const float wrap = std::max(ui.available().x - 26, 40.0f);
  Vec2 s = text.empty() ? Vec2{0, 0} : measure(ui, text, f, wrap);
  // Inside a disabled scope the box is drawn dimmed and takes no clicks.
  const bool enabled = ui.enabled();
  Response r = ui.allocate_exact_size({s.x + 26, std::max(s.y, 20.0f)}, enabled ? Sense::Click : Sense::Hover,
                                      std::string("qv-checkbox:").append(text));
  if (!enabled) {
    r.clicked = false;
    r.has_focus = false;
  } else if (activated(ui, r)) {
    // Flipped before describe() and the painting, so both show the new state in the frame of the
    // click. mark_changed() tells the caller that checked was written.
    checked = !checked;
    r.mark_changed();
  }
  ui.describe(r, Role::CheckBox, text, enabled, checked);
  const Vec2 o = r.rect.min;
  const Rect box = Rect::from_min_size({o.x, o.y + 1}, {18, 18});
  const CornerRadius cr = radius(4);
  if (checked) {
    ui.painter().rect_filled(box, rr(cr), enabled ? p.select_blue : p.text_disabled);
    const fonts::FontId fi = fonts::icon(13);
    const Vec2 g = measure(ui, glyph::check, fi);
    paint_text(ui, {box.center().x - g.x / 2, box.center().y - g.y / 2}, fi, p.bg_raised, glyph::check);
  } else {
    ui.painter().rect_filled(box, rr(cr), p.bg_sunken);
    stroke_inside(ui, box, rr(cr), 1, enabled ? p.border_strong : p.text_disabled);
  }
  focus_ring(ui, r, box, cr);
  paint_text(ui, {o.x + 26, o.y}, f, enabled ? p.text_primary : p.text_disabled, text, wrap);
  return r;
}

// The text names the switch for accessibility even when show_label is false; only the painted part
// and its width are dropped then.
Response toggle_impl(Ui& ui, bool& on, std::string text, bool show_label) {
  const Palette& p = theme::colors(ui);
  const fonts::FontId f{13, fonts::Family::proportional()};
  const std::string_view shown = show_label ? std::string_view(text) : std::string_view{};
  const Vec2 s = shown.empty() ? Vec2{0, 0} : measure(ui, shown, f);
  const float gap = show_label && !text.empty() ? 8 : 0;
  Response r = ui.allocate_exact_size({36 + gap + s.x, std::max(s.y, 24.0f)}, Sense::Click, "qv-toggle:" + text);
  if (activated(ui, r)) {
    on = !on;
    r.mark_changed();
  }
  ui.describe(r, Role::Switch, text, true, on);
  // t moves between 0 and 1 over the style's animation time and places the knob. The track's
  // colour follows on directly, so it changes at once while the knob still slides.
  const float t = ui.ctx().animate_bool(r.id, on, std::chrono::duration_cast<Duration>(
                                                      std::chrono::duration<float>(animation_time(ui))));
  const float x0 = r.rect.min.x, cy = r.rect.center().y;
  const Rect track{{x0, cy - 10}, {x0 + 36, cy + 10}};
  if (on) {
    ui.painter().rect_filled(track, 10, p.select_blue);
  } else {
    ui.painter().rect_filled(track, 10, p.bg_sunken);
    stroke_inside(ui, track, 10, 1, p.border_strong);
  }
  // The knob's centre runs from 10 to 26 within the track of 36, so it stops 10 short of either
  // end. With a radius of 7 that leaves a rim of 3 around it.
  const float kx = (1 - t) * (x0 + 10) + t * (x0 + 26);
  ui.painter().circle_filled({kx, cy}, 7, on ? p.bg_raised : p.text_secondary);
  if (r.has_focus) {
    const float w = tk().stroke.focus_ring;
    ui.painter().rect_stroke(grow(grow(track, 1), w / 2), 10 + w / 2, w, p.focus_ring);
  }
  if (!shown.empty()) paint_text(ui, {x0 + 36 + gap, cy - s.y / 2}, f, p.text_primary, shown);
  return r;
}

Response toggle_compact(Ui& ui, bool& on, std::string_view tooltip) {
  Response r = toggle_impl(ui, on, std::string(tooltip), false);
  r = on_hover_text(ui, std::move(r), std::string(tooltip));
  return r;
}

// Has to agree with the width toggle_impl() allocates: 36 for the track, plus a gap of 8 and the
// text when there is any.
float toggle_width(const Ui& ui, std::string_view text) {
  if (text.empty()) return 36;
  return 44 + measure(ui, text, {13, fonts::Family::proportional()}).x;
}

// Only the mark: it senses hover and does not change any selection, so the caller has to handle
// clicks.
Response radio_indicator(Ui& ui, bool selected, bool enabled) {
  const Palette& p = theme::colors(ui);
  Response r = ui.allocate_exact_size({18, 18}, Sense::Hover, "qv-radio");
  const Color ring = !enabled ? p.text_disabled : selected ? p.select_blue : p.border_strong;
  ui.painter().circle_stroke(r.rect.center(), 8, 1.5f, ring);
  if (selected) ui.painter().circle_filled(r.rect.center(), 4.5f, p.select_blue);
  return r;
}

// Draws one groove with a segment per option. Clicks belong to the segments, each with its own id,
// while the Response returned is that of the whole groove, marked as changed when the selection
// moves.
Response segmented_impl(Ui& ui, size_t& selected, std::span<const std::string> options, float h,
                        std::optional<float> fill_width, float min_segment_width) {
  const Palette& p = theme::colors(ui);
  const size_t n = options.size();
  std::vector<Vec2> sizes(n);
  std::vector<float> widths(n);
  std::string key = "qv-segmented";
  for (size_t i = 0; i < n; ++i) {
    // Measured in the font it will be painted in, bold for the selected one. Without fill_width,
    // segment widths therefore shift slightly as the selection moves.
    const fonts::FontId f = i == selected ? fonts::bold(12) : fonts::medium(12);
    sizes[i] = measure(ui, options[i], f);
    // The 4 is the margin of 2 at each end of the groove: a width of 204 with four options gives
    // 50 each. A larger min_segment_width wins afterwards and can push the total past fill_width.
    widths[i] = fill_width ? std::max((*fill_width - 4) / static_cast<float>(n), 1.0f) : sizes[i].x + 20;
    widths[i] = std::max(widths[i], min_segment_width);
    key += ':';
    key += options[i];
  }
  float total = 4;
  for (float w : widths) total += w;
  Response r = ui.allocate_exact_size({total, h}, Sense::Hover, key);
  const CornerRadius groove = radius(4), seg = radius(3);
  ui.painter().rect_filled(r.rect, rr(groove), p.bg_sunken);
  stroke_inside(ui, r.rect, rr(groove), 1, p.border_subtle);
  float x = r.rect.min.x + 2;
  bool changed = false;
  // What is highlighted stays fixed for the frame. Sizes were measured for this selection, and if
  // a click changed it halfway through the loop, the old and the new segment could both be lit.
  const size_t shown = selected;
  for (size_t i = 0; i < n; ++i) {
    const Rect sr{{x, r.rect.min.y + 2}, {x + widths[i], r.rect.min.y + h - 2}};
    x += widths[i];
    // i + 1, since a factor of 0 would give the first segment the id of the groove itself.
    const uint64_t id = r.id ^ (0x9E3779B97F4A7C15ull * (i + 1));
    Response s = ui.interact(sr, Sense::Click, id);
    const bool is_sel = i == shown;
    ui.describe(s, Role::RadioButton, options[i], true, is_sel);
    // A click on the segment already selected is not reported as a change.
    if (activated(ui, s) && i != selected) {
      selected = i;
      changed = true;
    }
    if (is_sel)
      ui.painter().rect_filled(sr, rr(seg), p.bg_hover);
    else if (s.hovered)
      ui.painter().rect_filled(sr, rr(seg), theme::mix(p.bg_sunken, p.bg_hover, 0.5f));
    const fonts::FontId f = is_sel ? fonts::bold(12) : fonts::medium(12);
    const Vec2 c = sr.center();
    paint_text(ui, {c.x - sizes[i].x / 2, c.y - sizes[i].y / 2}, f, is_sel ? p.text_primary : p.text_secondary,
               options[i]);
    focus_ring(ui, s, sr, seg);
  }
  if (changed) r.mark_changed();
  return r;
}

namespace {
// A message under a field, broken into lines at the field's width: a long
// help text would otherwise run past the panel's edge.
Response message(Ui& ui, std::string_view text, const fonts::FontId& f, Color color) {
  // The same wrap width goes to measuring and painting; otherwise the lines painted could differ
  // from the height allocated.
  const float wrap = std::max(ui.available_rect().width(), 40.0f);
  const Vec2 s = ui.text_size_in(fonts::key(f.family), text, f.size, wrap);
  Response r = ui.allocate_exact_size(s, Sense::Hover, std::string("qv-label:").append(text));
  ui.describe(r, Role::Label, text, ui.enabled());
  paint_text(ui, r.rect.min, f, color, text, wrap);
  return r;
}
}  // namespace

Response labeled_field(Ui& ui, std::string_view text, std::optional<std::string_view> help,
                       std::optional<std::string_view> error, Color label_color, Color message_color,
                       const std::function<Response(Ui&)>& field) {
  // Filled in by the field callback, which runs before ui.child() returns. The caller gets the
  // field's own Response, not one for the label or the message.
  Response out;
  Rect used = ui.child(ui.available_rect(), Direction::TopDown, [&](Ui& g) {
    g.set_item_spacing(6);
    if (!text.empty()) label(g, text, fonts::medium(12), label_color);
    Rect fr = g.child(g.available_rect(), Direction::TopDown, [&](Ui& f) { out = field(f); });
    g.advance_past(fr);
    const fonts::FontId mf{12, fonts::Family::proportional()};
    // An error takes the place of the help text, so the two do not show together. Help is drawn in
    // the label's colour, an error in message_color.
    if (error) {
      std::string line = std::string(glyph::warning_circle) + "  " + std::string(*error);
      message(g, line, mf, message_color);
    } else if (help) {
      message(g, *help, mf, label_color);
    }
  });
  ui.advance_past(used);
  return out;
}

namespace {
// The toolkit's own editor at the region's cursor, full width.
Response editor(Ui& ui, std::string& text, std::string_view hint, size_t rows, std::optional<Color> error,
                std::string_view id_source) {
  const Rect avail = ui.available_rect();
  const float line = 13;
  // The 18 is the vertical frame padding of 9, twice. One row gives 31, three rows give 39 + 18 +
  // 4 = 61.
  const float h = line * static_cast<float>(rows) + 18 + (rows > 1 ? 4 : 0);
  const float w = avail.width();
  // Only reserves the space. ImGui takes the input itself, and its state is copied into r further
  // down.
  Response r = ui.allocate_exact_size({w, h}, Sense::Hover, std::string("qv-field:").append(id_source));
  ImGui::SetCurrentContext(ui.ctx().imgui());
  ImGui::SetCursorScreenPos({r.rect.min.x, r.rect.min.y});
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {10, 9});
  const Palette& p = theme::colors(ui);
  auto im = [](Color c) { return ImGui::ColorConvertU32ToFloat4(to_imgui_color(c)); };
  ImGui::PushStyleColor(ImGuiCol_FrameBg, im(p.bg_sunken));
  ImGui::PushStyleColor(ImGuiCol_Text, im(p.text_primary));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, im(placeholder(ui.mode(), "").color));
  ImGui::PushStyleColor(ImGuiCol_Border, im(error ? *error : p.border_strong));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, error ? 2.0f : 1.0f);
  // The fields all use the label "##e", so the pushed id is what tells them apart for ImGui.
  // PushID takes an int, hence the low 32 bits.
  ImGui::PushID(static_cast<int>(static_cast<uint32_t>(r.id)));
  // The editor draws with the proportional family at 13 points.
  ImFont* font = ui.ctx().font("");
  const float old_scale = font ? font->Scale : 1.0f;
  if (font) {
    // Brings any loaded size to 13: a font loaded at 26 is scaled by 0.5. Scale belongs to the
    // shared font and PushFont reads it, so it is set before the push and restored after the pop;
    // otherwise other text in this font would change size.
    font->Scale = 13.0f / font->FontSize;
    ImGui::PushFont(font);
  }
  bool edited = false;
  // A focus request (a shortcut such as Ctrl+K) gives the editor the keyboard.
  if (ui.ctx().focus_arrived(r.id)) ImGui::SetKeyboardFocusHere();
  if (rows <= 1) {
    ImGui::SetNextItemWidth(w);
    edited = ImGui::InputTextWithHint("##e", std::string(hint).c_str(), &text);
  } else {
    edited = ImGui::InputTextMultiline("##e", &text, {w, h});
  }
  // The IsItem calls refer to the last item submitted, so they must follow the editor before
  // anything else is added.
  r.changed = edited;
  r.has_focus = ImGui::IsItemActive();
  r.gained_focus = ImGui::IsItemActivated();
  r.lost_focus = ImGui::IsItemDeactivated();
  r.hovered = ImGui::IsItemHovered();
  if (font) {
    ImGui::PopFont();
    font->Scale = old_scale;
  }
  ImGui::PopID();
  // The counts must match the pushes above: frame padding and border size, then the four colours.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  // The multi-line editor of ImGui takes no hint, so it is painted here, at the frame padding,
  // where the first typed character would go.
  if (rows > 1 && text.empty() && !hint.empty()) {
    RichText ph = placeholder(ui.mode(), hint);
    paint_text(ui, {r.rect.min.x + 10, r.rect.min.y + 9}, ph.font, ph.color, ph.text);
  }
  return r;
}
}  // namespace

Response text_input(Ui& ui, std::string_view text_label, std::string& text, std::string_view hint,
                    std::optional<std::string_view> help, std::optional<std::string_view> error) {
  const Palette& p = theme::colors(ui);
  return labeled_field(ui, text_label, help, error, p.text_secondary, error ? p.status_danger : p.text_secondary,
                       [&](Ui& f) {
                         std::optional<Color> outline;
                         if (error) outline = p.status_danger;
                         Response r = editor(f, text, hint, 1, outline, text_label);
                         // Selected while it holds the keyboard.
                         f.describe(r, Role::TextField, text_label, true, r.has_focus);
                         return r;
                       });
}

// Whole rows that fit: a height of 94 gives (94 - 18) / 19 = 4, and anything too small gives 1.
// The upper limit is tested before the cast because converting a float beyond the range of size_t
// is undefined.
size_t text_area_rows(float height) {
  float rows = (height - 18) / 19;
  if (!(rows >= 1)) return 1;  // NaN too
  if (rows >= static_cast<float>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(rows);
}

Response text_area(Ui& ui, std::string_view text_label, std::string& text, std::string_view hint, float h) {
  const Palette& p = theme::colors(ui);
  return labeled_field(ui, text_label, std::nullopt, std::nullopt, p.text_secondary, p.text_secondary, [&](Ui& f) {
    Response r = editor(f, text, hint, std::min<size_t>(text_area_rows(h), 10000), std::nullopt, text_label);
    f.describe(r, Role::TextField, text_label, true, r.has_focus);
    return r;
  });
}

std::string readout(float value, unsigned decimals, std::string_view unit) {
  // Room enough for the longest case: a float has at most 39 digits before the point, and with a
  // sign, the point and 300 decimals that makes 341 characters.
  char buf[512];
  // to_chars ignores the locale, so the separator is "." everywhere, and labeled_slider looks for
  // just that. 1.5 with 2 decimals and "mm" gives "1.50 mm".
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed,
                           static_cast<int>(std::min(decimals, 300u)));
  std::string s(buf, res.ec == std::errc{} ? res.ptr : buf);
  if (!unit.empty()) {
    s += ' ';
    s += unit;
  }
  return s;
}

// Takes two rows: the label with the value box on top, the track below. Pointer, keys and double
// click all write v, the clamp follows, and only then are the change test and the painting done,
// so the frame shows the final value.
Response labeled_slider(Ui& ui, std::string_view text, float& v, Range range, float step, unsigned decimals,
                        std::string_view unit, float default_value) {
  const Palette& p = theme::colors(ui);
  const float v_old = v;
  const float aw = ui.available().x;
  Response row = ui.allocate_exact_size({aw, 26}, Sense::Hover, std::string("qv-slider-label:").append(text));
  const fonts::FontId lf = fonts::medium(12);
  const Vec2 ls = measure(ui, text, lf);
  paint_text(ui, {row.rect.min.x, row.rect.center().y - ls.y / 2}, lf, p.text_secondary, text);
  Response r = ui.allocate_exact_size({aw, 20}, Sense::ClickAndDrag, std::string("qv-slider:").append(text));
  ui.describe(r, Role::Slider, text, true);
  // Inset by the knob's radius of 7, so the knob stays inside the rectangle at both ends.
  const float x_lo = r.rect.min.x + 7, x_hi = r.rect.max.x - 7;
  Context& ctx = ui.ctx();
  // The click that ends a double click must not move the value again.
  const bool after_reset = ctx.temp_bool(r.id).value_or(false);
  if (r.double_clicked) {
    v = default_value;
    ctx.set_temp_bool(r.id, true);
  } else if ((r.dragged || r.drag_stopped || (r.clicked && !after_reset)) && ctx.has_pointer() && x_hi > x_lo) {
    // A drag's release can bring its last motion with it: the value follows it.
    const float t = std::clamp((ctx.pointer().x - x_lo) / (x_hi - x_lo), 0.0f, 1.0f);
    // Snaps to multiples of step counted from 0, not from range.min: with a range of 0 to 10 and a
    // step of 0.1, t = 0.333 gives 3.3. The clamp below can still leave an end value off the grid:
    // 2.6 becomes 2.57 if that is the maximum.
    v = std::round((range.min + (range.max - range.min) * t) / step) * step;
  }
  if (r.clicked && after_reset) ctx.set_temp_bool(r.id, false);
  if (r.has_focus) {
    ctx.lock_horizontal_arrows(r.id);
    const float s = ctx.modifiers().shift ? 10 * step : step;
    // Keys move from the current value by one step, or by ten with Shift, without snapping to the
    // grid.
    if (ctx.key_pressed(Key::Left)) v -= s;
    if (ctx.key_pressed(Key::Right)) v += s;
  }
  // Applies without any input as well, so a value that arrives out of range is pulled in and
  // reported as changed.
  v = std::clamp(v, range.min, range.max);
  // The threshold ignores rounding noise. A NaN would fail the comparison, so it is asked for
  // separately and counts as changed.
  if (std::abs(v - v_old) > 1.1920929e-7f || std::isnan(v_old)) r.mark_changed();

  const Rect box{{row.rect.max.x - 84, row.rect.min.y}, {row.rect.max.x, row.rect.min.y + 26}};
  ui.painter().rect_filled(box, 4, p.bg_sunken);
  if (r.has_focus)
    stroke_inside(ui, box, 4, 2, p.focus_ring);
  else
    stroke_inside(ui, box, 4, 1, p.border_strong);
  const std::string ro = readout(v, decimals, unit);
  const float cy = row.rect.center().y;
  const float th = measure(ui, ro, kMono12).y;
  const float right = row.rect.max.x - 10;
  if (auto dot = ro.find('.'); dot == std::string::npos) {
    paint_text(ui, {right - measure(ui, ro, kMono12).x, cy - th / 2}, kMono12, p.text_primary, ro);
  } else {
    // The number is painted in three pieces so that the point takes half its monospace width and
    // the digits sit closer together. The total used for right alignment has the same half width
    // in it.
    const std::string a = ro.substr(0, dot), b = ro.substr(dot + 1);
    const float wa = measure(ui, a, kMono12).x, wd = measure(ui, ".", kMono12).x, wb = measure(ui, b, kMono12).x;
    const float x = right - (wa + wd / 2 + wb);
    paint_text(ui, {x, cy - th / 2}, kMono12, p.text_primary, a);
    paint_text(ui, {x + wa, cy - th / 2}, kMono12, p.text_primary, ".");
    paint_text(ui, {x + wa + wd / 2, cy - th / 2}, kMono12, p.text_primary, b);
  }

  const float yc = r.rect.center().y;
  // A range with equal ends would divide by zero; the knob then rests at the left end.
  const float f = range.max > range.min ? (v - range.min) / (range.max - range.min) : 0;
  const float xk = (1 - f) * x_lo + f * x_hi;
  ui.painter().rect_filled({{x_lo, yc - 2}, {x_hi, yc + 2}}, 2, p.bg_sunken);
  ui.painter().rect_filled({{x_lo, yc - 2}, {xk, yc + 2}}, 2, p.select_blue);
  if (r.has_focus) ui.painter().circle_stroke({xk, yc}, 9, 4, p.focus_ring);
  ui.painter().circle_filled({xk, yc}, 7, p.text_primary);
  ui.painter().circle_stroke({xk, yc}, 7, 2, p.select_blue);
  return r;
}

// Step and decimals go together: 0.01 with 2 decimals here, 0.1 with 1 for degrees, so each step
// is visible in the readout.
Response labeled_slider_mm(Ui& ui, std::string_view text, float& v, Range range, float d) {
  return labeled_slider(ui, text, v, range, 0.01f, 2, "mm", d);
}

Response labeled_slider_deg(Ui& ui, std::string_view text, float& v, Range range, float d) {
  return labeled_slider(ui, text, v, range, 0.1f, 1, "\u00B0", d);
}

// Picks a whole number from 0 to n. The area is 52 high: the current number is centred at 9, the
// track at 28 and the end labels at 45. With n = 0 there is nothing to choose and the slider is
// drawn disabled.
Response stage_slider(Ui& ui, uint32_t& k, uint32_t n, std::string_view text) {
  const Palette& p = theme::colors(ui);
  const bool enabled = n > 0 && ui.enabled();
  Response area = ui.allocate_exact_size({ui.available().x, 52}, Sense::Hover, std::string("qv-stage:").append(text));
  const Rect a = area.rect;
  const Rect track{{a.min.x, a.min.y + 18}, {a.max.x, a.min.y + 38}};
  const uint64_t tid = area.id ^ ui.make_id("track");
  Response r = ui.interact(track, enabled ? Sense::ClickAndDrag : Sense::Hover, tid);
  if (!enabled) r.has_focus = false;
  ui.describe(r, Role::Slider, text, enabled);
  // Done before k_old is taken, so a k that became too large because n shrank is corrected without
  // being reported as a change.
  k = std::min(k, n);
  const uint32_t k_old = k;
  const float x_lo = a.min.x + 7, x_hi = a.max.x - 7;
  Context& ctx = ui.ctx();
  if (enabled) {
    if (ctx.has_pointer() && x_hi > x_lo && (r.pressed || r.dragged)) {
      const float t = std::clamp((ctx.pointer().x - x_lo) / (x_hi - x_lo), 0.0f, 1.0f);
      // Computed in double because a float cannot hold every uint32_t exactly. n = 7 at t = 0.5
      // gives 3.5, which rounds to 4.
      const double s = std::round(static_cast<double>(n) * t);
      k = s >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(std::max(0.0, s));
    }
    if (r.has_focus) {
      ctx.lock_horizontal_arrows(r.id);
      const uint32_t step = ctx.modifiers().shift ? 5 : 1;
      // Compared before subtracting, since unsigned values would wrap below 0: from 3, a step of 5
      // goes to 0. The next line tests n - k for the same reason, as k + step could overflow.
      if (ctx.key_pressed(Key::Left)) k = k > step ? k - step : 0;
      if (ctx.key_pressed(Key::Right)) k = n - k > step ? k + step : n;
    }
    if (k != k_old) r.mark_changed();
  }
  const float yc = a.min.y + 28;
  // In an area too narrow for the insets the track shrinks to zero length at x_lo and does not run
  // backwards.
  const float x_end = std::max(x_hi, x_lo);
  const float f = n > 0 ? static_cast<float>(k) / static_cast<float>(n) : 0;
  const float xk = (1 - f) * x_lo + f * x_end;
  ui.painter().rect_filled({{x_lo, yc - 2}, {x_end, yc + 2}}, 2, p.bg_sunken);
  if (enabled) {
    ui.painter().rect_filled({{x_lo, yc - 2}, {xk, yc + 2}}, 2, p.select_blue);
    if (r.has_focus) ui.painter().circle_stroke({xk, yc}, 9, 4, p.focus_ring);
    ui.painter().circle_filled({xk, yc}, 7, p.text_primary);
    ui.painter().circle_stroke({xk, yc}, 7, 2, p.select_blue);
  } else {
    ui.painter().circle_filled({xk, yc}, 7, p.bg_sunken);
    ui.painter().circle_stroke({xk, yc}, 7, 1, p.border_strong);
  }
  const std::string num = std::to_string(k);
  const fonts::FontId nf = fonts::mono_bold(12);
  const Vec2 ns = measure(ui, num, nf);
  // The number follows the knob but stays inside the area. The inner max keeps the upper limit
  // from falling below the lower one, which std::clamp requires even when the area is narrower
  // than the number.
  const float cx = std::clamp(xk, a.min.x + ns.x / 2, std::max(a.max.x - ns.x / 2, a.min.x + ns.x / 2));
  const Rect nr{{cx - ns.x / 2, a.min.y + 9 - ns.y / 2}, {cx + ns.x / 2, a.min.y + 9 + ns.y / 2}};
  paint_text(ui, nr.min, nf, p.text_primary, num);
  const std::string last = std::to_string(n);
  const Vec2 zs = measure(ui, "0", kMono11), ls = measure(ui, last, kMono11);
  const float ey = a.max.y - 7;
  // An end label is left out when the current number comes within 2 points of it horizontally, so
  // at k = 0 the "0" below gives way. Only x is compared.
  auto clear = [&](float l, float rgt) { return !(nr.max.x >= l - 2 && nr.min.x <= rgt + 2); };
  if (clear(a.min.x, a.min.x + zs.x)) paint_text(ui, {a.min.x, ey - zs.y / 2}, kMono11, p.text_secondary, "0");
  if (clear(a.max.x - ls.x, a.max.x)) paint_text(ui, {a.max.x - ls.x, ey - ls.y / 2}, kMono11, p.text_secondary, last);
  return r;
}

Response progress_bar(Ui& ui, std::optional<float> progress, float w) {
  const Palette& p = theme::colors(ui);
  Response r = ui.allocate_exact_size({w, 4}, Sense::Hover, "qv-progress");
  const Rect b = r.rect;
  ui.painter().rect_filled(b, 2, p.bg_sunken);
  if (progress) {
    const float f = std::clamp(*progress, 0.0f, 1.0f);
    // std::clamp passes NaN through, so it is tested here and leaves the bar empty.
    if (!std::isnan(f) && f > 0) ui.painter().rect_filled({b.min, {b.min.x + w * f, b.min.y + 4}}, 2, p.select_blue);
    return r;
  }
  // Without a progress value a piece of half the width, at most 120, runs across the bar. It
  // starts wholly left of it and wraps once it is wholly past the right end: at a width of 300
  // that is 420 points at 160 a second, about 2.6 seconds.
  const float len = std::min(w / 2, 120.0f);
  const float t = static_cast<float>(ui.ctx().input_time());
  const float a = std::fmod(t * 160.0f, w + len) + b.min.x - len;
  // Cuts the moving piece to the bar at both ends; while it is fully outside, hi is not above lo
  // and nothing is drawn.
  const float lo = std::max(a, b.min.x), hi = std::min(a + len, b.max.x);
  if (hi > lo) ui.painter().rect_filled({{lo, b.min.y}, {hi, b.max.y}}, 2, p.select_blue);
  pacing::request_next_frame(ui.ctx());
  return r;
}

}  // namespace qv_ui::widgets
