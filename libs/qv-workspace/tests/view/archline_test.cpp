/*
 * Checks the editing of arch lines, from the stored line to the parameters of the apply command. A
 * case holds an automatic and perhaps a drawn line for an arch; the editor reduces the chosen one
 * to 11 control points and keeps edits beside the case, which stays unchanged. Dragging needs a
 * held handle and intersects the pointer ray with a plane through it. Following a case whose
 * stored line differs drops the edit. The last test takes the same path through viewport input and
 * counts what is painted.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_workspace/view/archline.hpp"
#include "qv_workspace/view/draw.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace {
namespace {

using archline::ArchLine;
using archline::P3;
using archline::Points;
using qv_case::ScanRole;

// Builds a case with lines for the lower arch only. An empty argument leaves its map entry out
// altogether, so the default case has no drawn line rather than an empty one.
qv_case::CaseState with_lines(const qva_model::ArchLine& automatic, const qva_model::ArchLine& drawn = {}) {
  qv_case::CaseState c(qv_case::Case::make("AL"));
  qva_model::AlignersState s;
  if (!automatic.empty()) s.setup.lines[ScanRole::Lower] = automatic;
  if (!drawn.empty()) s.setup.drawn[ScanRole::Lower] = drawn;
  c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));
  return c;
}

// A parabola-like arch of 30 points, as the automatic line comes.
qva_model::ArchLine arch_curve() {
  qva_model::ArchLine l;
  for (int i = 0; i < 30; ++i) {
    // x runs from -25 to 25 over 29 steps, so y is 2.5 at both ends and close to -10 in the
    // middle.
    const double x = -25 + 50.0 * i / 29;
    l.push_back({x, 0.02 * x * x - 10, 1.5});
  }
  return l;
}

TEST(ArchLineCurve, ResampleHandlesAndCurveCounts) {
  Points straight;
  // Eleven points spaced 3 apart are already even, so resampling must give the same points back.
  for (int i = 0; i <= 10; ++i) straight.push_back({double(i) * 3, 0, 0});
  const Points r = archline::resample(straight);
  ASSERT_EQ(r.size(), 11u);
  for (size_t i = 0; i < 11; ++i) EXPECT_NEAR(r[i][0], straight[i][0], 1e-12);
  EXPECT_TRUE(archline::resample({}).empty());
  // A single point has no length to divide and comes back alone instead of being repeated 11
  // times.
  EXPECT_EQ(archline::resample({{1, 2, 3}}).size(), 1u);

  // Handles of a two-point line lie on the line, 1/2.5614 of it from each end.
  const auto h = archline::auto_handles({{0, 0, 0}, {10, 0, 0}});
  // The first of a pair is the incoming handle, the second the outgoing one. They lie near x =
  // 3.904 and x = 6.096.
  EXPECT_NEAR(h[0].second[0], 10 / 2.5614, 1e-12);
  EXPECT_NEAR(h[1].first[0], 10 - 10 / 2.5614, 1e-12);
  EXPECT_EQ(h[0].second[1], 0);

  // Neighbouring spans share their end point, so 10 spans give 10 * 23 + 1 = 231 points with 24
  // samples and 10 * 11 + 1 = 111 with 12.
  const Points c24 = archline::curve_with(r, 24), c12 = archline::curve_with(r, 12);
  EXPECT_EQ(c24.size(), 231u);
  EXPECT_EQ(c12.size(), 111u);
  // The curve passes through its control points, which sit at every 23rd sample.
  for (size_t i = 0; i < 11; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c24[i * 23][k], r[i][k], 1e-12) << i;
}

TEST(ArchLineEditor, StoredLineChoiceAndApplyRounding) {
  // A one-point line counts as none; a one-point drawn line falls back.
  EXPECT_TRUE(archline::arches_with_line(with_lines({{1, 1, 1}})).empty());
  auto c = with_lines(arch_curve(), {{5, 5, 5}});
  auto line = archline::line_of(c, ScanRole::Lower);
  ASSERT_TRUE(line);
  // The flag marks a drawn line; it is false because the automatic one was taken.
  EXPECT_FALSE(line->second);
  EXPECT_EQ(archline::arches_with_line(c), std::vector{ScanRole::Lower});

  ArchLine ed;
  EXPECT_FALSE(ed.apply_params(c, ScanRole::Upper));
  auto p = ed.apply_params(c, ScanRole::Lower);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["arch"], "lower");
  EXPECT_EQ((*p)["recompute"], true);
  // No edit was made, so the points come from the stored line: 11 controls sampled at 24 per span.
  ASSERT_EQ((*p)["points"].size(), 231u);
  // Rounding a second time must leave the same double, which shows that the values were sent with
  // four decimals.
  for (const auto& pt : (*p)["points"])
    for (const auto& x : pt) EXPECT_EQ(x.get<double>(), std::round(x.get<double>() * 1e4) / 1e4);
  EXPECT_EQ(archline::round4(12.345678), 12.3457);
  EXPECT_EQ(archline::round4(-2.5), -2.5);
  EXPECT_EQ(archline::reset_params(ScanRole::Upper), (qv_json::Value{{"arch", "upper"}, {"recompute", true}}));
}

TEST(ArchLineEditor, DragsInOcclusalAndSideViewsThenFollowsUndo) {
  auto c = with_lines(arch_curve());
  ArchLine ed;
  // Starts on the other arch so that the drag has to switch it.
  ed.arch = ScanRole::Upper;
  const Points start = *ed.controls(c, ScanRole::Lower);
  // Sets the grab directly, as a press on handle 5 would.
  ed.held = std::pair{ScanRole::Lower, size_t(5)};
  // Occlusal: a steep ray keeps the handle's height.
  ASSERT_TRUE(ed.drag(c, {3, 4, 100}, {0, 0, -1}, {0, 0, -1}));
  auto moved = *ed.controls(c, ScanRole::Lower);
  EXPECT_NEAR(moved[5][0], 3, 1e-9);
  EXPECT_NEAR(moved[5][1], 4, 1e-9);
  EXPECT_NEAR(moved[5][2], start[5][2], 1e-9);
  EXPECT_EQ(ed.arch, ScanRole::Lower);  // the drag makes its arch current
  EXPECT_TRUE(ed.pending(c, ScanRole::Lower));

  // Side view: a level ray moves the handle in the plane facing the camera.
  const P3 w = moved[5];
  // The plane passes through the handle at y = 4 and faces along y. The ray starts at y = -100 and
  // meets it 2 further in x and 3 higher.
  ASSERT_TRUE(ed.drag(c, {w[0] + 2, -100, w[2] + 3}, {0, 1, 0}, {0, 1, 0}));
  moved = *ed.controls(c, ScanRole::Lower);
  EXPECT_NEAR(moved[5][0], w[0] + 2, 1e-9);
  EXPECT_NEAR(moved[5][1], w[1], 1e-9);
  EXPECT_NEAR(moved[5][2], w[2] + 3, 1e-9);
  // Parallel to the plane, or the plane behind the eye: nothing moves.
  EXPECT_FALSE(ed.drag(c, {0, -100, 0}, {1, 0, 0.05}, {0, 1, 0}));
  // From y = 100 looking along +y, the plane at y = 4 lies 96 behind the start.
  EXPECT_FALSE(ed.drag(c, {0, 100, 0}, {0, 1, 0}, {0, 1, 0}));

  // Another stored line (an undo, a new result): the edit is dropped.
  auto changed = arch_curve();
  // One coordinate of one point is enough to make it another line.
  changed[0][0] -= 1;
  auto c2 = with_lines(changed);
  ed.follow(c2);
  EXPECT_FALSE(ed.pending(c2, ScanRole::Lower));
  EXPECT_TRUE(ed.edits.empty());
  // The grab outlives the dropped edit while the arch still has a line, and ends once the line is
  // gone.
  ASSERT_TRUE(ed.held);
  ed.follow(with_lines({}));
  EXPECT_FALSE(ed.held);
}

TEST(ArchLineEditor, FeedbackKeysAndNearestHandle) {
  // An automatic line decides the key even when the recomputed flag is also present.
  EXPECT_EQ(archline::feedback_key({{"line", "automatic"}, {"recomputed", false}}), "ws-archline-done-auto");
  EXPECT_EQ(archline::feedback_key({{"recomputed", false}}), "ws-archline-done-stored");
  EXPECT_EQ(archline::feedback_key(qv_json::Value::object()), "ws-archline-done");

  std::vector<archline::ScreenHandles> lines{
      {ScanRole::Upper, {std::array<float, 2>{100, 100}, std::nullopt, std::array<float, 2>{104, 100}}},
      {ScanRole::Lower, {std::array<float, 2>{102, 100}}}};
  EXPECT_EQ(archline::nearest(lines, {102, 100}), (std::pair{ScanRole::Lower, size_t(0)}));
  EXPECT_EQ(archline::nearest(lines, {103, 100}), (std::pair{ScanRole::Upper, size_t(2)}));  // 1 vs 1: first found
  // The closest handle is 16 away, which is outside the hit radius.
  EXPECT_FALSE(archline::nearest(lines, {120, 100}));
}

TEST(ArchLineView, GrabDragReleaseAndPaintInTheOcclusalView) {
  auto c = with_lines(arch_curve());
  qv_viewport::Viewport vp(std::make_shared<test::CountingGpu>(), nullptr);
  vp.camera.set_view(qv_viewport::StdView::OcclusalLower);  // from above
  vp.camera.target = {0, 0, 0};
  vp.camera.distance = 120;
  const qv_viewport::Rect rect{{0, 0}, {400, 300}};
  ArchLine ed;
  ed.arch = ScanRole::Upper;
  const P3 h5 = (*ed.controls(c, ScanRole::Lower))[5];
  const auto at = vp.screen_pos(rect, {float(h5[0]), float(h5[1]), float(h5[2])});

  qv_ui::harness::Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  // Runs one frame with the given viewport input and returns what it painted.
  auto step = [&](const qv_viewport::ViewInput& in) {
    return h.frame(qv_ui::harness::Script(qv_ui::Vec2{400, 300}).idle().frames()[0], [&](qv_ui::Ui& ui) {
      archline::viewport(ed, ui, c, {&vp, rect, &in, true, true});
    });
  };
  qv_viewport::ViewInput press;
  press.rect = rect;
  press.hovered = true;
  press.drag_started = true;
  press.down[0] = true;
  // The press origin picks the handle, while the pointer sets where it goes, so one frame both
  // grabs and moves it.
  press.press_origin = qv_viewport::Vec2{at.x + 3, at.y - 2};  // within the hit radius
  press.pointer = qv_viewport::Vec2{at.x + 20, at.y};
  auto frame = step(press);
  ASSERT_EQ(ed.held, (std::pair{ScanRole::Lower, size_t(5)}));
  EXPECT_EQ(ed.arch, ScanRole::Lower);
  const P3 moved = (*ed.controls(c, ScanRole::Lower))[5];
  EXPECT_NEAR(moved[2], h5[2], 1e-4);  // the height is kept
  const auto now = vp.screen_pos(rect, {float(moved[0]), float(moved[1]), float(moved[2])});
  // The handle lands under the pointer itself; the small offset of the press is not carried along.
  EXPECT_NEAR(now.x, at.x + 20, 0.05f);
  EXPECT_NEAR(now.y, at.y, 0.05f);
  // 110 curve segments, halo then line, and 11 handles each with a halo.
  size_t lines = 0, discs = 0;
  for (const auto& op : frame.paint) {
    lines += op.kind == qv_ui::harness::PaintOp::Kind::Line;
    discs += op.kind == qv_ui::harness::PaintOp::Kind::CircleFilled;
  }
  // 10 spans of 11 segments make 110, drawn twice.
  EXPECT_EQ(lines, 220u);
  EXPECT_EQ(discs, 22u);

  qv_viewport::ViewInput release;
  release.rect = rect;
  release.drag_stopped = true;
  step(release);
  EXPECT_FALSE(ed.held);
  // Releasing ends the grab but keeps the edit waiting to be applied.
  EXPECT_TRUE(ed.pending(c, ScanRole::Lower));
  // Hidden: nothing is grabbed or drawn.
  ed.hidden = true;
  EXPECT_TRUE(step(press).paint.empty() || ed.held == std::nullopt);
  EXPECT_FALSE(ed.held);
}

}  // namespace
}  // namespace qv_workspace
