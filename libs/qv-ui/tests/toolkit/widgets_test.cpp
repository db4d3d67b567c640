// The themed widgets driven by scripted input through the headless
// harness: geometry, the colours they paint, their responses and what they
// tell the accessibility record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/pacing.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_ui::widgets {
namespace {

using harness::FrameResult;
using harness::Headless;
using harness::PaintOp;
using harness::Script;
using K = PaintOp::Kind;

// Every test sets up a Fixture with the dark theme and runs a build callback once per frame,
// through Headless::frame for a single frame or Headless::run for scripted input. The callback
// shows the widget and stores its Response in a captured variable, while the frame result supplies
// the paint operations, often searched with first(), and the accessibility nodes. Expected sizes
// are mostly built from text measured on the same harness, so they follow the fonts. Focus lasts
// from one run to the next on a Fixture, so the order of runs within a test matters.
const Palette& dark() { return tokens().dark; }

struct Fixture {
  // Keeps context state such as focus between runs, so a test that needs a clean start or time 0
  // creates another Fixture.
  Headless h;
  Fixture() { theme::install(h.context(), ThemePreference::Dark); }
  // Width of a text at a size, as the widgets measure it.
  // Text measured in a family, as the widgets measure it.
  Vec2 ts(std::string_view t, float size, float wrap = 0, std::string_view family = "atkinson-semibold") {
    Vec2 s;
    // Measuring needs a Ui, so each call runs a frame of its own with empty input. Results taken
    // from earlier frames are separate values and stay valid. A wrap of 0 measures the text on one
    // line.
    h.frame({}, [&](Ui& ui) { s = ui.text_size_in(family, t, size, wrap); });
    return s;
  }
  float tw(std::string_view t, float size, std::string_view family = "atkinson-semibold") {
    return ts(t, size, 0, family).x;
  }
};

// Searches in paint order, so the lowest matching layer wins; without a colour any operation of
// that kind matches. The pointer refers into `ops` and must not outlive it. Calls on a temporary
// frame result therefore use it within the same expression.
const PaintOp* first(const std::vector<PaintOp>& ops, K kind, std::optional<Color> c = std::nullopt) {
  for (const auto& o : ops)
    if (o.kind == kind && (!c || o.color == *c)) return &o;
  return nullptr;
}

// A region of a given width, top-down, at the top left.
template <class F>
auto column(float w, F&& f) {
  // Copies the callback, so the returned builder can outlive this call; variables the callback
  // captured by reference are still written in the test.
  return [w, f](Ui& ui) { ui.child({{0, 0}, {w, 600}}, Direction::TopDown, f); };
}

TEST(Button, GeometryAndWrapping) {
  Fixture fx;
  const float ok = fx.tw("Open", 13);
  // Takes a factory instead of a button, so that each measurement builds a new one inside its own
  // frame. The region's width and direction decide whether the label may wrap.
  auto size_of = [&](auto make, float width = 400, Direction dir = Direction::TopDown) {
    Rect r;
    fx.h.frame({}, [&](Ui& ui) { ui.child({{0, 0}, {width, 600}}, dir, [&](Ui& c) { r = make().show(c).rect; }); });
    return r.size();
  };
  // The label has 16 points of padding on each side, 32 in all; the ghost below has 12 on each
  // side, 24 in all.
  EXPECT_EQ(size_of([] { return Button("Open"); }), (Vec2{ok + 32, 36}));
  EXPECT_EQ(size_of([] { return Button("Open", ButtonKind::Ghost); }), (Vec2{ok + 24, 36}));
  EXPECT_EQ(size_of([] { return Button("Open").with_size(ButtonSize::Cta); }).y, 48);
  EXPECT_EQ(size_of([] { return Button("Open").with_size(ButtonSize::Small); }).y, 28);
  const float glyph = fx.tw(glyph::check, 16, "phosphor");
  EXPECT_GT(glyph, 8) << "the icon font has the glyph";
  EXPECT_EQ(size_of([] { return Button("").with_icon(glyph::check); }).x, glyph + 32) << "no gap without a label";
  // Label, glyph, the gap of 8 between them and the padding of 32 add up to the full width.
  EXPECT_EQ(size_of([] { return Button("Open").with_icon(glyph::check); }).x, ok + glyph + 8 + 32);
  EXPECT_EQ(size_of([] { return Button("Open").with_min_width(240); }).x, 240);
  // A minimum that is not a number is ignored and the button keeps its natural width.
  EXPECT_EQ(size_of([] { return Button("Open").with_min_width(NAN); }).x, ok + 32);

  const std::string long_label = "Continue with the clinic account and the saved settings";
  ASSERT_GT(fx.tw(long_label, 13), 200);
  // 168 is the region of 200 less the padding of 32. The button is then as tall as the wrapped
  // text plus 12 points, but at least 36.
  const Vec2 wrapped = fx.ts(long_label, 13, 168);
  EXPECT_EQ(size_of([&] { return Button(long_label).with_full_width(); }, 200),
            (Vec2{200, std::max(36.0f, wrapped.y + 12)}));
  // In a row the label stays on one line and the button overflows.
  EXPECT_EQ(size_of([&] { return Button(long_label); }, 200, Direction::LeftToRight).x, fx.tw(long_label, 13) + 32);
  // The wrap width never falls below 40 points.
  FrameResult f = fx.h.frame({}, column(50, [&](Ui& c) { Button(long_label).with_full_width().show(c); }));
  const PaintOp* t = first(f.paint, K::Text);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 40);
}

TEST(Button, StatesColoursAndFocus) {
  Fixture fx;
  const Palette& p = dark();
  // `make` is a factory because each case builds its button twice, once to show it and once to
  // read its enabled flag. An empty `outline` means that no stroke may be painted at all.
  struct Case {
    const char* what;
    std::function<Button()> make;
    bool hover;
    Color fill;
    std::optional<Color> outline;
    Color text;
  };
  // Disabled wins over kind, hover and selection alike: the fill is bg_hover, the text
  // text_disabled, and there is no outline. An unselected toggle looks like a plain secondary
  // button, and a selected primary keeps its amber text colour on the blue fill.
  const Case cases[] = {
      {"primary", [] { return Button("Go", ButtonKind::Primary); }, false, p.accent_amber, {}, p.accent_amber_on},
      {"primary hovered", [] { return Button("Go", ButtonKind::Primary); }, true, p.accent_amber_hover, {}, p.accent_amber_on},
      {"secondary", [] { return Button("Go"); }, false, p.bg_raised, p.border_strong, p.text_primary},
      {"secondary hovered", [] { return Button("Go"); }, true, p.bg_hover, p.border_strong, p.text_primary},
      {"selected primary", [] { return Button("Go", ButtonKind::Primary).with_selected(true); }, false, p.select_soft,
       p.select_blue, p.accent_amber_on},
      {"unselected toggle", [] { return Button("Go").with_selected(false); }, false, p.bg_raised, p.border_strong,
       p.text_primary},
      {"disabled primary", [] { return Button("Go", ButtonKind::Primary).with_enabled(false); }, true, p.bg_hover, {},
       p.text_disabled},
      {"disabled selected", [] { return Button("Go").with_selected(true).with_enabled(false); }, false, p.bg_hover, {},
       p.text_disabled},
  };
  for (const Case& c : cases) {
    FrameInput in;
    // One frame is enough: a pointer already over the button affects the colours and the cursor in
    // that same frame.
    in.has_mouse = c.hover;
    in.mouse_pos = {5, 5};
    FrameResult f = fx.h.frame(in, [&](Ui& ui) { c.make().show(ui); });
    const PaintOp* fill = first(f.paint, K::RectFilled);
    ASSERT_TRUE(fill) << c.what;
    EXPECT_EQ(fill->color, c.fill) << c.what;
    const PaintOp* stroke = first(f.paint, K::RectStroke);
    // Nothing has focus yet, so the first stroke can only be the outline and not the focus ring.
    EXPECT_EQ(stroke ? std::optional(stroke->color) : std::nullopt, c.outline) << c.what;
    EXPECT_EQ(first(f.paint, K::Text)->color, c.text) << c.what;
    const bool hand = fx.h.context().cursor_icon() == Context::CursorIcon::PointingHand;
    EXPECT_EQ(hand, c.hover && c.make().enabled) << c.what;
  }
  // A ghost shows no background until hovered.
  EXPECT_FALSE(first(fx.h.frame({}, [](Ui& ui) { Button("Go", ButtonKind::Ghost).show(ui); }).paint, K::RectFilled));

  // Disabled: no click, no focus, marked disabled; enabled: a click gives
  // focus and the two-point ring one point outside.
  std::vector<Response> rs;
  // The click falls on the disabled button at the top, and Tab then has to pass over it as well.
  auto frames = fx.h.run(Script().click({5, 5}).key(Key::Tab).idle(), [&](Ui& ui) {
    rs.push_back(Button("Off").with_enabled(false).show(ui));
    rs.push_back(Button("On").show(ui));
  });
  // Each frame adds two responses, so the even indexes belong to the disabled button.
  for (size_t i = 0; i < rs.size(); i += 2) {
    EXPECT_FALSE(rs[i].clicked || rs[i].has_focus);
  }
  EXPECT_FALSE(frames[0].access.find("Off")->enabled);
  Response on;
  // The first button covers y 0 to 36 and the spacing is 8, so the second covers 44 to 80 and the
  // click at 60 lands on it.
  auto f2 = fx.h.run(Script().click({5, 60}).idle(), [&](Ui& ui) {
    Button("Off").with_enabled(false).show(ui);
    on = Button("On").show(ui);
  });
  ASSERT_TRUE(on.has_focus);
  // Space on the focused button is a click.
  std::vector<Response> keyed;
  // Depends on the focus left by the click in the previous run; the key press counts as a click in
  // its very first frame.
  fx.h.run(Script().key(Key::Space), [&](Ui& ui) {
    Button("Off").with_enabled(false).show(ui);
    keyed.push_back(Button("On").show(ui));
  });
  EXPECT_TRUE(keyed[0].clicked);
  const PaintOp* ring = first(f2.back().paint, K::RectStroke, p.focus_ring);
  // Looked up by colour, because the button's own outline is also a stroke.
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->width, 2);
  EXPECT_EQ(ring->rect.min.x, on.rect.min.x - 2) << "1 point out plus half the stroke";
  EXPECT_EQ(ring->rect.max.y, on.rect.max.y + 2);
}

TEST(Button, IconButtonsAndLinks) {
  Fixture fx;
  const Palette& p = dark();
  FrameInput over;
  over.has_mouse = true;
  over.mouse_pos = {5, 5};
  Response r;
  // The glyph means nothing as text, so the label is passed separately and serves as both the
  // hover text and the name in the accessibility record.
  FrameResult f = fx.h.frame(over, [&](Ui& ui) { r = icon_button_sized(ui, glyph::check, "Apply", 24, false); });
  EXPECT_EQ(r.rect.size(), (Vec2{24, 24}));
  EXPECT_EQ(r.hover_text, "Apply");
  EXPECT_FALSE(first(f.paint, K::RectFilled)) << "no hover background when disabled";
  // For text, `a` is the font size: 13 in the 24-point button and 18 in the standard 32-point one.
  EXPECT_EQ(first(f.paint, K::Text)->a, 13);
  EXPECT_EQ(first(f.paint, K::Text)->color, p.text_disabled);
  EXPECT_FALSE(f.access.find("Apply")->enabled);
  f = fx.h.frame(over, [&](Ui& ui) { r = icon_button(ui, glyph::check, "Apply"); });
  EXPECT_EQ(r.rect.size(), (Vec2{32, 32}));
  EXPECT_EQ(first(f.paint, K::RectFilled)->color, p.bg_hover);
  EXPECT_EQ(first(f.paint, K::Text)->a, 18);
  // The tooltip shows once the pointer has rested 0.4 s (24 frames).
  std::vector<bool> shown;
  Script rest;
  rest.move_to({5, 5}).idle(30);
  for (const auto& fr : fx.h.run(rest, [&](Ui& ui) { icon_button(ui, glyph::check, "Apply"); })) {
    bool tip = false;
    // The button itself paints only the glyph, so a text operation reading "Apply" has to be the
    // tooltip.
    for (const auto& o : fr.paint) tip |= o.kind == K::Text && o.text == "Apply";
    shown.push_back(tip);
  }
  EXPECT_FALSE(shown[20]);
  EXPECT_TRUE(shown.back());

  for (bool hover : {false, true}) {
    FrameInput in = over;
    in.has_mouse = hover;
    f = fx.h.frame(in, [&](Ui& ui) { r = link(ui, "Privacy"); });
    const Color c = hover ? p.accent_amber_hover : p.accent_amber_text;
    // Measuring runs another frame, but `f` and `r` already hold this one's results and the checks
    // below still refer to the link.
    EXPECT_EQ(r.rect.size(), fx.ts("Privacy", 13));
    const PaintOp* line = first(f.paint, K::Line);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->color, c);
    // The underline is a rectangle of no height along the bottom edge, as wide as the text.
    EXPECT_EQ(line->rect, (Rect{{r.rect.min.x, r.rect.max.y}, r.rect.max}));
    EXPECT_EQ(first(f.paint, K::Text)->color, c);
    EXPECT_EQ(f.access.find("Privacy")->role, Role::Link);
  }
}

TEST(Badge, SizesTintAndNoReaction) {
  Fixture fx;
  const float w = fx.tw("Ready", 12, "atkinson-medium");
  Response plain, icon, empty;
  FrameResult f = fx.h.frame({}, [&](Ui& ui) {
    plain = badge_icon(ui, BadgeTone::Success, std::nullopt, "Ready");
    icon = badge(ui, BadgeTone::Success, "Ready");
    empty = badge_icon(ui, BadgeTone::Danger, std::nullopt, "");
  });
  // 8 points on each side of the text. With an icon the text starts at 22 and again leaves 8
  // behind it, hence 30; with no text only the 16 points of padding remain.
  EXPECT_EQ(plain.rect.size(), (Vec2{w + 16, 22}));
  EXPECT_EQ(icon.rect.size(), (Vec2{w + 30, 22}));
  EXPECT_EQ(empty.rect.size(), (Vec2{16, 22}));
  // The tone's colour premultiplied at alpha 31: 92, 201, 143 becomes 11, 24, 17.
  EXPECT_EQ(f.paint[0].color, (Color{11, 24, 17, 31})) << "dark success fill";
  EXPECT_EQ(f.paint[1].color, (Color{92, 201, 143, 255}));
  EXPECT_EQ(f.paint[2].rect.min.x, plain.rect.min.x + 8) << "text 8 from the edge";
  // The icon badge: glyph, then text 22 points from the left edge.
  std::vector<const PaintOp*> texts;
  for (const auto& o : f.paint)
    if (o.kind == K::Text) texts.push_back(&o);
  // One text from the plain badge and two from the icon badge, its glyph and its label; the empty
  // badge paints none.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1]->text, glyph::check);
  EXPECT_EQ(texts[2]->rect.min.x, icon.rect.min.x + 22);
  EXPECT_EQ(f.access.find("Ready")->role, Role::Label);

  // A click does nothing; a status dot paints its caller's colour.
  Response dot;
  auto frames = fx.h.run(Script().click({4, 4}), [&](Ui& ui) { dot = status_dot(ui, {1, 2, 3, 255}); });
  EXPECT_FALSE(dot.clicked);
  EXPECT_EQ(dot.rect.size(), (Vec2{8, 8}));
  // A circle is recorded with both corners of its rectangle at the centre and the radius in `a`.
  // Later tests rely on this when they read a knob's position from rect.min.x.
  EXPECT_EQ(frames.back().paint[0], (PaintOp{K::CircleFilled, {{4, 4}, {4, 4}}, 4, 0, {1, 2, 3, 255}, "", 0}));
}

TEST(Frames, CardsWellsAndSeparators) {
  Fixture fx;
  Rect frame, inner;
  FrameResult f = fx.h.frame({}, column(300, [&](Ui& c) {
    frame = card_frame(c).show(c, [&](Ui& in) { inner = in.allocate_exact_size({50, 10}, Sense::Hover, "x").rect; });
  }));
  // The card keeps 20 points clear on every side, so content 10 high gives a card 50 high, and the
  // card takes the column's full width.
  EXPECT_EQ(inner.min, (Vec2{20, 20}));
  EXPECT_EQ(frame, (Rect{{0, 0}, {300, 50}}));
  EXPECT_EQ(f.paint[0].color, (Color{22, 27, 30, 255}));
  EXPECT_EQ(f.paint[1].color, (Color{38, 46, 51, 255}));
  EXPECT_EQ(f.paint[0].a, 12);
  Frame light, well;
  fx.h.frame({}, [&](Ui& ui) {
    // Light mode is forced for this one Ui only. The context stays dark, which the section header
    // check further down depends on.
    ui.force_mode(ThemeMode::Light);
    light = card_frame(ui);
    well = sunken_frame(ui);
  });
  EXPECT_EQ(light.fill, (Color{246, 247, 245, 255}));
  EXPECT_EQ(light.stroke.color, (Color{211, 216, 215, 255}));
  EXPECT_EQ(well.stroke.width, 0);
  EXPECT_EQ(well.inner_margin, 12);
  EXPECT_EQ(well.fill, tokens().light.bg_sunken);

  Response line, div;
  fx.h.frame({}, column(300, [&](Ui& c) {
    line = hairline(c);
    div = divider_v(c, 20);
  }));
  EXPECT_EQ(line.rect.size(), (Vec2{300, 1}));
  EXPECT_EQ(div.rect.size(), (Vec2{1, 20}));

  f = fx.h.frame({}, column(400, [&](Ui& c) { section_header(c, "Recent projects", "3 of 12"); }));
  ASSERT_EQ(f.access.nodes().size(), 2u);
  const AccessNode& title = f.access.nodes()[0];
  const AccessNode& detail = f.access.nodes()[1];
  // Nodes and paint operations both follow drawing order, title first and detail second, with a
  // gap of 12 between the two.
  EXPECT_FLOAT_EQ(detail.rect.min.x, title.rect.max.x + 12);
  EXPECT_EQ(f.paint[1].color, dark().text_secondary);
  EXPECT_EQ(f.paint[1].a, 13);
  EXPECT_EQ(f.paint[0].a, 22);
}

TEST(Choice, CheckBoxAndToggle) {
  Fixture fx;
  const Palette& p = dark();
  bool on = false;
  Response r;
  // A click takes three frames, and the third, index 2, carries the release. The caller's flag
  // flips there and the record of that same frame already shows it.
  auto frames = fx.h.run(Script().click({5, 5}).idle(), [&](Ui& ui) { r = checkbox(ui, on, ""); });
  EXPECT_TRUE(on);
  EXPECT_EQ(r.rect.size(), (Vec2{26, 20}));
  EXPECT_TRUE(frames[2].access.nodes()[0].selected);
  EXPECT_EQ(first(frames.back().paint, K::RectFilled)->color, p.select_blue);
  EXPECT_EQ(first(frames.back().paint, K::Text)->text, glyph::check);
  // A long label wraps at the width less 26, never under 40.
  const std::string text = "Share anonymous usage figures with the developers";
  fx.h.frame({}, column(200, [&](Ui& c) { r = checkbox(c, on, text); }));
  // 174 is the column of 200 less the 26 points that the box takes up.
  EXPECT_EQ(r.rect.height(), fx.ts(text, 13, 174).y);
  FrameResult f = fx.h.frame({}, column(30, [&](Ui& c) { checkbox(c, on, text); }));
  // The check mark is a text operation too, so the label is picked out by its colour. A column of
  // 30 leaves 30 - 26 = 4 points, raised to 40.
  EXPECT_EQ(first(f.paint, K::Text, p.text_primary)->width, 40);

  // Toggle: 36 x 24 without a shown label, the label still reported.
  bool t = false;
  f = fx.h.frame({}, [&](Ui& ui) { r = toggle_compact(ui, t, "Wireframe"); });
  EXPECT_EQ(r.rect.size(), (Vec2{36, 24}));
  EXPECT_FALSE(first(f.paint, K::Text));
  EXPECT_EQ(f.access.find("Wireframe")->role, Role::Switch);
  EXPECT_EQ(r.hover_text, "Wireframe");
  float width = 0;
  fx.h.frame({}, [&](Ui& ui) {
    // The width promised before layout has to equal the one laid out: 36 for the switch, a gap of
    // 8 and the label.
    width = toggle_width(ui, "Grid");
    r = toggle_impl(ui, t, "Grid", true);
  });
  EXPECT_EQ(width, r.rect.width());
  EXPECT_EQ(width, 44 + fx.tw("Grid", 13, ""));

  // A click flips the colours at once; the knob slides over the
  // animation time (1/12 s: five frames of 1/60 s).
  std::vector<float> knob;
  std::vector<Color> track;
  frames = fx.h.run(Script().click({5, 5}).idle(6), [&](Ui& ui) { toggle_impl(ui, t, "", false); });
  for (const auto& fr : frames) {
    track.push_back(fr.paint[0].color);
    // The knob's centre moves from 10 to 26, which is 10 points from either end of the 36-point
    // track. Frame 2 has the new colour with the knob still at 10, and frame 3 finds it on the
    // way.
    knob.push_back(first(fr.paint, K::CircleFilled)->rect.min.x);
  }
  EXPECT_TRUE(t);
  EXPECT_EQ(track[1], p.bg_sunken);
  EXPECT_EQ(track[2], p.select_blue);
  EXPECT_EQ(knob[2], 10) << "starts from off";
  EXPECT_GT(knob[3], 10);
  EXPECT_LT(knob[3], 26);
  EXPECT_EQ(knob.back(), 26);
  EXPECT_TRUE(frames[2].repaint_after) << "moving asks for frames";
}

TEST(Choice, RadioAndSegmented) {
  Fixture fx;
  const Palette& p = dark();
  FrameResult f = fx.h.frame({}, [&](Ui& ui) { radio_indicator(ui, true, false); });
  EXPECT_EQ(f.paint[0].kind, K::CircleStroke);
  EXPECT_EQ(f.paint[0].color, p.text_disabled);
  EXPECT_EQ(f.paint[1].color, p.select_blue);

  const std::vector<std::string> none, opts{"Points", "Surface", "Both"};
  size_t sel = 0;
  Response r;
  fx.h.frame({}, [&](Ui& ui) { r = segmented_impl(ui, sel, none, 28, std::nullopt); });
  // With no options only the frame is left, 2 points on each side.
  EXPECT_EQ(r.rect.size(), (Vec2{4, 28}));
  fx.h.frame({}, [&](Ui& ui) { r = segmented_impl(ui, sel, opts, 28, 5.0f); });
  // A target of 5 leaves (5 - 4) / 3, about a third of a point for each segment, which is raised
  // to 1.
  EXPECT_EQ(r.rect.width(), 4 + 3 * 1);
  fx.h.frame({}, [&](Ui& ui) { r = segmented_impl(ui, sel, opts, 28, 300.0f, 120); });
  // 300 would give each segment (300 - 4) / 3, about 99 points. The minimum of 120 wins and the
  // control grows to 364, wider than was asked for.
  EXPECT_EQ(r.rect.width(), 4 + 3 * 120) << "the minimum segment width";

  // Out of range: nothing selected; a click selects and reports a change;
  // a click on the selected segment changes nothing.
  sel = 7;
  std::vector<Response> rs;
  const float w0 = fx.tw("Points", 12, "atkinson-bold") + 20;
  // Both clicks hit the first segment and take three frames each, so indexes 2 and 5 are their
  // releases. One response is stored per frame, which makes response and frame indexes match.
  auto frames = fx.h.run(Script().click({4, 10}).click({4, 10}), [&](Ui& ui) {
    rs.push_back(segmented_impl(ui, sel, opts, 28, std::nullopt));
  });
  for (const auto& n : frames[0].access.nodes()) EXPECT_FALSE(n.selected);
  EXPECT_EQ(sel, 0u);
  EXPECT_TRUE(rs[2].changed);
  EXPECT_FALSE(rs[5].changed);
  EXPECT_TRUE(frames[5].access.find("Points")->selected);
  EXPECT_EQ(frames[5].access.find("Points")->rect.width(), w0) << "the selected text is bold";
  EXPECT_EQ(frames[5].paint[2].color, p.bg_hover) << "selected segment";
}

TEST(Fields, LabelsMessagesAndRows) {
  Fixture fx;
  std::string text;
  auto f = fx.h.frame({}, column(300, [&](Ui& c) {
    text_input(c, "Patient", text, "Name", std::string_view("As on the referral"), std::string_view("Required"));
  }));
  EXPECT_TRUE(f.access.find("Patient"));
  EXPECT_FALSE(f.access.find("As on the referral")) << "an error hides the help";
  // The error is a single label made of the warning glyph, two spaces and the message, so a lookup
  // needs the whole string.
  const AccessNode* err = f.access.find(std::string(glyph::warning_circle) + "  Required");
  ASSERT_TRUE(err);
  f = fx.h.frame({}, column(300, [&](Ui& c) { text_input(c, "", text, "Name", std::string_view("Help"), {}); }));
  ASSERT_GE(f.access.nodes().size(), 2u);
  EXPECT_EQ(f.access.nodes()[0].role, Role::TextField) << "no label line: the field comes first";
  EXPECT_EQ(f.access.nodes()[1].label, "Help");

  // Typing reaches the caller's string and the field reports the change.
  std::vector<Response> rs;
  // The click at y 40 falls in the field below the label line and gives it the focus that the
  // typed text needs.
  fx.h.run(Script().click({30, 40}).text(U"ab").idle(), column(300, [&](Ui& c) {
    rs.push_back(text_input(c, "Patient", text, "", {}, {}));
  }));
  EXPECT_EQ(text, "ab");
  // A change is reported in the frame in which it happens, so all responses are searched and not
  // just the last one.
  EXPECT_TRUE(std::any_of(rs.begin(), rs.end(), [](const Response& r) { return r.changed; }));

  // Going from 37 to 56 adds 19 points, the line height of body_m, and one more row. Parts of a
  // row are dropped, and the result is at least 1 even for a height that is not a number.
  for (auto [h, rows] : std::initializer_list<std::pair<float, size_t>>{{37, 1}, {56, 2}, {100, 4}, {10, 1}, {NAN, 1}})
    EXPECT_EQ(text_area_rows(h), rows) << h;
}

TEST(Sliders, SnappingResetKeysAndClamping) {
  Fixture fx;
  float v = 1.234f;
  std::vector<Response> rs;
  // Track from 7 to 293 in a 300-point column; rows at y 0 and 30.
  auto frames = fx.h.run(Script().click({150, 40}), column(300, [&](Ui& c) {
    rs.push_back(labeled_slider_mm(c, "Offset", v, {0, 2}, 0.5f));
  }));
  // x 150 is the middle of the track from 7 to 293 and so the middle of the range 0 to 2. The
  // starting value of 1.234 plays no part.
  EXPECT_FLOAT_EQ(v, 1.0f);
  EXPECT_TRUE(rs.back().changed);
  std::string shown;
  // Joins every text except the label, so it makes no difference whether number and unit are
  // painted separately; an extra text would show up as a mismatch.
  for (const auto& o : frames.back().paint)
    if (o.kind == K::Text && o.text != "Offset") shown += o.text;
  EXPECT_EQ(shown, "1.00 mm");
  // A drag snaps to multiples of the step.
  fx.h.run(Script().drag({150, 40}, {200.3f, 40}, 3), column(300, [&](Ui& c) {
    labeled_slider_mm(c, "Offset", v, {0, 2}, 0.5f);
  }));
  // x 200.3 stands for (200.3 - 7) / 286 * 2, about 1.352, which has to land on a whole hundredth.
  EXPECT_NEAR(v * 100, std::round(v * 100), 1e-3);
  // A double click resets to the default and the final release keeps it.
  rs.clear();
  // The presses at x 250 would by themselves set about 1.70, so 0.5 at the end shows that the
  // default overrode the pointer position.
  fx.h.run(Script().double_click({250, 40}).idle(), column(300, [&](Ui& c) {
    rs.push_back(labeled_slider_mm(c, "Offset", v, {0, 2}, 0.5f));
  }));
  EXPECT_FLOAT_EQ(v, 0.5f);
  EXPECT_TRUE(std::any_of(rs.begin(), rs.end(), [](const Response& r) { return r.changed; }));

  // Keys on a focused slider: 0.1 a step, 1.0 with Shift, clamped.
  float deg = 5;
  // The click at the middle of 0 to 10 gives focus and leaves the value at 5, so the keys count
  // from there and end at 6.
  fx.h.run(Script().click({150, 40}).key(Key::Right).key(Key::Right, {.shift = true}).key(Key::Left),
           column(300, [&](Ui& c) { labeled_slider_deg(c, "Tilt", deg, {0, 10}, 0); }));
  EXPECT_NEAR(deg, 5.0f + 0.1f + 1.0f - 0.1f, 1e-5);
  // Focus remains from the run before. Five steps of 1 from 6 would reach 11, and the range stops
  // them at 10.
  fx.h.run(Script().key(Key::Right, {.shift = true}).key(Key::Right, {.shift = true}).key(Key::Right, {.shift = true})
               .key(Key::Right, {.shift = true}).key(Key::Right, {.shift = true}),
           column(300, [&](Ui& c) { labeled_slider_deg(c, "Tilt", deg, {0, 10}, 0); }));
  EXPECT_EQ(deg, 10);

  // Out of range on entry: clamped with a change. Snapping counts from
  // zero, then the range clamps.
  float low = 0.0f;
  Response r;
  fx.h.frame({}, column(300, [&](Ui& c) { r = labeled_slider(c, "S", low, {0.03f, 1}, 0.1f, 2, "", 0.5f); }));
  EXPECT_FLOAT_EQ(low, 0.03f);
  EXPECT_TRUE(r.changed);
  // The left end stands for 0.03, which snaps to the nearest multiple of 0.1, namely 0, and is
  // then clamped back to 0.03. Clamping first would leave the value below the range.
  fx.h.run(Script().click({7, 40}), column(300, [&](Ui& c) { labeled_slider(c, "S", low, {0.03f, 1}, 0.1f, 2, "", 0.5f); }));
  EXPECT_FLOAT_EQ(low, 0.03f);
  // Equal bounds: the knob at the left end.
  float same = 3;
  // A range of no width has no meaningful fraction for the value, so the knob's place has to be
  // settled without dividing by it.
  FrameResult f = fx.h.frame({}, column(300, [&](Ui& c) { labeled_slider(c, "S", same, {3, 3}, 1, 0, "", 3); }));
  EXPECT_EQ(first(f.paint, K::CircleFilled)->rect.min.x, 7);

  EXPECT_EQ(readout(1.25f, 2, "mm"), "1.25 mm");
  // A space separates number and unit, the degree sign included; without a unit there is no
  // trailing space.
  EXPECT_EQ(readout(12.5f, 1, "\u00B0"), "12.5 \u00B0");
  EXPECT_EQ(readout(3.0f, 0, ""), "3");
  EXPECT_EQ(readout(0.125f, 2, ""), "0.12") << "exact ties to even";
}

TEST(Sliders, StageSlider) {
  Fixture fx;
  const Palette& p = dark();
  uint32_t k = 9;
  Response r;
  // A stage above the last one is corrected in the caller's variable without reporting a change,
  // whereas labeled_slider does report its clamping.
  FrameResult f = fx.h.frame({}, column(300, [&](Ui& c) { r = stage_slider(c, k, 5, "Stage"); }));
  EXPECT_EQ(k, 5u);
  EXPECT_FALSE(r.changed) << "clamping alone is no change";
  k = 3;
  fx.h.run(Script().click({150, 28}).key(Key::Right, {.shift = true}), column(300, [&](Ui& c) { stage_slider(c, k, 5, "Stage"); }));
  EXPECT_EQ(k, 5u);
  // The stage is unsigned, so steps to the left have to stop at 0 and must not wrap round to a
  // huge number.
  fx.h.run(Script().key(Key::Left, {.shift = true}).key(Key::Left), column(300, [&](Ui& c) { stage_slider(c, k, 5, "Stage"); }));
  EXPECT_EQ(k, 0u);
  // At stage 0 the stage number covers the "0" end label.
  f = fx.h.frame({}, column(300, [&](Ui& c) { stage_slider(c, k, 5, "Stage"); }));
  int zeros = 0;
  for (const auto& o : f.paint) zeros += o.kind == K::Text && o.text == "0";
  EXPECT_EQ(zeros, 1);

  // No stages: disabled, inert, knob at the left end.
  uint32_t z = 4;
  // With a last stage of 0 the entry value 4 is clamped to 0, and neither the click nor the key
  // may move it.
  auto frames = fx.h.run(Script().click({250, 28}).key(Key::Right), column(300, [&](Ui& c) { r = stage_slider(c, z, 0, "Stage"); }));
  EXPECT_EQ(z, 0u);
  EXPECT_FALSE(frames.back().access.find("Stage")->enabled);
  const PaintOp* knob = first(frames.back().paint, K::CircleFilled);
  EXPECT_EQ(knob->color, p.bg_sunken);
  EXPECT_EQ(knob->rect.min.x, 7);
  EXPECT_FALSE(first(frames.back().paint, K::RectFilled, p.select_blue));
}

TEST(Sliders, ProgressBars) {
  Fixture fx;
  const Palette& p = dark();
  FrameResult f = fx.h.frame({}, [&](Ui& ui) {
    progress_bar(ui, 1.7f, 100);
    progress_bar(ui, -0.2f, 100);
  });
  // The first bar paints its track and a fill clamped to the full 100 points. The second is
  // clamped to 0 and paints only its track, which makes three operations.
  ASSERT_EQ(f.paint.size(), 3u);
  EXPECT_EQ(f.paint[1].rect.width(), 100);
  EXPECT_EQ(f.paint[2].color, p.bg_sunken);
  EXPECT_FALSE(f.repaint_after);

  // Indeterminate: the segment's left end over one period returns to
  // where it started; a 100-point bar repeats every 0.9375 s.
  auto segment_left = [&](float w) {
    std::vector<std::optional<float>> xs;
    Script s;
    // 240 frames of 1/60 s are 4 s, longer than one period of either bar measured here, so the
    // segment is seen at its full length.
    s.idle(240);
    for (const auto& fr : fx.h.run(s, [&](Ui& ui) { progress_bar(ui, std::nullopt, w); })) {
      const PaintOp* seg = first(fr.paint, K::RectFilled, p.select_blue);
      // Stores the painted length of the segment in each frame, or nothing while it lies outside
      // the track.
      xs.push_back(seg ? std::optional(seg->rect.max.x - seg->rect.min.x) : std::nullopt);
      // An indeterminate bar never settles, so every frame has to ask for the next one; the
      // determinate bars above ask for none.
      EXPECT_EQ(fr.repaint_after, pacing::kFramePeriod);
    }
    return xs;
  };
  // The painted length is capped by L: 50 for 100 points, 120 for 400.
  auto xs = segment_left(100);
  float longest = 0;
  bool empty_frame = false;
  for (auto x : xs) {
    if (x) longest = std::max(longest, *x);
    empty_frame |= !x;
  }
  // The segment moves 160 points a second, about 2.67 a frame, and the tolerance is one such step.
  EXPECT_NEAR(longest, 50, 2.7);
  xs = segment_left(400);
  longest = 0;
  for (auto x : xs)
    if (x) longest = std::max(longest, *x);
  EXPECT_NEAR(longest, 120, 1e-3);
  (void)empty_frame;
  {
    // At time 0 the segment lies wholly left of the track: only the track.
    Fixture fresh;
    // Needs its own harness, because the clock of `fx` has already moved on through the runs
    // above.
    FrameResult f0 = fresh.h.frame({}, [&](Ui& ui) { progress_bar(ui, std::nullopt, 100); });
    EXPECT_EQ(f0.paint.size(), 1u);
  }
  // 400 points repeat every (400 + 120) / 160 = 3.25 s: 195 frames.
  std::vector<float> right;
  Script s;
  // Has to exceed the largest index compared below, 20 + 195 = 215.
  s.idle(220);
  for (const auto& fr : fx.h.run(s, [&](Ui& ui) { progress_bar(ui, std::nullopt, 400); })) {
    const PaintOp* seg = first(fr.paint, K::RectFilled, p.select_blue);
    right.push_back(seg ? seg->rect.max.x : -1);
  }
  for (size_t i : {10u, 20u}) EXPECT_NEAR(right[i], right[i + 195], 0.05) << i;
  // 97 frames are about half of the 195. At 160 points a second the segment travels some 259
  // points in that time, so a bar that stood still or repeated twice as fast would fail here.
  EXPECT_GT(std::abs(right[10] - right[10 + 97]), 100) << "half a period later it is elsewhere";
}

}  // namespace
}  // namespace qv_ui::widgets
