/*
 * Checks the text and lookup helpers behind a step's card: numbers in two languages, durations,
 * run parameters, button keys, a step's output and the file dialogs. Most are plain functions of
 * their arguments, but number and dialog texts follow the current language, which the Lang guard
 * sets for one scope and then returns to English.
 */
#include <gtest/gtest.h>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace {
namespace {

using qv_case::CaseState;
using qv_case::ScanRole;
using qv_json::Value;

struct Lang {
  explicit Lang(qv_i18n::Lang l) {
    (void)loader();
    EXPECT_TRUE(qv_i18n::set_language(l));
  }
  // Puts English back even when an ASSERT leaves the test early, so later tests do not inherit
  // Italian.
  ~Lang() { (void)qv_i18n::set_language(qv_i18n::Lang::En); }
};

CaseState with_aligners(const qva_model::AlignersState& s) {
  CaseState c{qv_case::Case::make("P")};
  c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));
  return c;
}

TEST(Numbers, EnglishAndItalian) {
  struct Row {
    double v;
    unsigned d;
    const char* en;
    const char* it;
  };
  const Row rows[] = {
      {2.5, 0, "2", "2"},             // ties go to the even digit
      {0.125, 2, "0.12", "0,12"},     // exact binary half
      {-0.004, 2, "-0.00", "-0,00"},  // the sign stays
      {1234.5, 1, "1234.5", "1234,5"},
      {0.25, 2, "0.25", "0,25"},
      {2.26, 1, "2.3", "2,3"},
  };
  for (auto l : {qv_i18n::Lang::En, qv_i18n::Lang::It}) {
    Lang lang(l);
    for (const auto& r : rows) EXPECT_EQ(num(r.v, r.d), l == qv_i18n::Lang::En ? r.en : r.it) << r.v;
    // The plus sign depends on the rounded value: 0.004 becomes 0.00 and gets none, while 0.005
    // becomes 0.01 and does.
    EXPECT_EQ(signed_num(0.004, 2), l == qv_i18n::Lang::En ? "0.00" : "0,00");
    EXPECT_EQ(signed_num(0.005, 2), l == qv_i18n::Lang::En ? "+0.01" : "+0,01");
    EXPECT_EQ(signed_num(-1.2, 1), l == qv_i18n::Lang::En ? "-1.2" : "-1,2");
    EXPECT_EQ(leaf::mm(12), l == qv_i18n::Lang::En ? "12.0" : "12,0");
    EXPECT_EQ(leaf::mm(-2.26), l == qv_i18n::Lang::En ? "-2.3" : "-2,3");
  }
  // The sliders' own rounding keeps halves away from zero.
  EXPECT_EQ(round_to(2.5, 0), 3.0);
  // num prints 2.5 without decimals as 2, while round_to gives 3, so the two cannot be swapped.
  EXPECT_EQ(round_to(-2.5, 0), -3.0);
}

// Seconds are rounded before they are split, so 59.5 gives 1 min 0 s and not 60 s. Negative values
// and NaN count as zero. 1e300 is capped at the largest 64-bit unsigned number: 307445734561825860
// x 60 + 15 = 18446744073709551615.
TEST(Leaf, DurationText) {
  const std::pair<double, const char*> rows[] = {
      {-3, "0 s"}, {59.4, "59 s"}, {59.5, "1 min 0 s"}, {60, "1 min 0 s"}, {3725, "62 min 5 s"},
      {std::nan(""), "0 s"}, {1e300, "307445734561825860 min 15 s"}};
  for (auto [x, want] : rows) EXPECT_EQ(leaf::duration_text(x), want) << x;
}

TEST(Leaf, RunParamsFollowTheStoredFindTeethSettings) {
  CaseState bare{qv_case::Case::make("P")};
  // A case without the aligners module still gets complete parameters, filled with the defaults.
  EXPECT_EQ(leaf::run_params("aligners.teeth.find", bare), Value::parse(R"({"missing": [], "third_molars": false})"));
  qva_model::AlignersState s;
  s.settings.find_teeth.missing = {18, 28};
  s.settings.find_teeth.third_molars = true;
  const CaseState c = with_aligners(s);
  EXPECT_EQ(leaf::run_params("aligners.teeth.find", c), Value::parse(R"({"missing": [18, 28], "third_molars": true})"));
  // This step gets null although the case has stored settings.
  EXPECT_TRUE(leaf::run_params("aligners.preparation.segmentation.automatic", c).is_null());
}

TEST(Leaf, ButtonKeysAndStepOutput) {
  using leaf::Input;
  // A known command wins over the input kind: Folder alone would give ws-btn-choose-folder.
  // Whether the step has run matters only for the plain Run button.
  EXPECT_EQ(leaf::button_key("aligners.case.import-scans", Input::Folder, true), "ws-btn-choose-scans");
  EXPECT_EQ(leaf::button_key("aligners.followup.visits", Input::ScanFile, false), "ws-btn-visit");
  EXPECT_EQ(leaf::button_key("aligners.production.print", Input::None, false), "ws-btn-print");
  EXPECT_EQ(leaf::button_key("aligners.output.export-all", Input::Folder, false), "ws-btn-export");
  EXPECT_EQ(leaf::button_key("aligners.x", Input::Folder, true), "ws-btn-choose-folder");
  EXPECT_EQ(leaf::button_key("aligners.x", Input::ScanFile, true), "ws-btn-choose-scan");
  EXPECT_EQ(leaf::button_key("aligners.x", Input::None, true), "ws-btn-run-again");
  EXPECT_EQ(leaf::button_key("aligners.x", Input::None, false), "ws-btn-run");

  // The entries cover an id that is not a string, which is passed over, a repeated id, where the
  // first one wins, and a step without an output.
  const Value out = Value::parse(R"({"steps": [{"id": 3}, {"id": "a", "output": 1}, {"id": "a", "output": 2}, {"id": "b"}]})");
  ASSERT_NE(leaf::step_output(out, "a"), nullptr);
  EXPECT_EQ(*leaf::step_output(out, "a"), 1);
  ASSERT_NE(leaf::step_output(out, "b"), nullptr);  // present, null
  // A step that is there without an output gives a pointer to null, while an unknown step gives no
  // pointer at all. Callers have to tell the two apart.
  EXPECT_TRUE(leaf::step_output(out, "b")->is_null());
  EXPECT_EQ(leaf::step_output(out, "c"), nullptr);
  // Here steps is an object and not an array, which counts as having no steps.
  EXPECT_EQ(leaf::step_output(Value::parse(R"({"steps": {}})"), "a"), nullptr);
}

TEST(Leaf, PickAsksTheRightDialog) {
  Lang lang(qv_i18n::Lang::En);
  qv_ui::FakeFileDialogs d;
  // Only one answer is queued, so the folder dialog further down finds none and acts as cancelled.
  d.answers.push_back(std::vector<std::filesystem::path>{"/tmp/a.stl"});
  EXPECT_EQ(leaf::pick(leaf::Input::ScanFile, d), std::filesystem::path("/tmp/a.stl"));
  EXPECT_EQ(leaf::pick(leaf::Input::Folder, d), std::nullopt);  // cancelled
  EXPECT_EQ(leaf::pick(leaf::Input::None, d), std::nullopt);
  // Two requests for three calls: Input::None returns without opening a dialog.
  ASSERT_EQ(d.asked.size(), 2u);
  EXPECT_EQ(d.asked[0].kind, qv_ui::DialogRequest::Kind::Open);
  EXPECT_EQ(d.asked[0].title, "Choose a scan");
  ASSERT_EQ(d.asked[0].filters.size(), 1u);
  // Both cases are listed because a dialog may match patterns case-sensitively, and would then
  // hide a file named A.STL.
  EXPECT_EQ(d.asked[0].filters[0].patterns,
            (std::vector<std::string>{"*.stl", "*.ply", "*.obj", "*.STL", "*.PLY", "*.OBJ"}));
  EXPECT_EQ(d.asked[1].kind, qv_ui::DialogRequest::Kind::Folder);
  EXPECT_FALSE(d.asked[1].start);
}

}  // namespace
}  // namespace qv_workspace
