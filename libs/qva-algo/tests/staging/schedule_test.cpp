/*
 * Checks how tooth movements are spread over aligner stages, from the bottom up. First come
 * schedules with phases set by hand, then the number of stages a movement needs under its step
 * limits, and last the layouts build_schedule derives from those counts for each pattern. Most
 * movements are multiples of 0.25 mm along one axis, so the expected stage numbers can be worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qva_algo/staging/schedule.hpp"

namespace qva_algo::staging {
namespace {

Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }

// Sets only the tooth and its final position; a test that needs another start or crown points
// fills them in itself.
ToothMove move(uint8_t tooth, Q final_q) {
  ToothMove m;
  m.fdi = fdi(tooth);
  m.final_q = final_q;
  return m;
}

TEST(StageSchedule, TracksAndPhases) {
  std::map<Fdi, ToothMove> moves;
  moves.emplace(fdi(11), move(11, {0.8, 0, 0, 0, 0, 0.2}));
  ToothMove started = move(12, {1.0, 0, 0, 0, 0, 0});
  started.start_q = Q{0.3, 0, 0, 0, 0, 0};
  moves.emplace(fdi(12), started);
  moves.emplace(fdi(13), move(13, {0, 0, 1, 0, 0, 0}));
  Schedule s = Schedule::make(moves);
  EXPECT_EQ(s.tracks.at(fdi(12)).base[0], 0.3);
  // The track holds the way still to go, final minus start: 1.0 - 0.3 = 0.7.
  EXPECT_NEAR(s.tracks.at(fdi(12)).total[0], 0.7, 1e-15);
  // No phases: the tooth stays at its base.
  EXPECT_EQ(s.q_at(fdi(11), 5), Q{});
  EXPECT_EQ(s.end(fdi(11)), 0);
  s.set_phases(fdi(11), {Phase{0, 4, kAll}});
  EXPECT_EQ(s.q_at(fdi(11), 0), Q{});
  // One of four stages done: 0.8 / 4 = 0.2 here, and 0.2 / 4 = 0.05 for the rotation.
  EXPECT_NEAR(s.q_at(fdi(11), 1)[0], 0.2, 1e-15);
  EXPECT_NEAR(s.q_at(fdi(11), 1)[5], 0.05, 1e-15);
  // Compared exactly, since a finished phase has to land on the target without rounding residue.
  // Stages after the end and before the start hold the end values.
  EXPECT_EQ(s.q_at(fdi(11), 4), (Q{0.8, 0, 0, 0, 0, 0.2}));
  EXPECT_EQ(s.q_at(fdi(11), 40), (Q{0.8, 0, 0, 0, 0, 0.2}));
  EXPECT_EQ(s.q_at(fdi(11), -3), Q{});
  s.set_phases(fdi(12), {Phase{3, 2, kAll}});
  // The start stage still shows the base; stage 4 is halfway, 0.3 + 0.7 / 2 = 0.65, and the end is
  // 3 + 2 = 5.
  EXPECT_EQ(s.q_at(fdi(12), 3)[0], 0.3);
  EXPECT_NEAR(s.q_at(fdi(12), 4)[0], 0.65, 1e-15);
  EXPECT_EQ(s.end(fdi(12)), 5);
  // A step: the whole movement at its start.
  s.set_phases(fdi(13), {Phase{2, 0, kAll}});
  EXPECT_EQ(s.q_at(fdi(13), 1)[2], 0.0);
  EXPECT_EQ(s.q_at(fdi(13), 2)[2], 1.0);
  // The longest track decides: the three teeth end at 4, 5 and 2.
  EXPECT_EQ(s.n_stages(), 5);
  s.set_phases(fdi(13), {Phase{0, 12, kAll}});
  EXPECT_EQ(s.n_stages(), 12);
  s.set_phases(fdi(14), {Phase{0, 50, kAll}});  // no such track
  EXPECT_EQ(s.n_stages(), 12);
  EXPECT_EQ(Schedule{}.n_stages(), 0);
  // Three groups move independently.
  s.set_phases(fdi(11), {Phase{0, 2, {true, false, false, false, false, false}},
                         Phase{2, 2, {false, true, false, true, true, true}},
                         Phase{4, 2, {false, false, true, false, false, false}}});
  // At stage 3 the first phase is over, the second (2 to 4) is halfway, giving 0.2 / 2 = 0.1, and
  // the third has not begun.
  const Q mid = s.q_at(fdi(11), 3);
  EXPECT_EQ(mid[0], 0.8);
  EXPECT_NEAR(mid[5], 0.1, 1e-15);
  EXPECT_EQ(mid[2], 0.0);
}

TEST(StageSchedule, StagesNeeded) {
  const Q lin{0.25, 0.25, 0.25, 0.1, 0.1, 0.1};
  struct Row {
    Q d;
    std::vector<Vec3> pts;
    // Largest step per axis and aligner: 1.0 mm at 0.25 mm takes 4. A zero limit gives no count
    // even on an axis that does not move.
    Q limits;
    // Cap on the travel of a crown point: 0.1 rad at 5 mm from the axis is 0.5 mm, and 0.5 / 0.33
    // rounds up to 2. Without points the shift itself still counts: (0.3, 0.4) is 0.5 mm, 2 stages
    // at 0.25.
    double crown;
    // Unset means all axes. An empty mask needs 0 stages, but a NaN on an axis left out of the
    // mask still fails.
    std::optional<Mask> mask;
    // No value when the input is unusable or the count passes 999: 999.5 steps round up to 1000.
    std::optional<int64_t> want;
  };
  const std::vector<Row> rows = {
      {{1.0, 0, 0, 0, 0, 0}, {}, lin, 0.33, {}, 4},
      {{5e-10, 0, 0, 0, 0, 0}, {}, lin, 0.33, {}, 0},
      {{2e-9, 0, 0, 0, 0, 0}, {}, {1, 1, 1, 1, 1, 1}, 1.0, {}, 1},
      {{999 * 0.25, 0, 0, 0, 0, 0}, {}, lin, 1e6, {}, 999},
      {{999.5 * 0.25, 0, 0, 0, 0, 0}, {}, lin, 1e6, {}, std::nullopt},
      {{3, 2, 1, 0, 0, 0}, {}, lin, 0.33, Mask{}, 0},
      {{1, 0, 0, 0, 0, 0}, {}, {0.25, 0, 0.25, 0.1, 0.1, 0.1}, 0.33, {}, std::nullopt},
      {{1, 0, 0, 0, 0, 0}, {}, lin, -1.0, {}, std::nullopt},
      {{1, 0, 0, NAN, 0, 0}, {}, lin, 0.33, Mask{true}, std::nullopt},
      // A rotation about the vertical axis with a point 5 mm off the axis.
      {{0, 0, 0, 0, 0, 0.1}, {{5, 0, 1}}, {1, 1, 1, 1, 1, 1}, 0.33, {}, 2},
      // The lever follows the signed axis: (1, -1, 0) / sqrt2 leaves this
      // point on the axis.
      {{0, 0, 0, 0.1, -0.1, 0}, {{3, -3, 0}}, {1, 1, 1, 1, 1, 1}, 0.33, {}, 1},
      {{0.3, 0.4, 0, 0, 0, 0}, {}, {1, 1, 1, 1, 1, 1}, 0.25, {}, 2},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(stages_needed(r.d, r.pts, r.limits, r.crown, r.mask), r.want) << i;
  }
}

std::map<Fdi, ToothMove> moves_of(std::initializer_list<std::pair<uint8_t, double>> teeth) {
  // Mesial moves of n x 0.25 mm; no crown points.
  std::map<Fdi, ToothMove> out;
  for (auto [t, mm] : teeth) out.emplace(fdi(t), move(t, {mm, 0, 0, 0, 0, 0}));
  return out;
}

// Both lookups use at(), so an absent tooth or phase throws instead of reading past the end.
Phase phase_of(const Layout& l, uint8_t t, size_t i = 0) { return l.schedule.tracks.at(fdi(t)).phases.at(i); }

TEST(StageSchedule, PatternTables) {
  Params p;
  p.max_crown_step_mm = 10.0;  // counts from the 0.25 mm axis limit only
  const auto three = moves_of({{11, 0.75}, {12, 1.25}, {13, 0.0}});
  auto prop = build_schedule(three, p, Pattern::Proportional);
  ASSERT_TRUE(prop);
  // 0.75, 1.25 and 0 mm at 0.25 mm per aligner. These are each tooth's own needs, before a pattern
  // stretches them.
  EXPECT_EQ(prop->n_full, (std::map<Fdi, int64_t>{{fdi(11), 3}, {fdi(12), 5}, {fdi(13), 0}}));
  // Tooth 11 needs only 3 stages but is stretched to the 5 of the slowest tooth; the still tooth
  // 13 keeps length 0.
  EXPECT_EQ(phase_of(*prop, 11), (Phase{0, 5, kAll}));
  EXPECT_EQ(phase_of(*prop, 12), (Phase{0, 5, kAll}));
  EXPECT_EQ(phase_of(*prop, 13), (Phase{0, 0, kAll}));
  EXPECT_EQ(prop->schedule.n_stages(), 5);
  auto autop = build_schedule(three, p, Pattern::Auto);
  EXPECT_EQ(autop->schedule, prop->schedule);
  auto maxv = build_schedule(three, p, Pattern::MaxVelocity);
  EXPECT_EQ(phase_of(*maxv, 11), (Phase{0, 3, kAll}));
  EXPECT_EQ(phase_of(*maxv, 12), (Phase{0, 5, kAll}));
  EXPECT_EQ(phase_of(*maxv, 13), (Phase{0, 0, kAll}));

  // Right chain 16 (6 stages), 15 (0), 14 (2), 13 (4) ends at 6; the left
  // chain 26 (6), 23 (4) ends at 5; the incisors start at 6.
  const auto seq = moves_of({{13, 1.0}, {14, 0.5}, {15, 0.0}, {16, 1.5}, {11, 0.5}, {21, 0.25}, {23, 1.0}, {26, 1.5}});
  auto sd = build_schedule(seq, p, Pattern::SequentialDistal);
  ASSERT_TRUE(sd);
  EXPECT_EQ(phase_of(*sd, 16).start, 0);
  EXPECT_EQ(phase_of(*sd, 15).start, 0);
  // Each start lies half the previous moving tooth's length after that tooth's start: 0 + 6 / 2 =
  // 3 here, then 3 + 2 / 2 = 4 for 13. The still 15 does not push the chain on.
  EXPECT_EQ(phase_of(*sd, 14).start, 3);
  EXPECT_EQ(phase_of(*sd, 13).start, 4);
  EXPECT_EQ(phase_of(*sd, 26).start, 0);
  EXPECT_EQ(phase_of(*sd, 23).start, 3);
  // The incisors wait for the later of the two sides, 4 + 4 / 2 = 6, and not for 13 to finish,
  // which it does at 8.
  EXPECT_EQ(phase_of(*sd, 11), (Phase{6, 2, kAll}));
  EXPECT_EQ(phase_of(*sd, 21), (Phase{6, 1, kAll}));
  // A deciduous second molar comes before the first premolar in the chain.
  auto primary = build_schedule(moves_of({{55, 0.5}, {14, 0.5}}), p, Pattern::SequentialDistal);
  EXPECT_EQ(phase_of(*primary, 55).start, 0);
  EXPECT_EQ(phase_of(*primary, 14).start, 1);
  // No moving posterior tooth: everything starts at 0.
  auto front = build_schedule(moves_of({{11, 0.5}, {13, 0.0}}), p, Pattern::SequentialDistal);
  EXPECT_EQ(phase_of(*front, 11).start, 0);
  // Overlap 0 starts every chained tooth at 0; 1 chains them end to end.
  p.seq_overlap = 0.0;
  EXPECT_EQ(phase_of(*build_schedule(seq, p, Pattern::SequentialDistal), 13).start, 0);
  p.seq_overlap = 1.0;
  // With full lengths counted, 16 takes 6 stages and 14 takes 2, so 13 starts at 8.
  EXPECT_EQ(phase_of(*build_schedule(seq, p, Pattern::SequentialDistal), 13).start, 8);
}

TEST(StageSchedule, StructuredLayout) {
  Params p;
  p.max_crown_step_mm = 10.0;
  std::map<Fdi, ToothMove> moves;
  // Molar: 1 mm distal (md_sign +1, so q0 < 0), 0.3 mm down, rotating 5 degrees.
  ToothMove molar = move(16, {-1.0, 0, -0.3, 0, 0, 5.0 * std::numbers::pi / 180.0});
  moves.emplace(fdi(16), molar);
  // An incisor with no space-creating movement that needs 6 alignment stages.
  moves.emplace(fdi(11), move(11, {1.5, -0.2, 0, 0, 0, 0}));
  auto l = build_schedule(moves, p, Pattern::Structured);
  ASSERT_TRUE(l);
  const Mask md{true, false, false, false, false, false};
  EXPECT_EQ(phase_of(*l, 16, 0), (Phase{0, 4, md}));
  // Alignment begins halfway through the 4 distal stages. Its length of 6 matches the incisor's
  // 1.5 / 0.25.
  EXPECT_EQ(phase_of(*l, 16, 1), (Phase{2, 6, Mask{false, true, false, true, true, true}}));
  // The vertical phase follows the alignment, at 2 + 6 = 8; 0.3 mm at 0.25 mm rounds up to 2
  // stages.
  EXPECT_EQ(phase_of(*l, 16, 2), (Phase{8, 2, Mask{false, false, true, false, false, false}}));
  // A phase with nothing to move is kept with length 0, so index 1 is the alignment and index 2
  // the vertical phase for this tooth too.
  EXPECT_EQ(phase_of(*l, 11, 0), (Phase{0, 0, Mask{}}));
  EXPECT_EQ(phase_of(*l, 11, 1).len, 6);
  EXPECT_EQ(phase_of(*l, 11, 2), (Phase{8, 0, Mask{false, false, true, false, false, false}}));
  const Q end = l->schedule.q_at(fdi(16), 100);
  // The three masks share out the six axes without overlap, so each axis gets its whole movement
  // exactly once.
  EXPECT_EQ(end, molar.final_q);
}

TEST(StageSchedule, TooManyStagesNamesTheLowestTooth) {
  Params p;
  // Both 21 (1200 stages) and 12 (1040) are over 999. The error names 12 although 21 is listed
  // first, and the valid 11 does not save the layout.
  auto l = build_schedule(moves_of({{21, 300.0}, {12, 260.0}, {11, 0.5}}), p, Pattern::MaxVelocity);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "tooth 12 needs more than 999 aligners: check its step limits and speed");
}

}  // namespace
}  // namespace qva_algo::staging
