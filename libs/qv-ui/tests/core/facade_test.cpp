// The facade driven by scripted input: the responses widgets are built on,
// layout, ids, animation, keys and the accessibility record.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "qv_ui/core/ui.hpp"
#include "qv_ui/harness/headless.hpp"

namespace qv_ui {
namespace {

using harness::FrameResult;
using harness::Headless;
using harness::PaintOp;
using harness::Script;

// A minimal widget as the toolkit builds them.
Response button(Ui& ui, std::string_view label, Sense sense = Sense::ClickAndDrag, bool enabled = true) {
  // The response has to come first, because the fill colour below depends on whether this
  // rectangle is hovered. The label doubles as the widget's identity within the current scope, so
  // two equal labels need separate salts.
  Response r = ui.allocate_exact_size({80, 24}, sense, label);
  ui.painter().rect_filled(r.rect, 4.0f, r.hovered ? Color{60, 60, 60, 255} : Color{40, 40, 40, 255});
  ui.painter().text(r.rect.min, 13.0f, {230, 230, 230, 255}, label);
  // Adds the button to the frame's accessibility record. The enabled flag goes only there: it
  // changes neither the sense nor the colours, so a disabled button here still reports clicks.
  ui.describe(r, Role::Button, label, enabled);
  return r;
}

// Every frame's response of one widget at the top left.
std::vector<Response> responses(Headless& h, const Script& s, Sense sense = Sense::ClickAndDrag) {
  std::vector<Response> out;
  // One response is added per scripted frame, so an index into the result is a frame number of the
  // script.
  h.run(s, [&](Ui& ui) { out.push_back(button(ui, "OK", sense)); });
  return out;
}

// Counts the frames in which one flag was set. The flag is passed as a pointer to member, so a
// count of 1 proves both that the event happened and that it did not repeat in a later frame.
int count(const std::vector<Response>& rs, bool Response::*field) {
  int n = 0;
  for (const auto& r : rs) n += r.*field ? 1 : 0;
  return n;
}

TEST(Responses, ClickDragAndDoubleClick) {
  const Vec2 inside{20, 10}, outside{300, 300};
  {
    Headless h;
    // A scripted click takes three frames: move, press, release. After the leading idle frame 0,
    // the pointer arrives in frame 1, presses in frame 2 and releases in frame 3, with frame 4
    // idle again.
    auto rs = responses(h, Script().idle().click(inside).idle());
    EXPECT_TRUE(rs[1].hovered);
    EXPECT_TRUE(rs[2].pressed);
    EXPECT_EQ(count(rs, &Response::clicked), 1);
    EXPECT_TRUE(rs[3].clicked) << "click on release";
    EXPECT_EQ(count(rs, &Response::double_clicked), 0);
    EXPECT_EQ(count(rs, &Response::drag_started), 0);
    EXPECT_FALSE(rs[2].has_focus);
    EXPECT_TRUE(rs[3].has_focus && rs[3].gained_focus) << "a press focuses from the next frame";
    EXPECT_FALSE(rs[4].gained_focus);
  }
  {
    // A drag that ends over the widget is not a click.
    Headless h;
    // The 30 points are covered in 5 steps of 6 each, and the pointer ends at x 50, still inside
    // the 80-point button. So only the motion, not the release position, can rule out a click.
    auto rs = responses(h, Script().drag(inside, {inside.x + 30, inside.y + 2}, 5).idle());
    EXPECT_EQ(count(rs, &Response::clicked), 0);
    EXPECT_EQ(count(rs, &Response::drag_started), 1);
    EXPECT_EQ(count(rs, &Response::drag_stopped), 1);
    float moved = 0;
    int first = -1, last = -1;
    for (int i = 0; i < int(rs.size()); ++i) {
      if (rs[size_t(i)].drag_started) first = i;
      if (rs[size_t(i)].drag_stopped) last = i;
      moved += rs[size_t(i)].drag_delta.x;
    }
    EXPECT_LT(first, last);
    // Motion below the threshold (6 points) belongs to no drag frame.
    EXPECT_GT(moved, 20.0f);
    EXPECT_LE(moved, 30.0f);
    // The stop frame is left out of the range, as only the frames from the start up to it must
    // report dragged.
    for (int i = first; i < last; ++i) EXPECT_TRUE(rs[size_t(i)].dragged) << i;
  }
  {
    // A drag released outside still stops; a click started outside is none.
    Headless h;
    // The first drag leaves the button, and its release at (300, 300) must still reach the widget
    // that was pressed. The second starts on empty ground and ends on the button, so it may add
    // neither a stop nor a click.
    auto rs = responses(h, Script().drag(inside, outside, 3).drag(outside, inside, 2).idle());
    EXPECT_EQ(count(rs, &Response::drag_stopped), 1);
    EXPECT_EQ(count(rs, &Response::clicked), 0);
  }
  {
    Headless h;
    // Frames here are move, press, release, press, release. The second press is frame 3, and both
    // releases still count as ordinary clicks, so a widget handling both flags sees two clicks and
    // one double click.
    auto rs = responses(h, Script().double_click(inside).idle());
    EXPECT_EQ(count(rs, &Response::double_clicked), 1);
    EXPECT_TRUE(rs[3].double_clicked) << "on the second press";
    EXPECT_EQ(count(rs, &Response::clicked), 2);
  }
  {
    // Two clicks further apart than the double-click time are two clicks.
    Headless h;
    // The presses fall in frames 1 and 34. At 60 frames a second that is 33 frames, or about 550
    // ms, between them.
    auto rs = responses(h, Script().click(inside).idle(30).click(inside));
    EXPECT_EQ(count(rs, &Response::double_clicked), 0);
    EXPECT_EQ(count(rs, &Response::clicked), 2);
  }
  {
    Headless h;
    auto rs = responses(h, Script().click(inside, MouseButton::Secondary).idle());
    EXPECT_EQ(count(rs, &Response::secondary_clicked), 1);
    EXPECT_EQ(count(rs, &Response::clicked), 0);
  }
}

TEST(Responses, SensesLimitWhatIsReported) {
  const Vec2 inside{20, 10};
  Headless h1;
  // The script makes one plain click and then a 70-point drag that ends at x 90, past the button's
  // right edge at 80. Each sense must report its own half of the script and stay silent about the
  // other.
  auto drag_only = responses(h1, Script().click(inside).drag(inside, {90, 10}), Sense::Drag);
  EXPECT_EQ(count(drag_only, &Response::clicked), 0);
  EXPECT_EQ(count(drag_only, &Response::drag_started), 1);
  Headless h2;
  auto click_only = responses(h2, Script().click(inside).drag(inside, {90, 10}), Sense::Click);
  // The drag also begins with a press on the button, but its release lies outside, so the count
  // stays at the one real click.
  EXPECT_EQ(count(click_only, &Response::clicked), 1);
  EXPECT_EQ(count(click_only, &Response::drag_started), 0);
  Headless h3;
  auto hover = responses(h3, Script().idle().click(inside), Sense::Hover);
  // The three frames are the click's move, press and release: pressing does not interrupt
  // hovering, and a hover-only widget takes no focus.
  EXPECT_EQ(count(hover, &Response::hovered), 3);
  EXPECT_EQ(count(hover, &Response::clicked) + count(hover, &Response::has_focus), 0);
}

TEST(Responses, FocusMovesBetweenWidgets) {
  Headless h;
  std::vector<std::pair<Response, Response>> rs;
  // Button A covers y 0 to 24 and, after 4 points of spacing, B covers 28 to 52, so y 40 hits B.
  // The clicks fill frames 0 to 2 and 3 to 5, which puts each focus change in the release frame,
  // one after the press.
  h.run(Script().click({20, 10}).click({20, 40}).idle(), [&](Ui& ui) {
    Response a = button(ui, "A");
    Response b = button(ui, "B");
    rs.emplace_back(a, b);
  });
  EXPECT_TRUE(rs[2].first.has_focus);
  EXPECT_TRUE(rs[5].second.has_focus);
  EXPECT_TRUE(rs[5].second.gained_focus);
  EXPECT_TRUE(rs[5].first.lost_focus);
  EXPECT_TRUE(rs[6].second.has_focus);
  EXPECT_FALSE(rs[6].first.has_focus);
}

TEST(Responses, TabMovesFocusInLayoutOrderUnlessAShortcutTookIt) {
  Headless h;
  std::vector<std::array<bool, 3>> focus;
  bool take_tab = false;
  const Modifiers shift{.shift = true};
  Script s;
  // A click is three frames and a key two, press and release. The click ends at frame 2 and the
  // three Tab presses fall in frames 3, 5 and 7, so each check below looks at the frame after a
  // press.
  s.click({20, 10}).key(Key::Tab).key(Key::Tab).key(Key::Tab, shift).idle();
  s.key(Key::Tab).click({300, 300}).idle();
  int frame = 0;
  h.run(s, [&](Ui& ui) {
    // Frame 9 is the idle one before the last Tab, which is pressed in frame 10. From then on the
    // shortcut is consumed before any button is laid out, so focus must stay on B.
    take_tab = frame++ >= 9;
    if (take_tab) ui.ctx().consume_shortcut({{}, Key::Tab});
    std::array<bool, 3> f{};
    for (int i = 0; i < 3; ++i) f[size_t(i)] = button(ui, std::string(1, char('A' + i))).has_focus;
    focus.push_back(f);
  });
  using F = std::array<bool, 3>;
  EXPECT_EQ(focus[2], (F{true, false, false}));
  EXPECT_EQ(focus[4], (F{false, true, false}));
  EXPECT_EQ(focus[6], (F{false, false, true}));
  EXPECT_EQ(focus[8], (F{false, true, false})) << "shift+tab goes back";
  EXPECT_EQ(focus[11], (F{false, true, false})) << "the shortcut used the key";
  EXPECT_EQ(focus.back(), (F{false, false, false})) << "a press on nothing drops focus";
}

TEST(Layout, ExactSizesRowsWrapAndRightToLeft) {
  Headless h;
  std::vector<Rect> placed;
  Rect row_used;
  h.frame(Script(Vec2{200, 300}).idle().frames()[0], [&](Ui& ui) {
    placed.push_back(ui.allocate_exact_size({50, 20}, Sense::Hover, "a").rect);
    ui.horizontal_wrapped([&](Ui& row) {
      // The heights grow from 10 to 14 so that a wrapped line can only start correctly if the
      // tallest item is used: the first line's tallest is 12, giving 24 + 12 + 4 = 40 for the
      // second.
      for (int i = 0; i < 5; ++i) placed.push_back(row.allocate_space({60, 10 + float(i)}));
    });
    ui.right_to_left([&](Ui& row) {
      // Items are placed from the right edge inwards: the first spans 170 to 200, and the next
      // ends 4 points before it, at 166, and starts at 126.
      placed.push_back(row.allocate_space({30, 8}));
      placed.push_back(row.allocate_space({40, 8}));
      row_used = row.min_rect();
    });
    placed.push_back(ui.allocate_space({10, 10}));
  });
  // Top-down with 4 points of spacing; three 60-point items fit in 200
  // (60 + 4 + 60 + 4 + 60 = 188), the fourth wraps below the tallest.
  const std::vector<Rect> want = {
      {{0, 0}, {50, 20}},        {{0, 24}, {60, 34}},      {{64, 24}, {124, 35}},  {{128, 24}, {188, 36}},
      {{0, 40}, {60, 53}},       {{64, 40}, {124, 54}},    {{170, 58}, {200, 66}}, {{126, 58}, {166, 66}},
      {{0, 70}, {10, 80}},
  };
  EXPECT_EQ(placed, want);
  // The used rectangle is the union of the two items, not the full 200-point width offered to the
  // row.
  EXPECT_EQ(row_used, (Rect{{126, 58}, {200, 66}}));
}

TEST(Responses, AnInertRegionGivesItsPointerToTheWindowDrawnOverIt) {
  // A view below that yields the pointer and a plain button below: under a
  // window drawn later neither may keep the click from the window's button.
  for (const Ui::Overlap below : {Ui::Overlap::Below, Ui::Overlap::Above}) {
    Headless h;
    int under = 0, over = 0;
    h.run(Script().idle().click({20, 10}).idle().click({20, 10}).idle(), [&](Ui& ui) {
      // The flag is set on the parent before the child is made and cleared before the second
      // child, so only the view is inert. Both children start at the same corner, and the click at
      // (20, 10) lies in both widgets.
      ui.set_inert(true);
      ui.child(ui.max_rect(), [&](Ui& c) {
        if (c.allocate_exact_size({200, 100}, Sense::ClickAndDrag, "view", below).clicked) ++under;
      });
      ui.set_inert(false);
      ui.child(ui.max_rect(), [&](Ui& c) {
        if (button(c, "Connect").clicked) ++over;
      });
    });
    EXPECT_EQ(under, 0);
    EXPECT_EQ(over, 2);
  }
}

TEST(Ids, SaltsKeepEqualLabelsApart) {
  Headless h;
  std::vector<uint64_t> ids;
  std::vector<Response> clicked;
  // The second button starts 24 + 4 = 28 points lower, so adding 28 to y aims at the same spot in
  // the second row.
  h.run(Script().click({20, 10 + 28}), [&](Ui& ui) {
    // Cleared each frame so that only the last frame's three ids remain, while clicked gathers
    // over the whole run and would expose a second or misplaced click.
    ids.clear();
    for (const char* salt : {"row-1", "row-2"})
      ui.with_id_salt(salt, [&](Ui& inner) {
        Response r = button(inner, "Delete");
        ids.push_back(r.id);
        if (r.clicked) clicked.push_back(r);
      });
    ids.push_back(ui.make_id("Delete"));
  });
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], ids[2]);
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0].id, ids[1]) << "only the second row's button";
}

TEST(Animation, AnimatedBoolMovesLinearlyAndAsksForFrames) {
  Headless h;
  std::vector<float> values;
  std::vector<FrameResult> res;
  Script s;
  s.idle(12);
  int frame = 0;
  res = h.run(s, [&](Ui& ui) {
    // Settled at false on the first call, then switched on at frame 2.
    bool on = frame++ >= 2;
    // The 7 is the key the animation's state is kept under between frames. The first call adopts
    // its target without animating, and the frame that switches the target still returns the old
    // value, so progress first shows in frame 3.
    values.push_back(ui.ctx().animate_bool(7, on, std::chrono::milliseconds(100)));
  });
  EXPECT_EQ(values[0], 0.0f);
  EXPECT_EQ(values[2], 0.0f);
  // 16.67 ms per frame over 100 ms: a sixth per frame, settled after six.
  EXPECT_NEAR(values[3], 1.0f / 6.0f, 1e-3);
  EXPECT_NEAR(values[5], 0.5f, 1e-3);
  EXPECT_EQ(values[8], 1.0f);
  EXPECT_FALSE(res[0].repaint_after.has_value());
  // While the value is moving, the context asks for another frame one 60 Hz interval later, 1/60 s
  // cut to whole nanoseconds.
  EXPECT_EQ(res[4].repaint_after, Duration{16'666'666});
  EXPECT_FALSE(res[9].repaint_after.has_value()) << "settled: no more frames";
}

TEST(Animation, TheFrameIntervalIsSmoothed) {
  Headless h;
  EXPECT_FLOAT_EQ(h.context().frame_interval(), 1.0f / 60.0f);
  auto one = [&] { h.frame(Script().idle().frames()[0], [](Ui&) {}); };
  one();
  one();
  EXPECT_NEAR(h.context().frame_interval(), 1.0f / 60.0f, 1e-6);
  // One frame 1 s late moves the readout by a tenth of the difference.
  h.clock().advance(std::chrono::milliseconds(1000) - std::chrono::nanoseconds(16'666'667));
  // Running a frame advances the clock by one interval itself, so the manual advance leaves that
  // much out and the step comes to 1 s. The readout becomes about 0.0167 + 0.9833 * 0.1 = 0.115 s.
  one();
  EXPECT_NEAR(h.context().frame_interval(), 1.0f / 60.0f + (1.0f - 1.0f / 60.0f) * 0.1f, 1e-5);
  // Each on-time frame leaves nine tenths of the error. After 80 frames the 0.098 s excess has
  // shrunk by 0.9^80, about 0.0002, to some 0.00002 s, within the tolerance below.
  for (int i = 0; i < 80; ++i) one();
  EXPECT_NEAR(h.context().frame_interval(), 1.0f / 60.0f, 1e-4);
}

TEST(Animation, RepaintRequestsReachTheSchedulerEarliestPerFrame) {
  Headless h;
  auto r = h.frame(Script().idle().frames()[0], [&](Ui& ui) {
    ui.ctx().request_repaint_after(std::chrono::seconds(2), "spinner");
    ui.ctx().request_repaint_after(std::chrono::milliseconds(250), "caret");
  });
  // The later 250 ms request wins over the earlier 2 s one: the frame reports the shortest delay,
  // whatever the order of the calls.
  EXPECT_EQ(r.repaint_after, Duration{std::chrono::milliseconds(250)});
  auto got = h.repaints().take();
  // Both requests arrive in call order with their causes, followed by a third entry that carries
  // the shortest delay.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (RepaintRequest{std::chrono::seconds(2), "spinner"}));
  EXPECT_EQ(got[1].cause, "caret");
  EXPECT_EQ(got[2].after, Duration{std::chrono::milliseconds(250)});
}

TEST(Keys, ShortcutsConsumeTheirKeyAndKeysBeyondTheToolkitsNames) {
  Headless h;
  const Modifiers ctrl{.ctrl = true};
  const Modifiers ctrl_shift{.ctrl = true, .shift = true};
  std::vector<std::array<bool, 4>> seen;
  h.run(Script().key(Key::S, ctrl).key(Key::S, ctrl_shift).key(Key::F5).key_down(Key::Num7).idle(), [&](Ui& ui) {
    Context& c = ui.ctx();
    // The order matters: the first call uses up Ctrl+S, so the identical second call must fail in
    // the same frame. The third differs only by Shift, which shows that modifiers are matched
    // exactly.
    bool save = c.consume_shortcut({ctrl, Key::S});
    bool again = c.consume_shortcut({ctrl, Key::S});
    bool save_as = c.consume_shortcut({ctrl_shift, Key::S});
    bool f5 = c.key_pressed(Key::F5);
    seen.push_back({save, again || save_as, f5, c.key_down(Key::Num7)});
  });
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_TRUE(seen[0][0]);
  EXPECT_FALSE(seen[0][1]) << "used up by the first match";
  EXPECT_FALSE(seen[1][0]) << "released";
  EXPECT_TRUE(seen[2][1]) << "ctrl+shift+S matched with its modifiers only";
  EXPECT_FALSE(seen[2][0]);
  EXPECT_TRUE(seen[4][2]);
  EXPECT_FALSE(seen[5][2]);
  EXPECT_TRUE(seen[6][3] && seen[7][3]) << "held";
}

TEST(Keys, TypedTextAndEditingKeysReachTheToolkitsEditor) {
  // ImGui's own single-line editor: characters arrive as text, Backspace
  // through the key map.
  Headless h;
  std::string value;
  // The click gives the field focus before the text arrives. Backspace then removes the x, and
  // what is left is the UTF-8 for a, é (two bytes) and € (three bytes).
  h.run(Script().click({30, 10}).text(U"aé€x").key(Key::Backspace).idle(), [&](Ui&) {
    // Pins the field to the window's corner in every frame, so that the scripted click at (30, 10)
    // lands in it.
    ImGui::SetCursorScreenPos({0, 0});
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##field", &value);
  });
  EXPECT_EQ(value, "a\xc3\xa9\xe2\x82\xac");
}

TEST(Access, RecordOfASmallWindow) {
  Headless h;
  bool checked = true;
  auto frames = h.run(Script(Vec2{400, 300}).idle(), [&](Ui& ui) {
    ui.area({{20, 30}, {220, 150}}, Role::Window, "Export", [&](Ui& w) {
      Response title = w.allocate_exact_size({200, 18}, Sense::Hover, "title");
      w.describe(title, Role::Heading, "Export aligners");
      Response box = w.allocate_exact_size({120, 20}, Sense::Click, "trim");
      w.describe(box, Role::CheckBox, "Trim lines", true, checked);
      w.horizontal([&](Ui& row) {
        button(row, "Cancel");
        // Shares its label with the window, which makes the lookup by name below ambiguous on
        // purpose, and is disabled to show that state in the dump.
        button(row, "Export", Sense::Click, false);
      });
    });
  });
  const AccessRecord& a = frames[0].access;
  EXPECT_EQ(a.dump(),
            "Window \"Export\" enabled [20,30 220,150]\n"
            "  Heading \"Export aligners\" enabled [20,30 220,48]\n"
            "  CheckBox \"Trim lines\" enabled selected [20,52 140,72]\n"
            "  Button \"Cancel\" enabled [20,76 100,100]\n"
            "  Button \"Export\" disabled [104,76 184,100]\n");
  const AccessNode* w = a.find("Export");
  ASSERT_NE(w, nullptr);
  // Four children prove that the lookup returned the window and not the button of the same name.
  // They also show that the horizontal row adds no node of its own: its buttons hang directly
  // under the window.
  EXPECT_EQ(a.children_of(w->id).size(), 4u);
  EXPECT_NE(a.find("Cancel")->id, a.find("Export aligners")->id);
  // The record is per frame: the next frame starts empty.
  auto next = h.frame(Script().idle().frames()[0], [](Ui&) {});
  EXPECT_TRUE(next.access.nodes().empty());
}

TEST(Painting, PremultipliedColoursAndTheRecord) {
  struct Case {
    Color premultiplied;
    uint32_t imgui;
  };
  const Case cases[] = {
      {{255, 128, 0, 255}, 0xff0080ffu},   // opaque: unchanged
      {{64, 32, 0, 128}, 0x80004080u},     // half alpha: colour divided back, rounded
      {{0, 0, 0, 0}, 0u},                  // transparent
      {{100, 100, 100, 0}, 0u},            // additive: not showable
      {{200, 10, 10, 100}, 0x641a1affu},   // colour beyond alpha clamps
  };
  // The packed value holds alpha in the top byte, then blue, green and red. For {200, 10, 10,
  // 100}, red is 200 * 255 / 100 = 510, clamped to 0xff, and green is 25.5, rounded to 26, or
  // 0x1a.
  for (const Case& c : cases) EXPECT_EQ(to_imgui_color(c.premultiplied), c.imgui) << int(c.premultiplied.a);
  // The opposite direction scales by alpha: 255 * 128 / 255 = 128, and 128 * 128 / 255 = 64.25,
  // rounded to 64.
  EXPECT_EQ(Color::from_straight(255, 0, 128, 128), (Color{128, 0, 64, 128}));

  Headless h;
  h.frame(Script().idle().frames()[0], [](Ui& ui) { button(ui, "Go"); });
  auto r = h.frame(Script().move_to({10, 10}).frames()[0], [](Ui& ui) { button(ui, "Go"); });
  // Two operations although two frames were drawn: the paint record covers a single frame, in
  // drawing order, the fill before the label.
  ASSERT_EQ(r.paint.size(), 2u);
  EXPECT_EQ(r.paint[0].kind, PaintOp::Kind::RectFilled);
  EXPECT_EQ(r.paint[0].color, (Color{60, 60, 60, 255})) << "hovered fill";
  EXPECT_EQ(r.paint[1].text, "Go");
}

}  // namespace
}  // namespace qv_ui
