/*
 * Turns staged tooth movements into dated aligner calendars and a CSV stage table, and compares
 * both with known results. The tests build arches and stages from the fixture, give them to
 * plan_calendars or start_dates, and pass the resulting calendars on to stages_csv. A fixed clock
 * stands in for today's date, so runs that omit a start date stay repeatable. Bad dates, a zero
 * interval and a plan without stages are covered as well.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qva_algo/export/plan.hpp"

namespace qva_algo::export_ {
namespace {

using namespace testing;

const schedule::Clock kJune = [] { return june_first(); };

// The input is built afresh on each call, so a test can replace the stages between calls and the
// next input() picks them up.
struct TwoArches {
  ArchData upper = make_arch(Arch::Upper);
  ArchData lower = make_arch(Arch::Lower);
  std::vector<qva_model::Stage> stages;
  ExportInput input() const { return {{upper.series(), lower.series()}, stages}; }
};

TEST(ExportPlan, TwelveAndNineAlignersSpanTwelve) {
  TwoArches c;
  c.stages = plan_stages(12, 9);
  Params p;
  p.start_date = "2025-06-02";
  auto plan = plan_calendars(c.input(), p, {{Arch::Lower, {"attachments 33, 43"}}}, kJune);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->total, 12u);
  EXPECT_EQ(plan->counts, (std::map<Arch, uint32_t>{{Arch::Upper, 12}, {Arch::Lower, 9}}));
  const auto& lower = plan->calendars.at(Arch::Lower);
  EXPECT_EQ(lower.n_active, 9u);
  EXPECT_EQ(lower.n_total, 12u);
  ASSERT_EQ(lower.rows.size(), 12u);
  // Rows count from zero: rows[9] is aligner 10, the first one after the nine active aligners of
  // the lower arch.
  EXPECT_TRUE(lower.rows[9].passive);
  EXPECT_EQ(lower.rows[0].todo, std::vector<std::string>{"bond the attachments (attachments 33, 43)"});
  EXPECT_EQ(plan->calendars.at(Arch::Upper).rows[0].start, (schedule::Date{2025, 6, 2}));
  // Today's UTC date without a start date.
  auto today = plan_calendars(c.input(), Params{}, {}, kJune);
  ASSERT_TRUE(today);
  EXPECT_EQ(today->calendars.at(Arch::Upper).start, (schedule::Date{2025, 6, 1}));
}

TEST(ExportPlan, Failures) {
  TwoArches c;
  // This must run before stages are assigned, since the empty stage list is what causes the error.
  EXPECT_EQ(plan_calendars(c.input(), Params{}, {}, kJune).error(), ExportError::no_aligners());
  c.stages = plan_stages(3, 0);  // the lower arch never moves: no calendar
  auto plan = plan_calendars(c.input(), Params{}, {}, kJune);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->counts.size(), 1u);
  EXPECT_FALSE(plan->calendars.contains(Arch::Lower));
  Params bad;
  // The shape is right but February has no day 30, so checking the pattern alone would let it
  // through.
  bad.start_date = "2025-02-30";
  auto e = plan_calendars(c.input(), bad, {}, kJune);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "invalid start date \"2025-02-30\": expected YYYY-MM-DD");
  bad.start_date = "01/02/2025";
  // start_dates returns a plain map, so a date it cannot read shows up as an empty result and not
  // as an error.
  EXPECT_TRUE(start_dates(c.input(), bad, kJune).empty());
  Params interval;
  interval.interval_days = 0;
  EXPECT_EQ(plan_calendars(c.input(), interval, {}, kJune).error().kind, ExportError::Kind::Build);
}

TEST(ExportPlan, StartDatesOfEveryAligner) {
  TwoArches c;
  c.stages = plan_stages(2, 1);
  Params p;
  p.start_date = "2025-06-02";
  p.interval_days = 10;
  const auto d = start_dates(c.input(), p, kJune);
  // Two aligners on each of two arches give four entries, although the lower arch is active in
  // only one.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d.at({Arch::Upper, 2}), (schedule::Date{2025, 6, 12}));
  EXPECT_EQ(d.at({Arch::Lower, 2}), (schedule::Date{2025, 6, 12}));  // passive
}

TEST(ExportPlan, GoldenStageTableOfTwelveAndNine) {
  TwoArches c;
  c.stages = plan_stages(12, 9);
  Params p;
  p.start_date = "2025-06-02";
  auto plan = plan_calendars(c.input(), p, {}, kJune);
  ASSERT_TRUE(plan);
  const std::string csv = stages_csv(c.input(), plan->calendars);
  const std::string golden = slurp(std::filesystem::path(QVA_EXPORT_DATA) / "stages_12_9.csv");
  EXPECT_EQ(csv, golden);
  // The header has 99 characters, so the first line break sits at index 99.
  EXPECT_EQ(csv.find('\n'), 99u);
}

TEST(ExportPlan, StageTableEdges) {
  // Both series on the upper arch: one calendar, the rows twice. 11 is
  // listed only from stage 2 on; the identity at stage 0 reads as zeros,
  // also where a sign flips or a tiny negative rounds away.
  ArchData a = make_arch(Arch::Upper);
  // The z shift of -0.0004 is smaller than the three printed decimals and must come out as 0.000
  // without a minus sign.
  std::vector<qva_model::Stage> st{{2, {{fdi(11), Pose::make({0.5, 0, -0.0004}, {0, 0, 0, 1})}}, {}}};
  const ExportInput in{{a.series(), a.series()}, st};
  Params p;
  p.start_date = "2025-06-02";
  auto plan = plan_calendars(in, p, {}, kJune);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->calendars.size(), 1u);
  // Stage 0 has no wearing period, so its date columns stay empty. The default interval is 14
  // days: aligner 1 runs from 2 to 15 June and aligner 2 starts on the 16th.
  const std::string one =
      "upper,0,0,11,0.000,0.000,0.000,0.000,0.000,0.000,,\n"
      "upper,1,1,11,0.000,0.000,0.000,0.000,0.000,0.000,2025-06-02,2025-06-15\n"
      "upper,2,2,11,-0.500,0.000,0.000,0.000,0.000,0.000,2025-06-16,2025-06-29\n";
  EXPECT_EQ(stages_csv(in, plan->calendars),
            "arch,stage,aligner,tooth,mesial_mm,buccal_mm,extrusion_mm,torque_deg,tip_deg,rotation_deg,start,end\n" +
                one + one);
}

}  // namespace
}  // namespace qva_algo::export_
