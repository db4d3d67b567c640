// Side panels, the overflow measures, frame pacing, macOS key names and the
// widget messages.
#include <gtest/gtest.h>

#include <imgui.h>

#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/messages.hpp"
#include "qv_ui/toolkit/pacing.hpp"
#include "qv_ui/toolkit/side_panel.hpp"
#include "qv_ui/toolkit/fonts.hpp"

namespace qv_ui {
namespace {

using harness::Headless;
using harness::Script;

// Checks the toolkit's smaller parts by running them on fixed input, mostly without drawing any
// pixels. The panel tests feed scripted pointer input to a headless context and look at two
// things: the width the caller stores, and the response that says when to save it. The overflow,
// pacing and key name tests compare plain results with worked numbers. The font and message tests
// read the data that the toolkit brings along, and the message test switches a language setting
// that later calls of tr share.
SidePanel menu() {
  const Sizes& s = tokens().size;
  // The space kept free for the rest is 320 for the viewport and 360 for the inspector, the 680 in
  // the clamp test below.
  return {"qv-workspace-menu", s.left_menu_min_width, s.left_menu_max_width, {}, s.left_menu_width,
          s.viewport_min_width + s.inspector_width, PanelSide::Left};
}

SidePanel inspector() {
  const Sizes& s = tokens().size;
  widgets::Frame f;
  f.inner_margin = 16;
  f.fill = tokens().dark.bg_panel;
  // Keeps only the viewport's 320 free, so in a window 1200 wide the limit is min(720, 1200 - 320)
  // = 720.
  return {"qv-workspace-inspector", s.inspector_min_width, s.inspector_max_width, f, s.inspector_width,
          s.viewport_min_width, PanelSide::Right};
}

TEST(SidePanel, WidthClamps) {
  const SidePanel m = menu();
  EXPECT_EQ(m.shown_width(10, 2000), 220);
  // The space would allow 2000 - 680 = 1320, so the menu's own maximum of 480 decides.
  EXPECT_EQ(m.shown_width(900, 2000), 480);
  EXPECT_EQ(m.shown_width(900, 900), 220) << "max(220, min(480, 900 - 680))";
  EXPECT_EQ(m.shown_width(900, 1600), 480);
  EXPECT_EQ(m.shown_width(NAN, 1600), 220);
  // Infinity is not treated as a very large width, which would give 480; like NaN it gives 220.
  EXPECT_EQ(m.shown_width(INFINITY, 1600), 220);
  EXPECT_EQ(clamp_width(300, 220, 480, NAN), 300) << "no space limit";
  EXPECT_EQ(clamp_width(300, 220, NAN, 1000), 220) << "a NaN maximum leaves the minimum";
  // max(220, min(480, 100)) = 220: a panel may be wider than the space left for it rather than
  // fall below its minimum.
  EXPECT_EQ(clamp_width(300, 220, 480, 100), 220) << "the minimum wins";
}

TEST(SidePanel, DragSavesOnlyAtReleaseAndDoubleClickRestores) {
  Headless h;
  theme::install(h.context(), ThemePreference::Dark);
  const SidePanel p = inspector();
  float width = 400;
  std::vector<SidePanelResponse> rs;
  std::vector<float> states;
  // 1200 wide: the inspector's edge is at x = 800. Drag it 100 points left.
  Script s(Vec2{1200, 700});
  s.drag({800, 300}, {700, 300}, 4).idle();
  // One response and one width are kept per frame, the width after show has changed it, so an
  // index stands for the same frame in both lists.
  h.run(s, [&](Ui& ui) {
    rs.push_back(p.show(ui, width, [](Ui&) {}));
    states.push_back(width);
  });
  int saved = 0;
  for (size_t i = 0; i < rs.size(); ++i) saved += rs[i].width_changed;
  EXPECT_EQ(saved, 1);
  // The last frame is the idle one, so the release is the one before it.
  EXPECT_TRUE(rs[rs.size() - 2].width_changed) << "at the release";
  EXPECT_FALSE(rs[3].width_changed);
  EXPECT_NE(states[2], states[4]) << "the state follows the pointer while dragging";
  // The panel sits on the right, so moving its edge 100 to the left widens it: 400 + 100.
  EXPECT_EQ(width, 500);
  EXPECT_EQ(rs.back().rect.width(), 500);

  // Dragging past the limit stops at it: 1200 - 320 = 880 > 720.
  h.run(Script(Vec2{1200, 700}).drag({700, 300}, {100, 300}, 4), [&](Ui& ui) { p.show(ui, width, [](Ui&) {}); });
  EXPECT_EQ(width, 720);

  // A double click on the edge restores the default and saves at once.
  rs.clear();
  // At a width of 720 the edge now lies at 1200 - 720 = 480.
  h.run(Script(Vec2{1200, 700}).double_click({480, 300}), [&](Ui& ui) { rs.push_back(p.show(ui, width, [](Ui&) {})); });
  EXPECT_EQ(width, 360);
  int changed = 0;
  for (const auto& r : rs) changed += r.width_changed;
  // One save for the whole double click; its two presses do not each report a change.
  EXPECT_EQ(changed, 1);

  // A stored width beyond the bounds shows clamped and is not saved.
  float stored = 5000;
  SidePanelResponse r;
  h.frame({}, [&](Ui& ui) { r = p.show(ui, stored, [](Ui&) {}); });
  EXPECT_EQ(r.rect.width(), 480) << "800 wide: 800 - 320";
  // The clamp touches only what is shown. The stored value stays, so a wider window can show the
  // panel wider again.
  EXPECT_EQ(stored, 5000);
  EXPECT_FALSE(r.width_changed);
}

TEST(SidePanel, OverflowOfContainedAndFitWidth) {
  Headless h;
  // No overflow is negative, so a value still at -1 means that the callback never ran.
  float none = -1, fifty = -1, fit = -1;
  Rect parent_used, next;
  h.frame({}, [&](Ui& ui) {
    ui.child({{0, 0}, {200, 100}}, Direction::TopDown, [&](Ui& c) {
      none = contained(c, [](Ui& in) { in.allocate_exact_size({150, 10}, Sense::Hover, "a"); });
    });
    ui.child({{0, 0}, {200, 100}}, Direction::TopDown, [&](Ui& c) {
      fifty = contained(c, [](Ui& in) {
        // The row inside checks that overflow is also seen through a nested layout: 250 - 200 =
        // 50.
        in.horizontal([](Ui& row) { row.allocate_exact_size({250, 10}, Sense::Hover, "b"); });
      });
      parent_used = c.min_rect();
    });
    ui.child({{0, 0}, {200, 300}}, Direction::TopDown, [&](Ui& c) {
      // 260 - 200 = 60 is the overflow; the item after it shows how far down the layout moved.
      fit = fit_width(c, [](Ui& in) { in.allocate_exact_size({260, 30}, Sense::Hover, "c"); });
      next = c.allocate_exact_size({10, 10}, Sense::Hover, "d").rect;
    });
  });
  EXPECT_EQ(none, 0);
  EXPECT_EQ(fifty, 50);
  EXPECT_EQ(parent_used, (Rect{{0, 0}, {200, 100}})) << "the parent claims its maximum rectangle";
  EXPECT_EQ(fit, 60);
  EXPECT_EQ(next.min.y, 30 + 4) << "advanced by the content's height and the spacing";
}

TEST(Pacing, FrameWait) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  EXPECT_EQ(pacing::frame_wait(Duration{0}), Duration{16'666'666});
  // The wait is what remains of the period in whole nanoseconds: 16666666 - 10000000 = 6666666.
  EXPECT_EQ(pacing::frame_wait(milliseconds(10)), Duration{6'666'666});
  EXPECT_EQ(pacing::frame_wait(Duration{16'666'666}), Duration{0});
  EXPECT_EQ(pacing::frame_wait(milliseconds(20)), Duration{0});
  // A late frame is due at once. Waiting for the next multiple of the period would give a result
  // above zero here.
  EXPECT_EQ(pacing::frame_wait(seconds(1) + Duration{5}), Duration{0});

  Headless h;
  auto frames = h.run(Script().idle(), [](Ui& ui) { pacing::request_next_frame(ui.ctx()); });
  EXPECT_EQ(frames[0].repaint_after, pacing::kFramePeriod);
}

TEST(Keys, MacosNames) {
  struct Case {
    std::string_view in, out;
    bool copied;
  };
  // Only whole words in this exact case are replaced, and é counts as a letter, so "Ctrlé" stays.
  // The flag tells whether a copy was made, not whether the text changed: "Altitude+Ctrlx" is
  // copied and comes out the same.
  const Case cases[] = {
      {"Ctrl+Shift+S", "Cmd+Shift+S", true},
      {"Ctrl+Alt+Delete", "Cmd+Option+Delete", true},
      {"Ctrl + Alt / F5", "Cmd + Option / F5", true},
      {"Altitude+Ctrlx", "Altitude+Ctrlx", true},
      {"Ctrlé+Alt", "Ctrlé+Option", true},
      {"ctrl+s", "ctrl+s", false},
      {"Shift+F1", "Shift+F1", false},
  };
  for (const Case& c : cases) {
    auto l = keys::macos_keys(c.in);
    EXPECT_EQ(l.text(), c.out) << c.in;
    EXPECT_EQ(l.rewritten.has_value(), c.copied) << c.in;
    if (!c.copied) {
      // Without a copy the text points into the caller's string, so it must not outlive that
      // string.
      EXPECT_EQ(l.text().data(), c.in.data()) << "no copy";
    }
  }
}

TEST(Fonts, FamiliesFallBackToTheIconFont) {
  Headless h;
  fonts::install(h.context());
  // Icons drawn in body text or a read-out come from the icon font; the
  // icon family has no Latin text of its own.
  for (const char* fam : {"", "monospace", "atkinson-bold", "b612-mono-bold", "phosphor"}) {
    ImFont* f = h.context().font(fam);
    ASSERT_TRUE(f) << fam;
    // The lookup without fallback returns null for a missing glyph; the ordinary one would return
    // a substitute and hide the gap.
    const ImFontGlyph* g = f->FindGlyphNoFallback(0xE182);
    ASSERT_TRUE(g) << fam;
    EXPECT_GT(g->AdvanceX, 0) << fam;
  }
  EXPECT_FALSE(h.context().font("phosphor")->FindGlyphNoFallback('A'));
  EXPECT_TRUE(h.context().font("")->FindGlyphNoFallback(0x00B0)) << "the degree sign";
  EXPECT_NE(h.context().font(""), h.context().font("atkinson-bold"));

  const auto defs = fonts::definitions();
  EXPECT_EQ(defs.font_data.size(), 8u);
  // A lower bound on the size catches font data that is empty or cut short.
  for (const auto& d : defs.font_data) EXPECT_GT(d.data.size(), 40000u) << d.name;
  EXPECT_EQ(defs.families.size(), 8u);

  using fonts::Family;
  // Semibold has no mono family of its own and uses the regular one; only Bold changes the family.
  TextStyleToken mono{FamilyToken::Mono, Weight::Semibold, 12, {}};
  EXPECT_EQ(fonts::style(mono).family, Family::monospace());
  mono.weight = Weight::Bold;
  EXPECT_EQ(fonts::style(mono).family, Family::named("b612-mono-bold"));
  // The weight is ignored for icons: Bold gives the same font as the plain icon call.
  EXPECT_EQ(fonts::style({FamilyToken::Icons, Weight::Bold, 20, {}}), fonts::icon(20));
  EXPECT_EQ(fonts::style(tokens().text_style.body_m), (fonts::FontId{13, Family::proportional()}));
  EXPECT_EQ(fonts::ui_weight(9, Weight::Extrabold), fonts::extrabold(9));
}

TEST(Messages, EnglishItalianAndFiles) {
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  EXPECT_EQ(tr("ui-theme-light"), "Light");
  EXPECT_EQ(tr("ui-reset"), "Reset to default");
  // An unknown key comes back as its own text, so a missing message shows on screen instead of
  // leaving a gap.
  EXPECT_EQ(tr("no-such-key-anywhere"), "no-such-key-anywhere");
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  EXPECT_EQ(tr("ui-theme-light"), "Chiaro");
  EXPECT_EQ(tr("ui-theme-system"), "Di sistema");
  EXPECT_EQ(tr("ui-units-deg"), "\u00B0");
  // Back to English, since the setting would otherwise carry over into whatever runs next in this
  // process.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  // A backslash works as the separator too.
  EXPECT_TRUE(message_files().get("en\\qv-ui.ftl"));
  EXPECT_FALSE(message_files().get("de/qv-ui.ftl"));
  EXPECT_EQ(message_files().names().size(), 2u);
  auto it = message_files().get("it/qv-ui.ftl");
  ASSERT_TRUE(it);
  EXPECT_TRUE(it->starts_with("# Stringhe dei widget condivisi di Quorvex (italiano).\n"));
  EXPECT_TRUE(it->ends_with("\n"));
}

}  // namespace
}  // namespace qv_ui
