/*
 * Checks the view toolbar without drawing it: how its items wrap into rows, and how clicks and
 * window requests change the view state. Clicks go through apply_click to the individual toggles,
 * while set_window_view takes named values, validates them and answers with the resulting view as
 * JSON. Both work on a ViewState and report refusals by appending to a list of toasts. CaseView
 * tells the toggles what the case has to show, and thereby which of them may take effect.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_workspace/view/centre.hpp"
#include "qv_workspace/view/toolbar.hpp"

namespace qv_workspace {
namespace {

using qv_case::ScanRole;
using toolbar::CaseView;
using toolbar::Group;
using toolbar::Item;

// Text segments 8 points per character plus the 20 of padding.
float segment(std::string_view key) { return float(key.size()) * 8 + 20; }

// Item widths come from the segment function passed in, so the row breaks can be worked out by
// hand without a font.
TEST(Toolbar, RowsTable) {
  // ws-view-occlusal 148, -front 124, -left 116, -right 124, -back 116.
  const float views = 148 + 124 + 116 + 124 + 116 + 4 * 2;
  // Each pair of widths one point apart pins a threshold. The views need 636 + 10 = 646, so at 645
  // the fifth moves to the next row. The next item needs 13 + 250 more, so 909 holds six items and
  // 908 only five. The sizes of a case add up to 12 items, or 13 in advanced mode.
  struct Case {
    float available;
    bool advanced;
    std::vector<size_t> sizes;
  } cases[] = {
      {0, false, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // narrower than any item: one row each
      {views + 10 - 1, false, {4, 2, 4, 2}},  // Back goes on with the first group
      {views + 10, false, {5, 3, 4}},                      // the five views fit exactly
      {views + 10 + 13 + 250 - 1, false, {5, 5, 2}},
      {views + 10 + 13 + 250, false, {6, 6}},  // the first group needs 13 more points
      {4000, false, {12}},
      {4000, true, {13}},
  };
  for (const auto& c : cases) {
    const auto rows = toolbar::toolbar_rows(segment, c.available, c.advanced);
    std::vector<size_t> sizes;
    for (const auto& r : rows) sizes.push_back(r.size());
    EXPECT_EQ(sizes, c.sizes) << c.available;
  }
  // Arches: two segments and 2 points.
  EXPECT_EQ(Item::of(Group::Arches).width(segment, false), 124 + 124 + 2);
  // Index 8 follows the five views and three groups. Measuring is the item that makes the advanced
  // list one longer than the plain one.
  const auto adv = Item::all(true), plain = Item::all(false);
  EXPECT_EQ(adv[8], Item::of(Group::Measuring));  // after Display
  EXPECT_EQ(std::count(plain.begin(), plain.end(), Item::of(Group::Measuring)), 0);
  // Two buttons of 32 and the 2 points between them in advanced mode, one button otherwise.
  EXPECT_EQ(Item::of(Group::Markers).width(segment, true), 66);
  EXPECT_EQ(Item::of(Group::Markers).width(segment, false), 32);
  // No rows take the same height as one, and the second row adds 34.
  EXPECT_EQ(toolbar::toolbar_height(0), 42);
  EXPECT_EQ(toolbar::toolbar_height(1), 42);
  EXPECT_EQ(toolbar::toolbar_height(2), 76);
}

// The occlusal view looks at the arch that is left: pending view 4 for the upper arch or both, 5
// for the lower arch alone. An arch may hide only while another one that the case has stays shown.
TEST(Toolbar, OcclusalRuleAndArchToggles) {
  ViewState v;  // headless
  CaseView only_upper{true, false, true};
  toolbar::set_view(v, ViewChoice::Back, only_upper);
  EXPECT_EQ(v.pending_view, 1);
  EXPECT_EQ(toolbar::camera_rotation(v, only_upper), qv_viewport::rotation(qv_viewport::StdView::Back));

  // Only an upper scan: the lower arch hides, then the upper cannot.
  toolbar::set_view(v, ViewChoice::Occlusal, only_upper);
  EXPECT_EQ(v.pending_view, 4);
  toolbar::toggle_arch(v, only_upper, ScanRole::Lower);
  EXPECT_FALSE(v.lower_on);
  EXPECT_FALSE(toolbar::arch_can_hide(v, only_upper, ScanRole::Upper));
  // The refused toggle changes nothing, so the upper arch is still on.
  toolbar::toggle_arch(v, only_upper, ScanRole::Upper);
  EXPECT_TRUE(v.upper_on);

  // Both scans, occlusal from below: hiding the upper arch turns to above.
  ViewState w;
  CaseView both{true, true, true};
  toolbar::set_view(w, ViewChoice::Occlusal, both);
  // Only the lower arch is left to look at, so the camera must change from 4 to 5.
  toolbar::toggle_arch(w, both, ScanRole::Upper);
  EXPECT_EQ(w.pending_view, 5);
  // In the front view the camera stays.
  toolbar::toggle_arch(w, both, ScanRole::Upper);
  // The upper arch was switched on again just before, so the next toggle hides it as in the
  // occlusal case, and only the chosen view differs.
  toolbar::set_view(w, ViewChoice::Front, both);
  toolbar::toggle_arch(w, both, ScanRole::Upper);
  EXPECT_EQ(w.pending_view, 0);
  EXPECT_EQ(w.view_choice, ViewChoice::Front);

  // No scans at all: either arch can hide while the other shows.
  ViewState e;
  CaseView none{};
  EXPECT_TRUE(toolbar::arch_can_hide(e, none, ScanRole::Upper));
  toolbar::toggle_arch(e, none, ScanRole::Upper);
  EXPECT_FALSE(toolbar::arch_can_hide(e, none, ScanRole::Lower));
  // The upper arch was hidden above, so even without scans the rule follows the arch that is
  // switched on.
  EXPECT_EQ(toolbar::occlusal_view(e, none), 5);
}

// The tip is a base text plus at most one reason. For the model buttons, a forced scan view takes
// precedence over outdated teeth, and neither is mentioned when the user has switched the teeth
// off.
TEST(Toolbar, SegmentTipsSayWhyTheScanIsShown) {
  const std::string up = "Show or hide the upper arch", low = "Show or hide the lower arch";
  const std::string scan = "Show the scans of the arches", teeth = "Show the built teeth and gingiva instead of the scans";
  const std::string keep = ". At least one arch stays shown";
  const std::string forced = ". The scan is shown while a tool works on it or the contact map is on";
  const std::string outdated =
      ". Arch changed by hand after the 3D teeth were built (Upper, Lower: tooth colours or tooth marks): it shows "
      "the scan until you build the 3D teeth again";
  ViewState lower_hidden;
  lower_hidden.lower_on = false;
  ViewState no_teeth;
  no_teeth.teeth_on = false;
  const CaseView only_upper{true, false, true}, both{true, true, true};
  struct Case {
    Group group;
    uint8_t button;
    // Points at one of the local states above, which outlive the table.
    const ViewState* view;
    CaseView c;
    bool forced;
    std::optional<std::string> outdated;
    std::string want;
  };
  const ViewState plain;
  const Case cases[] = {
      {Group::Arches, 0, &plain, both, false, {}, up},
      {Group::Arches, 1, &plain, only_upper, false, {}, low},               // hides: no upper to keep
      {Group::Arches, 0, &lower_hidden, only_upper, false, {}, up + keep},  // the last arch shown
      {Group::Arches, 1, &lower_hidden, only_upper, false, {}, low},        // hidden: it can show
      {Group::Model, 0, &plain, both, false, {}, scan},
      {Group::Model, 0, &plain, both, true, {}, scan + forced},
      {Group::Model, 1, &plain, both, true, "Upper, Lower", teeth + forced},  // forced says it first
      {Group::Model, 1, &no_teeth, both, true, {}, teeth},                  // the user chose the scans
      {Group::Model, 1, &plain, both, false, "Upper, Lower", teeth + outdated},
      {Group::Model, 0, &plain, both, false, "Upper, Lower", scan + outdated},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toolbar::segment_tip(c.group, c.button, *c.view, c.c, c.forced, c.outdated), c.want)
        << int(c.group) << " " << int(c.button);
}

// The layers differ in how they treat missing data: IPR and target stay off and give a toast,
// while the study layer switches on and still gives one.
TEST(Toolbar, LayerTogglesRefuseWithoutData) {
  ViewState v;
  toolbar::Toasts toasts;
  CaseView empty{};
  toolbar::toggle_ipr(v, empty, toasts);
  toolbar::toggle_target_layer(v, empty, toasts);
  EXPECT_FALSE(v.ipr_on);
  EXPECT_FALSE(v.target_on);
  toolbar::toggle_study_layer(v, empty, toasts);  // turns off: no toast
  toolbar::toggle_study_layer(v, empty, toasts);  // on without models: on, with a toast
  EXPECT_TRUE(v.study_on);
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[0].key, "ws-toast-ipr-none");
  EXPECT_EQ(toasts[1].key, "ws-toast-target-none");
  EXPECT_EQ(toasts[2].key, "ws-toast-study-none");

  CaseView planned{true, true, true, true, true, true};
  // Emptied so that the final check sees only toasts from the planned case.
  toasts.clear();
  toolbar::toggle_ipr(v, planned, toasts);
  toolbar::toggle_target_layer(v, planned, toasts);
  EXPECT_TRUE(v.ipr_on && v.target_on && toasts.empty());
}

// apply_click changes the view in place and returns true when the click needs a command run by the
// caller, as for the aligner button; the view change at the start returns false.
TEST(Toolbar, ClicksApplyToTheView) {
  ViewState v;
  toolbar::Toasts toasts;
  const CaseView c{true, true, true, true, true, true};
  EXPECT_FALSE(toolbar::apply_click(v, c, Item::of(ViewChoice::Left), 0, false, toasts));
  EXPECT_EQ(v.pending_view, 3);
  toolbar::apply_click(v, c, Item::of(Group::Display), 2, false, toasts);
  EXPECT_EQ(v.display_mode, DisplayMode::Wireframe);
  toolbar::apply_click(v, c, Item::of(Group::Layers), 3, false, toasts);
  EXPECT_TRUE(v.contacts_on);
  toolbar::apply_click(v, c, Item::of(Group::Model), 0, false, toasts);
  EXPECT_FALSE(v.teeth_on);
  toolbar::apply_click(v, c, Item::of(Group::Markers), 0, false, toasts);  // IPR alone without advanced mode
  EXPECT_TRUE(v.ipr_on);
  // Button 0 means IPR in the plain toolbar but attachments in advanced mode. IPR staying on below
  // proves that this click did not reach it, since a second IPR toggle would have switched it off.
  toolbar::apply_click(v, c, Item::of(Group::Markers), 0, true, toasts);  // attachments: not available
  toolbar::apply_click(v, c, Item::of(Group::Measuring), 1, true, toasts);
  EXPECT_TRUE(v.ipr_on);
  // One toast from the attachments click and one from the measuring click.
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0].key, "module-command-not-available");
  EXPECT_TRUE(toolbar::apply_click(v, c, Item::of(Group::Solids), 2, false, toasts));  // the aligner runs a command
  toolbar::apply_click(v, c, Item::of(Group::Fit), 0, false, toasts);
  EXPECT_TRUE(v.fit_requested);
}

// The stage and the playing flag are passed along with the view and are written back, so their
// locals show the effect of each request.
TEST(Toolbar, WindowViewAnswersAndErrors) {
  const auto state = test::small_staged();
  ASSERT_TRUE(state);
  const uint32_t last = toolbar::last_stage(*state);
  // With a last stage of 0, clamping 99 to the last stage could not be told from resetting to 0.
  ASSERT_GT(last, 0u);
  ViewState v;
  uint32_t stage = 0;
  bool playing = true;
  toolbar::Toasts toasts;
  auto forced = [](const ViewState& s) { return centre::forced_to_scans(s, std::nullopt, false); };

  // Errors change nothing, not even a valid view given with them.
  auto bad = toolbar::set_window_view(v, *state, {.view = "Front"}, {stage, playing}, forced, toasts);
  // Names are matched with their case, so "Front" is unknown although "front" is valid.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown view Front: occlusal, front, left, right or back");
  bad = toolbar::set_window_view(v, *state, {.view = "back", .model = "mesh"}, {stage, playing}, forced, toasts);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown model mesh: scan or teeth");
  // The request held a valid "back" beside the bad model. The view is still at its default, so all
  // names are checked before any of them is applied.
  EXPECT_EQ(v.view_choice, ViewChoice::Occlusal);
  EXPECT_FALSE(v.pending_view);

  auto r = toolbar::set_window_view(v, *state, {.view = "back", .stage = 99, .model = "teeth", .contacts = true},
                                    {stage, playing}, forced, toasts);
  ASSERT_TRUE(r);
  // 99 is beyond the end and is clamped to the last stage. Giving a stage also stops playback.
  EXPECT_EQ(stage, last);
  EXPECT_FALSE(playing);
  const qv_json::Value want{{"view", "back"},     {"stage", last},    {"last_stage", last},   {"study", true},
                            {"target", false},    {"model", "teeth"}, {"colours", false},     {"marks", false},
                            {"numbers", false},   {"contacts", true}, {"study_shown", false}, {"teeth_shown", false}};
  EXPECT_EQ(*r, want);
  EXPECT_EQ(r->dump().substr(0, 12), "{\"colours\":f");  // members in the order of their names

  // Without stages the stage clamps to 0; target without poses refuses.
  qv_case::CaseState bare(qv_case::Case::make("W"));
  // A target that cannot be shown is no error, unlike an unknown name: the call succeeds, answers
  // false for the target and leaves the reason in the toasts.
  r = toolbar::set_window_view(v, bare, {.stage = 7, .target = true}, {stage, playing}, forced, toasts);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["stage"], 0);
  EXPECT_EQ((*r)["target"], false);
  ASSERT_FALSE(toasts.empty());
  EXPECT_EQ(toasts.back().key, "ws-toast-target-none");
}

}  // namespace
}  // namespace qv_workspace
