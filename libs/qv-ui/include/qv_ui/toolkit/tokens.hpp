#pragma once
// The design tokens: the desktop program's visual constants (two palettes,
// text styles, spacing, radii, strokes, shadows, layout sizes), read once
// from the embedded "assets/tokens.json" into one immutable record.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qv_ui/core/types.hpp"

namespace qv_ui {

#define QV_UI_PALETTE_FIELDS(X)                                                                             \
  X(bg_canvas) X(bg_panel) X(bg_raised) X(bg_sunken) X(bg_hover) X(bg_viewport) X(bg_viewport_center)       \
  X(border_subtle) X(border_strong) X(text_primary) X(text_secondary) X(text_disabled) X(accent_amber)      \
  X(accent_amber_hover) X(accent_amber_pressed) X(accent_amber_on) X(accent_amber_text) X(accent_amber_soft) \
  X(select_blue) X(select_soft) X(focus_ring) X(status_success) X(status_warning) X(status_danger)          \
  X(model_enamel) X(model_enamel_shade) X(model_gingiva) X(model_attachment) X(model_ipr) X(model_margin)   \
  X(model_arch_line) X(model_target) X(model_aligner)

#define QV_UI_TEXT_STYLES(X)                                                                              \
  X(display_hero) X(display_l) X(title_m) X(title_s) X(body_l) X(body_m) X(body_m_strong) X(label_s)      \
  X(caption) X(mono_readout) X(mono_readout_l) X(icon_16) X(icon_20) X(icon_32)

#define QV_UI_SPACE(X) X(s0) X(s1) X(s2) X(s3) X(s4) X(s6) X(s8) X(s12)
#define QV_UI_STROKES(X) X(hairline) X(focus_ring) X(active_bar) X(selected_tooth)

// Every size but `menu_indent` (three numbers), in declaration order.
#define QV_UI_SIZES_BEFORE_INDENT(X)                                                                       \
  X(topbar_home) X(topbar_workspace) X(statusbar) X(left_menu_width) X(left_menu_min_width)                \
  X(left_menu_max_width) X(inspector_width) X(inspector_min_width) X(inspector_max_width)                  \
  X(viewport_min_width) X(scan_steps_width) X(scan_steps_min_width) X(scan_steps_max_width)                \
  X(timeline_height) X(button_h) X(button_h_large) X(button_h_cta) X(input_h) X(menu_group_row)            \
  X(menu_item_row) X(menu_sub_row)
#define QV_UI_SIZES_AFTER_INDENT(X) X(icon_button) X(min_hit_target) X(module_card_width) X(project_card_width)

// Straight-alpha bytes as the file holds them.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const Rgba&) const = default;
};

// Premultiplied, as every colour of the toolkit.
constexpr Color premultiply(Rgba c) {
  if (c.a == 0) return {0, 0, 0, 0};
  return Color::from_straight(c.r, c.g, c.b, c.a);
}

// "#RRGGBB" or "#RRGGBBAA" (straight alpha, either case of hex digits).
std::optional<Color> parse_hex(std::string_view text);

struct Palette {
#define QV_UI_FIELD(n) Color n;
  QV_UI_PALETTE_FIELDS(QV_UI_FIELD)
#undef QV_UI_FIELD

  // Fails with "missing colour token <name>" for the first absent field.
  static std::expected<Palette, std::string> from_map(const std::map<std::string, Rgba, std::less<>>& map);
  // By field name, exactly ("accent_amber_on", not the file's "accent_on_amber").
  std::optional<Color> get(std::string_view name) const;
};

struct Meta {
  std::string name;
  std::string version;
};

enum class FamilyToken : uint8_t { Ui, Mono, Icons };
enum class Weight : uint8_t { Regular, Medium, Semibold, Bold, Extrabold };

struct TextStyleToken {
  FamilyToken family = FamilyToken::Ui;
  Weight weight = Weight::Regular;
  float size = 0;
  std::optional<float> line_height;
};

struct TextStyles {
#define QV_UI_FIELD(n) TextStyleToken n;
  QV_UI_TEXT_STYLES(QV_UI_FIELD)
#undef QV_UI_FIELD
};

struct Space {
#define QV_UI_FIELD(n) float n = 0;
  QV_UI_SPACE(QV_UI_FIELD)
#undef QV_UI_FIELD
};

struct Radius {
  float xs = 0, sm = 0, md = 0, lg = 0;
  std::array<float, 4> shade_tab{};  // file order
  float pill = 0;
};

struct Strokes {
#define QV_UI_FIELD(n) float n = 0;
  QV_UI_STROKES(QV_UI_FIELD)
#undef QV_UI_FIELD
};

struct Sizes {
#define QV_UI_FIELD(n) float n = 0;
  QV_UI_SIZES_BEFORE_INDENT(QV_UI_FIELD)
  std::array<float, 3> menu_indent{};
  QV_UI_SIZES_AFTER_INDENT(QV_UI_FIELD)
#undef QV_UI_FIELD
};

struct ShadowToken {
  Vec2 offset;
  float blur = 0;
  float spread = 0;
  Color color;
};

struct Shadows {
  ShadowToken e1_popover;
  ShadowToken e2_dialog;
};

struct Tokens {
  Meta meta;
  Palette dark;
  Palette light;
  TextStyles text_style;
  Space space;
  Radius radius;
  Strokes stroke;
  Shadows shadow;
  Sizes size;

  // The whole text or the first failure: the JSON reader's error (with its
  // line and column), "missing color.<theme>", "missing colour token
  // <name>", "missing shadow.<name>" or "bad colour <text>".
  static std::expected<Tokens, std::string> from_json(std::string_view text);
};

// The process-wide tokens, built from the embedded file on the first call;
// a build that fails stops the program.
const Tokens& tokens();
// The embedded tokens text.
std::string_view tokens_text();

}  // namespace qv_ui
