// The stage timeline: its model, keys, playback and clamping.
#include <gtest/gtest.h>

#include "../core/support.hpp"
#include "qv_workspace/timeline/timeline.hpp"
#include "qva_model/state.hpp"

namespace {

using qv_ui::Key;
using qv_workspace::keys::KeyCombo;
using qv_workspace::timeline::TimelineModel;
using qv_workspace::timeline::TimelineState;
namespace tl = qv_workspace::timeline;

// Stages are pushed from `last` down to 0, so the highest index is at the front: for `last` = 2
// the list is 2, 1, 0. A model that took the final element as the last stage would read 0 here.
// The test in the loop comes before the decrement, which lets the unsigned counter end at 0
// without wrapping.
qv_case::CaseState staged(uint32_t last, uint32_t interval = 14) {
  qv_case::CaseState s(qv_case::Case::make("P"));
  qva_model::AlignersState a;
  a.settings.interval_days = interval;
  for (uint32_t i = last + 1; i-- > 0;) a.stages.push_back({i, {}, {}});  // not sorted
  s.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(a));
  return s;
}

void press(TimelineState& st, std::vector<KeyCombo> keys, uint32_t last, double now = 0) {
  wstest::FakeKeys k(std::move(keys));
  st.keys(k, last, now);
}

TEST(Timeline, ModelFromTheCase) {
  EXPECT_EQ(TimelineModel::from_state(qv_case::CaseState(qv_case::Case::make("P"))), (TimelineModel{false, 0, 0}));
  EXPECT_EQ(TimelineModel::from_state(staged(20)), (TimelineModel{true, 20, 14}));
  qv_case::CaseState none(qv_case::Case::make("P"));
  // A module without stages is still not shown, but its default interval of 14 days comes through,
  // unlike the case above with no module, which reads 0.
  none.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(qva_model::AlignersState{}));
  EXPECT_EQ(TimelineModel::from_state(none), (TimelineModel{false, 0, 14}));
}

TEST(Timeline, StageWeekAndKeys) {
  EXPECT_EQ(tl::stage_text(3), "03");
  EXPECT_EQ(tl::week(3, 14), 6u);
  EXPECT_EQ(tl::stage_text(20), "20");
  EXPECT_EQ(tl::week(20, 14), 40u);
  // 4294967295 * 14 / 7 is twice what 32 bits can hold, so the result stops at the maximum instead
  // of wrapping.
  EXPECT_EQ(tl::week(4294967295u, 14), 4294967295u);  // held to 32 bits

  TimelineState st;
  st.stage = 3;
  press(st, {{Key::Comma, false, true}}, 20);
  EXPECT_EQ(st.stage, 0u);
  st.stage = 18;
  press(st, {{Key::Period, false, true}}, 20);
  EXPECT_EQ(st.stage, 20u);
  press(st, {{Key::Comma}}, 20);
  EXPECT_EQ(st.stage, 19u);
  press(st, {{Key::Home}}, 20);
  EXPECT_EQ(st.stage, 0u);
  press(st, {{Key::End}}, 20);
  EXPECT_EQ(st.stage, 20u);
  press(st, {{Key::Space}}, 20, 5.0);  // playing from the last stage starts over
  EXPECT_TRUE(st.playing);
  EXPECT_EQ(st.stage, 0u);
  EXPECT_EQ(st.last_tick, 5.0);

  TimelineState one;
  press(one, {{Key::Space}}, 0);  // nothing to play
  EXPECT_FALSE(one.playing);
}

TEST(Timeline, PlaybackEveryPointSixSecondsAndClamping) {
  const TimelineModel m{true, 2, 14};
  TimelineState st;
  st.play_pause(m.last, 10.0);
  // The return value tells whether playback goes on, not whether the stage moved: 0.5 s is too
  // short for a step, yet this is true.
  EXPECT_TRUE(st.advance(m, 10.5));
  EXPECT_EQ(st.stage, 0u);
  EXPECT_TRUE(st.advance(m, 10.625));
  EXPECT_EQ(st.stage, 1u);
  st.advance(m, 11.0);  // 0.375 s after the last step
  EXPECT_EQ(st.stage, 1u);
  st.advance(m, 11.25);
  EXPECT_EQ(st.stage, 2u);
  st.advance(m, 11.875);  // stops on the last stage
  EXPECT_FALSE(st.playing);
  EXPECT_EQ(st.stage, 2u);
  EXPECT_FALSE(st.advance(m, 20.0));

  // Stages removed by a later command: the next frame shows the last one.
  st.stage = 15;
  // Playback has already stopped here, so the clamp must work on a paused timeline too.
  st.advance({true, 6, 14}, 20.0);
  EXPECT_EQ(st.stage, 6u);
  st.advance({false, 0, 0}, 21.0);
  EXPECT_EQ(st.stage, 0u);

  // A single stage 0: plays it and stops by itself.
  TimelineState single;
  single.play_pause(0, 1.0);
  EXPECT_TRUE(single.playing);
  single.advance({true, 0, 14}, 1.625);
  EXPECT_FALSE(single.playing);
}

}  // namespace
