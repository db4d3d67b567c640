/*
 * Runs the diagnosis commands through the command registry on demonstration cases and checks the
 * JSON report, the stored aligners state and the exact refusal texts. A test takes a demo case,
 * changes its measurements or scans where needed, turns it into a case state with with_state() and
 * passes that to run(), which returns the new state together with the report. Changes to the demo
 * data therefore have to come before with_state(). Tests that need several commands in a row pass
 * the state returned by one command into the next.
 */
#include <tuple>

#include <gtest/gtest.h>

#include "qva_testkit/planning.hpp"
#include "qva_algo/diagnosis/edit.hpp"
#include "qva_module/commands/planning/diagnosis.hpp"
#include "qva_module/commands/registry.hpp"

namespace {

using namespace qva_testkit::planning;
using qv_json::Value;
using qva_algo::demo::Severity;

// Dereferences the module data without a check, so the case must already hold aligners data. It
// returns a reference, so callers keep the case state in a named result while they read from it.
const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

// The id has to be registered, because the result of find() is dereferenced at once. The default p
// is a null value, which the commands accept as "no parameters given". In the result, first is the
// new case state and second is the report.
qv_command::CommandResult<qv_module_api::RunOutput> run(std::string_view id, const qv_case::CaseState& c,
                                                        const Value& p = Value()) {
  const auto spec = *qva_module::commands::find(id);
  return spec.execute(c, p, qv_jobs::JobCtx::detached());
}

// Built on the first call and then shared by the tests. It is handed out as const, so a test that
// wants other measurements copies it into its own DemoCase first.
const DemoCase& both_arches() {
  static const DemoCase d = demo_case({.setup = false});
  return d;
}

// The seed and the arch stay fixed while the severity changes, so a rise of the index can only
// come from the severity.
TEST(DiagnosisCommands, LittleIndexRisesWithTheMalpositionThroughEveryCommand) {
  // Starts below zero so that even an index of 0 for the mild case would count as a rise.
  double last = -1.0;
  for (Severity sev : {Severity::Mild, Severity::Moderate, Severity::Severe}) {
    const DemoCase d = demo_case({.severity = sev, .arches = {Arch::Lower}, .seed = 1, .setup = false});
    // Stays null until the first command has reported; the null check in the loop uses that to
    // pick the reference report for the other commands.
    Value first;
    for (const char* id : {"aligners.diagnosis.space-analysis", "aligners.diagnosis.little-index",
                           "aligners.diagnosis.bolton", "aligners.diagnosis.complexity"}) {
      // Each command gets a fresh state from the same demo case, so no command sees what an
      // earlier one stored.
      auto r = run(id, d.with_state(), {{"arch", "lower"}});
      ASSERT_TRUE(r) << id << ": " << r.error().message();
      if (first.is_null()) first = r->second;
      EXPECT_EQ(r->second, first) << id;  // one run, four names
    }
    const double little = first["lower"]["little"].get<double>();
    // The comparison is strict: two severities with the same index fail the test.
    EXPECT_GT(little, last) << static_cast<int>(sev);
    last = little;
  }
}

TEST(DiagnosisCommands, StoresTheAnalysisAndReportsBothArches) {
  auto r = run("aligners.diagnosis.space-analysis", both_arches().with_state());
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  const AlignersState& s = state_of(r->first);
  // The first element spells out std::pair so that the type of the list can be deduced; the second
  // one is then converted to it.
  for (auto [name, role] : {std::pair{"upper", ScanRole::Upper}, {"lower", ScanRole::Lower}}) {
    ASSERT_TRUE(out.contains(name));
    const Value& a = out[name];
    // These comparisons of doubles are exact on purpose: the report has to carry the stored number
    // without rounding.
    EXPECT_EQ(s.diagnosis.arches.at(role).little_index_mm, a["little"].get<double>());
    EXPECT_EQ(s.diagnosis.arches.at(role).available_mm, a["space"]["available"].get<double>());
    EXPECT_EQ(s.diagnosis.details.at(role).catcat_score, a["catcat_score"].get<uint32_t>());
    // Nothing was written by hand in this case, so the member must be absent altogether, not
    // present as an empty list.
    EXPECT_FALSE(a.contains("hand_values_reset"));
    const Value& cls = a["classification"];
    EXPECT_TRUE(cls["aligner_suitable"].is_boolean());
    EXPECT_EQ(cls["teeth"].size(), a["sequence"].size());
    // Counts the teeth whose type found from the measured size is also the type expected at their
    // position; each true adds 1.
    size_t matches = 0;
    for (const auto& [key, t] : cls["teeth"].items()) {
      EXPECT_TRUE(t["expected_type"].is_string()) << key;
      matches += t["type_matches"].get<bool>();
    }
    // At least half of the teeth must match. Doubling the count avoids an integer division: with
    // 13 teeth, 6 matches give 12 and fail, whereas comparing with 13 / 2 = 6 would let them pass.
    EXPECT_GE(matches * 2, cls["teeth"].size());
  }
  ASSERT_TRUE(out.contains("bolton"));
  EXPECT_EQ(out["bolton"]["anterior_norm"], (Value{77.2, 1.65}));
  EXPECT_TRUE(out["bolton"]["overall"].is_number());
  // The stored ratio is optional, and an empty optional is unequal to every number, so this also
  // proves that a value was stored.
  EXPECT_EQ(s.diagnosis.bolton_overall, out["bolton"]["overall"].get<double>());
  EXPECT_EQ(out["complexity_score"].get<double>(), *s.diagnosis.complexity_score);
  EXPECT_EQ(out["references"],
            "Proffit 2013; Little 1975; Bolton 1958; Cangialosi 2004; Weir 2017");
}

TEST(DiagnosisCommands, TeethOfTheirTypicalSizeAreTheirOwnType) {
  // The lower canine and first premolar, and the two upper premolars, have
  // the same typical size: each keeps its own type. Bolton of typical sizes
  // is 35/45 and 85/93.
  DemoCase d = both_arches();
  // std::tie unpacks the pair of typical diameters straight into the two width fields. Both widths
  // of every measured tooth are replaced, in the copy d only.
  for (auto& [f, m] : d.s.tooth_geometry) std::tie(m.width_md, m.width_bl) = qva_algo::anatomy::typical_diameters(f);
  auto r = run("aligners.diagnosis.space-analysis", d.with_state());
  ASSERT_TRUE(r) << r.error().message();
  for (const char* arch : {"upper", "lower"})
    for (const auto& [key, t] : r->second[arch]["classification"]["teeth"].items()) {
      // The tooth key is printed on failure, since one wrong tooth among many would be hard to
      // find otherwise.
      EXPECT_EQ(t["type"], t["expected_type"]) << key;
      EXPECT_TRUE(t["type_matches"].get<bool>()) << key;
      EXPECT_TRUE(t["plausible"].get<bool>()) << key;
    }
  // 35 / 45 gives about 77.78 percent and 85 / 93 about 91.40. The small tolerance leaves room for
  // rounding in the sums and the division.
  EXPECT_NEAR(r->second["bolton"]["anterior"].get<double>(), 100.0 * 35 / 45, 1e-9);
  EXPECT_NEAR(r->second["bolton"]["overall"].get<double>(), 100.0 * 85 / 93, 1e-9);
}

TEST(DiagnosisCommands, AToothOfAnotherTypesSizeIsNotPlausible) {
  // 32 measured 7.0 x 7.3 mm lies inside its own type's wide ranges but is
  // a canine's size: flagged, with the reason; its neighbour stays plausible.
  DemoCase d = both_arches();
  // Starting from typical sizes makes every other tooth plausible, so the one changed below is the
  // only cause of a flag.
  for (auto& [f, m] : d.s.tooth_geometry) std::tie(m.width_md, m.width_bl) = qva_algo::anatomy::typical_diameters(f);
  // at() throws if tooth 32 is not measured, so the demo case has to contain it.
  auto& w = d.s.tooth_geometry.at(*qv_case::Fdi::try_from(32));
  w.width_md = 7.0;
  w.width_bl = 7.3;
  auto r = run("aligners.diagnosis.space-analysis", d.with_state());
  ASSERT_TRUE(r) << r.error().message();
  const auto& teeth = r->second["lower"]["classification"]["teeth"];
  // The type follows the measured size, not the position: tooth 32 is reported as a canine, while
  // the reason below still names the lateral incisor it was expected to be.
  EXPECT_EQ(teeth["32"]["type"], "canino");
  EXPECT_FALSE(teeth["32"]["plausible"].get<bool>());
  // An assertion, because the next line reads element 0. Exactly one reason is allowed, so a
  // second check firing on the same tooth would show up here.
  ASSERT_EQ(teeth["32"]["reasons"].size(), 1u);
  EXPECT_EQ(teeth["32"]["reasons"][0], "diametri MD 7.0 e VL 7.3 mm da canino, non da incisivo_laterale");
  EXPECT_TRUE(teeth["31"]["plausible"].get<bool>());
}

TEST(DiagnosisCommands, ArchSelectionAndRefusals) {
  // Only the lower arch is measured; the upper has a scan without colours.
  DemoCase d = both_arches();
  // Only the colours go; the widths of the upper teeth remain in tooth_geometry. An arch without a
  // colour mesh thus counts as not measured, whatever widths are stored for it.
  d.s.labels.erase(ScanRole::Upper);
  auto all = run("aligners.diagnosis.space-analysis", d.with_state());
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_FALSE(all->second.contains("upper"));
  // The ratios compare lower with upper widths, so with one arch measured there is nothing to
  // divide and both read as null.
  EXPECT_TRUE(all->second["bolton"]["anterior"].is_null());
  EXPECT_TRUE(all->second["bolton"]["overall"].is_null());
  // With no arch named, the unmeasured upper arch was just left out; asking for it by name is
  // refused.
  EXPECT_EQ(run("aligners.diagnosis.bolton", d.with_state(), {{"arch", "upper"}}).error().message(),
            "invalid: the upper arch has no measured teeth: run 3D teeth first");

  DemoCase bare = d;
  // The copy has already lost its upper colours. Clearing the widths takes away the lower arch
  // too, so no arch is left to analyse.
  bare.s.tooth_geometry.clear();
  EXPECT_EQ(run("aligners.diagnosis.complexity", bare.with_state()).error().message(),
            "invalid: no arch has measured teeth: run 3D teeth first");
  // A case that holds no aligners data at all gets the same refusal as one whose measurements are
  // empty.
  EXPECT_EQ(run("aligners.diagnosis.complexity", qv_case::CaseState(qv_case::Case::make("E"))).error().message(),
            "invalid: no arch has measured teeth: run 3D teeth first");
  // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
  // message comes from the parameter reader and is left open.
  EXPECT_EQ(run("aligners.diagnosis.complexity", d.with_state(), {{"arch", "both"}}).error().message().rfind(
                "invalid: parameters: ", 0),
            0u);
  EXPECT_EQ(run("aligners.diagnosis.complexity", d.with_state(), {{"arches", "all"}}).error().message().rfind(
                "invalid: parameters: unknown field `arches`", 0),
            0u);

  DemoCase mismatch = both_arches();
  // Works on a copy of the mesh. The changed copy goes back in as a new blob, and the label entry
  // is pointed at it.
  qv_mesh::TriMesh coloured = *mismatch.state.mesh(mismatch.s.labels.at(ScanRole::Lower));
  const size_t n = coloured.vertices.size();
  // One colour fewer than there are points: the refusal must name n - 1 colours and n points.
  coloured.vertex_labels->pop_back();
  mismatch.s.labels[ScanRole::Lower] = mismatch.state.blobs.insert(coloured);
  EXPECT_EQ(run("aligners.diagnosis.space-analysis", mismatch.with_state()).error().message(),
            "invalid: the tooth colours of the lower arch do not match the scan (" + std::to_string(n - 1) +
                " colours, " + std::to_string(n) + " points)");
  // Removes the whole colour list. That is reported as missing colours, a different refusal from a
  // list of the wrong length.
  coloured.vertex_labels.reset();
  mismatch.s.labels[ScanRole::Lower] = mismatch.state.blobs.insert(coloured);
  EXPECT_EQ(run("aligners.diagnosis.space-analysis", mismatch.with_state()).error().message(),
            "invalid: the tooth colours of the lower arch are missing");
  // A damaged colour mesh of an arch not asked for is not read.
  EXPECT_TRUE(run("aligners.diagnosis.space-analysis", mismatch.with_state(), {{"arch", "upper"}}));
}

TEST(DiagnosisCommands, ANewAnalysisDropsTheValuesWrittenByHandOfItsArchesOnly) {
  // The states are chained: analysis, upper edit, lower edit, then a new analysis of the upper
  // arch alone. Each step starts from the state the previous one returned.
  auto first = run("aligners.diagnosis.space-analysis", both_arches().with_state());
  ASSERT_TRUE(first);
  auto edited = run("aligners.diagnosis.edit-values", first->first,
                    {{"arch", "upper"}, {"values", {{"discrepancy", -8.5}, {"little", 12.25}}}});
  ASSERT_TRUE(edited) << edited.error().message();
  auto lower_edit = run("aligners.diagnosis.edit-values", edited->first,
                        {{"arch", "lower"}, {"values", {{"largest_space", 3.5}}}});
  ASSERT_TRUE(lower_edit);
  // Refers to the state before the second analysis. Commands take their input state as const and
  // return a new one, so it can still be compared afterwards.
  const AlignersState& before = state_of(lower_edit->first);
  ASSERT_EQ(before.diagnosis.edits.size(), 2u);

  auto upper = run("aligners.diagnosis.space-analysis", lower_edit->first, {{"arch", "upper"}});
  ASSERT_TRUE(upper) << upper.error().message();
  // The report lists which hand values were dropped, so the user can be told that the -8.5 and the
  // 12.25 are gone.
  EXPECT_EQ(upper->second["upper"]["hand_values_reset"], (Value{"discrepancy", "little"}));
  EXPECT_FALSE(upper->second.contains("lower"));
  const AlignersState& s = state_of(upper->first);
  EXPECT_FALSE(s.diagnosis.edits.contains(ScanRole::Upper));
  // The lower arch was not asked for, so its edit, its computed values and its details must come
  // through unchanged.
  EXPECT_EQ(s.diagnosis.edits.at(ScanRole::Lower), before.diagnosis.edits.at(ScanRole::Lower));
  EXPECT_EQ(s.diagnosis.arches.at(ScanRole::Lower), before.diagnosis.arches.at(ScanRole::Lower));
  EXPECT_EQ(s.diagnosis.details.at(ScanRole::Lower), before.diagnosis.details.at(ScanRole::Lower));
  // The total has to be worked out again from the mixed state: fresh upper values without edits,
  // and lower values with the hand-written largest space still in force.
  EXPECT_EQ(s.diagnosis.complexity_score, qva_algo::diagnosis::edit::complexity_score(s));
}

TEST(DiagnosisCommands, OneArchScanHasNoBoltonAndThirdMolarsNoExpectedType) {
  // Third molars are switched on so that tooth 18 exists; with a single arch there is no pair to
  // compare.
  const DemoCase d = demo_case({.arches = {Arch::Upper}, .setup = false, .third_molars = true});
  auto r = run("aligners.diagnosis.space-analysis", d.with_state());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->second.contains("bolton"));
  EXPECT_FALSE(state_of(r->first).diagnosis.bolton_overall);
  const Value& t18 = r->second["upper"]["classification"]["teeth"]["18"];
  // Prints the tooth sequence when 18 is not there, which shows whether the demo case or the
  // classification left it out.
  ASSERT_TRUE(t18.is_object()) << r->second["upper"]["sequence"].dump();
  EXPECT_TRUE(t18["expected_type"].is_null());
  // With no expected type the match is reported as false, not as null, so readers can take it as a
  // boolean for every tooth.
  EXPECT_EQ(t18["type_matches"], false);
}

}  // namespace
