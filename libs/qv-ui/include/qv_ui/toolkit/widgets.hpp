#pragma once
// The themed widgets: buttons, icon buttons and links; badges, status dots
// and the spinner; frames, separators and section headers; check box,
// toggle, radio mark and segmented control; labelled text fields; sliders
// and progress bars. Each is an immediate-mode call made once per frame in
// a region: it lays out, allocates, describes itself, paints in the
// region's palette and returns the frame's response. Callers pass texts
// already translated.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_ui::widgets {

// Icon-font glyphs the widgets draw themselves.
namespace glyph {
inline constexpr std::string_view circle = "\uE18A";
inline constexpr std::string_view circle_half = "\uE18C";
inline constexpr std::string_view check = "\uE182";
inline constexpr std::string_view warning = "\uE4E0";
inline constexpr std::string_view warning_circle = "\uE4E2";
inline constexpr std::string_view x_circle = "\uE4F8";
inline constexpr std::string_view sparkle = "\uE6A2";
}  // namespace glyph

CornerRadius radius(float r);
// The keyboard-focus outline: `rect` grown by 1 point, outside stroke.
void focus_ring(Ui& ui, const Response& response, Rect rect, CornerRadius r);

struct RichText {
  std::string text;
  fonts::FontId font;
  Color color;
};
RichText placeholder(ThemeMode style, std::string_view text);

enum class ButtonKind : uint8_t { Primary = 0, Secondary = 1, Ghost = 2 };
enum class ButtonSize : uint8_t { Small = 0, Regular = 1, Large = 2, Cta = 3 };
float height(ButtonSize s);

struct Button {
  std::string label;
  std::optional<std::string_view> icon;
  float min_width = std::numeric_limits<float>::quiet_NaN();
  bool enabled = true;
  bool full_width = false;
  ButtonKind kind = ButtonKind::Secondary;
  std::optional<bool> selected;
  ButtonSize size = ButtonSize::Regular;

  explicit Button(std::string l, ButtonKind k = ButtonKind::Secondary) : label(std::move(l)), kind(k) {}
  Button&& with_icon(std::string_view g) && { icon = g; return std::move(*this); }
  Button&& with_min_width(float w) && { min_width = w; return std::move(*this); }
  Button&& with_enabled(bool e) && { enabled = e; return std::move(*this); }
  Button&& with_full_width(bool f = true) && { full_width = f; return std::move(*this); }
  Button&& with_selected(bool s) && { selected = s; return std::move(*this); }
  Button&& with_size(ButtonSize s) && { size = s; return std::move(*this); }
  Response show(Ui& ui) &&;
};

// The response's hover text near the pointer once it has rested for the
// style's tooltip delay; until then a repaint is asked for the moment it is
// due. Nothing without a hover text.
void tooltip(Ui& ui, const Response& r);
// Gives a widget (or any region's response) its hover text: the tooltip
// above, and the text on the widget's accessibility node. Call it once per
// frame after the widget has described itself.
Response on_hover_text(Ui& ui, Response r, std::string text);
Response icon_button(Ui& ui, std::string_view glyph, std::string tooltip);
Response icon_button_sized(Ui& ui, std::string_view glyph, std::string tooltip, float side, bool enabled);
Response link(Ui& ui, std::string text);

enum class BadgeTone : uint8_t { Neutral = 0, Info = 1, Success = 2, Warning = 3, Danger = 4, Accent = 5 };
Color tone_color(const Palette& p, BadgeTone t);
std::string_view tone_icon(BadgeTone t);
// Each channel × 0.12, rounded, as a badge's fill.
Color tint12(Color c);
Response badge_icon(Ui& ui, BadgeTone tone, std::optional<std::string_view> icon, std::string text);
Response badge(Ui& ui, BadgeTone tone, std::string text);
Response status_dot(Ui& ui, Color color);
Response spinner(Ui& ui, float size);

struct Frame {
  float inner_margin = 0;
  float outer_margin = 0;
  CornerRadius corner_radius;
  std::optional<Shadow> shadow;
  std::optional<Color> fill;
  Stroke stroke;
  // The content inside the margins, the background behind it; returns the
  // rectangle of the whole frame.
  Rect show(Ui& ui, const std::function<void(Ui&)>& content) const;
};
Frame card_frame(const Ui& ui);
Frame sunken_frame(const Ui& ui);
Response hairline(Ui& ui);
Response divider_v(Ui& ui, float height);
Response section_header(Ui& ui, std::string title, std::optional<std::string> detail);
// A plain text label (role Label).
Response label(Ui& ui, std::string_view text, fonts::FontId font, Color color);

Response checkbox(Ui& ui, bool& checked, std::string_view label);
Response toggle_impl(Ui& ui, bool& on, std::string label, bool show_label);
Response toggle_compact(Ui& ui, bool& on, std::string_view tooltip);
float toggle_width(const Ui& ui, std::string_view label);
Response radio_indicator(Ui& ui, bool selected, bool enabled);
// `min_segment_width` keeps every segment at least that wide (the scan
// window's mode switch uses it); 0 leaves the widths to the texts.
Response segmented_impl(Ui& ui, size_t& selected, std::span<const std::string> options, float height,
                        std::optional<float> fill_width, float min_segment_width = 0);

Response labeled_field(Ui& ui, std::string_view label, std::optional<std::string_view> help,
                       std::optional<std::string_view> error, Color label_color, Color message_color,
                       const std::function<Response(Ui&)>& field);
Response text_input(Ui& ui, std::string_view label, std::string& text, std::string_view hint,
                    std::optional<std::string_view> help, std::optional<std::string_view> error);
Response text_area(Ui& ui, std::string_view label, std::string& text, std::string_view hint, float height);
// Rows of a text area of `height` points.
size_t text_area_rows(float height);

struct Range {
  float min = 0, max = 1;
};
Response labeled_slider(Ui& ui, std::string_view label, float& value, Range range, float step, unsigned decimals,
                        std::string_view unit, float default_value);
Response labeled_slider_mm(Ui& ui, std::string_view label, float& value, Range range, float default_value);
Response labeled_slider_deg(Ui& ui, std::string_view label, float& value, Range range, float default_value);
// The read-out text: `decimals` places, then " unit" when there is one.
std::string readout(float value, unsigned decimals, std::string_view unit);
Response stage_slider(Ui& ui, uint32_t& stage, uint32_t last, std::string_view label);
Response progress_bar(Ui& ui, std::optional<float> progress, float width);

}  // namespace qv_ui::widgets
