// The three-point bite picks on the tiny three-scan case: the click rule and
// hints, the slot order, take-back, finishing with and without the upper
// pair, rounding, markers and the feedback toasts.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/tools/manual.hpp"

namespace qv_workspace {
namespace {

using bite::BitePicks;
using manual::ManualAction;
using qv_json::Value;
using tools_test::pick;
using tools_test::tiny_case;

using tools_test::kEye;

std::string_view hint_of(const ManualAction& a) {
  const auto* h = std::get_if<manual::Hint>(&a);
  return h ? h->key : std::string_view();
}
const Value* run_of(const ManualAction& a) {
  const auto* r = std::get_if<manual::Run>(&a);
  return r && r->command == bite::kThreePoints ? &r->params : nullptr;
}

struct BiteRig {
  tools_test::Tiny t = tiny_case();  // ids: upper, lower, bite
  BitePicks b;
  float x = 0;
  ManualAction on(size_t scan) { return b.click(*t.state, pick(t.ids[scan], 0, {x += 1.0f, 0.5f, 0}), kEye); }
};

TEST(BitePicks, ClickRuleHintsAndSlots) {
  loader();
  BiteRig s;
  EXPECT_EQ(s.b.hint(), qv_i18n::tr_args("ws-bite-points-on-arch", {{"n", "1"}, {"arch", qv_i18n::tr("ws-bite-arch-lower")}}));
  EXPECT_EQ(s.b.focus(*s.t.state), s.t.state->case_.scan(qv_case::ScanRole::Lower)->id);
  EXPECT_EQ(hint_of(s.on(2)), "ws-bite-points-wrong-scan");  // the bite scan before the lower arch
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<manual::Nothing>(s.on(1)));
  EXPECT_EQ(s.b.slot, 1);
  EXPECT_EQ(s.b.hint(), qv_i18n::tr_args("ws-bite-points-on-bite", {{"n", "1"}, {"arch", qv_i18n::tr("ws-bite-arch-lower")}}));
  EXPECT_EQ(hint_of(s.on(1)), "ws-bite-points-wrong-scan");  // a fourth on the lower arch records nothing
  EXPECT_EQ(s.b.points[1].size(), 0u);
  // No tooth mesh or other surface under the pick: nothing, no message.
  EXPECT_TRUE(std::holds_alternative<manual::Nothing>(s.b.click(*s.t.state, pick(s.t.ids[2], 999, {0, 0, 0}), kEye)));
  EXPECT_EQ(s.b.points[1].size(), 0u);
  // Without a bite scan every click is refused with the scan hint.
  BitePicks none;
  none.slot = 1;
  const auto two = tiny_case({}, true, true, {qv_case::ScanRole::Upper, qv_case::ScanRole::Lower});
  EXPECT_EQ(hint_of(none.click(*two.state, pick(two.ids[1], 0, {0, 0, 0}), kEye)), "ws-bite-points-no-scan");
}

TEST(BitePicks, FinishWithAndWithoutTheUpperPairAndRounding) {
  BiteRig s;
  // Register before the lower pair is complete: a hint, the points stay.
  s.on(1);
  EXPECT_EQ(hint_of(s.b.finish()), "ws-bite-points-incomplete");
  EXPECT_EQ(s.b.points[0].size(), 1u);
  s.b = {};
  s.x = 0;
  for (int i = 0; i < 3; ++i) s.on(1);
  for (int i = 0; i < 3; ++i) s.on(2);
  s.on(0);  // one upper point: the upper pair is left out
  const auto six = s.b.finish();
  ASSERT_TRUE(run_of(six));
  const Value& p = *run_of(six);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p["lower_points"], (Value{{1.0, 0.5, 0.0}, {2.0, 0.5, 0.0}, {3.0, 0.5, 0.0}}));
  EXPECT_TRUE(s.b.is_empty());
  EXPECT_EQ(s.b.slot, 0);

  // The twelfth point registers all four lists at once.
  s.x = 0;
  ManualAction last;
  for (size_t scan : {1, 1, 1, 2, 2, 2, 0, 0, 0, 2, 2}) EXPECT_FALSE(run_of(s.on(scan)));
  EXPECT_EQ(s.b.slot, 3);
  last = s.b.click(*s.t.state, pick(s.t.ids[2], 0, {1.23456f, -0.0005f, 0}), kEye);
  ASSERT_TRUE(run_of(last));
  const Value& q = *run_of(last);
  EXPECT_EQ(q.size(), 4u);
  EXPECT_EQ(q["bite_points_upper"][2], (Value{1.235, -0.001, 0.0}));  // halves away from zero
  EXPECT_TRUE(s.b.is_empty());
}

TEST(BitePicks, TakeBackAndMarkers) {
  BiteRig s;
  s.b.take_back();  // nothing given: nothing changes
  EXPECT_TRUE(s.b.is_empty());
  for (int i = 0; i < 3; ++i) s.on(1);
  ASSERT_EQ(s.b.slot, 1);
  s.b.take_back();  // slot 1 empty: back to slot 0 without its third point
  EXPECT_EQ(s.b.slot, 0);
  EXPECT_EQ(s.b.points[0].size(), 2u);
  s.on(1);
  for (int i = 0; i < 3; ++i) s.on(2);
  for (int i = 0; i < 2; ++i) s.on(0);
  // Slot 2: only its own points.
  auto marks = s.b.markers();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_TRUE(marks[0].upper);
  s.on(0);
  s.on(2);
  // Slot 3: slots 1 and 3, numbered within their slot, slot 3's upper.
  marks = s.b.markers();
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[2].number, 3u);
  EXPECT_FALSE(marks[2].upper);
  EXPECT_EQ(marks[3].number, 1u);
  EXPECT_TRUE(marks[3].upper);
  EXPECT_EQ(s.b.focus(*s.t.state), s.t.state->case_.scan(qv_case::ScanRole::Bite)->id);
}

TEST(BitePicks, FeedbackToasts) {
  loader();
  const struct {
    const char* command;
    Value output;
    std::optional<ViewToast> want;
  } cases[] = {
      {"aligners.occlusion.bite-correct", Value{{"opening_mm", 0.3}},
       ViewToast{1, "ws-toast-bite-corrected", qv_i18n::tr_args("ws-bite-corrected", {{"mm", "0.30"}}), false}},
      {"aligners.occlusion.bite-correct", Value::object(),
       ViewToast{1, "ws-toast-bite-corrected", qv_i18n::tr_args("ws-bite-corrected", {{"mm", "0.00"}}), false}},
      {"aligners.occlusion.bite-correct", Value{{"opening_mm", 1}},
       ViewToast{1, "ws-toast-bite-corrected", qv_i18n::tr_args("ws-bite-corrected", {{"mm", "1.00"}}), false}},
      {"aligners.occlusion.bite-registration.three-points", Value{{"verdict", "good"}},
       ViewToast{1, "ws-toast-bite-points-good", std::nullopt, false}},
      {"aligners.occlusion.bite-registration.three-points", Value{{"verdict", "to_review"}},
       ViewToast{2, "ws-toast-bite-points-review", std::nullopt, false}},
      {"aligners.occlusion.bite-registration.three-points", Value::object(),
       ViewToast{2, "ws-toast-bite-points-review", std::nullopt, false}},
      {"aligners.occlusion.align", Value::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bite::feedback_toast(c.command, c.output), c.want) << c.command << " " << c.output;
    if (std::string_view(c.command) != "aligners.occlusion.align") {
      EXPECT_EQ(manual::feedback_toast(c.command, c.output), c.want);
    }  // the manual feedback hands them on
  }
}

}  // namespace
}  // namespace qv_workspace
