// Opening a stored step history against the case it belongs to.
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace wstest;

// A record without "failed" stands for a success; the key is added only when a reason is given.
qv_json::Value record(std::string_view id, uint64_t rev, std::optional<std::string> failed = std::nullopt) {
  qv_json::Value r = {{"at", 1700000000}, {"by_hand", false}, {"rev", rev}, {"step", std::string(id)}};
  if (failed) r["failed"] = *failed;
  return r;
}

// Agreement is measured against leaf_done. The case has "segmented", so the failure of
// "fake.segment" is dropped; it lacks "teeth", so the success of "fake.teeth" is dropped. The
// other commands leave no trace in the case that could contradict their records.
TEST(History, OpeningKeepsOnlyRecordsThatAgreeWithTheCase) {
  // Segmented, no teeth: a success of the teeth step and a failure of the
  // segmentation disagree with the case.
  qv_case::CaseState s = fake::with_flag(qv_case::CaseState(qv_case::Case::make("")), "segmented");
  qv_project::Project p = qv_project::Project::make({}, "t", s);
  // The history's own revision is above those of its records, 4 to 8, and is expected back as 9
  // although two records are dropped.
  p.history = {{"rev", 9},
               {"steps",
                {{"fake.segment", record("fake.segment", 4, "it broke")},
                 {"fake.teeth", record("fake.teeth", 5)},
                 {"fake.note", record("fake.note", 6)},
                 {"fake.cancel", record("fake.cancel", 7, "stopped")},
                 {"gone.command", record("gone.command", 8)}}}};
  Built b = headless({}, std::move(p));
  EXPECT_FALSE(b->read_only);
  const auto& h = b->steps.history;
  EXPECT_EQ(h.rev(), 9u);
  EXPECT_FALSE(h.record("fake.segment"));
  EXPECT_FALSE(h.record("fake.teeth"));
  EXPECT_TRUE(h.record("fake.note"));
  EXPECT_TRUE(h.record("fake.cancel"));  // a failure of a command the module does not call done
  // The module has no such command, yet the record is kept, so opening a project does not lose
  // history it cannot interpret.
  EXPECT_TRUE(h.record("gone.command"));
  // A stored success of a command that is no step makes it done.
  EXPECT_TRUE(b->is_done("fake.note"));
  // Its record survives, but a record of failure does not make a command done.
  EXPECT_FALSE(b->is_done("fake.cancel"));
}

// The list holds the nine leaves, the planned one included. Groups are absent, and so is
// "aligners.print.mark", which has a spec but no place in the menu.
TEST(History, StepsAreListedFirstInMenuOrder) {
  Built b = headless();
  std::vector<std::string_view> ids;
  for (const auto& e : b->steps.entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"fake.case.import-scans", "fake.segment", "fake.teeth", "fake.note",
                                                 "fake.fail", "fake.cancel", "fake.panic", "fake.block", "fake.later"}));
  EXPECT_TRUE(b->steps.graph);
  EXPECT_EQ(b->steps.import(), "fake.case.import-scans");
}

TEST(History, CorrectingCommandsNameTheirFunction) {
  namespace fn = qv_workspace::function;
  // Pairs a command that corrects a result by hand with the function that produced the result. The
  // last two rows must give nothing: a function is not a correction of itself, and a longer id
  // that merely starts with a known command does not match.
  const std::pair<std::string_view, std::optional<std::string_view>> table[] = {
      {"aligners.preparation.segmentation.manual-brush", "aligners.preparation.segmentation.automatic"},
      {"aligners.preparation.numbering.mark-missing", "aligners.teeth.find"},
      {"aligners.manual.rebuild-tooth", "aligners.teeth.build"},
      {"aligners.planning.setup.line", "aligners.planning.setup.automatic"},
      {"aligners.occlusion.bite-registration.three-points", "aligners.occlusion.align"},
      {"aligners.review.set-value", "aligners.review.classify"},
      {"aligners.planning.tooth-speed", "aligners.planning.aligners"},
      {"aligners.diagnosis.edit-values", "aligners.diagnosis.space-analysis"},
      {"aligners.teeth.find", std::nullopt},
      {"aligners.review.set-value.x", std::nullopt},
  };
  // The command is printed on failure, as the loop would otherwise not show which row broke.
  for (const auto& [command, function] : table) EXPECT_EQ(fn::corrected(command), function) << command;
  // The tools are looked up in both directions: from a tool to the function that owns it, and from
  // a command to its tool.
  EXPECT_EQ(fn::owner(fn::Tool::Bite), "aligners.occlusion.align");
  EXPECT_EQ(fn::tool_of("aligners.planning.movements"), fn::Tool::Adjust);
}

}  // namespace
