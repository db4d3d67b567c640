/*
 * Checks how the JSON output of a finished job becomes the messages shown to the user. The tests
 * hand small outputs straight to the leaf functions, without a workspace or a running job, and
 * compare level, key, detail text and stickiness. Besides well-formed results they pass wrong
 * types, negative numbers and unknown names, which must give a plain fallback or no toast. The
 * fixture sets up the loaders and the English language first, since the details are compared word
 * for word.
 */
#include <gtest/gtest.h>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qva_model/state.hpp"
#include "qva_module/module.hpp"

namespace qv_workspace {
namespace {

using qv_case::ScanRole;
using qv_json::Value;

class JobToasts : public ::testing::Test {
 protected:
  // Runs before every test of the fixture, so a language left behind by another test does no harm.
  // If setting it fails, the ASSERT also keeps the test body from running.
  void SetUp() override {
    (void)loader();
    (void)qva_module::loader();  // the module's names of cleared results
    ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  }
};

TEST_F(JobToasts, ReportTable) {
  struct Row {
    const char* command;
    // The output as JSON text, parsed for each row; several rows give fields of the wrong type on
    // purpose.
    const char* output;
    // In these rows 2 marks a result that needs attention (an arch not built, an estimated bite),
    // 0 a plain notice, and 1 a job that is done.
    uint8_t level;
    // One command can have several keys, chosen by its output: the bite alignment reports
    // differently with a bite scan and without one.
    const char* key;
    const char* detail;  // nullptr: none
    // Set here for the arch that was not built, the estimated bite and the exports.
    bool sticky;
  };
  // Some numbers are worked out on the way. Seconds are cut to whole ones and split from a minute
  // up, so 12.4 gives "12 s" and 70 gives "1 min 10 s". Teeth may come as a count or as a map,
  // whose entries are counted: 11 and 21 make two. An export reports one file more than its list
  // holds, 12 for 11 entries, and 1 when the list is no array. A closed_edges of 5.5 is not a
  // whole number and reads 0.
  const Row rows[] = {
      {"aligners.preparation.segmentation.automatic", R"({"upper": {"teeth": 14, "seconds": 12.4}})", 1,
       "ws-toast-seg-done", "14 teeth separated in 12 s", false},
      {"aligners.preparation.segmentation.automatic",
       R"({"upper": {"teeth": 14, "seconds": 5}, "lower": {"teeth": 13, "seconds": 70}})", 1, "ws-toast-seg-done",
       "Upper: 14 teeth separated in 5 s\nLower: 13 teeth separated in 1 min 10 s", false},
      {"aligners.preparation.segmentation.automatic", R"({"teeth": 28, "seconds": 61, "upper": {"teeth": -1}})", 1,
       "ws-toast-seg-done", "28 teeth separated in 1 min 1 s", false},
      {"aligners.teeth.build",
       R"({"arches": {"lower": {"built": false, "reason": "no marks"}, "upper": {"teeth": 14, "gingiva": true}}})", 2,
       "ws-toast-teeth-built",
       "14 teeth built (upper 14, lower 0), gingiva for upper.\nNot built: no marks", true},
      {"aligners.teeth.build",
       R"({"steps": [{"id": "aligners.preparation.reconstruction.automatic",
                      "output": {"upper": {"teeth": {"11": 1, "21": 1}}, "lower": {"teeth": {"31": 1}}}},
                     {"id": "aligners.preparation.gingiva", "output": {"upper": null, "lower": {}}}]})",
       1, "ws-toast-teeth-built", "3 teeth built (upper 2, lower 1), gingiva for lower.", false},
      {"aligners.case.set-arch", R"({"renumbered": true, "to": "upper", "rebuilt": 3, "flipped": true})", 1,
       "ws-toast-arch-set",
       "Tooth marks, colours and missing teeth renumbered for the upper arch.\n3 3D teeth built again: the final "
       "position and the aligners of the arch are to be done again.\nThe occlusal side of the arch is back as it was "
       "recognised: separate teeth and gum again, the steps after it are out of date.",
       false},
      {"aligners.case.set-arch", R"({"flipped": true, "occlusal_flipped": true, "to": "x"})", 1, "ws-toast-flipped",
       "The occlusal side of the arch is turned over: separate teeth and gum again, the steps after it are out of "
       "date.",
       false},
      {"aligners.case.make-base", R"({"already_closed": true, "closed_edges": 5})", 0, "ws-toast-base-closed", nullptr,
       false},
      {"aligners.case.make-base", R"({"closed_edges": 5.5})", 1, "ws-toast-base-done",
       "0 open edges closed with a flat base.", false},
      {"aligners.review.classify", R"({"counts": {"pending": 4}, "restaged": [1]})", 1, "ws-toast-review-done",
       "4 proposals to review. The aligners were made again with the pattern of the review.", false},
      {"aligners.followup.visits", R"({"on_track": 20, "teeth": 24})", 1, "ws-toast-visit-added",
       "20 of 24 teeth are on track.", false},
      {"aligners.followup.visits", R"({"on_track": -1, "teeth": 24})", 1, "ws-toast-visit-added", nullptr, false},
      {"aligners.occlusion.align", R"({"method": "bite_scan"})", 1, "ws-toast-bite-scan",
       "The two arches were put in occlusion with the bite scan of the case.", false},
      {"aligners.occlusion.align", R"({})", 2, "ws-toast-bite-estimated",
       "The case has no bite scan, so the two arches were put in occlusion with an estimate. Add a bite scan to base "
       "the result on the patient.",
       true},
      {"aligners.output.export-all", R"({"files": [1,2,3,4,5,6,7,8,9,10,11], "dir": "/out"})", 1,
       "ws-toast-export-done", "12 files in /out", true},
      {"aligners.output.export-all", R"({"files": "x"})", 1, "ws-toast-export-done", "1 files in ", true},
      {"aligners.diagnosis.edit-values", R"({"catcat_score": 61, "staging_outdated": true})", 1,
       "ws-toast-diag-edited",
       "Complexity of the case: 61 (Very complex).\nThe aligners were planned with the old values: plan them again.",
       false},
      {"aligners.diagnosis.space-analysis",
       R"({"upper": {"hand_values_reset": ["discrepancy", "nope", 3]}, "lower": {"hand_values_reset": ["little", "discrepancy"]}})",
       0, "ws-toast-diag-reset",
       "The new case analysis replaced the values you had set by hand: Your crowding (+) or spacing (−), Your Little "
       "index.",
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.command) + " " + r.output);
    const auto t = leaf::report(r.command, Value::parse(r.output));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->level, r.level);
    EXPECT_EQ(t->key, r.key);
    EXPECT_EQ(t->sticky, r.sticky);
    // nullptr becomes an empty optional, so a toast without detail is told apart from one whose
    // detail is an empty text.
    EXPECT_EQ(t->detail, r.detail ? std::optional<std::string>(r.detail) : std::nullopt);
  }
  // No toast: unknown ids, a step that does not apply, a set-arch that changed nothing.
  EXPECT_FALSE(leaf::report("aligners.unknown", Value::object()));
  // The explicit false matters: an empty output for the same command gives the warning about an
  // estimated bite in the table above.
  EXPECT_FALSE(leaf::report("aligners.occlusion.align", Value::parse(R"({"applies": false})")));
  EXPECT_FALSE(leaf::report("aligners.case.set-arch", Value::parse(R"({"renumbered": false, "flipped": false})")));
  // Unknown names are left out of the list, and when none remains there is nothing to tell, so no
  // toast appears.
  EXPECT_FALSE(leaf::report("aligners.diagnosis.space-analysis", Value::parse(R"({"upper": {"hand_values_reset": ["x"]}})")));
}

TEST_F(JobToasts, ComplexityLevels) {
  // Both sides of each limit: 20, 40 and 60 still belong to the lower level, and one point more
  // moves to the next.
  const std::pair<int, const char*> rows[] = {{20, "Easy"}, {21, "Moderate"}, {40, "Moderate"}, {41, "Difficult"},
                                              {60, "Difficult"}, {61, "Very complex"}};
  for (auto [score, level] : rows) {
    const auto t = leaf::report("aligners.diagnosis.edit-values", Value({{"catcat_score", score}}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->detail, "Complexity of the case: " + std::to_string(score) + " (" + level + ").");
  }
  // Beyond 32 bits the score reads 0.
  const auto big = leaf::report("aligners.diagnosis.edit-values", Value({{"catcat_score", 5'000'000'000ull}}));
  // Cut down to 32 bits, the number would become 705032704 and read "Very complex"; "Easy" shows
  // that it is replaced by 0 and not wrapped.
  EXPECT_EQ(big->detail, "Complexity of the case: 0 (Easy).");
}

TEST_F(JobToasts, WarningsStepsAndOutdated) {
  // The empty text and the number are skipped without losing the valid entry after them.
  const auto w = leaf::warning_toasts(Value::parse(R"({"warnings": ["", 3, "Check 18"]})"));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (ViewToast{2, "ws-toast-to-check", "Check 18", false}));
  EXPECT_TRUE(leaf::warning_toasts(Value::parse(R"({"warnings": "x"})")).empty());

  const auto s = leaf::step_warning_toasts(
      Value::parse(R"({"steps": [{"id": "a", "output": {}}, {"id": "b", "output": {"warnings": ["one", "two"]}}, {"id": "c"}]})"));
  // Steps are read in order and each warning gets its own toast. A step without warnings, or
  // without any output, adds none.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].detail, "one");
  EXPECT_EQ(s[1].detail, "two");

  // Repeated names count once, and unknown names or other types are dropped. The sentence has its
  // own order: tooth marks come before the aligner sequence although "stages" stands first in the
  // input.
  const auto o = leaf::outdated_toast(Value::parse(R"({"invalidated": ["stages", "seeds", "stages", "other", 4]})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->key, "ws-toast-marks-outdated");
  EXPECT_EQ(o->level, 0);
  EXPECT_FALSE(o->sticky);
  ASSERT_TRUE(o->detail);
  EXPECT_EQ(o->detail,
            "Out of date because the teeth were separated again: tooth marks, aligner sequence. Run those steps "
            "again.");
  EXPECT_FALSE(leaf::outdated_toast(Value::parse(R"({"invalidated": ["other"]})")));
  EXPECT_FALSE(leaf::outdated_toast(Value::parse(R"({"invalidated": "seeds"})")));
}

TEST_F(JobToasts, NumberingDoubtsOfTheOpenedCase) {
  qv_case::CaseState bare{qv_case::Case::make("P")};
  // A case that has no aligners data yet gives an empty list.
  EXPECT_TRUE(leaf::numbering_doubt_toasts(bare).empty());
  qva_model::AlignersState s;
  s.numbering_doubts[ScanRole::Lower] = {"Is 36 really 37?", "", "Two teeth as 41"};
  qv_case::CaseState c = bare;
  // Set on a copy of the bare case. Of the three doubts stored for the lower arch the empty one is
  // dropped, which leaves two toasts in their stored order.
  c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));
  const auto t = leaf::numbering_doubt_toasts(c);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (ViewToast{2, "ws-toast-to-check", "Is 36 really 37?", false}));
  EXPECT_EQ(t[1].detail, "Two teeth as 41");
}

}  // namespace
}  // namespace qv_workspace
