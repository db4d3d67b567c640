/*
 * Turns the design tokens into the toolkit's look. Two built-in sets of visuals, dark and light,
 * serve as a base; visuals() lays the token palette, radii, strokes and shadows over one of them,
 * and style() adds fonts and spacing. install() puts the finished styles into the Context, one per
 * mode, and then records which mode the user prefers. The colour lookups hand out references into
 * the shared tokens(), so a widget reads the same palette that the installed style was built from.
 */
#include "qv_ui/toolkit/theme.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qv_ui {

// The base that visuals() starts from. Of the fields set here, visuals() keeps only dark_mode and
// the zero expansion of the noninteractive, inactive and open widgets; it replaces the rest from
// the tokens.
Visuals Visuals::dark() {
  Visuals v;
  v.dark_mode = true;
  v.weak_text_color = {140, 140, 140, 255};
  auto w = [](Color bg, Color stroke, Color fg, float fg_w, float exp) {
    return WidgetVisuals{bg, bg, {1, stroke}, CornerRadius::same(2), {fg_w, fg}, exp};
  };
  v.widgets.noninteractive = w({27, 27, 27, 255}, {60, 60, 60, 255}, {140, 140, 140, 255}, 1, 0);
  v.widgets.inactive = w({60, 60, 60, 255}, {0, 0, 0, 0}, {180, 180, 180, 255}, 1, 0);
  v.widgets.hovered = w({70, 70, 70, 255}, {150, 150, 150, 255}, {240, 240, 240, 255}, 1.5f, 1);
  v.widgets.active = w({55, 55, 55, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, 2, 1);
  v.widgets.open = w({45, 45, 45, 255}, {60, 60, 60, 255}, {210, 210, 210, 255}, 1, 0);
  v.selection = {{0, 92, 128, 255}, {1, {192, 222, 255, 255}}};
  v.hyperlink_color = {90, 170, 255, 255};
  v.faint_bg_color = {5, 5, 5, 255};
  v.extreme_bg_color = {10, 10, 10, 255};
  v.code_bg_color = {64, 64, 64, 255};
  v.text_edit_bg_color = v.extreme_bg_color;
  v.warn_fg_color = {255, 143, 0, 255};
  v.error_fg_color = {255, 0, 0, 255};
  v.window_corner_radius = CornerRadius::same(6);
  v.menu_corner_radius = CornerRadius::same(6);
  v.window_shadow = {10, 20, 15, 0, {0, 0, 0, 96}};
  v.popup_shadow = {6, 10, 8, 0, {0, 0, 0, 96}};
  v.window_fill = {27, 27, 27, 255};
  v.panel_fill = {27, 27, 27, 255};
  v.window_stroke = {1, {60, 60, 60, 255}};
  v.text_cursor = {2, {192, 222, 255, 255}};
  return v;
}

// Starts from dark() and changes fills and a few colours. Strokes, radii, shadows and the warning
// and error colours stay as dark() set them until visuals() replaces them from the tokens.
Visuals Visuals::light() {
  Visuals v = dark();
  v.dark_mode = false;
  v.weak_text_color = {100, 100, 100, 255};
  v.widgets.noninteractive.bg_fill = v.widgets.noninteractive.weak_bg_fill = {248, 248, 248, 255};
  v.widgets.inactive.bg_fill = v.widgets.inactive.weak_bg_fill = {230, 230, 230, 255};
  v.widgets.hovered.bg_fill = v.widgets.hovered.weak_bg_fill = {220, 220, 220, 255};
  v.widgets.active.bg_fill = v.widgets.active.weak_bg_fill = {165, 165, 165, 255};
  v.widgets.open.bg_fill = v.widgets.open.weak_bg_fill = {220, 220, 220, 255};
  v.selection = {{144, 209, 255, 255}, {1, {0, 83, 125, 255}}};
  v.hyperlink_color = {0, 155, 255, 255};
  v.faint_bg_color = {252, 252, 252, 255};
  v.extreme_bg_color = {255, 255, 255, 255};
  v.code_bg_color = {230, 230, 230, 255};
  v.text_edit_bg_color = v.extreme_bg_color;
  v.window_fill = v.panel_fill = {248, 248, 248, 255};
  v.window_stroke = {1, {190, 190, 190, 255}};
  return v;
}

namespace theme {
namespace {
const Palette& palette(ThemeMode m) { return m == ThemeMode::Dark ? tokens().dark : tokens().light; }
float lim(float v, float lo, float hi) { return std::clamp(v, lo, hi); }
}  // namespace

CornerRadius whole_radius(float r) {
  float v = std::round(r);  // halves away from zero
  // Written as a negated comparison so that NaN, for which every comparison is false, becomes 0
  // together with the negatives. 2.5 gives 3, -4 gives 0 and 300 gives 255.
  if (!(v >= 0)) v = 0;
  return CornerRadius::same(static_cast<uint8_t>(std::min(v, 255.0f)));
}

Shadow to_shadow(const ShadowToken& s) {
  // Clamping comes before the casts because converting an out-of-range float to an integer is
  // undefined. Fractions are dropped toward zero: an offset of -2.7 becomes -2, a blur of 300
  // becomes 255, and NaN becomes 0.
  auto cut = [](float v, float lo, float hi) { return std::trunc(std::isnan(v) ? 0.0f : lim(v, lo, hi)); };
  return {static_cast<int8_t>(cut(s.offset.x, -128, 127)), static_cast<int8_t>(cut(s.offset.y, -128, 127)),
          static_cast<uint8_t>(cut(s.blur, 0, 255)), static_cast<uint8_t>(cut(s.spread, 0, 255)), s.color};
}

Visuals visuals(ThemeMode mode) {
  const Tokens& t = tokens();
  const Palette& p = palette(mode);
  Visuals v = mode == ThemeMode::Dark ? Visuals::dark() : Visuals::light();
  v.override_text_color = p.text_primary;
  v.weak_text_color = p.text_secondary;
  v.text_edit_bg_color = p.bg_sunken;
  v.extreme_bg_color = p.bg_sunken;
  v.code_bg_color = p.bg_sunken;
  v.faint_bg_color = p.bg_hover;
  v.panel_fill = p.bg_panel;
  v.window_fill = p.bg_raised;
  v.window_stroke = {t.stroke.hairline, p.border_subtle};
  v.window_corner_radius = whole_radius(t.radius.lg);
  v.menu_corner_radius = whole_radius(t.radius.md);
  v.window_shadow = to_shadow(t.shadow.e2_dialog);
  v.popup_shadow = to_shadow(t.shadow.e1_popover);
  v.hyperlink_color = p.accent_amber_text;
  v.warn_fg_color = p.status_warning;
  v.error_fg_color = p.status_danger;
  v.selection = {p.select_soft, {t.stroke.focus_ring, p.select_blue}};
  v.text_cursor = {2, p.select_blue};
  v.indent_has_left_vline = false;
  v.striped = false;
  v.slider_trailing_fill = true;
  const CornerRadius r = whole_radius(t.radius.sm);
  // An empty exp leaves the expansion of the base visuals alone. Hovered and active pass 0 because
  // their base value is 1, which would make a control grow under the pointer.
  auto set = [&](WidgetVisuals& w, Color bg, Color weak, Stroke stroke, float fg_w, std::optional<float> exp) {
    w.bg_fill = bg;
    w.weak_bg_fill = weak;
    w.bg_stroke = stroke;
    w.corner_radius = r;
    w.fg_stroke = {fg_w, p.text_primary};
    if (exp) w.expansion = *exp;
  };
  set(v.widgets.noninteractive, p.bg_panel, p.bg_panel, {t.stroke.hairline, p.border_subtle}, 1, std::nullopt);
  set(v.widgets.inactive, p.bg_raised, p.bg_raised, {t.stroke.hairline, p.border_strong}, 1, std::nullopt);
  set(v.widgets.hovered, p.bg_hover, p.bg_hover, {t.stroke.hairline, p.border_strong}, 1.5f, 0.0f);
  set(v.widgets.active, p.accent_amber_pressed, p.bg_hover, {t.stroke.focus_ring, p.focus_ring}, 2, 0.0f);
  set(v.widgets.open, p.bg_hover, p.bg_hover, {t.stroke.hairline, p.border_strong}, 1, std::nullopt);
  return v;
}

// Overwrites the visuals, the whole text style table and the listed spacing fields. Whatever else
// s holds is kept, which is why install() passes in a copy of the current style.
void style(ThemeMode mode, Style& s) {
  const Tokens& t = tokens();
  s.visuals = visuals(mode);
  s.text_styles = {{TextStyle::Small, fonts::style(t.text_style.caption)},
                   {TextStyle::Body, fonts::style(t.text_style.body_m)},
                   {TextStyle::Button, fonts::style(t.text_style.body_m_strong)},
                   {TextStyle::Heading, fonts::style(t.text_style.title_m)},
                   {TextStyle::Monospace, fonts::style(t.text_style.mono_readout)}};
  // Margins are stored as whole int8_t values, so 12.9 becomes 12 and 200 becomes 127; NaN becomes
  // 0.
  auto margin = [](float v) { return static_cast<int8_t>(std::trunc(std::isnan(v) ? 0.0f : lim(v, -128, 127))); };
  Spacing& sp = s.spacing;
  sp.item_spacing = {t.space.s2, t.space.s2};
  sp.button_padding = {t.space.s3, t.space.s1 + 2};
  sp.interact_size = {t.size.min_hit_target, 24};
  sp.window_margin = margin(t.space.s6);
  sp.menu_margin = margin(t.space.s1);
  sp.indent = t.space.s6;
  sp.slider_rail_height = 4;
  sp.icon_width = 16;
  sp.icon_width_inner = 10;
  sp.icon_spacing = t.space.s2;
  sp.combo_height = 300;
  s.tooltip_delay = 0.4f;
  s.show_link_target = true;
}

void install(Context& ctx, ThemePreference preference) {
  fonts::install(ctx);
  for (ThemeMode m : {ThemeMode::Dark, ThemeMode::Light}) {
    // Held for one mode at a time and released at the end of each pass, so it is no longer held
    // when set_mode() below takes the same lock.
    std::unique_lock lock(ctx.options_lock());
    auto& slot = ctx.style_slot(m);
    // A style that others still hold is copied, never edited under them.
    auto edited = std::make_shared<Style>(slot ? *slot : Style{});
    style(m, *edited);
    slot = std::move(edited);
  }
  set_mode(ctx, preference);
}

void set_mode(Context& ctx, ThemePreference preference) {
  std::unique_lock lock(ctx.options_lock());
  ctx.theme_preference() = preference;
}

ThemeMode mode(const Context& ctx) { return ctx.resolved_mode(); }

// The reference points into the tokens() object, which lives until the program exits, so callers
// may keep it beyond the frame.
const Palette& colors(const Ui& ui) { return palette(ui.mode()); }
const Palette& ctx_colors(const Context& ctx) { return palette(mode(ctx)); }

Color mix(Color a, Color b, float t) {
  auto ch = [t](uint8_t x, uint8_t y) {
    // t is not limited to 0..1; a t outside it extrapolates and the result is clamped before the
    // cast. Going from 10 to 21 at t = 0.5 gives 15.5, which rounds to 16.
    float v = std::round(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t);
    return static_cast<uint8_t>(std::isnan(v) ? 0.0f : lim(v, 0, 255));
  };
  return premultiply({ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)});
}

}  // namespace theme
}  // namespace qv_ui
