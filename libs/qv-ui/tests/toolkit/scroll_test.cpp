// The scroll area (its height rules, the wheel, the bars, keyboard focus
// and requests that bring a widget into view, nesting, rows) and hover
// texts.
#include <gtest/gtest.h>

#include <string>

#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/scroll_area.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_ui {
namespace {

using harness::Headless;
using harness::Script;
using K = harness::PaintOp::Kind;

struct Fixture {
  Headless h;
  Fixture() { theme::install(h.context(), ThemePreference::Dark); }
};

// `n` rows of 20 points, each a button "row i", with the spacing set to 0.
void rows(Ui& ui, int n, std::vector<Response>* out = nullptr) {
  ui.set_item_spacing(0);
  for (int i = 0; i < n; ++i) {
    Response r = ui.allocate_exact_size({100, 20}, Sense::Click, "row " + std::to_string(i));
    ui.describe(r, Role::Button, "row " + std::to_string(i));
    if (out) out->push_back(r);
  }
}

TEST(ScrollArea, HeightFollowsContentRoomAndLimits) {
  struct Case {
    const char* what;
    int rows;
    ScrollArea area;
    float room;  // height left in the parent
    float height;
  };
  const Case cases[] = {
      {"short content shrinks the area", 3, {.id = "a"}, 500, 60},
      {"long content takes the room", 40, {.id = "a"}, 500, 500},
      {"the maximum height caps it", 40, {.id = "a", .max_height = 240}, 500, 240},
      {"little room: the minimum scrolled height", 40, {.id = "a"}, 30, 64},
      {"the minimum never exceeds short content", 2, {.id = "a"}, 30, 40},
      {"not shrinking: the full room", 3, {.id = "a", .shrink_height = false}, 300, 300},
      {"fixed height", 3, {.id = "a", .max_height = 120, .min_scrolled_height = 120, .shrink_height = false}, 500, 120},
  };
  for (const Case& c : cases) {
    Fixture fx;
    ScrollOutput out;
    Script s({400, 600});
    s.idle(3);
    fx.h.run(s, [&](Ui& ui) {
      ui.child({{0, 600 - c.room}, {400, 600}}, [&](Ui& u) { out = c.area.show(u, [&](Ui& in) { rows(in, c.rows); }); });
    });
    EXPECT_EQ(out.rect.height(), c.height) << c.what;
    EXPECT_EQ(out.content.y, 20.0f * static_cast<float>(c.rows)) << c.what;
    // A bar only beside content that overflows.
    EXPECT_EQ(out.view.width(), out.content.y > out.rect.height() ? 400 - kScrollBarSpace : 400) << c.what;
  }
}

TEST(ScrollArea, WheelBarAndClipping) {
  Fixture fx;
  const ScrollArea area{.id = "list", .max_height = 200};
  std::vector<Response> rs;
  ScrollOutput out;
  std::vector<harness::FrameResult> frames;
  auto build = [&](Ui& ui) {
    rs.clear();
    out = area.show(ui, [&](Ui& in) { rows(in, 30, &rs); });
  };
  Script s({400, 600});
  s.idle(2).move_to({50, 100}).wheel({0, -2});
  frames = fx.h.run(s, build);
  frames = fx.h.run(Script({400, 600}).move_to({50, 100}).idle(), build);
  EXPECT_EQ(out.offset.y, 80) << "two notches of 40 points";
  EXPECT_EQ(rs[10].rect.min.y, 120);

  // Nothing below the view reacts: the pointer under the area is on no row.
  frames = fx.h.run(Script({400, 600}).click({50, 250}), build);
  for (const auto& r : rs) EXPECT_FALSE(r.clicked || r.hovered);
  // Neither do rows scrolled above the top.
  EXPECT_FALSE(rs[2].hovered);

  // The wheel past the end stops at the last row.
  fx.h.run(Script({400, 600}).move_to({50, 100}).wheel({0, -50}).idle(), build);
  EXPECT_EQ(out.offset.y, 600 - 200);
  EXPECT_EQ(rs.back().rect.max.y, 200);

  // Dragging the thumb to the top of the track scrolls back to the start;
  // a press low on the track jumps there.
  const float bar_x = out.rect.max.x - kScrollBarSpace / 2;
  fx.h.run(Script({400, 600}).drag({bar_x, 190}, {bar_x, -100}, 4).idle(), build);
  EXPECT_EQ(out.offset.y, 0);
  fx.h.run(Script({400, 600}).click({bar_x, 195}).idle(), build);
  EXPECT_EQ(out.offset.y, 400);

  // The content is clipped to the view, and the area is in the record.
  frames = fx.h.run(Script({400, 600}).idle(), build);
  const auto& ops = frames.back().paint;
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front().kind, K::PushClip);
  EXPECT_EQ(ops.front().rect, out.view);
  const AccessNode* node = frames.back().access.find("list");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->rect, out.rect);
}

TEST(ScrollArea, FocusAndRequestsBringWidgetsIntoView) {
  Fixture fx;
  const ScrollArea area{.id = "list", .max_height = 100};
  std::vector<Response> rs;
  ScrollOutput out;
  bool centre = false;
  auto build = [&](Ui& ui) {
    rs.clear();
    out = area.show(ui, [&](Ui& in) {
      rows(in, 30, &rs);
      if (centre) in.scroll_to(rs[20].rect, ScrollAlign::Center);
    });
  };
  fx.h.run(Script({400, 600}).idle(2), build);
  // Tab through the first eight rows: the eighth (y 140..160) is below the
  // 100-point view until focus reaches it.
  Script tabs({400, 600});
  for (int i = 0; i < 8; ++i) tabs.key(Key::Tab);
  tabs.idle(2);
  fx.h.run(tabs, build);
  EXPECT_TRUE(rs[7].has_focus);
  EXPECT_GE(rs[7].rect.min.y, 0);
  EXPECT_LE(rs[7].rect.max.y, 100);
  EXPECT_EQ(out.offset.y, 160 + 8 - 100) << "the least movement, with the margin";

  // An explicit request puts the row in the middle.
  centre = true;
  fx.h.run(Script({400, 600}).idle(2), build);
  centre = false;
  fx.h.run(Script({400, 600}).idle(), build);
  EXPECT_EQ(rs[20].rect.center().y, 50);
}

TEST(ScrollArea, InnerAreaTakesTheWheelAndOuterRevealsIt) {
  Fixture fx;
  ScrollOutput outer, inner;
  std::vector<Response> rs;
  bool reveal = false;
  auto build = [&](Ui& ui) {
    rs.clear();
    outer = ScrollArea{.id = "outer", .max_height = 300}.show(ui, [&](Ui& o) {
      o.allocate_space({100, 400});
      inner = ScrollArea{.id = "inner", .max_height = 100}.show(o, [&](Ui& in) {
        rows(in, 20, &rs);
        if (reveal) in.scroll_to(rs[19].rect);
      });
      o.allocate_space({100, 400});
    });
  };
  fx.h.run(Script({400, 600}).idle(2), build);
  EXPECT_EQ(outer.content.y, 400 + 4 + 100 + 4 + 400);
  // Scroll the outer area until the inner one is under the pointer, then
  // the wheel moves only the inner one.
  fx.h.run(Script({400, 600}).move_to({50, 150}).wheel({0, -8}).idle(), build);
  ASSERT_EQ(outer.offset.y, 320);
  fx.h.run(Script({400, 600}).move_to({50, 150}).wheel({0, -1}).idle(), build);
  EXPECT_EQ(outer.offset.y, 320);
  EXPECT_EQ(inner.offset.y, 40);
  // Revealing the inner area's last row scrolls both.
  fx.h.run(Script({400, 600}).move_to({50, 20}).wheel({0, 20}).idle(), build);
  ASSERT_EQ(outer.offset.y, 0);
  reveal = true;
  fx.h.run(Script({400, 600}).idle(), build);
  reveal = false;
  fx.h.run(Script({400, 600}).idle(3), build);
  EXPECT_EQ(inner.offset.y, 300);
  EXPECT_GE(rs[19].rect.min.y, 0);
  EXPECT_LE(rs[19].rect.max.y, 300);
}

TEST(ScrollArea, SidewaysAndRows) {
  Fixture fx;
  ScrollOutput out;
  size_t first = 0, end = 0;
  auto build = [&](Ui& ui) {
    out = ScrollArea{.id = "notices", .axes = ScrollAxes::Both, .max_height = 200, .min_scrolled_height = 200,
                     .shrink_height = false}
              .show_rows(ui, 20, 1000, [&](Ui& in, size_t f, size_t e) {
                first = f;
                end = e;
                for (size_t i = f; i < e; ++i) in.allocate_space({i == 999 ? 900.0f : 300.0f, 20});
              });
  };
  fx.h.run(Script({400, 600}).idle(2), build);
  EXPECT_EQ(out.content.y, 20000);
  EXPECT_EQ(first, 0u);
  EXPECT_LE(end, 12u) << "only the rows in view are laid out";
  fx.h.run(Script({400, 600}).move_to({50, 50}).wheel({0, -1000}).idle(), build);
  EXPECT_EQ(out.offset.y, 20000 - out.view.height());
  EXPECT_EQ(end, 1000u);
  EXPECT_EQ(out.content.x, 900) << "the long last row widens the content";
  fx.h.run(Script({400, 600}).move_to({50, 50}).wheel({-20, 0}).idle(), build);
  EXPECT_EQ(out.offset.x, 900 - out.view.width());
}

TEST(HoverText, ShownAfterTheDelayAboveLaterWidgetsAndRecorded) {
  Fixture fx;
  auto build = [&](Ui& ui) {
    Response r = ui.allocate_exact_size({100, 30}, Sense::Hover, "switch");
    ui.describe(r, Role::Group, "EN IT");
    widgets::on_hover_text(ui, r, "Interface language");
    // Drawn after it and under the tooltip's place.
    ui.painter().rect_filled({{0, 30}, {400, 200}}, 0, {1, 2, 3, 255});
  };
  Script s({400, 300});
  s.move_to({10, 10}).idle(30);
  const auto frames = fx.h.run(s, build);
  auto tip_at = [](const harness::FrameResult& f) -> long {
    for (size_t i = 0; i < f.paint.size(); ++i)
      if (f.paint[i].kind == K::Text && f.paint[i].text == "Interface language") return static_cast<long>(i);
    return -1;
  };
  EXPECT_EQ(tip_at(frames[20]), -1) << "not before 0.4 s";
  EXPECT_TRUE(frames[20].repaint_after) << "a frame is asked for when it is due";
  const auto& last = frames.back();
  const long at = tip_at(last);
  ASSERT_GE(at, 0);
  long cover = -1;
  for (size_t i = 0; i < last.paint.size(); ++i)
    if (last.paint[i].kind == K::RectFilled && last.paint[i].color == Color{1, 2, 3, 255}) cover = static_cast<long>(i);
  EXPECT_GT(at, cover) << "painted over what was drawn after the widget";
  const AccessNode* w = last.access.find("EN IT");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->hover_text, "Interface language");
  const AccessNode* tip = last.access.find("Interface language");
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->role, Role::Label);
  EXPECT_NE(last.access.dump().find("Group \"EN IT\" enabled [0,0 100,30] tip \"Interface language\""), std::string::npos);
  // The pointer gone: no tooltip, the record still has the text.
  const auto gone = fx.h.run(Script({400, 300}).leave(), build);
  EXPECT_EQ(tip_at(gone.back()), -1);
  EXPECT_EQ(gone.back().access.find("EN IT")->hover_text, "Interface language");
}

}  // namespace
}  // namespace qv_ui
