// The view's instruments drawn with the toolkit: toolbar rows, view cube,
// legend, scale bar, number chips and the selection card at three window
// widths, and the drop overlay with the empty state, on llvmpipe against
// committed golden images (QV_UPDATE_GOLDENS=1 rewrites them); clicks on
// the toolbar and the cube driven through the headless harness.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "golden.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_viewport/camera/camera.hpp"
#include "qv_workspace/view/draw.hpp"

namespace qv_workspace {
namespace {

namespace fs = std::filesystem;
using qv_ui::Rect;
using qv_ui::Vec2;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;

// Width of the strip kept for the selection card at the right of the window, so a 640 wide window
// leaves the view 380. The toolbar test works out its click points from the same constant.
constexpr float kHeight = 480, kCard = 260;

// Input and output of one drawn frame. The tests set the fields, build draws them, and click and
// cube hold what that frame alone reported.
struct Scene {
  ViewState view;
  view::CardState card;
  std::optional<view::ToolbarClick> click;
  std::optional<uint8_t> cube;
  qv_viewport::Quat camera = qv_viewport::rotation(qv_viewport::StdView::Front);
  bool forced = false;

  Scene() {
    view.numbers_on = true;
    view.colours_on = true;
    card.name = "Tooth 21";
    card.readout = select::Readout{{0.25, -1.5, 0}, {0, 2.5, 12}};
    card.size = 1.05;
    card.caption = "Moves and turns the tooth at aligner 4.";
  }

  // The toolbar comes first because its row count sets how far down the cube starts. Everything
  // else is placed from the view rectangle v or the whole window.
  void build(qv_ui::Ui& ui) {
    const auto& pal = qv_ui::theme::colors(ui);
    const Rect all = ui.max_rect();
    const Rect v{all.min, {all.max.x - kCard, all.max.y}};
    ui.painter().rect_filled(all, 0, pal.bg_panel);
    ui.painter().rect_filled(v, 0, pal.bg_viewport);
    // Item widths depend on the fonts of the live ui, so the rows can only be laid out inside a
    // frame. A narrower view may need more rows, which makes the bar taller.
    const auto rows = toolbar::toolbar_rows([&](std::string_view k) { return view::segment_of_key(ui, k); },
                                            v.width(), false);
    ui.child({{v.min.x + 5, v.min.y + 5}, {v.max.x - 5, v.min.y + toolbar::toolbar_height(rows.size())}},
             [&](qv_ui::Ui& bar) {
               // Assigned on every build, so a frame without a click clears the one before. A test
               // that runs several frames has to keep the value itself.
               click = view::toolbar_ui(bar, rows, {&view, !forced, false, false, nullptr, forced});
             });
    const float top = v.min.y + toolbar::toolbar_height(rows.size());
    // A 100 point square ending 10 short of the view's right edge, so its centre is 60 in from
    // that edge and 60 below top. ToolbarAndCubeClicks repeats this sum and must change with it.
    cube = view::view_cube(ui, {{v.max.x - 110, top + 10}, {v.max.x - 10, top + 110}}, camera);
    // Chips along an arch, two of them on one point.
    std::vector<labels::ChipEntry> entries;
    const uint8_t teeth[] = {17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27};
    for (size_t i = 0; i < std::size(teeth); ++i) {
      // The angle runs from 0.1 pi to 0.9 pi, and 13 is the last index of teeth. Tooth 17 lands
      // about 143 left of the centre, while 11 and 21 sit about 14.5 to either side of it.
      const float a = float(M_PI) * (0.1f + 0.8f * float(i) / 13);
      entries.push_back({teeth[i], {v.center().x - 150 * std::cos(a), v.center().y + 60 - 90 * std::sin(a)}});
    }
    // Entry 6 is tooth 11, so 31 gets exactly the same anchor and place_chips has to deal with two
    // chips on one point.
    entries.push_back({31, entries[6].at});
    // IPR between 11 and 21 and between 13 and 14, under the number chips.
    std::vector<labels::IprChip> ipr;
    // Each index names a contact between that entry and the next: 6 joins 11 and 21, 3 joins 14
    // and 13. Reordering teeth would silently move the marks.
    const std::pair<size_t, double> contacts[] = {{6, 0.3}, {3, 0.25}};
    for (const auto& [i, mm] : contacts) {
      const Vec2 at{(entries[i].at.x + entries[i + 1].at.x) / 2, (entries[i].at.y + entries[i + 1].at.y) / 2 + 40};
      // Each IPR chip is placed by a call of its own, so these chips don't take part in the
      // spacing of the number chips. Its key is the index into entries, not a tooth number.
      ipr.push_back({labels::place_chips({{uint8_t(i), at}}, 36, v)[0], at, mm});
    }
    view::paint_ipr(ui, v, ipr);
    view::paint_chips(ui, v, labels::place_chips(entries, 28, v), uint8_t(21));
    view::legend(ui, {{v.min.x + 8, v.min.y}, {v.max.x, v.max.y - 8}});
    view::scale_bar(ui, {v.min, {v.max.x - 12, v.max.y - 4}}, 7.5f);
    ui.child({{v.max.x + 10, all.min.y + 10}, {all.max.x - 10, all.max.y - 10}},
             [&](qv_ui::Ui& side) { view::selection_card(side, card); });
  }
};

// Each image gets its own GL context and Headless, so no pointer or widget state carries over from
// the image before. A failed ASSERT here leaves only this helper, and the caller goes on to its
// next width.
void render(const std::string& name, float width, const std::function<void(qv_ui::Ui&)>& build) {
  auto gl = qv_ui::harness::Offscreen::create({.width = uint32_t(width), .height = uint32_t(kHeight), .samples = 4});
  ASSERT_TRUE(gl.has_value()) << gl.error().message();
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  test::expect_golden(**gl, h, Vec2{width, kHeight}, build, name);
}

TEST(ViewDrawGolden, InstrumentsChipsAndCardAtThreeWidths) {
  for (float w : {640.0f, 960.0f, 1400.0f}) {
    Scene s;
    // The rotation's Z field typed into: its text in the field's own face.
    view::Typing typing{Component::tooth(21), inspector::Row::Rotation, 2, {"12.0", "12.0"}};
    // The card keeps a pointer, so typing has to outlive the render call below.
    s.card.typing = &typing;
    render("ws-view-tools-" + std::to_string(int(w)), w, [&](qv_ui::Ui& ui) { s.build(ui); });
  }
}

TEST(ViewDrawGolden, DropOverlayAndEmptyState) {
  render("ws-view-drop-empty", 720, [](qv_ui::Ui& ui) {
    const auto& pal = qv_ui::theme::colors(ui);
    const Rect all = ui.max_rect();
    ui.painter().rect_filled(all, 0, pal.bg_viewport);
    const Rect left{all.min, {all.center().x, all.max.y}}, right{{all.center().x, all.min.y}, all.max};
    view::empty_state(ui, {{left.center().x - 200, left.center().y - 90}, {left.center().x + 200, left.center().y + 90}},
                      true, true);
    view::drop_overlay(ui, right);
    view::contact_legend(ui, {{left.min.x + 8, left.min.y}, {left.max.x, left.max.y - 8}});
  });
}

TEST(ViewDraw, EmptyStateOffersScanningOnlyWhenTheCaseCanBeScanned) {
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  const Rect area{{280, 200}, {680, 380}};
  for (const bool scanning : {false, true}) {
    view::EmptyClick got;
    auto build = [&](qv_ui::Ui& ui) {
      const auto c = view::empty_state(ui, area, false, scanning);
      // Build runs once per frame and the idle frame after the click reports nothing, so the
      // results are gathered with or rather than assigned.
      got.import |= c.import;
      got.scan |= c.scan;
    };
    const auto first = h.frame(Script(Vec2{960, kHeight}).idle().frames()[0], build);
    std::vector<qv_ui::AccessNode> buttons;
    for (const auto& n : first.access.nodes())
      if (n.role == qv_ui::Role::Button) buttons.push_back(n);
    // Fatal, because front and back below need at least one button.
    ASSERT_EQ(buttons.size(), scanning ? 2u : 1u);
    // One row inside the area: Import, then Scan to its right.
    EXPECT_GE(buttons.front().rect.min.x, area.min.x);
    EXPECT_LE(buttons.back().rect.max.x, area.max.x);
    if (scanning) {
      EXPECT_GE(buttons.back().rect.min.x, buttons.front().rect.max.x + 8);
    }
    // The last button is Scan when scanning is offered and otherwise the lone Import, so one click
    // covers both cases and exactly one flag must be set.
    h.run(Script(Vec2{960, kHeight}).click(buttons.back().rect.center()).idle(), build);
    EXPECT_EQ(got.scan, scanning);
    EXPECT_EQ(got.import, !scanning);
  }
}

TEST(ViewDraw, ToolbarAndCubeClicks) {
  // Find where the Back segment and the cube's front face are, then click.
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  Scene s;
  std::optional<Vec2> back, face;
  // Draws the scene, then repeats its layout sums to find the two click points. It has to run
  // within a frame, as the segment widths come from the ui.
  auto probe = [&](qv_ui::Ui& ui) {
    s.build(ui);
    const auto rows = toolbar::toolbar_rows([&](std::string_view k) { return view::segment_of_key(ui, k); },
                                            960 - kCard, false);
    // The bar is inset by 5 and items stand 2 apart. Only the first row is searched, so if Back
    // wrapped to a later row, back would stay empty and the ASSERT below would stop the test.
    float x = 5;
    for (const auto& it : rows[0]) {
      const float wd = it.width([&](std::string_view k) { return view::segment_of_key(ui, k); }, false);
      if (it == toolbar::Item::of(ViewChoice::Back)) back = Vec2{x + wd / 2, 5 + 16};
      x += wd + 2;
    }
    const float top = toolbar::toolbar_height(rows.size());
    const auto faces = view::cube_faces(s.camera, {960 - kCard - 60, top + 60});
    Vec2 m{};
    // The mean of the four corners lies inside the face even when the cube is drawn turned.
    for (auto c : faces.back().corners) m = {m.x + c.x / 4, m.y + c.y / 4};
    face = m;
  };
  h.frame(Script(Vec2{960, kHeight}).idle().frames()[0], probe);
  ASSERT_TRUE(back && face);
  std::optional<view::ToolbarClick> clicked;
  std::optional<uint8_t> cube;
  auto build = [&](qv_ui::Ui& ui) {
    s.build(ui);
    // Keeps the click past the idle frame that follows it, where s.click is empty again.
    if (s.click) clicked = s.click;
    if (s.cube) cube = s.cube;
  };
  h.run(Script(Vec2{960, kHeight}).click(*back).idle(), build);
  ASSERT_TRUE(clicked);
  EXPECT_EQ(clicked->item, toolbar::Item::of(ViewChoice::Back));
  // Scene doesn't apply the Back click to its camera, so the face is still where the probe found
  // it.
  h.run(Script(Vec2{960, kHeight}).click(*face).idle(), build);
  EXPECT_EQ(cube, 0);  // the front face of the front view
}

TEST(ViewDraw, ToolbarIconsAndSegmentsShowTheirTooltipOnceThePointerRests) {
  Scene s;
  s.forced = true;  // a tool or the contact map shows the scans
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  const auto first = h.frame(Script(Vec2{960, kHeight}).idle().frames()[0], [&](qv_ui::Ui& ui) { s.build(ui); });
  // These point into first's access nodes, so first must stay alive until the hovers are done.
  const qv_ui::AccessNode *icon = nullptr, *scan = nullptr;
  for (const auto& n : first.access.nodes()) {
    if (n.role == qv_ui::Role::Switch && !icon) icon = &n;
    if (n.role == qv_ui::Role::Tab && n.label == "Scan") scan = &n;
  }
  ASSERT_TRUE(icon && scan);
  // The icon's tip is just its label. The Scan tab's tip has a second sentence giving the reason
  // the scan is shown, which is why forced is set above.
  const std::pair<const qv_ui::AccessNode*, std::string> hovers[] = {
      {icon, icon->label},
      {scan, "Show the scans of the arches. The scan is shown while a tool works on it or the contact map is on"}};
  for (const auto& [node, tip] : hovers) {
    auto painted = [&](const qv_ui::harness::FrameResult& f) {
      return std::any_of(f.paint.begin(), f.paint.end(), [&](const auto& op) {
        return op.kind == qv_ui::harness::PaintOp::Kind::Text && op.text == tip;
      });
    };
    // Both hovers share one Headless, so the second starts with the pointer resting on the icon.
    // Only the first and last frames are checked, which leaves the exact delay free within the 60
    // idle frames.
    const auto frames = h.run(Script(Vec2{960, kHeight}).move_to(node->rect.center()).idle(60),
                              [&](qv_ui::Ui& ui) { s.build(ui); });
    EXPECT_FALSE(painted(frames.front())) << tip;  // not at once
    EXPECT_TRUE(painted(frames.back())) << tip;
  }
}

}  // namespace
}  // namespace qv_workspace
