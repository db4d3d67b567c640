#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_workspace/tools/manual.hpp"

namespace qv_workspace {
namespace {

using namespace manual;
using qv_ui::harness::PaintOp;
using qv_ui::harness::RecordingPainter;

ViewFrame frame() {
  ViewFrame f;
  f.rect = {{0, 0}, {400, 300}};
  f.screen_pos = [](qv_viewport::Vec3 p) { return qv_ui::Vec2{p.x * 10, p.y * 10}; };
  f.screen_length = [](qv_viewport::Vec3, float mm) { return mm * 10; };
  // The pointer's x in points is the pick's x in tenths of a mm.
  f.pick_at = [](qv_ui::Vec2 p) { return tools_test::pick(5, 0, {p.x / 10, 0, 0}); };
  return f;
}

size_t count(const RecordingPainter& p, PaintOp::Kind k) {
  return size_t(std::count_if(p.ops().begin(), p.ops().end(), [&](const PaintOp& o) { return o.kind == k; }));
}

TEST(ViewEvents, BrushStrokeSpansFramesAndEndsOnce) {
  Manual m;
  m.tool = Tool::Brush;
  m.radius_mm = 2.0f;  // a dab every 0.5 mm or more: every 5 points here
  RecordingPainter p;
  const auto pal = qv_ui::Palette{};
  for (float x : {0.0f, 3.0f, 6.0f, 9.0f, 12.0f}) {
    ViewFrame f = frame();
    f.dragging = true;
    f.drag_pointer = qv_ui::Vec2{x, 10};
    EXPECT_TRUE(collect(m, p, pal, f, false, 0).empty());
  }
  EXPECT_EQ(m.stroke.size(), 3u);  // 0, 0.6 and 1.2 mm
  ViewFrame end = frame();
  end.drag_ended = true;
  end.shift = true;
  auto ev = collect(m, p, pal, end, false, 0);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, Event::Kind::Stroke);
  EXPECT_EQ(ev[0].picks.size(), 3u);
  EXPECT_TRUE(ev[0].shift);
  EXPECT_TRUE(m.stroke.empty() && m.stroke_dots.empty());
  // Each frame paints the dots so far: 1, 1, 2, 2, 3, and 3 in the frame that ends the drag.
  EXPECT_EQ(count(p, PaintOp::Kind::CircleFilled), 12u);
  EXPECT_TRUE(collect(m, p, pal, end, false, 0).empty());  // ends once

  // Alt discards a drag in progress and suppresses the click.
  ViewFrame drag = frame();
  drag.dragging = true;
  drag.drag_pointer = qv_ui::Vec2{0, 0};
  collect(m, p, pal, drag, false, 0);
  ViewFrame alt = frame();
  alt.alt = true;
  alt.clicked = tools_test::pick(5, 0, {});
  EXPECT_TRUE(collect(m, p, pal, alt, false, 0).empty());
  EXPECT_TRUE(m.stroke.empty());
  // No tool: the stroke lists are emptied.
  m.stroke.push_back({});
  m.tool.reset();
  EXPECT_TRUE(collect(m, p, pal, alt, false, 0).empty());
  EXPECT_TRUE(m.stroke.empty());
}

TEST(ViewEvents, ClicksChipsAndHoverRing) {
  Manual m;
  m.tool = Tool::Delete;
  RecordingPainter p;
  const qv_ui::Palette pal{};
  ViewFrame f = frame();
  f.clicked = tools_test::pick(5, 0, {});
  f.ctrl = true;
  auto ev = collect(m, p, pal, f, true, 21);  // Delete takes the chip
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, Event::Kind::Number);
  EXPECT_EQ(ev[0].number, 21);
  m.tool = Tool::Renumber;
  ev = collect(m, p, pal, f, true, 21);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, Event::Kind::Click);
  EXPECT_TRUE(ev[0].ctrl);
  // Hover ring: 6 points for the marks, the brush's radius on screen but at least 3.
  f.clicked.reset();
  f.hovered = tools_test::pick(5, 0, {1, 1, 0});
  const struct {
    Tool tool;
    float radius_mm;
    float want;
  } rings[] = {{Tool::Seeds, 1, 6}, {Tool::Brush, 1, 10}, {Tool::Brush, 0.1f, 3}};
  for (const auto& c : rings) {
    RecordingPainter q;
    m.tool = c.tool;
    m.radius_mm = c.radius_mm;
    collect(m, q, pal, f, false, 0);
    ASSERT_EQ(count(q, PaintOp::Kind::CircleStroke), 1u);
    const auto& op = *std::find_if(q.ops().begin(), q.ops().end(),
                                   [](const PaintOp& o) { return o.kind == PaintOp::Kind::CircleStroke; });
    EXPECT_FLOAT_EQ(op.a, c.want) << int(c.tool);
  }
}

}  // namespace
}  // namespace qv_workspace
