// The design tokens: the shipped file, the reader's checks and messages,
// colour resolution and the theme built from them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/tokens.hpp"

namespace qv_ui {
namespace {

// Checks the token reader and the theme against the built-in token text. Most reader tests take a
// fresh copy of that text, change one passage with edited() and hand it to Tokens::from_json,
// either directly or through error_of, which flattens the outcome into one string. The parsed set
// from tokens() is the reference for the theme tests, which compare visuals, styles and the
// palette a Context or Ui resolves with its values or its addresses.
std::string shipped() { return std::string(tokens_text()); }

// The shipped text with one literal passage replaced (which must occur).
std::string edited(std::string_view from, std::string_view to) {
  // Only the first occurrence changes, so a passage such as "143," hits whichever record comes
  // first in the text. If the passage is absent, the test fails but the text comes back unchanged,
  // because replace() at npos would throw and end the test early.
  std::string s = shipped();
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Success becomes "(ok)", which matches none of the expected messages, so a case whose edit is
// wrongly accepted fails with a readable mismatch.
std::string error_of(const std::string& text) {
  auto r = Tokens::from_json(text);
  return r ? std::string("(ok)") : r.error();
}

TEST(Tokens, ShippedValues) {
  const Tokens& t = tokens();
  // Repeated calls must give the same object: the theme tests identify a palette by its address.
  EXPECT_EQ(&t, &tokens());
  EXPECT_EQ(t.meta.name, "Quorvex");
  EXPECT_EQ(t.meta.version, "0.8.0");
  EXPECT_EQ(t.size.button_h, 36);
  EXPECT_EQ(t.radius.md, 8);
  EXPECT_EQ(t.stroke.focus_ring, 2);
  EXPECT_EQ(t.dark.bg_panel, (Color{22, 27, 30, 255}));
  EXPECT_EQ(t.light.bg_raised, (Color{255, 255, 255, 255}));
  // Translucent colours are held premultiplied: amber 242, 169, 59 at alpha 31 becomes 242*31/255
  // = 29, 169*31/255 = 21 and 59*31/255 = 7.
  EXPECT_EQ(t.dark.accent_amber_soft, (Color{29, 21, 7, 31}));
  EXPECT_EQ(t.dark.select_soft, (Color{18, 25, 41, 41}));
  EXPECT_EQ(t.light.accent_amber_soft, (Color{34, 23, 7, 38}));
  EXPECT_EQ(t.light.select_soft, (Color{6, 12, 25, 31}));
  EXPECT_EQ(t.dark.accent_amber_on, (Color{0x1C, 0x12, 0x04, 255}));
  EXPECT_EQ(t.shadow.e1_popover.color, (Color{0, 0, 0, 89}));
  EXPECT_EQ(t.shadow.e2_dialog.offset, (Vec2{0, 12}));
  EXPECT_EQ(t.radius.shade_tab, (std::array<float, 4>{16, 16, 4, 4}));
  EXPECT_EQ(t.size.menu_indent, (std::array<float, 3>{12, 40, 64}));
  EXPECT_EQ(t.size.project_card_width, 330);
  EXPECT_EQ(t.text_style.icon_16.weight, Weight::Regular);
  EXPECT_FALSE(t.text_style.icon_16.line_height);
  EXPECT_EQ(t.text_style.display_hero.weight, Weight::Extrabold);
  EXPECT_EQ(t.text_style.mono_readout_l.family, FamilyToken::Mono);
  EXPECT_EQ(t.text_style.body_m.line_height, 19);
}

TEST(Tokens, EveryHexAgreesWithItsRgbaInTheShippedFile) {
  const std::string s = shipped();
  // Matches a "hex" member directly followed by an "rgba" list of four whole numbers; \s* lets the
  // list spread over several lines.
  std::regex rec(R"re("hex": "(#[0-9A-Fa-f]+)",\s*"rgba": \[\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)\s*\])re");
  int n = 0;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), rec); it != std::sregex_iterator(); ++it, ++n) {
    auto hex = parse_hex((*it)[1].str());
    ASSERT_TRUE(hex);
    // parse_hex gives a premultiplied colour, so the raw rgba numbers need the same treatment
    // before the two can be equal.
    Color from_rgba = premultiply({static_cast<uint8_t>(std::stoi((*it)[2])), static_cast<uint8_t>(std::stoi((*it)[3])),
                                   static_cast<uint8_t>(std::stoi((*it)[4])), static_cast<uint8_t>(std::stoi((*it)[5]))});
    EXPECT_EQ(*hex, from_rgba) << (*it)[1];
  }
  // Without the count, a pattern that matched nothing would pass with no comparison made. Adding
  // or removing a colour record in the token text means changing this number.
  EXPECT_EQ(n, 66);
}

TEST(Tokens, ReaderMessages) {
  struct Case {
    std::string text;
    std::string error;  // exact, or a regex when it starts with '^'
  };
  // Has to equal the shipped passage down to its indentation, since edited() searches literally.
  // The trailing comma belongs to it, so cutting the passage out leaves valid JSON and the reader
  // gets as far as noticing the missing token.
  const std::string dark_focus = R"("focus_ring": {
        "hex": "#8FB2FF",
        "rgba": [
          143,
          178,
          255,
          255
        ]
      },)";
  // Line numbers stay as \d+ so that the cases survive edits to the token text. With both themes
  // renamed, dark is reported first; that case takes its position from the unedited text, which
  // holds only while "dark" stands before "light", as the rename shortens what follows. Columns
  // count from 1: the nine characters of the cut-off "meta" case put the error at column 10. The
  // stray "x" lands in column 1 because the text ends with a line break. Themes and shadows with
  // unknown names still have their shape checked.
  const Case cases[] = {
      {edited(dark_focus, ""), "missing colour token focus_ring"},
      {edited("\"light\": {", "\"lite\": {"), "missing color.light"},
      {edited("\"light\": {", "\"lite\": {").replace(shipped().find("\"dark\": {"), 9, "\"drak\": {"),
       "missing color.dark"},
      {edited("\"e1_popover\": {", "\"e1_popover\": null, \"x\": {"), "missing shadow.e1_popover"},
      {edited("\"#00000059\"", "\"#000\""), "bad colour #000"},
      {edited("\"weight\": \"semibold\"", "\"weight\": \"heavy\""), "^line \\d+, column \\d+: .*weight.*"},
      {edited("\"family\": \"mono\"", "\"family\": \"serif\""), "^line \\d+, column \\d+: .*family.*"},
      {edited("143,", "256,"), "^line \\d+, column \\d+: .*0 to 255.*"},
      {edited("143,", "-1,"), "^line \\d+, column \\d+: .*0 to 255.*"},
      {edited("143,\n", ""), "^line \\d+, column \\d+: .*list of 4.*"},
      {edited("\"button_h\": 36,", "\"button_h\": 36, \"button_h\": 37,"), "^line \\d+, column \\d+: .*given twice.*"},
      {edited("\"button_h\": 36,", ""), "^line \\d+, column \\d+: missing member \"button_h\" in size"},
      {shipped() + "x", "^line \\d+, column 1: text after the top-level value"},
      {"{\"meta\": ", "^line 1, column 10: .*"},
      {edited("\"light\": {", "\"extra\": {\"bg\": {\"hex\": \"#000000\"}}, \"light\": {"),
       "^line \\d+, column \\d+: missing member \"rgba\" in color.extra.bg"},
      {edited("\"e0\": null", "\"e0\": null, \"e9\": {\"offset\": [0], \"blur\": 1, \"spread\": 0, \"color\": \"#000000\"}"),
       "^line \\d+, column \\d+: .*list of 2.*"},
  };
  for (const Case& c : cases) {
    std::string e = error_of(c.text);
    // regex_match needs the whole message to fit, so a pattern ends in .* wherever the rest of the
    // wording is left open.
    if (c.error.starts_with('^'))
      EXPECT_TRUE(std::regex_match(e, std::regex(c.error))) << e << " vs " << c.error;
    else
      EXPECT_EQ(e, c.error);
  }
}

TEST(Tokens, TolerancesTheReaderAllows) {
  // Extra members, themes and shadows are skipped; "hex" is never read;
  // inside a map the last value of a name wins; e0 may be null.
  std::string s = edited("\"meta\": {", "\"extra\": [1, {\"a\": null}], \"meta\": {\"unused\": true, ");
  // Puts a second bg_panel in front of the first one found; 13 is the length of the passage being
  // replaced. The original value now comes last and must win, unlike a repeated member of "size",
  // which is an error.
  auto at = s.find("\"bg_panel\": {");
  s.replace(at, 13, "\"bg_panel\": {\"hex\": \"#FFFFFF\", \"rgba\": [1, 2, 3, 255]}, \"bg_panel\": {");
  auto at2 = s.find("\"hex\": \"#1D2327\"");  // dark bg_raised: hex disagrees
  s.replace(at2, 16, "\"hex\": \"#000000\"");
  s = std::string(s).replace(s.find("\"e0\": null"), 10, "\"e0\": null, \"e9\": null");
  // White space after the top-level value is accepted, while any other text there is refused, as
  // the reader messages show.
  auto r = Tokens::from_json(s + "\n \t\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dark.bg_panel, (Color{22, 27, 30, 255})) << "last value of the name";
  EXPECT_EQ(r->dark.bg_raised, (Color{29, 35, 39, 255})) << "rgba wins over hex";
}

TEST(Tokens, AccentOnAmberAliasAndPaletteMap) {
  std::map<std::string, Rgba, std::less<>> m;
// Gives every field in the palette's field list an entry, so a field added to that list is covered
// here without further edits.
#define QV_UI_FIELD(n) m[#n] = Rgba{1, 1, 1, 255};
  QV_UI_PALETTE_FIELDS(QV_UI_FIELD)
#undef QV_UI_FIELD
  m["accent_amber_on"] = {9, 9, 9, 255};
  // This map has the token only under the field's own name, accent_amber_on, which is enough when
  // the name used in the token text is absent.
  auto only = Palette::from_map(m);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->accent_amber_on, (Color{9, 9, 9, 255}));
  m.erase("focus_ring");
  EXPECT_EQ(Palette::from_map(m).error(), "missing colour token focus_ring");

  // Both names in a theme of the file: the file's name wins.
  std::string s = edited("\"accent_on_amber\": {", "\"accent_amber_on\": {\"rgba\": [7, 7, 7, 255]}, \"accent_on_amber\": {");
  auto r = Tokens::from_json(s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dark.accent_amber_on, (Color{0x1C, 0x12, 0x04, 255}));

  const Palette& p = tokens().dark;
  // Lookup by name is exact and case-sensitive and knows the field names only, so the spelling
  // used in the token text finds nothing here.
  EXPECT_EQ(p.get("model_ipr"), p.model_ipr);
  for (std::string_view bad : {"accent_on_amber", "Model_ipr", ""}) EXPECT_FALSE(p.get(bad)) << bad;
}

TEST(Tokens, HexAndPremultiplication) {
  EXPECT_EQ(parse_hex("#00000059"), (Color{0, 0, 0, 89}));
  EXPECT_EQ(parse_hex("#f2a93b"), parse_hex("#F2A93B"));
  EXPECT_EQ(parse_hex("#F2A93B1F"), (Color{29, 21, 7, 31}));
  // A colour needs the leading '#' and exactly six or eight hex digits; the bad ones have five,
  // seven or nine digits, no '#', or letters beyond F.
  for (std::string_view bad : {"F2A93B", "#F2A93B1", "#F2A93", "#GGGGGG", "#F2A93B1F0", ""})
    EXPECT_FALSE(parse_hex(bad)) << bad;
  // Channels round to the nearest value instead of truncating: 169*31/255 is 20.55 and gives 21.
  EXPECT_EQ(premultiply({242, 169, 59, 31}), (Color{29, 21, 7, 31}));
  EXPECT_EQ(premultiply({242, 169, 59, 0}), (Color{0, 0, 0, 0}));
  EXPECT_EQ(premultiply({242, 169, 59, 255}), (Color{242, 169, 59, 255}));
}

// ---- theme

TEST(Theme, VisualsOfBothModes) {
  Visuals d = theme::visuals(ThemeMode::Dark);
  EXPECT_TRUE(d.dark_mode);
  EXPECT_EQ(d.panel_fill, (Color{22, 27, 30, 255}));
  EXPECT_EQ(d.window_fill, (Color{29, 35, 39, 255}));
  EXPECT_EQ(d.widgets.active.bg_fill, (Color{217, 143, 34, 255}));
  EXPECT_EQ(d.widgets.active.weak_bg_fill, tokens().dark.bg_hover);
  EXPECT_EQ(d.widgets.active.bg_stroke, (Stroke{2, tokens().dark.focus_ring}));
  EXPECT_EQ(d.selection.bg_fill, (Color{18, 25, 41, 41}));
  EXPECT_EQ(d.widgets.hovered.expansion, 0);
  EXPECT_EQ(d.widgets.hovered.fg_stroke, (Stroke{1.5f, tokens().dark.text_primary}));
  EXPECT_EQ(d.window_corner_radius, CornerRadius::same(12));
  EXPECT_EQ(d.menu_corner_radius, CornerRadius::same(8));
  EXPECT_EQ(d.widgets.inactive.corner_radius, CornerRadius::same(4));
  // The popup shadow comes from the e1_popover token and the window shadow from e2_dialog, whose
  // offset of 0, 12 fills the first two numbers.
  EXPECT_EQ(d.popup_shadow, (Shadow{0, 4, 12, 0, {0, 0, 0, 89}}));
  EXPECT_EQ(d.window_shadow, (Shadow{0, 12, 32, 0, {0, 0, 0, 115}}));
  EXPECT_FALSE(d.indent_has_left_vline);
  EXPECT_TRUE(d.slider_trailing_fill);
  Visuals l = theme::visuals(ThemeMode::Light);
  EXPECT_FALSE(l.dark_mode);
  EXPECT_EQ(l.panel_fill, (Color{246, 247, 245, 255}));
  EXPECT_EQ(l.window_fill, (Color{255, 255, 255, 255}));
  EXPECT_EQ(l.hyperlink_color, (Color{138, 82, 0, 255}));
  EXPECT_EQ(l.error_fg_color, (Color{179, 45, 57, 255}));
  EXPECT_EQ(l.override_text_color, tokens().light.text_primary);
  // Attributes the theme leaves alone keep the toolkit's defaults.
  EXPECT_EQ(l.widgets.inactive.expansion, Visuals::light().widgets.inactive.expansion);
  EXPECT_EQ(d.disabled_alpha, Visuals::dark().disabled_alpha);
}

TEST(Theme, StyleReplacesTextStylesAndSetsSpacing) {
  // Starts from a style with a text style of its own and an unusual animation time, to tell apart
  // what the theme replaces and what it keeps. Five entries afterwards mean the map was replaced,
  // as merging would have left the extra key in it.
  Style s;
  s.text_styles[static_cast<TextStyle>(7)] = {40, fonts::Family::proportional()};
  s.animation_time = 0.25f;
  theme::style(ThemeMode::Light, s);
  EXPECT_EQ(s.text_styles.size(), 5u);
  EXPECT_EQ(s.text_styles.at(TextStyle::Button), fonts::semibold(13));
  EXPECT_EQ(s.text_styles.at(TextStyle::Heading), fonts::semibold(22));
  EXPECT_EQ(s.text_styles.at(TextStyle::Monospace), (fonts::FontId{12, fonts::Family::monospace()}));
  EXPECT_EQ(s.spacing.item_spacing, (Vec2{8, 8}));
  EXPECT_EQ(s.spacing.button_padding, (Vec2{12, 6}));
  EXPECT_EQ(s.spacing.interact_size, (Vec2{32, 24}));
  EXPECT_EQ(s.spacing.window_margin, 24);
  EXPECT_EQ(s.spacing.menu_margin, 4);
  EXPECT_EQ(s.spacing.combo_height, 300);
  EXPECT_FLOAT_EQ(s.tooltip_delay, 0.4f);
  EXPECT_TRUE(s.show_link_target);
  EXPECT_EQ(s.animation_time, 0.25f) << "kept";
  EXPECT_FALSE(s.visuals.dark_mode);
}

TEST(Theme, PreferenceSystemModeAndRegions) {
  harness::Headless h;
  Context& ctx = h.context();
  theme::install(ctx, ThemePreference::System);
  EXPECT_EQ(theme::mode(ctx), ctx.fallback_mode()) << "nothing reported";
  ctx.set_system_mode(ThemeMode::Light);
  EXPECT_EQ(theme::mode(ctx), ThemeMode::Light);
  EXPECT_EQ(&theme::ctx_colors(ctx), &tokens().light);
  // Held so that its address can be compared after the switch: changing the preference selects
  // another style and must not rebuild either of them.
  auto dark_style = ctx.style_of(ThemeMode::Dark);
  theme::set_mode(ctx, ThemePreference::Dark);
  EXPECT_EQ(&theme::ctx_colors(ctx), &tokens().dark);
  EXPECT_EQ(ctx.style_of(ThemeMode::Dark), dark_style) << "styles untouched";
  theme::set_mode(ctx, ThemePreference::Light);
  const Palette* region = nullptr;
  h.frame({}, [&](Ui& ui) {
    // The forced mode passes down to the nested row but stays within this Ui, so the context still
    // resolves to the light palette after the frame.
    ui.force_mode(ThemeMode::Dark);
    ui.horizontal([&](Ui& row) { region = &theme::colors(row); });
  });
  EXPECT_EQ(region, &tokens().dark);
  EXPECT_EQ(&theme::ctx_colors(ctx), &tokens().light);
  // A second install copies a style someone still holds.
  auto held = ctx.style_of(ThemeMode::Light);
  theme::install(ctx, ThemePreference::Dark);
  // The held style must not change under its owner, so the install puts a new object in the
  // context instead of writing to the shared one.
  EXPECT_NE(ctx.style_of(ThemeMode::Light), held);
  EXPECT_EQ(ctx.style_of(ThemeMode::Light)->text_styles.size(), 5u);
}

TEST(Theme, MixAndRadius) {
  const Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
  // Halfway is 127.5 and rounds up to 128. Factors outside 0 to 1 are clamped, so 2 gives the
  // second colour and -1 the first.
  EXPECT_EQ(theme::mix(black, white, 0.5f), (Color{128, 128, 128, 255}));
  EXPECT_EQ(theme::mix(black, white, 2), white);
  EXPECT_EQ(theme::mix(black, white, -1), black);
  EXPECT_EQ(theme::mix(black, white, 0), black);
  // The second colour has green 10 at alpha 0, which no premultiplied colour can have; the result
  // is limited to its alpha and becomes all zero.
  EXPECT_EQ(theme::mix({10, 0, 0, 10}, {0, 10, 0, 0}, 1), (Color{0, 0, 0, 0}));
  // A radius is rounded to a whole number and held within 0 to 255: 3.5 gives 4, -2 gives 0 and
  // 400 gives 255.
  EXPECT_EQ(theme::whole_radius(3.5f), CornerRadius::same(4));
  EXPECT_EQ(theme::whole_radius(-2), CornerRadius::same(0));
  EXPECT_EQ(theme::whole_radius(400), CornerRadius::same(255));
}

}  // namespace
}  // namespace qv_ui
