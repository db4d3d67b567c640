#pragma once
// The theme: the design tokens turned into the toolkit's visuals and style
// for its two modes, installed into a context together with the user's
// preference (dark, light or the system's mode), and the palette that
// matches the mode a region is drawn in.
#include <map>
#include <optional>

#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/tokens.hpp"

namespace qv_ui {

// Per-corner radii in whole points.
struct CornerRadius {
  uint8_t nw = 0, ne = 0, sw = 0, se = 0;
  static constexpr CornerRadius same(uint8_t r) { return {r, r, r, r}; }
  constexpr bool operator==(const CornerRadius&) const = default;
};

struct Stroke {
  float width = 0;
  Color color;
  constexpr bool operator==(const Stroke&) const = default;
};

struct Shadow {
  int8_t offset_x = 0, offset_y = 0;
  uint8_t blur = 0, spread = 0;
  Color color;
  constexpr bool operator==(const Shadow&) const = default;
};

struct WidgetVisuals {
  Color bg_fill;
  Color weak_bg_fill;
  Stroke bg_stroke;
  CornerRadius corner_radius;
  Stroke fg_stroke;
  float expansion = 0;
};

struct Widgets {
  WidgetVisuals noninteractive, inactive, hovered, active, open;
};

struct Selection {
  Color bg_fill;
  Stroke stroke;
};

struct Visuals {
  bool dark_mode = true;
  std::optional<Color> override_text_color;
  Color weak_text_color;
  float weak_text_alpha = 0.6f;
  Widgets widgets;
  Selection selection;
  Color hyperlink_color;
  Color faint_bg_color, extreme_bg_color, code_bg_color, text_edit_bg_color;
  Color warn_fg_color, error_fg_color;
  CornerRadius window_corner_radius, menu_corner_radius;
  Shadow window_shadow, popup_shadow;
  Color window_fill, panel_fill;
  Stroke window_stroke;
  Stroke text_cursor;
  float resize_corner_size = 12.0f;
  float disabled_alpha = 0.5f;
  bool indent_has_left_vline = true;
  bool striped = false;
  bool slider_trailing_fill = false;
  // The toolkit's own look of each mode, before the theme.
  static Visuals dark();
  static Visuals light();
};

enum class TextStyle : uint8_t { Small, Body, Button, Heading, Monospace };

struct Spacing {
  Vec2 item_spacing{8, 3};
  Vec2 button_padding{4, 1};
  Vec2 interact_size{40, 18};
  int8_t window_margin = 6;
  int8_t menu_margin = 6;
  float indent = 18;
  float slider_rail_height = 8;
  float icon_width = 14;
  float icon_width_inner = 8;
  float icon_spacing = 4;
  float combo_height = 200;
  float scroll_bar_width = 8;
};

struct Style {
  Visuals visuals = Visuals::dark();
  std::map<TextStyle, fonts::FontId> text_styles = {
      {TextStyle::Small, {9, fonts::Family::proportional()}},
      {TextStyle::Body, {12.5f, fonts::Family::proportional()}},
      {TextStyle::Button, {12.5f, fonts::Family::proportional()}},
      {TextStyle::Heading, {18, fonts::Family::proportional()}},
      {TextStyle::Monospace, {12, fonts::Family::monospace()}}};
  Spacing spacing;
  float animation_time = 1.0f / 12.0f;  // seconds
  float tooltip_delay = 0.5f;           // seconds
  bool show_link_target = false;
};

namespace theme {

// Whole points, halves away from zero, limited to 0..255, on every corner.
CornerRadius whole_radius(float r);
Shadow to_shadow(const ShadowToken& s);

void install(Context& ctx, ThemePreference preference);
void set_mode(Context& ctx, ThemePreference preference);
ThemeMode mode(const Context& ctx);
Visuals visuals(ThemeMode mode);
void style(ThemeMode mode, Style& style);
// The palette of the mode the region is drawn in.
const Palette& colors(const Ui& ui);
const Palette& ctx_colors(const Context& ctx);
Color mix(Color a, Color b, float t);

}  // namespace theme
}  // namespace qv_ui
