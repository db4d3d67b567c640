/*
 * Checks the command that writes case analysis values by hand, calling run_edit directly on a
 * small state built in memory. The tests cover which input is refused and with what text, how a
 * written value takes precedence over the computed one while both stay readable, and how scores
 * and categories follow the value in force. analysed() gives the starting state and with() wraps
 * it in a case; each command returns a new state, so several edits can start from the same one.
 */
#include <gtest/gtest.h>

#include "qva_algo/diagnosis/edit.hpp"
#include "qva_module/commands/planning/diagnosis.hpp"

namespace {

using namespace qva_module::commands::diagnosis;
using qv_case::Fdi;
using qv_case::ScanRole;
using qv_json::Value;

// The case must hold aligners data, because the pointer is dereferenced without a check.
const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

// An analysed upper arch: discrepancy -2, Little 2.5, midline 0.4, largest
// space 1.
AlignersState analysed() {
  AlignersState s;
  // Available space, needed space and Little index: 60 - 62 gives the discrepancy of -2.
  s.diagnosis.arches[ScanRole::Upper] = {60.0, 62.0, 2.5};
  // Largest space, midline offset and score, in that order.
  s.diagnosis.details[ScanRole::Upper] = {1.0, 0.4, 5};
  // Equal to the score of the only analysed arch. It has to agree with what the scoring gives for
  // these values, because the reset test expects 5 to come back.
  s.diagnosis.complexity_score = 5.0;
  return s;
}

// Wraps the given state in a new, otherwise empty case, so nothing but these values can influence
// the command.
qv_case::CaseState with(const AlignersState& s) {
  qv_case::CaseState c(qv_case::Case::make("E"));
  c.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
  return c;
}

// Folds the result into one string so that accepted and refused input can be compared in the same
// way; "ok" stands for accepted.
std::string refusal(const AlignersState& s, const Value& p) {
  auto r = run_edit(with(s), p, qv_jobs::JobCtx::detached());
  return r ? "ok" : r.error().message();
}

TEST(DiagnosisEdits, OneBadEntryRefusesTheWholeCommand) {
  const AlignersState s = analysed();
  struct Row {
    Value values;
    std::string text;
  };
  // Names are case-sensitive, so "Little" is unknown. In the last row the valid discrepancy of 5
  // does not save the command: the little of 50 refuses it as a whole.
  const Row rows[] = {
      {Value::object(), "invalid: give at least one value to write or to reset"},
      {{{"little", 41}}, "invalid: little must be a number between 0 and 40 mm (got 41)"},
      {{{"discrepancy", -30.5}}, "invalid: discrepancy must be a number between -30 and 30 mm (got -30.5)"},
      {{{"midline_offset", 10.25}}, "invalid: midline_offset must be a number between -10 and 10 mm (got 10.25)"},
      {{{"largest_space", -0.1}}, "invalid: largest_space must be a number between 0 and 20 mm (got -0.1)"},
      {{{"Little", 3}},
       "invalid: Little is not a value of the case analysis: use discrepancy, little, midline_offset or largest_space"},
      // Names are checked in byte order: the bad name before the good one.
      {{{"little", 3}, {"crowding", 1}},
       "invalid: crowding is not a value of the case analysis: use discrepancy, little, midline_offset or "
       "largest_space"},
      {{{"discrepancy", 5}, {"little", 50}}, "invalid: little must be a number between 0 and 40 mm (got 50)"},
  };
  // No arch is given here. That is enough while only the upper arch has an analysis.
  for (const Row& row : rows) EXPECT_EQ(refusal(s, {{"values", row.values}}), row.text) << row.values.dump();
  // Null parameters end in the same refusal as an empty set of values.
  EXPECT_EQ(refusal(s, Value()), "invalid: give at least one value to write or to reset");
  // A number written as a string fails while the parameters are read, before any range check,
  // hence the other prefix.
  EXPECT_EQ(refusal(s, {{"values", {{"little", "3"}}}}).rfind("invalid: parameters: ", 0), 0u);
  EXPECT_EQ(refusal(s, {{"arch", "left"}, {"values", {{"little", 3}}}}).rfind("invalid: parameters: ", 0), 0u);
  EXPECT_EQ(refusal(s, {{"values", {{"little", 3}}}, {"extra", 1}}).rfind("invalid: parameters: unknown field", 0),
            0u);
  // Both ends of the range are themselves allowed; -30.5 above is refused.
  for (double end : {-30.0, 30.0}) EXPECT_EQ(refusal(s, {{"values", {{"discrepancy", end}}}}), "ok") << end;

  AlignersState both = s;
  // A second analysed arch makes a command without an arch ambiguous, so it must be refused and
  // not fall back to one of them.
  both.diagnosis.arches[ScanRole::Lower] = {50.0, 50.0, 1.0};
  EXPECT_EQ(refusal(both, {{"values", {{"little", 3}}}}),
            "invalid: both arches have a case analysis: give the arch (upper or lower)");
  // Three different refusals: more than one arch to choose from, a named arch without analysis,
  // and no analysis at all.
  EXPECT_EQ(refusal(s, {{"arch", "lower"}, {"values", {{"little", 3}}}}),
            "invalid: the lower arch has no case analysis: run Case analysis first");
  EXPECT_EQ(refusal(AlignersState{}, {{"values", {{"little", 3}}}}),
            "invalid: the case analysis has not been run: run Case analysis first");
}

TEST(DiagnosisEdits, WrittenValuesWinAndTheScoresFollowThem) {
  // One stage is added because only a case with aligners can have an outdated staging.
  AlignersState s = analysed();
  qva_model::Stage st;
  st.index = 1;
  st.poses[*Fdi::try_from(11)] = qv_case::Pose::identity();
  s.stages.push_back(st);
  auto r = run_edit(with(s), {{"values", {{"discrepancy", -8}}}}, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(out["arch"], "upper");
  EXPECT_EQ(out["values"]["discrepancy"], -8.0);
  // The computed value stays at 60 - 62 = -2 next to the written -8, so the user can compare them
  // and go back.
  EXPECT_EQ(out["computed"]["discrepancy"], -2.0);
  EXPECT_EQ(out["values"]["little"], 2.5);
  EXPECT_EQ(out["by_hand"], (Value{"discrepancy"}));
  EXPECT_EQ(out["staging_outdated"], true);
  const AlignersState& after = state_of(r->first);
  EXPECT_EQ(after.diagnosis.edits.at(ScanRole::Upper).discrepancy_mm, -8.0);
  // Crowding is the discrepancy with its sign turned: -8 mm of space means 8 mm of crowding.
  EXPECT_EQ(after.diagnosis.crowding_mm(ScanRole::Upper), 8.0);  // what the staging reads
  // An edit only reports the staging as outdated; the existing stages stay as they were.
  EXPECT_EQ(after.stages, s.stages);
  const auto eff = qva_algo::diagnosis::edit::effective(after, ScanRole::Upper).value();
  // Crowding went from 2 mm to 8 mm, so its part of the score must be higher than in the state
  // without the edit.
  EXPECT_GT(eff.items.crowding, qva_algo::diagnosis::edit::effective(s, ScanRole::Upper)->items.crowding);
  EXPECT_EQ(out["catcat_score"], eff.score);
  // With a single analysed arch the complexity score of the case is simply the score of that arch.
  EXPECT_EQ(out["complexity_score"], static_cast<double>(eff.score));
  EXPECT_EQ(out["level"], qv_json::to_value(eff.level).value());
  EXPECT_EQ(out["catcat_items"], qv_json::to_value(eff.items).value());

  // Back to the computed value: null, or a number within 1e-9 of it.
  for (const Value& back : {Value(), Value(-2.0 + 5e-10)}) {
    // Both ways of going back start from the same edited state r, so the second does not depend on
    // the first. The number used is 5e-10 away from -2, inside the 1e-9 limit.
    auto reset = run_edit(r->first, {{"values", {{"discrepancy", back}}}}, qv_jobs::JobCtx::detached());
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->second["by_hand"].empty());
    // Once its last value is reset, the arch loses its whole entry; an empty entry would still
    // count as edited by hand.
    EXPECT_FALSE(state_of(reset->first).diagnosis.edits.contains(ScanRole::Upper));
    EXPECT_EQ(state_of(reset->first).diagnosis.complexity_score, 5.0);
  }
  // Resetting a value that was not written is accepted and changes nothing; this case has no
  // stages either, so no staging is outdated.
  auto nothing = run_edit(with(analysed()), {{"arch", "upper"}, {"values", {{"little", nullptr}}}},
                          qv_jobs::JobCtx::detached());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->second["staging_outdated"], false);
  // The reset must not leave an empty entry behind for the arch.
  EXPECT_EQ(state_of(nothing->first).diagnosis.edits.size(), 0u);
}

TEST(DiagnosisEdits, LittleCategoryFollowsTheValueInForce) {
  // The computed index is 2.5 in every row, so only the written value can produce these
  // categories. The limit at 9 belongs to the lower category: 9.0 is still "grave", 9.5 already
  // "molto grave".
  const std::pair<double, const char*> rows[] = {{0.5, "allineamento perfetto"},
                                                 {3.0, "irregolarita minima"},
                                                 {6.0, "irregolarita moderata"},
                                                 {9.0, "irregolarita grave"},
                                                 {9.5, "irregolarita molto grave"}};
  for (auto [little, category] : rows) {
    // Gives the parameters by position, first the arch and then the values, instead of by name.
    auto r = run_edit(with(analysed()), Value::array({"upper", {{"little", little}}}), qv_jobs::JobCtx::detached());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second["little_category"], category) << little;
  }
}

}  // namespace
