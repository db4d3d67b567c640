/*
 * Checks the warnings that staging and seed placement return, from raw JSON to the blocks of text
 * on screen. PlanWarnings stores a command's output together with the case it produced, and gives
 * blocks back only while the current state still matches that case. Collision blocks need no
 * recording, as they are read from the state itself. Copies of a PlanWarnings share their notes,
 * which lets a job thread record through one copy while the interface reads through another. Most
 * tests therefore record first and then ask for blocks with a matching or altered state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/plan_warnings.hpp"
#include "../fdi.hpp"

namespace qv_workspace::plan {
namespace {

using qv_case::CaseState;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;

using qv_workspace_test::fdi;

// Recording takes a whole case, not the aligner state alone, so the state is wrapped as the module
// "aligners", the name under which it is looked up.
CaseState with(const AlignersState& s) {
  CaseState c{qv_case::Case::make("P")};
  c.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
  return c;
}

// The language is shared by the process. It is set back after each test because some of them end
// in Italian.
class PlanWarningsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)loader();
    ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  }
  void TearDown() override { (void)qv_i18n::set_language(qv_i18n::Lang::En); }
};

// Checks that damaged items are dropped one by one, and that the rest keep their order and read
// well.
TEST_F(PlanWarningsTest, OverLimitItemsParseAndRead) {
  // Dropped are the items without "what" and those whose number is no FDI tooth. 267 is among them
  // because it would wrap to 11 if it were cut to 8 bits before the check. An unknown "what" or a
  // bad step does not drop the item.
  const Value arch = qv_json::parse(R"({"over_limit": [
      {"fdi": 11, "what": "rotation", "step": 0.05, "limit": 0.03490658503988659},
      {"fdi": 21, "what": "crown", "step": 0.41, "limit": 0.33},
      {"fdi": 22, "what": "spin", "step": 0.05, "limit": 0.0349065850398866},
      {"fdi": 23, "what": "tip"},
      {"fdi": 10, "what": "tip", "step": 1},
      {"fdi": 19, "what": "tip", "step": 1},
      {"fdi": 267, "what": "tip", "step": 1},
      {"fdi": -11, "what": "tip", "step": 1},
      {"fdi": 24, "step": 1},
      {"fdi": 25, "what": "vertical", "step": "x", "limit": "y"}]})").value();
  const auto over = over_limit_of(arch);
  // Teeth 11, 21, 22, 23 and 25 are left, so the indexes below do not match the positions in the
  // input.
  ASSERT_EQ(over.size(), 5u);
  const std::vector<std::string> lines{over_line(over[0]), over_line(over[1]), over_line(over[2]),
                                       over_line(over[3]), over_line(over[4])};
  // Angles arrive in radians and are shown in degrees: 0.05 is 2.8648 and the limit 2.0000, which
  // leaves 0.8648 over.
  EXPECT_EQ(lines[0],
            "Tooth 11: the rotation moves 2.8648 ° in one aligner, 0.8648 ° over the limit of 2.0000 °.");
  EXPECT_EQ(lines[1],
            "Tooth 21: the farthest point of the crown moves 0.4100 mm in one aligner, 0.0800 mm over the limit of "
            "0.3300 mm.");
  // A word without a translation is shown as it stands, and its step is still turned into degrees.
  EXPECT_EQ(lines[2], "Tooth 22: spin moves 2.8648 ° in one aligner, 0.8648 ° over the limit of 2.0000 °.");
  // A missing step and a step given as text read the same: the tooth is still reported, without
  // invented numbers.
  EXPECT_EQ(lines[3], "Tooth 23: the tip has a step that is not a valid number.");
  EXPECT_EQ(lines[4], "Tooth 25: the intrusion or extrusion has a step that is not a valid number.");
  EXPECT_EQ(over[4].limit, 0.0);

  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  EXPECT_EQ(over_line(over[0]),
            "Dente 11: la rotazione si sposta di 2,8648 ° in un allineatore, 0,8648 ° oltre il limite di 2,0000 °.");

  // A pair needs a list with two valid teeth. The third tooth of the last item is ignored, and the
  // other damaged items are skipped.
  const Value ipr = qv_json::parse(R"({"ipr_unscheduled": [{"between": [11, 21]}, {"between": [11]},
      {"between": [11, 19]}, {"between": "11-21"}, {}, {"between": [31, 41, 42]}]})").value();
  EXPECT_EQ(ipr_of(ipr), (std::vector<std::pair<Fdi, Fdi>>{{fdi(11), fdi(21)}, {fdi(31), fdi(41)}}));
  EXPECT_TRUE(over_limit_of(qv_json::parse(R"({"over_limit": {}})").value()).empty());
}

// Staging output of one or both arches, with the state it produced.
struct Staged {
  // The state and the output belong together: the blocks appear only for a state that matches the
  // one recorded.
  AlignersState s;
  Value output;
};

Staged staged(bool both) {
  Staged st;
  // The stage count is part of that match, which the test below uses by changing it to 13.
  st.s.stages.resize(12);
  st.s.staging_results[ScanRole::Upper] = {12, qva_model::StagingPattern::Auto, "moderate", {}, 0, false};
  st.output = qv_json::parse(R"({"upper": {"over_limit": [{"fdi": 11, "what": "torque", "step": 0.02, "limit": 0.0174}],
                                      "ipr_unscheduled": [{"between": [11, 21]}]}})").value();
  if (both) {
    st.s.staging_results[ScanRole::Lower] = {9, qva_model::StagingPattern::Auto, "mild", {}, 0, false};
    // An empty list on one arch checks that the IPR block then holds the other arch's line alone.
    st.output["lower"] = qv_json::parse(R"({"over_limit": [{"fdi": 41, "what": "mesiodistal", "step": 0.3,
                                                          "limit": 0.25}], "ipr_unscheduled": []})").value();
  }
  return st;
}

// Follows one recorder through several commands, so each step builds on what the earlier ones
// left.
TEST_F(PlanWarningsTest, StagingBlocksFollowTheCase) {
  PlanWarnings w;
  {
    const Staged one = staged(false);
    w.record_staging(one.output, with(one.s));
    const auto blocks = w.staging_blocks(one.s);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].title, "Steps over the clinical limit: 1");
    // Compares just the start of the line: 0.02 rad is 1.1459 degrees.
    EXPECT_EQ(blocks[0].lines[0].rfind("Tooth 11: the torque moves 1.1459 °", 0), 0u) << blocks[0].lines[0];
    EXPECT_EQ(blocks[1], (Block{"IPR that no aligner carries",
                                {"The IPR between teeth 11 and 21 is in no aligner: do it by hand."}}));
  }
  const Staged two = staged(true);
  // Records over the earlier output: the upper item is not counted twice and the title says 2, one
  // for each arch.
  w.record_staging(two.output, with(two.s));
  auto blocks = w.staging_blocks(two.s);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(blocks[0].lines.size(), 2u);
  EXPECT_EQ(blocks[0].title, "Steps over the clinical limit: 2");
  EXPECT_EQ(blocks[0].lines[0].rfind("Upper arch: Tooth 11", 0), 0u);
  EXPECT_EQ(blocks[0].lines[1], "Lower arch: Tooth 41: the mesial-distal movement moves 0.3000 mm in one aligner, "
                                "0.0500 mm over the limit of 0.2500 mm.");
  EXPECT_EQ(blocks[1].lines, std::vector<std::string>{"Upper arch: The IPR between teeth 11 and 21 is in no aligner: "
                                                      "do it by hand."});

  // Stale: another summary, another stage count, no result; kept recorded.
  AlignersState other = two.s;
  // Changes the lower summary alone. Each arch is matched by itself, so its warning goes and the
  // upper one stays.
  other.staging_results[ScanRole::Lower].slowed[fdi(41)] = 0.5;
  EXPECT_EQ(w.staging_blocks(other).size(), 2u);  // the upper arch still matches
  EXPECT_EQ(w.staging_blocks(other)[0].lines.size(), 1u);
  // The number of stages concerns both arches, so changing it hides everything.
  other.stages.resize(13);
  EXPECT_TRUE(w.staging_blocks(other).empty());
  AlignersState none;
  EXPECT_TRUE(w.staging_blocks(none).empty());
  EXPECT_EQ(w.staging_blocks(two.s).size(), 2u);  // matching again: shown again
  EXPECT_EQ(w.snapshot().arches.size(), 2u);

  // A later staging of the lower arch without warnings removes its entry; an
  // output without the upper object leaves that one alone.
  w.record_staging(qv_json::parse(R"({"lower": {"over_limit": [], "ipr_unscheduled": []}, "upper": 3})").value(),
                   with(two.s));
  // The lower entry goes because its new output has no warnings. The upper one stays because 3 is
  // not an object and tells nothing about that arch.
  EXPECT_EQ(w.snapshot().arches.count(ScanRole::Lower), 0u);
  EXPECT_EQ(w.snapshot().arches.count(ScanRole::Upper), 1u);
  // Tooth speed: its "staging" member, none changes nothing.
  w.record("aligners.planning.tooth-speed", qv_json::parse(R"({"speed": {}})").value(), with(two.s));
  EXPECT_EQ(w.snapshot().arches.size(), 1u);
  // This command nests the staging output in a member of its own. Recording it brings the lower
  // entry back.
  w.record("aligners.planning.tooth-speed", two.output.is_object() ? Value({{"staging", two.output}}) : Value(),
           with(two.s));
  EXPECT_EQ(w.snapshot().arches.size(), 2u);
  // Without aligner data nothing is recorded.
  w.record_staging(qv_json::parse(R"({"upper": {}})").value(), CaseState{qv_case::Case::make("P")});
  EXPECT_EQ(w.snapshot().arches.size(), 2u);
}

// No PlanWarnings is needed here: the collisions are stored in the case and go away with it.
TEST_F(PlanWarningsTest, CollisionBlockFromTheCase) {
  AlignersState s;
  s.staging_results[ScanRole::Lower] = {};
  s.staging_collisions[ScanRole::Lower] = {{3, fdi(41), fdi(42), 0.21, 0.1}, {4, fdi(31), fdi(32), 0.1005, 0.1}};
  const std::vector<Block> one = collision_blocks(s);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].title, "Collisions left in the plan: 2");
  // The excess is the depth minus the tolerance stored with the collision: 0.21 less 0.1 is 0.110.
  EXPECT_EQ(one[0].lines[0], "Aligner 3: teeth 41 and 42 penetrate 0.210 mm, 0.110 mm over the 0.100 mm the plan allows.");
  // The upper arch has no collisions; its summary alone makes the lower lines carry the arch name.
  s.staging_results[ScanRole::Upper] = {};  // two staged arches: prefixed
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  // 0.1005 is stored a little above its decimal text: 0,101.
  EXPECT_EQ(collision_blocks(s)[0].lines[1], "Arcata inferiore: Allineatore 4: i denti 31 e 32 si compenetrano di "
                                             "0,101 mm, 0,001 mm oltre gli 0,100 mm che il piano ammette.");
  s.staging_collisions.clear();
  EXPECT_TRUE(collision_blocks(s).empty());
}

// Seed warnings hold for the exact marks they were made from, so the tests move and remove a mark.
TEST_F(PlanWarningsTest, SeedBlockWhileTheSeedsMatch) {
  AlignersState s;
  s.seeds = {{fdi(11), {1, 2, 3}}, {fdi(21), {1.2, 2, 3}}};
  PlanWarnings w;
  const PlanWarnings clone = w;  // shares the notes
  // Writing through the copy and reading through the original shows that both use the same notes.
  // The number 7 in the list is not text and is skipped.
  clone.recorder()("aligners.preparation.numbering.place-seeds",
               qv_json::parse(R"({"warnings": ["Marks 11 and 21 are 0.2 mm apart", 7]})").value(), with(s));
  ASSERT_EQ(w.seeds_blocks(s).size(), 1u);
  EXPECT_EQ(w.seeds_blocks(s)[0],
            (Block{"Two tooth marks are very close", {"Marks 11 and 21 are 0.2 mm apart"}}));
  AlignersState moved = s;
  // The smallest possible change to one coordinate is enough, so positions are compared exactly
  // and without a tolerance.
  moved.seeds[1].position[2] = std::nextafter(3.0, 4.0);
  EXPECT_TRUE(w.seeds_blocks(moved).empty());
  moved.seeds.pop_back();
  EXPECT_TRUE(w.seeds_blocks(moved).empty());
  // Other commands do not touch it; a placement without warnings hides it.
  w.record("aligners.planning.setup.automatic", qv_json::parse(R"({"warnings": []})").value(), with(s));
  // The setup command also returns a "warnings" list, but it is not a seed placement, so the
  // recorded block stays.
  EXPECT_EQ(w.seeds_blocks(s).size(), 1u);
  w.record("aligners.preparation.numbering.place-seeds", Value::object(), with(s));
  EXPECT_TRUE(w.seeds_blocks(s).empty());
  // The placement is still recorded; it just has nothing to show.
  EXPECT_TRUE(w.snapshot().seed_record.has_value());
}

// The reader must see either nothing or a full recording, whatever the timing of the two threads.
TEST_F(PlanWarningsTest, RecordsFromJobThreadsWhileTheUiReads) {
  const Staged two = staged(true);
  const CaseState c = with(two.s);
  PlanWarnings w;
  // The recorder is captured by copy and the rest by reference, so the output and the case must
  // outlive the thread.
  std::thread job([&, clone = w] {
    for (int i = 0; i < 200; ++i) clone.record("aligners.planning.tooth-speed", Value({{"staging", two.output}}), c);
  });
  for (int i = 0; i < 200; ++i) {
    const auto blocks = w.staging_blocks(two.s);
    // Empty is allowed until the first recording is in. A single block would mean a half-written
    // one was read. EXPECT is used because leaving the test early would destroy a running thread,
    // which ends the program.
    EXPECT_TRUE(blocks.empty() || blocks.size() == 2u);
  }
  // Joining first makes sure that a recording is in before the last check.
  job.join();
  EXPECT_EQ(w.staging_blocks(two.s).size(), 2u);
}

}  // namespace
}  // namespace qv_workspace::plan
