/*
 * Tests the clinical report from its data to its text: the table of tooth movements, the wording
 * of review values, the sections of the HTML page and the JSON of the print check. The page tests
 * share a fixture that ties a report input to a case state; each test fills in part of the state
 * and then renders, since the input just points to it. Many values sit exactly on a limit or a
 * rounding tie, so changing them, even slightly, can empty a check of its meaning.
 */
#include "qva_algo/report/report.hpp"

#include <gtest/gtest.h>

#include "qva_algo/staging/vectors.hpp"

namespace qva_algo::report {
namespace {

using anatomy::Arch;
using qv_case::Pose;

// n has to be a valid tooth number such as 31, or 53 for a primary tooth, because the result is
// dereferenced without a test.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

Pose moved(double x) {
  Pose p;
  p.t = {x, 0, 0};
  return p;
}

bool has(const std::string& page, const std::string& what) { return page.find(what) != std::string::npos; }

TEST(ReportToothRows, StepsFirstAndLastAndSigns) {
  std::vector<qva_model::Stage> stages(9);
  for (uint32_t s = 0; s < 9; ++s) {
    stages[s].index = s;
    // Tooth 31 moves at stage 4 by 0.5 and at stage 8 by another 0.2. So its first stage is 4, its
    // last 8, its largest step 0.5 and its total 0.7.
    const double x = s < 4 ? 0.0 : s < 8 ? 0.5 : 0.7;
    stages[s].poses[fdi(31)] = moved(x);
    stages[s].poses[fdi(11)] = moved(9.0);  // other arch
    // Tooth 32 has no pose before stage 5. Missing poses count as no movement, so the whole 0.2
    // falls on stage 5, which is both first and last.
    if (s >= 5) stages[s].poses[fdi(32)] = moved(0.2);
  }
  // These two values lie on either side of the movement threshold: 1e-6 mm is still rest, 1.1e-6
  // mm is a step.
  stages[1].poses[fdi(33)] = moved(1e-6);
  stages[2].poses[fdi(34)] = moved(1.1e-6);
  Pose half;
  half.q = {0, 0, 1, 0};  // a half turn about z
  stages[8].poses[fdi(41)] = half;
  // Rows have to follow each stage's index and not its place in the vector; otherwise the 0.5 of
  // tooth 31 would appear at place 2 and disappear again.
  std::swap(stages[2], stages[6]);  // stored out of index order
  const auto rows = tooth_rows(stages, Arch::Lower, 8, {{fdi(41), int8_t{-1}}});
  std::map<uint8_t, ToothRow> by;
  for (const auto& r : rows) by[r.fdi.get()] = r;
  // Checked with count, because by[11] would insert an empty row.
  ASSERT_EQ(by.count(11), 0u);
  EXPECT_EQ(by[31].first, 4u);
  EXPECT_EQ(by[31].last, 8u);
  EXPECT_NEAR(by[31].max_step_mm, 0.5, 1e-12);
  EXPECT_NEAR(by[31].movement[0], 0.7, 1e-12);
  EXPECT_EQ(by[32].first, 5u);
  EXPECT_EQ(by[32].last, 5u);
  EXPECT_EQ(by[33].first, 0u);  // exactly 1e-6 mm is no movement
  EXPECT_EQ(by[34].first, 2u);
  // The sign of -1 given for tooth 41 turns the half turn into -180.
  EXPECT_NEAR(by[41].movement[5], -180.0, 1e-9);
  EXPECT_EQ(by[41].first, 8u);
  // Teeth in arch order: the right side's distal end first.
  EXPECT_EQ(rows.front().fdi.get(), 41);

  // The stage limit is inclusive: at 0 no step is counted and the rows stay with first and last at
  // 0. The upper arch has tooth 11 alone.
  const auto none = tooth_rows(stages, Arch::Lower, 0, {});
  for (const auto& r : none) EXPECT_EQ(r.first + r.last, 0u);
  EXPECT_TRUE(tooth_rows(stages, Arch::Upper, 8, {}).size() == 1u);
}

TEST(ReportValues, ReviewWords) {
  EXPECT_EQ(review_value(Lang::En, "very_complex"), "very complex");
  EXPECT_EQ(review_value(Lang::It, "max_velocity"), "velocità massima");
  // A word without a translation is returned as it stands, and an empty value stays empty.
  EXPECT_EQ(review_value(Lang::En, "foo_bar"), "foo_bar");
  EXPECT_EQ(review_value(Lang::En, ""), "");
}

// The input points to the s of the same object, so a fixture must not be copied or moved: the copy
// would still render the old state.
struct Fixture {
  qva_model::AlignersState s;
  ReportInput in;
  Fixture() { in.state = &s; }
  std::string page(Lang lang = Lang::En) {
    in.lang = lang;
    return report_html(in);
  }
};

// A section without data says so in a sentence and prints no table, while the section with the
// views is left out altogether.
TEST(ReportSections, SummaryWithoutCalendarsAndEmptyData) {
  Fixture f;
  const std::string p = f.page();
  EXPECT_TRUE(has(p, "<div class=\"box\"><br><b>Production:</b> thermoforming models and directly printed aligners</div>"));
  EXPECT_TRUE(has(p, "<p class=\"note\">The diagnosis has not been run for this case.</p>"));
  EXPECT_TRUE(has(p, "<p>No IPR in this plan.</p>"));
  EXPECT_TRUE(has(p, "<p>No attachments planned.</p>"));
  EXPECT_TRUE(has(p, "<p class=\"note\">The print check was not run.</p>"));
  EXPECT_FALSE(has(p, "Views of the case"));
  EXPECT_FALSE(has(p, "<table><tr><th>Aligner"));
  EXPECT_TRUE(has(p, "Classifications") == false);
  EXPECT_TRUE(has(p, "<ol class=\"note\"><li>Edelmann A"));  // the shell line always cites
  EXPECT_TRUE(html::check_wellformed(p));
}

TEST(ReportSections, DiagnosisExtractionRowAndMarks) {
  Fixture f;
  // 50 - 58.5 is -8.5, beyond 8 mm, so the extraction row follows. The lower arch comes to exactly
  // -8.00 and gets neither that row nor a warning colour.
  f.s.diagnosis.arches[qv_case::ScanRole::Upper] = {50.0, 58.5, 3.0};
  f.s.diagnosis.arches[qv_case::ScanRole::Lower] = {50.0, 58.0, 2.0};
  // A tie in binary, printed as 78.2 by rounding to the even digit.
  f.s.diagnosis.bolton_anterior = 78.25;
  // The clinician's value replaces the measured 2.0, and the star beside 4.00 leads to the
  // footnote.
  f.s.diagnosis.edits[qv_case::ScanRole::Lower].little_index_mm = 4.0;
  const std::string p = f.page();
  EXPECT_TRUE(has(p, "<tr class=\"warn\"><td class=\"l\">upper arch</td><td>50.00</td><td>58.50</td><td>-8.50</td>"));
  EXPECT_TRUE(has(p, "<tr class=\"bad\"><td class=\"l\" colspan=\"8\">Discrepancy beyond 8 mm: the consensus indicates "
                     "extraction.</td></tr>"));
  EXPECT_TRUE(has(p, "<tr><td class=\"l\">lower arch</td><td>50.00</td><td>58.00</td><td>-8.00</td><td>4.00 *</td>"));
  EXPECT_TRUE(has(p, "(Little 1975)</div><div class=\"note\">* Value written by the clinician"));
  EXPECT_TRUE(has(p, "(Bolton 1958): anterior 78.2% (norm 77.2 +- 1.65). A difference"));
  EXPECT_TRUE(has(f.page(Lang::It), "il consenso indica l&#39;estrazione."));
}

TEST(ReportSections, IprCalendarCollisionsReviewAndChecks) {
  Fixture f;
  // The pairs are given in both tooth orders across setup and stages, and have to match
  // regardless. 0.25 lies above the 0.20 mm limit and gets a remark, 0.2 lies on it and gets none.
  f.s.setup.ipr = {{{fdi(22), fdi(21)}, 0.25}, {{fdi(12), fdi(11)}, 0.2}, {{fdi(13), fdi(14)}, 0.1}};
  f.s.stages.resize(2);
  f.s.stages[0].index = 5;
  f.s.stages[0].ipr = {{{fdi(21), fdi(22)}, 0.1}};
  // This stage is stored second but has the lower index, so aligner 3 is the one shown for both
  // pairs it treats.
  f.s.stages[1].index = 3;
  f.s.stages[1].ipr = {{{fdi(21), fdi(22)}, 0.1}, {{fdi(11), fdi(12)}, 0.1}};
  // The amount over the limit is the difference of the last two numbers: 0.3 - 0.1 gives 0.20 mm.
  f.s.staging_collisions[qv_case::ScanRole::Upper] = {{4, fdi(13), fdi(14), 0.3, 0.1}, {2, fdi(53), fdi(54), 0.2, 0.1}};
  f.s.staging_collisions[qv_case::ScanRole::Lower] = {{6, fdi(43), fdi(44), 0.25, 0.1}};
  qva_model::ReviewRecord r;
  r.arch = qv_case::ScanRole::Bite;
  r.status = qva_model::ReviewStatus::Modified;
  r.decided = "max_velocity";
  r.decided_at = 1767225600;  // 2026-01-01 00:00 UTC
  // A reference that is not in the list of sources is dropped; just Little 1975 is cited in the
  // cell.
  r.refs = {"little1975", "nobody1900"};
  f.s.review.push_back(r);
  qva_model::ReviewRecord q;
  q.fdi = fdi(12);
  // The note makes the row a warning and counts in the summary. The record keeps its default
  // status, so it is also the one still to review.
  q.note = "check_numbering";
  q.detail = qv_json::Value{{"nearest", "lateral_incisor"}};
  f.s.review.push_back(q);
  schedule::Calendar c;
  c.rows.resize(2);
  c.rows[1].passive = true;
  c.rows[1].number = 2;
  // More active aligners than the total: the difference would be -1, and the page has to show 0
  // passive. The passive row does not change that figure.
  c.n_active = 3;
  c.n_total = 2;
  f.in.calendars[Arch::Upper] = c;
  printcheck::PrintCheck ok;
  ok.ok = true;
  ok.volume_mm3 = 12345;
  // Copied before the changes, so the failing check keeps the same volume and differs in the
  // result, the thickness and the problem.
  printcheck::PrintCheck bad = ok;
  bad.ok = false;
  bad.min_thickness_mm = 0.4;
  bad.problems.push_back(printcheck::Problem{});
  f.in.checks = {{"a.stl", "model", 0, Arch::Upper, ok}, {"b.stl", "aligner", 1, Arch::Upper, bad},
                 {"c.stl", "model", 1, Arch::Upper, ok}};
  // The page shows the first 16 characters of this digest.
  f.in.files = {{"a.stl", "stl", 10, "0123456789abcdef0123"}};
  const std::string p = f.page();
  // The amount per tooth is half the site: 0.25 gives 0.125, a tie that prints as 0.12.
  EXPECT_TRUE(has(p, "<td class=\"l\">22|21</td><td>0.25</td><td>0.12</td><td>3</td><td class=\"l\">site above 0.20 mm"));
  EXPECT_TRUE(has(p, "<td class=\"l\">12|11</td><td>0.20</td><td>0.10</td><td>3</td><td class=\"l\"></td>"));
  // No stage treats this pair, so its aligner is a dash.
  EXPECT_TRUE(has(p, "<td class=\"l\">13|14</td><td>0.10</td><td>0.05</td><td>-</td>"));
  EXPECT_TRUE(has(p, "Collision left in the upper arch at aligner 4 between 13 and 14: 0.30 mm, 0.20 mm over"));
  EXPECT_TRUE(has(p, "Collision left in the upper arch at aligner 2 between 53 and 54"));
  EXPECT_TRUE(has(p, "Collision left in the lower arch at aligner 6 between 43 and 44"));
  EXPECT_TRUE(has(p, "<b>upper arch:</b> 3 active aligners, 0 passive"));
  EXPECT_TRUE(has(p, "<tr class=\"note\"><td>2 (passive)</td>"));
  EXPECT_TRUE(has(p, "<tr><td class=\"l\">Case difficulty</td><td></td><td class=\"l\"></td><td class=\"l\"></td>"
                     "<td class=\"l\">changed: maximum velocity (2026-01-01 00:00 UTC)</td><td class=\"l\">(Little 1975)</td>"));
  EXPECT_TRUE(has(p, "<tr class=\"warn\"><td class=\"l\">Case difficulty</td><td>12</td>"));
  EXPECT_TRUE(has(p, "the diameters look more like a lateral incisor: check the numbering</td>"));
  EXPECT_TRUE(has(p, "To review: 1; confirmed or changed by the clinician: 1; with a note to check: 1."));
  EXPECT_TRUE(has(p, "<td class=\"l\">0123456789abcdef</td>"));
  EXPECT_TRUE(has(p, "<p class=\"bad\">2 of 3 files are ready to print.</p>"));
  // The volume is divided by 1000, from mm3 to cm3, so 12345 becomes 12.35; a thickness that was
  // not measured is a dash.
  EXPECT_TRUE(has(p, "<tr><td class=\"l\">a.stl</td><td>12.35</td><td>0.0 x 0.0 x 0.0</td><td>-</td><td class=\"l\">"
                     "<span class=\"ok\">ready to print</span></td></tr>"));
  EXPECT_TRUE(has(p, "<tr class=\"bad\"><td class=\"l\">b.stl</td><td>12.35</td><td>0.0 x 0.0 x 0.0</td><td>0.40</td>"
                     "<td class=\"l\">empty file</td></tr>"));
  const std::string it = f.page(Lang::It);
  EXPECT_TRUE(has(it, "modificata: velocità massima (01/01/2026 00:00 UTC)"));
  EXPECT_TRUE(has(it, "<td>12,35</td>"));
  // Little 1975 is cited twice and listed once.
  size_t n = 0;
  for (size_t at = p.find("<li>Little RM"); at != std::string::npos; at = p.find("<li>Little RM", at + 1)) ++n;
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(html::check_wellformed(p));
}

TEST(ReportPrintCheckFile, FilesTextsAndSummary) {
  printcheck::PrintCheck ok;
  ok.ok = true;
  printcheck::PrintCheck bad;
  printcheck::Problem p;
  p.code = printcheck::Code::Pieces;
  p.count = 2;
  bad.problems = {p};
  // Without a build plate the key stays in the JSON as null. The summary counts the passed files
  // but names the failed ones.
  const std::string j = print_check_json({{"SUP_modello_00_iniziale.stl", "model", 0, Arch::Upper, ok},
                                          {"INF_allineatore_03.stl", "aligner", 3, Arch::Lower, bad}},
                                         std::nullopt, 0.5, Lang::It);
  const auto v = qv_json::parse(j).value();
  EXPECT_TRUE(v["build_plate_mm"].is_null());
  EXPECT_EQ(v["min_thickness_mm"], 0.5);
  EXPECT_EQ(v["summary"], (qv_json::Value{{"checked", 2}, {"failed", {"INF_allineatore_03.stl"}}, {"passed", 1}}));
  // The problem's count of 2 goes into the text, which follows the language while the arch name
  // stays in English.
  EXPECT_EQ(v["files"][1]["problems_text"][0], "2 pezzi separati");
  EXPECT_EQ(v["files"][1]["arch"], "lower");
  EXPECT_EQ(v["files"][1]["stage"], 3);
  // Pins the layout too: two spaces of indentation and the keys in alphabetical order.
  EXPECT_TRUE(j.starts_with("{\n  \"build_plate_mm\": null,\n  \"files\": ["));
}

}  // namespace
}  // namespace qva_algo::report
