/*
 * Checks the patient's page by building a small calendar, rendering it in both languages and
 * searching the HTML for fragments. The fixture gives related fields different values, so that a
 * fragment shows which one was printed. Later cases reuse one options object and change the range,
 * the visit and the language step by step, so their order matters.
 */
#include "qva_algo/report/patient.hpp"

#include <gtest/gtest.h>

#include "tidy.hpp"

namespace qva_algo::report::patient {
namespace {

using schedule::Date;

// Three aligners of 14 days from 1 March. The last row ends on 12 April while the calendar's own
// end is 12 May, so a page showing 12 May must have read the calendar's field.
schedule::Calendar calendar() {
  schedule::Calendar c;
  c.wear_hours = 22;
  c.n_total = 3;
  c.end = Date{2026, 5, 12};
  for (uint32_t i = 1; i <= 3; ++i) {
    schedule::Row r;
    r.aligner = i;
    r.number = i;
    // i starts at 1, which keeps the unsigned i - 1 from wrapping; the starts are 1, 15 and 29
    // March.
    r.start = Date{2026, 3, 1}.add_days(14 * (i - 1));
    r.end = r.start.add_days(14);
    c.rows.push_back(r);
  }
  c.rows[0].todo = {"attachments 11 & 21", "IPR 0.2 mm <13|12>"};
  c.rows[2].passive = true;
  // The printed number differs from the aligner's index 3, so the table's "7 (passive)" and the
  // "aligner 3" of the end line cannot be mixed up.
  c.rows[2].number = 7;
  return c;
}

PatientOptions opts(std::string label, text::Lang lang = text::Lang::En) {
  PatientOptions o;
  o.label = std::move(label);
  o.lang = lang;
  return o;
}

TEST(PatientProgramme, EnglishPage) {
  const std::string p = patient_html(calendar(), opts("upper arch"));
  EXPECT_NE(p.find("<h1>Your programme - upper arch</h1>"), std::string::npos);
  EXPECT_NE(p.find("Expected end: <b>2026-05-12</b> (aligner 3).</p>"), std::string::npos);
  EXPECT_NE(p.find("<b>22 hours a day</b>"), std::string::npos);
  EXPECT_NE(p.find("<title>Aligner programme</title>"), std::string::npos);
  EXPECT_NE(p.find("<tr><td>&#9744;</td><td>1</td><td>2026-03-01</td><td>2026-03-15</td><td class=\"l\">"
                   "attachments 11 &amp; 21; IPR 0.2 mm &lt;13|12&gt;</td></tr>"),
            std::string::npos);
  EXPECT_NE(p.find("<td>7 (passive)</td>"), std::string::npos);
  // A row with nothing to do keeps an empty last cell.
  EXPECT_NE(p.find("<td class=\"l\"></td></tr>"), std::string::npos);
  EXPECT_TRUE(html::check_wellformed(p)) << html::check_wellformed(p).error();
  EXPECT_EQ(report_test::tidy_findings(p, "patient_en"), "");
}

TEST(PatientProgramme, ItalianPageRangeAndVisit) {
  schedule::Calendar c = calendar();
  // Hours are printed without decimals and a tie goes to the even digit, so 22.5 still reads 22.
  c.wear_hours = 22.5;
  const std::string it = patient_html(c, opts("arcata <superiore>", text::Lang::It));
  EXPECT_NE(it.find("Fine prevista: <b>12/05/2026</b> (allineatore 3)."), std::string::npos);
  EXPECT_NE(it.find("<b>22 ore al giorno</b>"), std::string::npos);
  EXPECT_NE(it.find("<td>7 (passivo)</td>"), std::string::npos);
  EXPECT_NE(it.find("Il tuo programma - arcata &lt;superiore&gt;"), std::string::npos);
  EXPECT_NE(it.find("<html lang=\"it\">"), std::string::npos);
  EXPECT_EQ(report_test::tidy_findings(it, "patient_it"), "");

  PatientOptions o = opts("x");
  // Both ends of the range are inclusive: from 2 to 2 keeps exactly the second row.
  o.from = 2;
  o.to = 2;
  o.visit = Date{2026, 4, 1};
  const std::string v = patient_html(c, o);
  EXPECT_EQ(v.find("<td>1</td>"), std::string::npos);
  EXPECT_NE(v.find("<td>2</td>"), std::string::npos);
  EXPECT_EQ(v.find("<td>7 (passive)</td>"), std::string::npos);
  EXPECT_NE(v.find("Next check visit: <b>2026-04-01</b>."), std::string::npos);
  // With this range and visit set, the next visit is announced and the expected end is gone.
  EXPECT_EQ(v.find("Expected end"), std::string::npos);
  o.lang = text::Lang::It;
  // The apostrophe is raw here, so this sentence reaches the page without escaping, unlike the
  // label above.
  EXPECT_NE(patient_html(c, o).find("Prossima visita di controllo: <b>01/04/2026</b>. Porta con te l'ultimo"),
            std::string::npos);
  o.lang = text::Lang::En;
  // Without an upper limit the range runs on to the last row.
  o.to.reset();
  EXPECT_NE(patient_html(c, o).find("<td>7 (passive)</td>"), std::string::npos);

  // An empty calendar still gives a well-formed page: the table closes right after its heading,
  // and the end line shows the default date and aligner 0.
  const std::string none = patient_html(schedule::Calendar{}, opts("lower arch"));
  EXPECT_NE(none.find("Before starting it</th></tr></table>"), std::string::npos);
  EXPECT_NE(none.find("Expected end: <b>1970-01-01</b> (aligner 0)."), std::string::npos);
  EXPECT_TRUE(html::check_wellformed(none));
}

}  // namespace
}  // namespace qva_algo::report::patient
