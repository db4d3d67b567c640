/*
 * Draws the form's sliders, choices and flags without a window, feeds them scripted mouse input
 * and checks the patch each frame reports. Sliders share one DragState, which holds the key and
 * value being dragged until the release turns it into a patch. The rounding, range and text
 * helpers are checked directly.
 */
#include <gtest/gtest.h>

#include "qv_i18n/i18n.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/form.hpp"

namespace qv_workspace::form {
namespace {

using qv_json::Value;
using qv_ui::Ui;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;

struct Fixture {
  Headless h;
  // Texts, language and theme have to be in place before the first frame is drawn.
  Fixture() {
    (void)loader();
    (void)qv_i18n::set_language(qv_i18n::Lang::En);
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  }
};

template <class F>
auto column(F&& f) {
  // The column starts at the origin and is 300 by 600, so the scripts' mouse positions are also
  // positions in the column. f is copied, but what it captures by reference must live until the
  // run ends.
  return [f](Ui& ui) { ui.child({{0, 0}, {300, 600}}, qv_ui::Direction::TopDown, f); };
}

const SliderSpec kSigma{"line_sigma_mm", "ws-setup-line-sigma", "mm", 1, 0.1f};

TEST(Slider, TenFrameDragCommitsOnePatch) {
  Fixture fx;
  qva_model::SetupSettings settings;  // stored 5.0 in 1..20
  DragState drag;
  std::vector<Patch> patches;
  std::vector<bool> dragging;
  // Press on the knob's row, move in ten frames, release.
  const auto frames = fx.h.run(Script().drag({80, 40}, {250, 40}, 10), column([&](Ui& c) {
    Patch p;
    setup_slider(c, settings, kSigma, drag, p);
    patches.push_back(p);
    dragging.push_back(drag.has_value());
  }));
  size_t n = 0;
  for (size_t i = 0; i < patches.size(); ++i)
    if (patches[i]) {
      ++n;
      // The index is that of the frame, so a patch sent while the mouse is still moving fails
      // here.
      EXPECT_EQ(i, patches.size() - 1) << "committed before the release";
    }
  ASSERT_EQ(n, 1u);
  EXPECT_TRUE(std::count(dragging.begin(), dragging.end(), true) >= 5) << "the dragged value was not kept";
  EXPECT_FALSE(drag);
  const double v = (*patches.back())["line_sigma_mm"].get<double>();
  EXPECT_GT(v, 5.0);
  // A float such as 7.1f widens to 7.0999999..., which is not equal to 7.1, so an unrounded commit
  // would fail this.
  EXPECT_EQ(v, std::round(v * 10) / 10);  // one decimal, no f32 tail
}

TEST(Slider, CommitRoundingAndSharedDragState) {
  // The f32 nearest 0.11 commits 0.11 exactly; a release at the stored value commits nothing.
  EXPECT_EQ(commit_value(0.5, 0.11f, 2), 0.11);
  EXPECT_EQ(commit_value(0.11, 0.11f, 2), std::nullopt);
  EXPECT_EQ(commit_value(0.11, 0.114f, 2), std::nullopt);
  EXPECT_EQ(commit_value(1.0, 1.25f, 1), 1.3);  // halves away from zero

  // A double click on a second slider resets it and drops the first's drag.
  Fixture fx;
  // Starts as if the first slider were being held at 7.0.
  DragState drag = std::pair{std::string("line_sigma_mm"), 7.0f};
  const SliderSpec tol{"normal_tol_mm", "ws-setup-normal-tol", "mm", 2, 0.01f};
  qva_model::SetupSettings s;
  // Moved away from its reset value of 0.1, since a reset that changed nothing would leave no
  // patch to see.
  s.normal_tol_mm = 1.5;
  Patch last;
  fx.h.run(Script().double_click({200, 110}).idle(), column([&](Ui& c) {
    Patch p;
    setup_slider(c, s, kSigma, drag, p);
    setup_slider(c, s, tol, drag, p);
    if (p) last = p;
  }));
  EXPECT_FALSE(drag);
  ASSERT_TRUE(last);
  // The whole patch is compared, so the dropped drag must not commit line_sigma_mm as well.
  EXPECT_EQ(*last, Value({{"normal_tol_mm", 0.1}}));
}

TEST(Slider, OutOfRangeStoredValueIsNotRewrittenByDrawing) {
  Fixture fx;
  DragState drag;
  Patch p;
  // 40 lies above the maximum of 20. Clamping it on display must not count as an edit.
  fx.h.frame({}, column([&](Ui& c) { slider(c, 40.0, {1, 20, 5}, kSigma, drag, p); }));
  EXPECT_FALSE(p);
}

TEST(Form, SetupRangesAndTexts) {
  const auto sigma = setup_range("line_sigma_mm");
  EXPECT_EQ(sigma.min, 1);
  EXPECT_EQ(sigma.max, 20);
  EXPECT_EQ(sigma.reset, 5);
  EXPECT_FLOAT_EQ(setup_range("ipr_surface_cap_mm").reset, 0.25f);
  // An unknown key gets the range 0 to 1 with reset 0 and does not fail.
  const auto unknown = setup_range("no_such_key");
  EXPECT_EQ(unknown.min, 0);
  EXPECT_EQ(unknown.max, 1);
  EXPECT_EQ(unknown.reset, 0);

  EXPECT_EQ(teeth_list(std::vector<uint8_t>{}), "");
  EXPECT_EQ(teeth_list(std::vector<uint8_t>{11, 21}), "11, 21");
  EXPECT_EQ(flag_key("extrusion"), "ws-flag-extrusion");
}

TEST(Form, DrawingAloneReportsNothing) {
  Fixture fx;
  const ChoiceSpec spec{"pattern", "ws-stg-pattern", {{"auto", "ws-stg-auto"}, {"fast", "ws-stg-fast"}}};
  Patch p;
  DragState drag;
  // Each stored value is one the control cannot show as it is: a number for a choice, a string for
  // a flag, and 0.114 at two decimals. None may be corrected merely by being drawn.
  fx.h.run(Script().idle(3), column([&](Ui& c) {
    choice(c, Value({{"pattern", 3}}), spec, p);
    flag(c, Value({{"collision_check", "yes"}}), "collision_check", "ws-stg-collision", p);
    slider(c, 0.114, {0, 1, 0.5f}, {"tol", "ws-x", "", 2, 0.01f}, drag, p);
  }));
  EXPECT_FALSE(p);
  EXPECT_FALSE(drag);
}

}  // namespace
}  // namespace qv_workspace::form
