/*
 * Checks small planning steps on hand-made values: carrying an arch line into the arch frame,
 * pruning final positions, accepting a drawn line, and telling which arches have moving stages. No
 * command is run; each step gets its Setup or stage list directly, and the tests also check what
 * it must leave alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_module/commands/planning/steps.hpp"

namespace {

using qv_case::Fdi;
using qv_case::Pose;
using qv_case::ScanRole;
using qva_algo::Vec3;
using qva_algo::anatomy::Arch;
using qva_model::Stage;

Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }
Pose shift(double x) { return Pose::make({x, 0, 0}, {0, 0, 0, 1}); }

TEST(PlanningSteps, ArchLineIsCarriedIntoTheArchFrame) {
  // The arch frame turned a quarter turn about z and moved.
  qva_algo::frame::ArchFrame f{{10, 20, 30}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  qva_model::Setup setup;
  // Relative to the frame's origin the points are (0, 1, 0) and (-2, 0, 1). Measured along the
  // axes (0, 1, 0), (-1, 0, 0) and (0, 0, 1) they read (1, 0, 0) and (0, 2, 1).
  setup.drawn[ScanRole::Upper] = {{10, 21, 30}, {8, 20, 31}};
  const auto stored = setup.drawn;
  EXPECT_TRUE(qva_module::commands::setup::line_in_frame({}, setup, ScanRole::Lower, f).empty());
  const auto line = qva_module::commands::setup::line_in_frame({}, setup, ScanRole::Upper, f);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0], (Vec3{1, 0, 0}));
  EXPECT_EQ(line[1], (Vec3{0, 2, 1}));
  EXPECT_EQ(setup.drawn, stored);  // the stored line stays in case coordinates
  // A line given by the caller wins over the stored one.
  const auto given = qva_module::commands::setup::line_in_frame({{10, 20, 33}}, setup, ScanRole::Upper, f);
  EXPECT_EQ(given, (std::vector<Vec3>{{0, 0, 3}}));
}

TEST(PlanningSteps, PruningKeepsTheOtherArchLockedAndComputedTeeth) {
  qva_model::Setup setup;
  for (uint8_t t : {11, 12, 13, 21, 31, 41, 55, 85}) setup.poses[fdi(t)] = shift(t);
  setup.locked = {fdi(12)};
  // Only 13 and 55 go: they are upper teeth neither locked nor just computed. The lower teeth, the
  // primary 85 among them, are out of reach of this call.
  qva_module::commands::setup::prune_final_poses(setup, Arch::Upper, {fdi(11), fdi(21)});
  std::vector<uint8_t> left;
  for (const auto& [t, _] : setup.poses) left.push_back(t.get());
  EXPECT_EQ(left, (std::vector<uint8_t>{11, 12, 21, 31, 41, 85}));
}

TEST(PlanningSteps, DrawnLinePoints) {
  using qva_module::commands::setup_line::set_drawn;
  qva_model::Setup setup;
  setup.drawn[ScanRole::Lower] = {{0, 0, 0}, {1, 0, 0}};
  const std::string refused =
      "invalid: the arch line needs at least two points, each with three finite coordinates";
  EXPECT_EQ(set_drawn(setup, ScanRole::Lower, {{1, 2, 3}}).error().message(), refused);
  for (double bad : {NAN, INFINITY, -INFINITY})
    EXPECT_EQ(set_drawn(setup, ScanRole::Lower, {{1, 2, 3}, {4, 5, bad}}).error().message(), refused);
  EXPECT_EQ(setup.drawn.at(ScanRole::Lower).size(), 2u);  // refusals change nothing
  ASSERT_TRUE(set_drawn(setup, ScanRole::Lower, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(setup.drawn.at(ScanRole::Lower).size(), 3u);
  // An empty list removes the stored line and is not refused for having fewer than two points.
  ASSERT_TRUE(set_drawn(setup, ScanRole::Lower, {}));
  EXPECT_FALSE(setup.drawn.contains(ScanRole::Lower));
}

TEST(PlanningSteps, ReplanningClearsOneArchAndTheScheduleKeepsArchesWithAligners) {
  std::vector<Stage> stages(3);
  for (uint32_t i = 0; i < 3; ++i) {
    stages[i].index = i + 1;
    stages[i].poses[fdi(11)] = shift(i);
    stages[i].poses[fdi(61)] = shift(i);
    stages[i].poses[fdi(31)] = shift(0.0);  // stored but never moving
  }
  using qva_algo::teeth::Which;
  namespace sch = qva_module::commands::schedule;
  EXPECT_EQ(sch::arches_with_stages(Which::All, stages), (std::vector<Arch>{Arch::Upper}));
  EXPECT_EQ(sch::series_total({Arch::Upper}, stages), 3u);
  EXPECT_EQ(sch::scheduled_arches(Which::Lower, stages).error().message(),
            "invalid: there are no aligners yet: run Aligners first");
  // One stage that differs from the others is enough for the lower arch to count as having
  // aligners.
  stages[1].poses[fdi(31)] = shift(1.0);
  EXPECT_EQ(sch::arches_with_stages(Which::All, stages), (std::vector<Arch>{Arch::Lower, Arch::Upper}));

  // Poses are copied before the clearing, which works on the list in place.
  const auto lower = [&] {
    std::vector<Pose> out;
    for (const auto& st : stages) out.push_back(st.poses.at(fdi(31)));
    return out;
  }();
  qva_module::commands::visits::clear_arch(stages, Arch::Upper);
  for (size_t i = 0; i < stages.size(); ++i) {
    EXPECT_EQ(stages[i].poses.size(), 1u);
    EXPECT_TRUE(stages[i].poses.at(fdi(31)) == lower[i]);
  }
}

}  // namespace
